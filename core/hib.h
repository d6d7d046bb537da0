// The hibernation module driver: the battery-backed RTC (the system clock), its match, the wake
// sources, the 16 battery-backed data words and the request that powers the processor down.
// Every register write waits, bounded, for the module's write-complete flag.
#pragma once
#include <cstdint>
#include <ctime>

#include "core/status.h"

// Wake enables of the hibernation control register (only these bits are changed).
inline constexpr uint32_t HIB_WAKE_PIN = 0x10, HIB_WAKE_RTC = 0x08, HIB_WAKE_LOWBAT = 0x200;
// Raw hibernation interrupt status bits read at wake-up.
inline constexpr uint32_t HIB_STATUS_RTC_MATCH = 0x01, HIB_STATUS_LOW_BAT = 0x04,
                          HIB_STATUS_PIN_WAKE = 0x08, HIB_STATUS_WRITE_COMPLETE = 0x10;
inline constexpr uint32_t HIB_DATA_WORDS = 15; // word 15 holds their CRC-32C
// Longest wait for a register write to complete (a few RTC clock periods when healthy).
inline constexpr uint32_t HIB_WRITE_LIMIT_US = 1500000;

// Enables the module. On a power-on (the module was not running: `*out_was_por` = 1) starts the
// 32.768 kHz clock and the RTC from zero and clears the data words; otherwise checks the data
// words. not_ready: the module or its clock never came up.
Status init_hib_module(uint8_t* out_was_por);
// Waits until the module accepts the next register write. timeout after HIB_WRITE_LIMIT_US.
Status wait_for_hib_ready(void);
// Selects the external 32.768 kHz clock. not_ready when the module does not take it.
Status set_hib_extclk(void);
// Writes a register and waits for the write to complete.
Status hib_write(uint32_t offset, uint32_t value);

uint32_t read_hib_rtcc(void);
// The RTC as calendar time (UTC) in a shared buffer, as the C library's gmtime has.
struct tm* get_RTC_time(void);
// Sets the RTC match; the wake-up then follows at `wake_time`.
Status hib_set_match(uint32_t wake_time);
void hib_set_wake_source(uint32_t wake_flags);
// Raw interrupt status, and clearing it (the wake cause is read once at start-up).
uint32_t hib_wake_status(void);
void hib_clear_status(uint32_t status);
// Clears every hibernation flag, trims the RTC to nominal and requests hibernation with interrupts
// masked. Returns only when the request did not take effect (within 100 ms); then interrupts stay
// masked and `*out_were_masked` tells whether they were masked before.
void hib_request(bool* out_were_masked);

void set_hib_data(const uint32_t* data);
int get_hib_data(uint32_t* data); // 1 when the stored CRC matches
void clear_hib_data(void);
int is_hib_data_valid(void);
uint32_t hib_data_crc32c(const uint32_t* words);
