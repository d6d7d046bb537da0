#include "core/sleep.h"

#include "cmd/console.h"
#include "core/board_util.h"
#include "core/error_log.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "platform/platform.h"
#include "state/i2c_fram.h"
#include "state/records.h"

namespace {
constexpr uint32_t WAKE_MARGIN_S = 2;     // a wake-up must lie more than this ahead
constexpr uint32_t WAKE_HORIZON_S = 3600; // and at most this far
constexpr uint32_t RTC_TRIM_NOMINAL = 0x7FFF;
constexpr uint32_t HIB_READY_POLLS = 1500;
constexpr uint32_t HIB_WAKE_MASK = HIB_WAKE_PIN | HIB_WAKE_RTC | HIB_WAKE_LOWBAT;
constexpr uint32_t HIB_ALL_INTS =
    HIB_STATUS_RTC_MATCH | HIB_STATUS_LOW_BAT | HIB_STATUS_PIN_WAKE | HIB_STATUS_WRITE_COMPLETE;

struct tm g_rtc_tm; // get_RTC_time's shared buffer, as the C library's gmtime has

void hib_write(uint32_t offset, uint32_t value) {
    HibernateRegWrite(offset, value);
    wait_for_hib_ready();
}

// Clock start-up on a power-on: the external 32.768 kHz oscillator, once more after a peripheral
// reset.
int start_hib_clock(void) {
    if (set_hib_extclk()) return 1;
    SysCtlPeripheralReset(SYSCTL_PERIPH_HIBERNATE);
    while (!SysCtlPeripheralReady(SYSCTL_PERIPH_HIBERNATE)) {
    }
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    while (!SysCtlPeripheralReady(SYSCTL_PERIPH_HIBERNATE)) {
    }
    return set_hib_extclk();
}

void verify_hib_data(void) {
    if (!is_hib_data_valid()) clear_hib_data();
}

// The wake-up time actually programmed: now + 2 s replaces one in the past or too far ahead.
uint32_t bounded_wake_time(uint32_t wake_time) {
    const uint32_t now = read_hib_rtcc();
    if (wake_time <= now + WAKE_MARGIN_S || wake_time > now + WAKE_HORIZON_S)
        return now + WAKE_MARGIN_S;
    return wake_time;
}

[[noreturn]] void hibernation_failed(bool were_masked) {
    if (!were_masked) IntMasterEnable();
    console_on();
    prn_nls(3);
    uprintf("Hibernation error!  Possible cause: remove JP1 on KFET board ");
    prn_nls(3);
    error_store("Hibernation error.  Possible cause: remove JP1 on KFET board.  \r\n");
    prn_nls(3);
    uprintf("Calling SysCtrlReset...");
    prn_nls(3);
    delay_msec(100);
    SysCtlReset();
}
} // namespace

uint32_t hib_data_crc32c(const uint32_t* words) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t w = 0; w < HIB_DATA_WORDS; ++w) {
        for (int b = 0; b < 4; ++b) {
            crc ^= (words[w] >> (8 * b)) & 0xFFu;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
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
    for (uint32_t i = 0; i < HIB_DATA_WORDS; ++i) data[i] = words[i];
    return words[HIB_DATA_WORDS] == hib_data_crc32c(words);
}

void clear_hib_data(void) {
    const uint32_t zero[HIB_DATA_WORDS] = {};
    set_hib_data(zero);
}

int is_hib_data_valid(void) {
    uint32_t words[HIB_DATA_WORDS];
    return get_hib_data(words);
}

int wait_for_hib_ready(void) {
    for (uint32_t i = 0; i < HIB_READY_POLLS; ++i) {
        if (HibernateRegRead(HIB_CTL) & HIB_CTL_WRC) return 1;
        delay_msec(1);
    }
    return 0;
}

int set_hib_extclk(void) {
    wait_for_hib_ready();
    uint32_t ctl = HibernateRegRead(HIB_CTL);
    ctl = (ctl | HIB_CTL_CLK32EN | HIB_CTL_OSCBYP) & ~HIB_CTL_OSCSEL;
    HibernateRegWrite(HIB_CTL, ctl);
    wait_for_hib_ready();
    ctl = HibernateRegRead(HIB_CTL);
    return (ctl & HIB_CTL_CLK32EN) && !(ctl & HIB_CTL_OSCSEL);
}

void hib_set_wake_source(uint32_t wake_flags) {
    const uint32_t ctl = HibernateRegRead(HIB_CTL);
    hib_write(HIB_CTL, (ctl & ~HIB_WAKE_MASK) | (wake_flags & HIB_WAKE_MASK));
}

int init_hib_module(uint8_t* out_was_por) {
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    while (!SysCtlPeripheralReady(SYSCTL_PERIPH_HIBERNATE)) {
    }
    if (!HibernateIsActive()) {
        *out_was_por = 1;
        if (!start_hib_clock()) return 0;
        hib_write(HIB_RTCM0, 0);
        HibernateRTCSSMatchSet(0, 0);
        wait_for_hib_ready();
        HibernateRTCTrimSet(RTC_TRIM_NOMINAL);
        HibernateIntDisable(HIB_ALL_INTS);
        HibernateRTCEnable();
        wait_for_hib_ready();
        clear_hib_data();
        return 1;
    }
    *out_was_por = 0;
    const uint32_t ctl = HibernateRegRead(HIB_CTL);
    if ((ctl & HIB_CTL_CLK32EN) && !(ctl & (HIB_CTL_RTCWEN | HIB_CTL_PINWEN))) {
        HibernateRTCTrimSet(RTC_TRIM_NOMINAL);
        HibernateIntDisable(HIB_ALL_INTS);
    }
    verify_hib_data();
    return 1;
}

int wake_handler(void) {
    uint8_t was_por = 0;
    if (!init_hib_module(&was_por)) crash_ruvel();
    SysCtlResetCauseClear(SysCtlResetCauseGet());
    if (was_por) return sys_samp.state == DEPLOYED ? WAKE_RTC : WAKE_NOTSET;

    const uint32_t status = HibernateIntStatus(false);
    HibernateIntClear(status);
    int source;
    if (status & HIB_STATUS_PIN_WAKE) {
        source = WAKE_PIN;
    } else if (status & HIB_STATUS_RTC_MATCH) {
        source = WAKE_RTC;
    } else {
        sys_samp.state = IDLE;
        source = WAKE_NOTSET;
    }
    HibernateGPIORetentionDisable();
    return source;
}

uint32_t read_hib_rtcc(void) {
#if defined(VELSO_CHIP_TM4C1290)
    return HibernateRTCGet();
#else
    const bool were_masked = IntMasterDisable();
    uint32_t first = HibernateRTCGet();
    uint32_t second = HibernateRTCGet();
    while (first != second) {
        first = second;
        second = HibernateRTCGet();
    }
    if (!were_masked) IntMasterEnable();
    return second;
#endif
}

struct tm* get_RTC_time(void) {
    systime_to_tm(read_hib_rtcc(), &g_rtc_tm);
    return &g_rtc_tm;
}

void print_sleep(void) {
    uprintf("*");
    prn_nl();
    wait_consoleTx();
}

void sleep(int state, uint32_t wake_time) {
    sys_samp.state = state;
    if (state == DEPLOYED && wake_time != 0) {
        // A wake-up replaced because it lay too far ahead becomes the schedule, so the next
        // computation counts from the time actually programmed (otherwise it samples every 2 s).
        const uint32_t programmed = bounded_wake_time(wake_time);
        if (programmed != wake_time && wake_time > read_hib_rtcc() + WAKE_HORIZON_S)
            sys_samp.nextWakeUp = programmed;
        wake_time = programmed;
    }
    fram_sys_samp_store();

    if (state == DEPLOYED) {
        if (wake_time == 0) {
            hib_set_wake_source(HIB_WAKE_PIN);
            prn_nls(2);
            uprintf("Sleeping in polled mode..");
            prn_nls(3);
        } else {
            hib_write(HIB_RTCM0, wake_time);
            HibernateRTCSSMatchSet(0, 0);
            wait_for_hib_ready();
            hib_set_wake_source(HIB_WAKE_PIN | HIB_WAKE_RTC);
            if (sys_data.test_mode == 1 || sys_data.output == VERBOSE) {
                prn_nls(2);
                uprintf("Sleeping until ");
                print_time_t_Time(wake_time);
            }
        }
    } else {
        hib_set_wake_source(HIB_WAKE_PIN);
        if (state == IDLE) {
            if (sys_data.output == VERBOSE) {
                prn_nls(2);
                uprintf("Sleeping...*");
            } else {
                print_sleep();
            }
        }
        if (sys_data.output == VERBOSE) {
            uprintf("hit any key to wake");
            prn_nls(3);
        }
        delay_msec(25);
    }

    wait_consoleTx();
    console_off();
    HibernateIntClear(HibernateIntStatus(false));
    HibernateRTCTrimSet(RTC_TRIM_NOMINAL);
    const bool were_masked = IntMasterDisable();
    HibernateRequest();
    delay_msec(100);
    hibernation_failed(were_masked);
}
