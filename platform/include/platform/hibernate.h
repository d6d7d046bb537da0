// Hibernation module: battery-backed RTC with match, wake sources, 16 data words, and the request
// that powers the processor down. Besides the operations, the registers are reachable directly
// (HibernateRegRead/Write); every write must be followed by a wait for write complete
// (HIB_CTL_WRC).
#pragma once
#include <cstdint>

// Register offsets.
inline constexpr uint32_t HIB_RTCC = 0x000, HIB_RTCM0 = 0x004, HIB_RTCLD = 0x00C, HIB_CTL = 0x010,
                          HIB_IM = 0x014, HIB_RIS = 0x018, HIB_MIS = 0x01C, HIB_IC = 0x020,
                          HIB_RTCT = 0x024, HIB_RTCSS = 0x028, HIB_DATA = 0x030;
// TM4C129 only: the calendar control (0 = the RTC counts seconds, no calendar mode) and the tamper
// control registers.
inline constexpr uint32_t HIB_CALCTL = 0x300, HIB_TPCTL = 0x400;
// Control register bits.
inline constexpr uint32_t HIB_CTL_RTCEN = 0x00000001, HIB_CTL_HIBREQ = 0x00000002,
                          HIB_CTL_RTCWEN = 0x00000008, HIB_CTL_PINWEN = 0x00000010,
                          HIB_CTL_CLK32EN = 0x00000040, HIB_CTL_VDD3ON = 0x00000100,
                          HIB_CTL_BATWKEN = 0x00000200, HIB_CTL_OSCBYP = 0x00010000,
                          HIB_CTL_OSCSEL = 0x00080000, HIB_CTL_WRC = 0x80000000;
// Wake sources (HibernateWakeSet) are the control-register enables.
inline constexpr uint32_t HIBERNATE_WAKE_PIN = 0x10, HIBERNATE_WAKE_RTC = 0x08,
                          HIBERNATE_WAKE_LOW_BAT = 0x200;
// Interrupt status bits.
inline constexpr uint32_t HIBERNATE_INT_RTC_MATCH_0 = 0x01, HIBERNATE_INT_LOW_BAT = 0x04,
                          HIBERNATE_INT_PIN_WAKE = 0x08, HIBERNATE_INT_WR_COMPLETE = 0x10;
// Clock selection for HibernateEnableExpClk / HibernateClockConfig.
inline constexpr uint32_t HIBERNATE_OSC_LOWDRIVE = 0x0, HIBERNATE_OSC_DISABLE = 0x10000;

uint32_t HibernateRegRead(uint32_t offset);
void HibernateRegWrite(uint32_t offset, uint32_t value);

void HibernateEnableExpClk(uint32_t sys_clock_hz);
bool HibernateIsActive(void);
void HibernateRTCEnable(void);
void HibernateRTCDisable(void);
void HibernateRTCSet(uint32_t seconds);
uint32_t HibernateRTCGet(void);
uint32_t HibernateRTCSSGet(void);
void HibernateRTCMatchSet(uint32_t match, uint32_t seconds);
void HibernateRTCSSMatchSet(uint32_t match, uint32_t subseconds);
void HibernateRTCTrimSet(uint32_t trim);
void HibernateWakeSet(uint32_t wake_flags);
uint32_t HibernateWakeGet(void);
void HibernateIntEnable(uint32_t flags);
void HibernateIntDisable(uint32_t flags);
uint32_t HibernateIntStatus(bool masked);
void HibernateIntClear(uint32_t flags);
void HibernateDataSet(const uint32_t* words, uint32_t count);
void HibernateDataGet(uint32_t* words, uint32_t count);
// Powers the processor down when a wake source is enabled; returns only if that did not happen.
void HibernateRequest(void);
void HibernateGPIORetentionDisable(void);
