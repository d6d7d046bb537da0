#include "core/sleep.h"

#include "board/ds3231_clock.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/error_log.h"
#include "core/hib.h"
#include "core/ticks.h"
#include "platform/platform.h"
#include "state/fram_store.h"
#include "state/records.h"
#if defined(VELSO_BOARD_DRALO3)
#include "float/apf_power.h"
#include "float/apf_store.h"
#endif

namespace {
constexpr uint32_t WAKE_MARGIN_S = 2;     // a wake-up must lie more than this ahead
constexpr uint32_t WAKE_HORIZON_S = 3600; // and at most this far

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

int wake_handler(void) {
    uint8_t was_por = 0;
    if (!is_ok(init_hib_module(&was_por))) crash_ruvel();
    SysCtlResetCauseClear(SysCtlResetCauseGet());
    if (was_por) {
        // The hibernation clock starts again from 0: the DS3231 may still know the time.
        ds3231_restore_system_time();
        return sys_samp.state == DEPLOYED ? WAKE_RTC : WAKE_NOTSET;
    }

    const uint32_t status = hib_wake_status();
    hib_clear_status(status);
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

void print_sleep(void) {
    uprintf("*");
    prn_nl();
    wait_consoleTx();
}

void sleep(int state, uint32_t wake_time) {
#if defined(VELSO_BOARD_DRALO3)
    // The float's files are closed and every instrument supply switched off; its variables and
    // the last sample reach FRAM before the board hibernates.
    IOPwrDown();
    fram_apf_store_all();
#endif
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
            hib_set_match(wake_time);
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
    bool were_masked = false;
    hib_request(&were_masked);
    hibernation_failed(were_masked);
}
