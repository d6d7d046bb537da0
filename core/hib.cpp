#include "core/hib.h"

#include "core/board_util.h"
#include "core/crc32c.h"
#include "core/delay.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t RTC_TRIM_NOMINAL = 0x7FFF;
constexpr uint32_t HIB_WRITE_POLL_US = 50;
constexpr uint32_t HIB_REQUEST_GRACE_MS = 100;
constexpr uint32_t HIB_WAKE_MASK = HIB_WAKE_PIN | HIB_WAKE_RTC | HIB_WAKE_LOWBAT;
constexpr uint32_t HIB_ALL_INTS =
    HIB_STATUS_RTC_MATCH | HIB_STATUS_LOW_BAT | HIB_STATUS_PIN_WAKE | HIB_STATUS_WRITE_COMPLETE;

struct tm g_rtc_tm; // get_RTC_time's shared buffer

// Busy steps, not the tick: these waits also run at start-up and with interrupts masked.
Status periph_ready(void) {
    return wait_until([] { return SysCtlPeripheralReady(SYSCTL_PERIPH_HIBERNATE); },
                      Deadline::busy_us(PERIPH_READY_LIMIT_US))
               ? Status::ok
               : Status::not_ready;
}

// Clock start-up on a power-on: the external 32.768 kHz oscillator, once more after a peripheral
// reset.
Status start_hib_clock(void) {
    if (is_ok(set_hib_extclk())) return Status::ok;
    // The ready check follows both the reset and the enable, since touching the registers of a
    // peripheral that is not ready can fault.
    SysCtlPeripheralReset(SYSCTL_PERIPH_HIBERNATE);
    if (!is_ok(periph_ready())) return Status::not_ready;
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    if (!is_ok(periph_ready())) return Status::not_ready;
    return set_hib_extclk();
}
} // namespace

uint32_t hib_data_crc32c(const uint32_t* words) {
    // The words as 60 little-endian bytes.
    uint8_t bytes[4 * HIB_DATA_WORDS];
    for (uint32_t w = 0; w < HIB_DATA_WORDS; ++w)
        for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    return crc32c(bytes, sizeof bytes);
}

void set_hib_data(const uint32_t* data) {
    uint32_t words[HIB_DATA_WORDS + 1];
    for (uint32_t i = 0; i < HIB_DATA_WORDS; ++i) words[i] = data[i];
    words[HIB_DATA_WORDS] = hib_data_crc32c(words);
    HibernateDataSet(words, HIB_DATA_WORDS + 1);
}

int get_hib_data(uint32_t* data) {
    uint32_t words[HIB_DATA_WORDS + 1];
    HibernateDataGet(words, HIB_DATA_WORDS + 1);
    // The words are copied out even when the CRC does not match, so the caller must check the
    // return value before using them.
    for (uint32_t i = 0; i < HIB_DATA_WORDS; ++i) data[i] = words[i];
    return words[HIB_DATA_WORDS] == hib_data_crc32c(words);
}

void clear_hib_data(void) {
    const uint32_t zero[HIB_DATA_WORDS] = {};
    // Storing through set_hib_data gives the zeros a matching CRC, so a cleared block counts as
    // valid.
    set_hib_data(zero);
}

int is_hib_data_valid(void) {
    uint32_t words[HIB_DATA_WORDS];
    return get_hib_data(words);
}

Status wait_for_hib_ready(void) {
    return wait_until([] { return (HibernateRegRead(HIB_CTL) & HIB_CTL_WRC) != 0; },
                      Deadline::busy_us(HIB_WRITE_LIMIT_US, HIB_WRITE_POLL_US))
               ? Status::ok
               : Status::timeout;
}

Status hib_write(uint32_t offset, uint32_t value) {
    HibernateRegWrite(offset, value);
    return wait_for_hib_ready();
}

Status set_hib_extclk(void) {
    // A timeout here does not end the attempt; the wait after the write and the read-back of the
    // register decide the result.
    wait_for_hib_ready();
    uint32_t ctl = HibernateRegRead(HIB_CTL);
    ctl = (ctl | HIB_CTL_CLK32EN | HIB_CTL_OSCBYP) & ~HIB_CTL_OSCSEL;
    HibernateRegWrite(HIB_CTL, ctl);
    if (!is_ok(wait_for_hib_ready())) return Status::timeout;
    ctl = HibernateRegRead(HIB_CTL);
    return (ctl & HIB_CTL_CLK32EN) && !(ctl & HIB_CTL_OSCSEL) ? Status::ok : Status::not_ready;
}

void hib_set_wake_source(uint32_t wake_flags) {
    const uint32_t ctl = HibernateRegRead(HIB_CTL);
    // Wake sources left out of the argument are switched off: pin and RTC (0x18) clear the
    // low-battery enable (0x200). Bits outside the mask 0x218 keep their value.
    hib_write(HIB_CTL, (ctl & ~HIB_WAKE_MASK) | (wake_flags & HIB_WAKE_MASK));
}

Status hib_set_match(uint32_t wake_time) {
    if (!is_ok(hib_write(HIB_RTCM0, wake_time))) return Status::timeout;
    // A subsecond match of 0 puts the wake-up at the start of the second, not somewhere inside it.
    HibernateRTCSSMatchSet(0, 0);
    return wait_for_hib_ready();
}

Status init_hib_module(uint8_t* out_was_por) {
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    if (!is_ok(periph_ready())) return Status::not_ready;
    if (!HibernateIsActive()) {
        *out_was_por = 1;
        if (!is_ok(start_hib_clock())) return Status::not_ready;
        hib_set_match(0);
        HibernateRTCTrimSet(RTC_TRIM_NOMINAL);
        HibernateIntDisable(HIB_ALL_INTS);
        HibernateRTCEnable();
        wait_for_hib_ready();
#if defined(VELSO_CHIP_TM4C1290)
        // The TM4C129 module's own functions: the RTC kept as a seconds counter (the system time),
        // not the calendar, and the tamper inputs unused.
        hib_write(HIB_CALCTL, 0);
        hib_write(HIB_TPCTL, 0);
#endif
        clear_hib_data();
        return Status::ok;
    }
    *out_was_por = 0;
    const uint32_t ctl = HibernateRegRead(HIB_CTL);
    if ((ctl & HIB_CTL_CLK32EN) && !(ctl & (HIB_CTL_RTCWEN | HIB_CTL_PINWEN))) {
        HibernateRTCTrimSet(RTC_TRIM_NOMINAL);
        HibernateIntDisable(HIB_ALL_INTS);
    }
    if (!is_hib_data_valid()) clear_hib_data();
    return Status::ok;
}

uint32_t hib_wake_status(void) {
    // `false` asks for the raw status: the interrupts themselves are disabled at start-up, so the
    // masked status would not show the wake cause.
    return HibernateIntStatus(false);
}

void hib_clear_status(uint32_t status) {
    HibernateIntClear(status);
}

uint32_t read_hib_rtcc(void) {
#if defined(VELSO_CHIP_TM4C1290)
    return HibernateRTCGet();
#else
    // The counter may tick between the reads: read until two agree (they do within two reads once
    // the counter is stable; the bound only guards a broken module).
    const bool were_masked = IntMasterDisable();
    // Reads of 99, 100 and 100 return 100: the first pair differs, the second agrees.
    uint32_t first = HibernateRTCGet();
    uint32_t second = HibernateRTCGet();
    for (int tries = 0; first != second && tries < 8; ++tries) {
        first = second;
        second = HibernateRTCGet();
    }
    // Interrupts come back on only if they were on at entry, so a caller that had masked them
    // stays protected.
    if (!were_masked) IntMasterEnable();
    return second;
#endif
}

struct tm* get_RTC_time(void) {
    systime_to_tm(read_hib_rtcc(), &g_rtc_tm);
    return &g_rtc_tm;
}

void hib_request(bool* out_were_masked) {
    // Flags left from the last wake-up would otherwise still be set at the next one and be read as
    // its cause.
    HibernateIntClear(HibernateIntStatus(false));
    HibernateRTCTrimSet(RTC_TRIM_NOMINAL);
    *out_were_masked = IntMasterDisable();
    HibernateRequest();
    // Power normally goes during this delay; running past it means that the request did not take
    // effect.
    delay_msec(HIB_REQUEST_GRACE_MS);
}
