// The hibernation module: system clock (RTC), wake sources, battery-backed data words, and the sleep
// that powers the processor down until the next wake-up.
#pragma once
#include <cstdint>
#include <ctime>

enum wake_source : int { WAKE_NOTSET = 0, WAKE_PIN = 1, WAKE_RTC = 2 };

// Wake enables of the hibernation control register (only these bits are changed).
inline constexpr uint32_t HIB_WAKE_PIN = 0x10, HIB_WAKE_RTC = 0x08, HIB_WAKE_LOWBAT = 0x200;
// Raw hibernation interrupt status bits read at wake-up.
inline constexpr uint32_t HIB_STATUS_RTC_MATCH = 0x01, HIB_STATUS_LOW_BAT = 0x04,
                          HIB_STATUS_PIN_WAKE = 0x08, HIB_STATUS_WRITE_COMPLETE = 0x10;
inline constexpr uint32_t HIB_DATA_WORDS = 15; // word 15 holds their CRC-32C

int init_hib_module(uint8_t* out_was_por);
int wake_handler(void);
uint32_t read_hib_rtcc(void);
struct tm* get_RTC_time(void);
void hib_set_wake_source(uint32_t wake_flags);
int wait_for_hib_ready(void);
int set_hib_extclk(void);

void set_hib_data(const uint32_t* data);
int get_hib_data(uint32_t* data);
void clear_hib_data(void);
int is_hib_data_valid(void);
uint32_t hib_data_crc32c(const uint32_t* words);

void print_sleep(void);
// Stores the state to FRAM and hibernates; never returns (a failed request resets the processor).
[[noreturn]] void sleep(int state, uint32_t wake_time);
