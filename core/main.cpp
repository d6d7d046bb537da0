// Reset entry and the foreground loop. Every wake-up is a full reset, so this runs from the top
// after each sleep: silicon check, init, power-on mark and banner, wake classification, dispatch on
// the stored state, the command loop, then sleep.
#include "core/main.h"

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "cmd/receiver.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/deploy.h"
#include "core/init.h"
#include "core/sleep.h"
#include "core/ticks.h"
#include "core/watchdog.h"
#include "measure/sample.h"
#include "platform/platform.h"
#include "state/eeprom_store.h"
#include "state/records.h"
#if defined(VELSO_BOARD_DRALO3)
#include "float/apf_cmd_modes.h"
#include "float/apf_cmd_shared.h"
#include "float/apf_errlog.h"
#include "float/apf_records.h"
#include "float/apf_store.h"
#endif

namespace {
int wakeSource;

// Device identification expected of the silicon this image was built for.
#if defined(VELSO_CHIP_TM4C1290)
constexpr uint32_t EXPECTED_CLASS = 0x0A; // TM4C129, any revision of the build's part
constexpr bool CHECK_REVISION = false;
#else
constexpr uint32_t EXPECTED_CLASS = 0x05; // TM4C123, revision B1
constexpr bool CHECK_REVISION = true;
#endif

#if defined(VELSO_BOARD_DRALO3)
constexpr const char* BANNER_DEBUG =
    "\r\n***** BOARD_Dralo = 3  Dralo3 Tiva 1290 + Dralo3 baseboard *****\r\n";
#elif defined(VELSO_BOARD_LUMBO)
constexpr const char* BANNER_DEBUG = "\r\n***** BOARD_Lumbo = 1 *****\r\n";
constexpr const char* BANNER = "\r\n***** BOARD_Lumbo = 1 ***** Compiled on %s @ %s";
#else
constexpr const char* BANNER_DEBUG = "\r\n***** BOARD_Fenwo = 1 *****\r\n";
constexpr const char* BANNER = "\r\n***** BOARD_Fenwo = 1 ***** Compiled on %s @ %s";
#endif

constexpr uint32_t HUMAN_TIMEOUT_S = 180;
constexpr uint32_t MACHINE_TIMEOUT_S = 30;
constexpr uint32_t MACHINE_DELIM_LIMIT_MS = 30000;
constexpr uint32_t MACHINE_DELIM_FORCED_MS = 250;
#if defined(VELSO_BOARD_DRALO3)
constexpr int LINE_TIMEOUT_FORCED_CODE = -110; // logged when machine mode had a human time-out
#endif

[[noreturn]] void halt_masked(void) {
    CPUFaultMaskSet();
    CPUBarriers();
    CPUHalt();
}

[[noreturn]] void init_failed(void) {
    for (int i = 0; i < 10; ++i) {
        led_green(1);
        led_red(0);
        delay_msec(250);
        led_green(0);
        led_red(1);
        delay_msec(250);
    }
    CPUFaultMaskSet();
    CPUBarriers();
    SysCtlReset();
}

void print_banner(void) {
    dbg_printf("%s", BANNER_DEBUG);
#if !defined(VELSO_BOARD_DRALO3)
    uprintf(BANNER, __DATE__, __TIME__);
    prn_nl();
#endif
}

// Wake dispatch: runs once per boot, before the command loop.
void dispatch_wake(void) {
    switch (sys_samp.state) {
    case IDLE:
        dbg_printf("\r\nMAIN: state = IDLE\r\n");
        return;
    case DEPLOYED:
        if (wakeSource == WAKE_NOTSET) {
            dbg_printf("\r\n(wakeSource == WAKE_NOTSET)\r\n");
            sys_samp.state = IDLE;
            eeprom_sys_data_store();
            return;
        }
        dispatch_deployed_wake(wakeSource);
        return;
    default:
        uprintf("ERROR in sys_samp.state = %u", static_cast<unsigned>(sys_samp.state));
        prn_nl();
        sys_samp.state = IDLE;
        return;
    }
}
} // namespace

int check_silicon_revision_matches_tiva_build(void) {
    const uint32_t did0 = SysCtlDeviceId0Get();
    if (((did0 >> 28) & 0x7) != 1) return 0;
    if (((did0 >> 16) & 0xFF) != EXPECTED_CLASS) return 0;
    if (CHECK_REVISION && (((did0 >> 8) & 0xFF) != 1 || (did0 & 0xFF) != 1)) return 0;
    return 1;
}

void print_pwron_msg(void) {
    if (sys_data.terminal_mode != 1) return;
    uprintf(gBootError == 1 ? "?" : "!");
    prn_nl();
}

void exec_main_loop(void) {
#if defined(VELSO_BOARD_DRALO3)
    apf_m2m_mode_set(1); // the float link: whole lines, no prompt, no echo
#endif
    uint32_t t0 = Timer_1ms(); // the last input
    uint32_t t_sample = t0;    // the last background sample (or input)
    for (;;) {
        const int result = handle_m2m_comm();
        // A turn that found no byte waits for the console (and pets the watchdog); one that stored
        // a byte goes on at once with the next, so a long line is taken at the line's own rate.
        if (result == 0 && UARTRxBytesAvail() == 0)
            console_idle();
        else
            wdog_pet();
        if (result > 0) t0 = t_sample = Timer_1ms();
        if (result == -1) return;
        uint32_t timeout_s = HUMAN_TIMEOUT_S;
        if (sys_data.terminal_mode != 0) {
            timeout_s = MACHINE_TIMEOUT_S;
            if (rx0.tick_ms_delim > MACHINE_DELIM_LIMIT_MS) {
                rx0.tick_ms_delim = MACHINE_DELIM_FORCED_MS;
#if defined(VELSO_BOARD_DRALO3)
                LogErrorMsg("M2M Serial inactivity timeout less than time terminated input",
                            LINE_TIMEOUT_FORCED_CODE, apf_eeprom.sys_message_enable);
#endif
            }
        }
        const uint32_t now = Timer_1ms();
        if (databarFlg == 1) {
            // Continuous printing: a sample per interval. It keeps the loop awake, whatever the
            // interval, until it is switched off or a sleep command comes.
            if ((now - t_sample) / 1000 > barfSampleTime) {
                t_sample = now;
#if defined(VELSO_BOARD_DRALO3)
                apf_background_sample();
#else
                get_sample(1);
#endif
                prn_nl();
            }
            continue;
        }
        if ((now - t0) / 1000 > timeout_s) return;
    }
}

int main(void) {
    if (!check_silicon_revision_matches_tiva_build()) halt_masked();
    if (init() < 1) init_failed();
    led_green(1);
    led_red(1);
    led_red(0);
#if defined(VELSO_BOARD_DRALO3)
    // On the float link the power-on mark is the last line before the board listens: what the
    // wake prints (the clock's report after a power-on) comes first, so the float never takes it
    // for the answer to its first command.
    wakeSource = wake_handler();
#endif
    print_pwron_msg();
#if defined(VELSO_BOARD_DRALO3)
    sys_rts(0);
#endif
    dbg_flag = static_cast<int>(sys_data.debug_flag);
    print_banner();
#if defined(VELSO_BOARD_DRALO3)
    // On the bench (operating selector 0) every start begins without a sensor mode; a float in
    // operation keeps the mode of its last sample, so "sl" answers after a wake. The cleared mode
    // is stored at once: kept only in RAM, the next store of the variables (by whatever command)
    // would write it, and a board switched to operation before that would wake with the old mode.
    if (sys_data.dralo_op == 0 && apf_fram.sys_sensor_mode != APF_MODE_ISFET) {
        apf_fram.sys_sensor_mode = APF_MODE_ISFET;
        fram_apf_vars_store();
    }
#else
    wakeSource = wake_handler();
#endif
    for (;;) {
        dispatch_wake();
        m2m_statemachine_init();
        exec_main_loop();
        if (sys_samp.state == IDLE) sleep(IDLE, 0);
        deploy(DEPLOYED, 1);
        prn_nl();
        uprintf("life after switch");
        prn_nl();
    }
}
