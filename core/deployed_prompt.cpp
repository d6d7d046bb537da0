/*
 * Reads one console line at a time under a time limit and runs the first available table row whose
 * prefix starts that line. The row's action returns a Next value that tells exec_command whether
 * to prompt again, let the schedule go on or end the deployment. One PromptState travels through
 * the actions, so that auxiliary power switched on by one command can be switched off when a later
 * one resumes the schedule.
 */
#include "core/deployed_prompt.h"

#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "config/calibration.h"
#include "core/board_util.h"
#include "core/hib.h"
#include "files/microsd.h"
#include "measure/pump.h"
#include "records/data_header.h"
#include "records/output.h"
#include "state/fram_store.h"
#include "state/records.h"

namespace {
constexpr int LINE_CHARS = 81;
constexpr uint32_t SL_TIMEOUT_S = 6;

enum class Next { loop, resume, stop };

// `line` takes 81 characters and the terminator. silent_sample reads its second line into the same
// buffer, overwriting the command that dispatch matched.
struct PromptState {
    char line[LINE_CHARS + 1];
    bool pump_on;
    uint32_t timeout;
};

// Compares just the length of the prefix, so "stop now" and "stopped" both match "stop", while a
// line shorter than the prefix fails at its terminator.
bool starts_with(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

bool verbose(void) {
    return sys_data.output == VERBOSE;
}

Next take_sample(PromptState&) {
    pump_and_sample(1);
    return Next::resume;
}

// "ss": a sample kept silent in the print buffer, sent by the "sl" that must follow within 6 s.
Next silent_sample(PromptState& p) {
    // The flush comes before the sample and is not repeated after it, so this function does not
    // itself discard an "sl" sent while the sample is running.
    UARTFlushRx();
    pump_and_sample(0);
    if (getUserInputTimeLimit(p.line, sizeof p.line, SL_TIMEOUT_S) < 0) {
        if (verbose()) {
            prn_nls(2);
            uprintf("No command, resuming deployment...");
        }
        return Next::resume;
    }
    if (starts_with(p.line, "sl")) {
        print_sampBuf();
        wait_consoleTx();
        return Next::resume;
    }
    prn_nl();
    // A command sent in place of "sl" is reported but not run; the host has to send it again at
    // the prompt.
    uprintf("expected sl, received %s", p.line);
    prn_nl();
    return Next::loop;
}

Next get_data_row(PromptState&) {
    get_data();
    return Next::loop;
}

Next cal_coeff(PromptState&) {
    get_pH_sensor_cal_coeff();
    return Next::resume;
}

Next cal_export(PromptState&) {
    export_pH_sensor_cal_coeff();
    return Next::resume;
}

Next header(PromptState&) {
    get_header();
    return Next::resume;
}

Next metadata(PromptState&) {
    print_metadata_header(read_hib_rtcc());
    return Next::resume;
}

#if !defined(VELSO_BOARD_DRALO3)
Next aux_power_on(PromptState& p) {
    uprintf("AUX-PWR1 ON");
    prn_nl();
    pwr_aux_pwr1_on();
    p.pump_on = true;
    return Next::loop;
}

Next aux_power_off(PromptState& p) {
    uprintf("AUX-PWR1 OFF");
    prn_nl();
    pwr_aux_pwr1_off();
    p.pump_on = false;
    return Next::loop;
}
#endif

Next stop(PromptState&) {
    // The state changes before the store, so FRAM holds IDLE and the end of the deployment
    // outlasts a reset. The echo comes back on because exec_command may have switched it off.
    sys_samp.state = IDLE;
    UARTEchoSet(1);
    fram_sys_samp_store();
    return Next::stop;
}

Next dump(PromptState&) {
    state_dump();
    return Next::loop;
}

Next resume(PromptState&) {
    return Next::resume;
}

bool sd_enabled(void) {
    return sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 1;
}

struct PromptRow {
    const char* prefix;
    bool (*available)(void); // null: always
    Next (*action)(PromptState&);
};

// Matched by prefix in this order: "pumpon" before "pumpoff", "stop" before "dump".
constexpr PromptRow PROMPT_ROWS[] = {
    {"gdata", sd_enabled, get_data_row},
    {"ts", nullptr, take_sample},
    {"ss", nullptr, silent_sample},
    {"gc", nullptr, cal_coeff},
    {"ec", nullptr, cal_export},
    {"gh", nullptr, header},
    {"gm", nullptr, metadata},
#if !defined(VELSO_BOARD_DRALO3)
    {"pumpon", nullptr, aux_power_on},
    {"pumpoff", nullptr, aux_power_off},
#endif
    {"stop", nullptr, stop},
    {"exit", nullptr, stop},
    {"quit", nullptr, stop},
    {"dump", nullptr, dump},
    {"go", nullptr, resume},
    {"resume", nullptr, resume},
};

#if defined(VELSO_BOARD_DRALO3)
constexpr const char* PROMPT = "Enter command (ts, ss, gh, gm, gc, gdata, stop): ";
#else
// "ec", "exit", "quit", "dump", "go" and "resume" are accepted too, though the prompt does not
// list them.
constexpr const char* PROMPT = "Enter command (ts, ss, gh, gm, gc, gdata, pumpon, pumpoff, stop): ";
#endif

Next dispatch(PromptState& p) {
    for (const PromptRow& row : PROMPT_ROWS) {
        if (!starts_with(p.line, row.prefix)) continue;
        // An unavailable row is passed over: with the card setting off, "gdata" matches no other
        // row and ends in the NAK below, as an empty line does.
        if (row.available != nullptr && !row.available()) continue;
        return row.action(p);
    }
    if (verbose()) {
        prn_nl();
        uprintf("Invalid command");
    }
    uprintf("NAK");
    prn_nl();
    return Next::loop;
}

// Auxiliary power 1 switched on by "pumpon" is not left running into the sleep.
void pump_off_before_resume(PromptState& p, bool timed_out) {
    if (!p.pump_on) return;
    pwr_aux_pwr1_off();
    p.pump_on = false;
    if (timed_out) {
        uprintf("AUX-PWR1 OFF (no serial activity after %u sec, sleeping)", unsigned(p.timeout));
    } else {
        uprintf("AUX-PWR1 OFF");
    }
    prn_nl();
}
} // namespace

uint32_t exec_command(uint32_t timeout) {
    if (sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] == 0) UARTEchoSet(0);
    PromptState p{};
    p.timeout = timeout;
    for (;;) {
        if (verbose() || sys_data.test_mode != 0) {
            prn_nl();
            uprintf("%s", PROMPT);
        }
        // Input typed ahead is dropped on each pass, so a host should wait for the reply before it
        // sends the next command. Each pass also starts the full time limit again.
        UARTFlushRx();
        if (getUserInputTimeLimit(p.line, sizeof p.line, timeout) < 0) {
            if (verbose()) {
                prn_nls(2);
                uprintf("No command, resuming...");
            }
            pump_off_before_resume(p, true);
            return 1;
        }
        switch (dispatch(p)) {
        case Next::stop:
            return 0;
        case Next::resume:
            pump_off_before_resume(p, false);
            return 1;
        case Next::loop:
            dbg_printf("\r\nbottom of command loop\r\n");
            break;
        }
    }
}

void state_dump(void) {
    // Set before the prints, so that the dump itself goes out when debug output was off until now.
    dbg_flag = 1;
    dbg_printf("\r\n\r\n");
    dbg_printf(sys_samp.state == DEPLOYED ? "DEPLOYED\r\n" : "IDLE\r\n");
    dbg_printf("now %lu, next wake %lu, sampling period %lu\r\n",
               static_cast<unsigned long>(read_hib_rtcc()),
               static_cast<unsigned long>(sys_samp.nextWakeUp),
               static_cast<unsigned long>(sys_data.sampling_period));
}
