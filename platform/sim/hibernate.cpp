// Hibernation module operations on the simulated board. As on the chip, each operation that writes
// a register waits for the write to complete; HibernateRegWrite leaves that wait to its caller.
#include "platform/hibernate.h"
#include "platform/sysctl.h"

#include "ops.h"

using namespace simops;

namespace {

// Runs the hibernation calls as register reads and writes on the board's module model. hib() has
// the board check the peripheral and returns the model. Calls that change one register go through
// write_and_wait(), and those that switch control bits reach it through update_ctl(). Reads of
// status and counters report through polled(), with a separate key for each kind of read.
sim::HibModel& hib(const char* op) {
    board().require(SYSCTL_PERIPH_HIBERNATE, op);
    return board().hib;
}

// The chip polls write-complete 500000 times, about 100 ms: a hung module ends the wait there.
constexpr uint64_t WRITE_WAIT_LIMIT_NS = 100 * sim::NS_PER_MS;

void write_and_wait(uint32_t offset, uint32_t value, const char* op) {
    sim::HibModel& h = hib(op);
    h.write(offset, value);
    // The result is dropped, so a write still incomplete after 100 ms of virtual time ends the
    // wait without a report to the caller.
    wait_until_for([&] { return h.write_complete(); }, WRITE_WAIT_LIMIT_NS);
}

// Read-modify-write of the control register. Bits in `clear` go off before bits in `set` come on,
// so a bit given in both ends up set.
void update_ctl(uint32_t clear, uint32_t set, const char* op) {
    // The write-complete bit is status from the module, not a setting, so it is not written back.
    uint32_t ctl = hib(op).read(HIB_CTL) & ~HIB_CTL_WRC;
    write_and_wait(HIB_CTL, (ctl & ~clear) | set, op);
}

} // namespace

uint32_t HibernateRegRead(uint32_t offset) {
    uint64_t s = enter();
    return polled(s, key(Op::hib_read, offset), hib("HibernateRegRead").read(offset));
}

void HibernateRegWrite(uint32_t offset, uint32_t value) {
    enter();
    hib("HibernateRegWrite").write(offset, value);
}

void HibernateEnableExpClk(uint32_t) {
    enter();
    update_ctl(0, HIB_CTL_CLK32EN, "HibernateEnableExpClk");
}

bool HibernateIsActive(void) {
    uint64_t s = enter();
    return polled(s, key(Op::hib_active, 0), hib("HibernateIsActive").active());
}

void HibernateRTCEnable(void) {
    enter();
    update_ctl(0, HIB_CTL_RTCEN, "HibernateRTCEnable");
}

void HibernateRTCDisable(void) {
    enter();
    update_ctl(HIB_CTL_RTCEN, 0, "HibernateRTCDisable");
}

void HibernateRTCSet(uint32_t seconds) {
    enter();
    write_and_wait(HIB_RTCLD, seconds, "HibernateRTCSet");
}

uint32_t HibernateRTCGet(void) {
    uint64_t s = enter();
    return polled(s, key(Op::hib_rtc, 0), hib("HibernateRTCGet").read(HIB_RTCC));
}

uint32_t HibernateRTCSSGet(void) {
    uint64_t s = enter();
    // The low 15 bits are the running count in 1/32768 s; the upper half of this register holds
    // the match value.
    return polled(s, key(Op::hib_ss, 0), hib("HibernateRTCSSGet").read(HIB_RTCSS) & 0x7FFF);
}

// The first argument is ignored: the seconds go to match register 0 whatever it says.
void HibernateRTCMatchSet(uint32_t, uint32_t seconds) {
    enter();
    write_and_wait(HIB_RTCM0, seconds, "HibernateRTCMatchSet");
}

void HibernateRTCSSMatchSet(uint32_t, uint32_t subseconds) {
    enter();
    // The match field starts at bit 16: 16384, half a second, is written as 0x40000000.
    write_and_wait(HIB_RTCSS, (subseconds & 0x7FFF) << 16, "HibernateRTCSSMatchSet");
}

void HibernateRTCTrimSet(uint32_t trim) {
    enter();
    write_and_wait(HIB_RTCT, trim & 0xFFFF, "HibernateRTCTrimSet");
}

void HibernateWakeSet(uint32_t wake_flags) {
    enter();
    constexpr uint32_t mask = HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC | HIBERNATE_WAKE_LOW_BAT;
    // Clearing the whole mask first replaces the wake sources instead of adding to them: with the
    // pin source on, passing HIBERNATE_WAKE_RTC leaves just the RTC source. Flags outside the mask
    // are dropped, so other control bits keep their value.
    update_ctl(mask, wake_flags & mask, "HibernateWakeSet");
}

uint32_t HibernateWakeGet(void) {
    enter();
    return hib("HibernateWakeGet").read(HIB_CTL) &
           (HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC | HIBERNATE_WAKE_LOW_BAT);
}

void HibernateIntEnable(uint32_t flags) {
    enter();
    // The present mask is read first so that interrupts enabled earlier stay on.
    write_and_wait(HIB_IM, hib("HibernateIntEnable").read(HIB_IM) | flags, "HibernateIntEnable");
}

void HibernateIntDisable(uint32_t flags) {
    enter();
    write_and_wait(HIB_IM, hib("HibernateIntDisable").read(HIB_IM) & ~flags, "HibernateIntDisable");
}

uint32_t HibernateIntStatus(bool masked) {
    uint64_t s = enter();
    return polled(s, key(Op::hib_status, masked),
                  hib("HibernateIntStatus").read(masked ? HIB_MIS : HIB_RIS));
}

void HibernateIntClear(uint32_t flags) {
    enter();
    // Writing a one clears that interrupt, so the flags go in as they are, with no read before.
    write_and_wait(HIB_IC, flags, "HibernateIntClear");
}

void HibernateDataSet(const uint32_t* words, uint32_t count) {
    enter();
    // Stops at 16 words, the size of the module's data memory: a count of 20 stores the first 16.
    // Each word's write is waited for before the next one starts.
    for (uint32_t i = 0; i < count && i < 16; ++i)
        write_and_wait(HIB_DATA + 4 * i, words[i], "HibernateDataSet");
}

void HibernateDataGet(uint32_t* words, uint32_t count) {
    enter();
    // With a count above 16, the rest of the caller's buffer is left as it was.
    for (uint32_t i = 0; i < count && i < 16; ++i)
        words[i] = hib("HibernateDataGet").read(HIB_DATA + 4 * i);
}

// The request takes effect when its write completes: with a wake source enabled the core powers
// down during the wait below and this call never returns.
void HibernateRequest(void) {
    enter();
    update_ctl(0, HIB_CTL_HIBREQ, "HibernateRequest");
}

void HibernateGPIORetentionDisable(void) {
    enter();
    update_ctl(HIB_CTL_VDD3ON, 0, "HibernateGPIORetentionDisable");
}
