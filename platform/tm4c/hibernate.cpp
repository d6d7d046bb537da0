// Hibernation module. Its registers live in the 32.768 kHz battery domain: a write takes a few of
// that clock's cycles, and the next write must wait until the write-complete bit is set again.
#include "platform/hibernate.h"
#include "platform/memmap.h"
#include "chip.h"

using namespace tm4c;

namespace {

constexpr uint32_t kDataWords = 16;
constexpr uint32_t kWakeMask = HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC | HIBERNATE_WAKE_LOW_BAT;
// Bound on one write-complete wait: far above the few 30 us clock cycles a write takes, short
// enough that a module without a clock does not hang the caller.
constexpr uint32_t kWritePolls = 500000;

volatile uint32_t& hib(uint32_t offset) {
    return reg(HIB_BASE + offset);
}

void wait_write_complete() {
    wait_until([] { return (hib(HIB_CTL) & HIB_CTL_WRC) != 0; }, kWritePolls);
}

void update_ctl(uint32_t clear, uint32_t set) {
    HibernateRegWrite(HIB_CTL, (hib(HIB_CTL) & ~clear & ~HIB_CTL_WRC) | set);
}

} // namespace

uint32_t HibernateRegRead(uint32_t offset) {
    return hib(offset);
}

void HibernateRegWrite(uint32_t offset, uint32_t value) {
    wait_write_complete();
    hib(offset) = value;
    wait_write_complete();
}

void HibernateEnableExpClk(uint32_t) {
    update_ctl(0, HIB_CTL_CLK32EN);
}

bool HibernateIsActive(void) {
    return (hib(HIB_CTL) & HIB_CTL_CLK32EN) != 0;
}

void HibernateRTCEnable(void) {
    update_ctl(0, HIB_CTL_RTCEN);
}
void HibernateRTCDisable(void) {
    update_ctl(HIB_CTL_RTCEN, 0);
}

void HibernateRTCSet(uint32_t seconds) {
    HibernateRegWrite(HIB_RTCLD, seconds);
}
uint32_t HibernateRTCGet(void) {
    return hib(HIB_RTCC);
}
uint32_t HibernateRTCSSGet(void) {
    return hib(HIB_RTCSS) & 0x7FFF;
}

// The module has one match register (match 0).
void HibernateRTCMatchSet(uint32_t match, uint32_t seconds) {
    if (match == 0) HibernateRegWrite(HIB_RTCM0, seconds);
}

void HibernateRTCSSMatchSet(uint32_t match, uint32_t subseconds) {
    if (match == 0) HibernateRegWrite(HIB_RTCSS, (subseconds & 0x7FFF) << 16);
}

void HibernateRTCTrimSet(uint32_t trim) {
    HibernateRegWrite(HIB_RTCT, trim & 0xFFFF);
}

void HibernateWakeSet(uint32_t wake_flags) {
    update_ctl(kWakeMask, wake_flags & kWakeMask);
}
uint32_t HibernateWakeGet(void) {
    return hib(HIB_CTL) & kWakeMask;
}

void HibernateIntEnable(uint32_t flags) {
    HibernateRegWrite(HIB_IM, hib(HIB_IM) | flags);
}
void HibernateIntDisable(uint32_t flags) {
    HibernateRegWrite(HIB_IM, hib(HIB_IM) & ~flags);
}

uint32_t HibernateIntStatus(bool masked) {
    return hib(masked ? HIB_MIS : HIB_RIS);
}

void HibernateIntClear(uint32_t flags) {
    HibernateRegWrite(HIB_IC, flags);
}

void HibernateDataSet(const uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count && i < kDataWords; ++i)
        HibernateRegWrite(HIB_DATA + 4 * i, words[i]);
}

void HibernateDataGet(uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count && i < kDataWords; ++i) words[i] = hib(HIB_DATA + 4 * i);
}

void HibernateRequest(void) {
    update_ctl(0, HIB_CTL_HIBREQ);
}

// After a wake the pads keep their hibernation levels until the retention is released.
void HibernateGPIORetentionDisable(void) {
    update_ctl(HIB_CTL_VDD3ON, 0);
}
