#include "core/deploy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "config/dialogues.h"
#include "core/deployed_prompt.h"
#include "core/hib.h"
#include "core/sleep.h"
#include "measure/databarf.h"
#include "measure/pump.h"
#include "records/data_header.h"
#if defined(VELSO_BOARD_LUMBO)
#include "adv/adv_cmds.h"
#endif
#include "state/eeprom_store.h"
#include "state/records.h"

namespace {
constexpr uint32_t SECONDS_PER_HOUR = 3600;
constexpr uint32_t NOTE_TIMEOUT_S = 30;
constexpr int DELAY_MINUTES_CHARS = 5;
constexpr size_t DEPLOY_NOTE_MAX_CHARS = 75;

// A whole unsigned decimal number with nothing after it.
bool parse_uint(const char* text, uint32_t* out) {
    // strtoul would accept leading blanks and a sign, so the first character must be a digit; this
    // also turns away an empty line. "12x" fails at the end check, and on failure *out is
    // untouched.
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool pump_fitted(void) {
    return sys_data.pump1_ontime != 0;
}

void ask_pump_test_mode(void) {
    sys_data.test_mode = 0;
    prn_nls(2);
    if (yesOrNoMenuChoice(
            "    Pump Test Mode ([Y] allows testing without activating pump)? (Y/N) [N]? ", 0)) {
        prn_nl();
        uprintf("Pump test mode active");
        prn_nl();
        sys_data.test_mode = 1;
    }
}

void ask_delay_minutes(void) {
    prn_nl();
    uprintf("Enter delay [%u] min: ", 0u);
    char line[DELAY_MINUTES_CHARS + 1];
    const int n = getUserInput(line, sizeof line);
    uint32_t minutes = 0;
    // An empty or unusable answer leaves the zero delay set by ask_pump_settings. An answer of 10
    // gives a countdown of 600 s and a start time 600 s from now.
    if (n <= 0 || !parse_uint(line, &minutes)) return;
    sys_samp.start_pump_cntdown = minutes * 60;
    sys_data.start_pump_time = read_hib_rtcc() + sys_samp.start_pump_cntdown;
    prn_nl();
    uprintf("Pump start delay is %d minutes, pump starts at ", static_cast<int>(minutes));
    print_time_t_Time(sys_data.start_pump_time);
}

void ask_delay_date(void) {
    const uint32_t when = getDateAndTime();
    if (when == 0) return;
    prn_nl();
    uprintf("Pump will start at: ");
    print_time_t_Time(when);
    uprintf(sys_data.GMT == 0 ? " Local" : " GMT");
    sys_data.start_pump_time = when;
    // For a date 120 s in the past the difference read as signed is -120, so the message below
    // shows -2 minutes; without the signed cast it would show a huge delay.
    sys_samp.start_pump_cntdown = when - read_hib_rtcc();
    prn_nl();
    // A date in the past gives a negative count, shown as negative minutes.
    uprintf("Pump delay %d minutes",
            static_cast<int>(static_cast<int32_t>(sys_samp.start_pump_cntdown)) / 60);
    prn_nl();
}

void ask_pump_settings(void) {
    prn_nl();
    uprintf("SBE pump will run and must be immersed at start time!");
    prn_nls(2);
    uprintf(" Delayed start feature is disabled... Next Ruvel release should have it, feedback on "
            "delay parm entry is requested. ");
    prn_nl();
    ask_pump_test_mode();
    // Cleared before the questions, so declining the delay or giving no usable answer leaves no
    // value from an earlier deployment.
    sys_data.start_pump_time = 0;
    sys_samp.start_pump_cntdown = 0;
    prn_nls(2);
    if (!yesOrNoMenuChoice("    Enter pump delayed start? (Y/N) [N]? ", 0)) return;
    prn_nls(2);
    if (yesOrNoMenuChoice("    Pump start delay entry in Minutes (Y) or DateTime (N)? (Y/N) [Y]? ",
                          1))
        ask_delay_minutes();
    else
        ask_delay_date();
}

void pump_settings_for_host(void) {
    if (pump_fitted()) {
        prn_nl();
        uprintf("SBE pump will run and must be immersed at start time!");
        prn_nl();
    }
    sys_data.test_mode = 0;
    sys_data.start_pump_time = 0;
    sys_samp.start_pump_cntdown = 0;
}

void set_note(const char* note) {
    std::memset(sys_data.deploy_note, 0, sizeof sys_data.deploy_note);
    if (note == nullptr || note[0] == '\0') note = " ";
    // A missing or empty note becomes one space. At most 75 characters are copied, so the field
    // must be longer than that for the zero fill to leave a terminator.
    std::strncpy(sys_data.deploy_note, note, DEPLOY_NOTE_MAX_CHARS);
}

// Steps shared by both starts once the questions are answered: state, headers, first sleep.
[[noreturn]] void begin_deployment(uint32_t start) {
    sys_samp.current_sample = 0;
    sys_samp.state = DEPLOYED;
    const bool polled = sys_data.sampling_period == 0;
    if (polled) {
        // Deployed, woken only from the console: "ts" at the deployed prompt takes a sample.
        prn_nls(2);
        uprintf("Deployed in polled mode, space to wake, then ts ...");
        prn_nls(2);
        sys_samp.nextWakeUp = 0;
    }
    if (print_write_metadata_header(start, 1, 1)) {
        sys_samp.state = IDLE;
        eeprom_sys_data_store();
        prn_nls(2);
        uprintf("File system error, check SD Card, Aborting deployment, sleeping in IDLE state");
        prn_nl();
        wait_consoleTx();
        sleep(IDLE, 0);
    }
    // The deployment is stored before the console announces it, so that a power cut after
    // "Starting deployment..." resumes it. Its settings live in sys_data, which every wake-up
    // reloads from EEPROM.
    eeprom_sys_data_store();
#if defined(VELSO_BOARD_LUMBO)
    adv_deploy_summary();
#endif
    prn_nls(2);
    uprintf("Starting deployment...       Hit a key, then type 'stop' to end deployment.");
    if (pump_fitted()) uprintf("  Ctrl-X <Enter> to terminate pump cycle");
    prn_nl();
    print_write_data_header(1, 1);
    wait_consoleTx();
    // A clock that reads 0 (a battery change, the clock not set yet) must not pass for the polled
    // mode's "no wake-up time": the first wake-up then comes as soon as the schedule allows.
    sleep(DEPLOYED, polled ? 0 : std::max<uint32_t>(sys_samp.nextWakeUp, 1));
}

uint32_t open_deployment(void) {
    const uint32_t start = read_hib_rtcc();
    // Starting point that compute_nextWakeUp later advances by whole periods when samples are not
    // aligned.
    sys_samp.nextWakeUp = start;
    sys_data.deploy_time = start + 1;
    pump_and_sample_start();
    return start;
}
} // namespace

[[noreturn]] void deploy_start(void) {
    const uint32_t start = open_deployment();
    if (pump_fitted()) ask_pump_settings();
    enter_deployment_note(NOTE_TIMEOUT_S);
    begin_deployment(start);
}

[[noreturn]] void deploy_start_host(const char* note) {
    const uint32_t start = open_deployment();
    pump_settings_for_host();
    set_note(note);
    begin_deployment(start);
}

uint32_t compute_nextWakeUp(void) {
    const uint32_t period = sys_data.sampling_period;
    // This test must come first: with a period of 0 the aligned loop below would never end.
    if (period == 0) { // polled: woken from the console only
        sys_samp.nextWakeUp = 0;
        return 0;
    }
    if (sys_data.sample_aligned == 0) {
        // Counts from the planned time, not from now, so the time spent sampling does not add up:
        // a plan of 1000 with a period of 600 gives 1600 even if sampling ends at 1030.
        sys_samp.nextWakeUp += period;
        return sys_samp.nextWakeUp;
    }
    const uint32_t now = read_hib_rtcc();
    // Aligned wake-ups are counted from the start of the current hour, taking the first step not
    // before now. With a period of 900 s, 10:20 steps through 10:15 to 10:30. The count restarts
    // each hour, so the spacing is even when the period divides 3600.
    uint32_t t = now - now % SECONDS_PER_HOUR;
    do {
        t += period;
    } while (now > t);
    sys_samp.nextWakeUp = t;
    return t;
}

void deploy(int state, uint32_t wokebyserialFlg) {
    if (state != DEPLOYED) {
        prn_nls(2);
        uprintf("Deploy() Should NOT be IDLE, check arg error");
        prn_nls(2);
        wait_consoleTx();
        // The code below relies on sleep not returning; otherwise a wrong state would go on to
        // sample.
        sleep(IDLE, 0);
    }
    // In polled mode only "ts" at the deployed prompt samples (a power-on resume does not).
    if (wokebyserialFlg == 0 && sys_data.sampling_period != 0) {
#if defined(VELSO_BOARD_LUMBO)
        // The velocity burst first: the sample line stays the last text of the shared buffer.
        adv_sample_burst();
#endif
        pump_and_sample(1);
    }
    compute_nextWakeUp();
    sleep(DEPLOYED, sys_samp.nextWakeUp);
}

namespace {
uint8_t execution_mode(void) {
    return sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI];
}

void continuous_sampling(void) {
    databarf_loop();
    sys_samp.state = IDLE;
}
} // namespace

void dispatch_deployed_wake(int wake_source) {
    if (wake_source == WAKE_PIN) {
        dbg_printf("\r\nMAIN: DEPLOYED, calling exec_command\r\n");
        // A result of 0 ends the deployment and returns to the caller in IDLE; any other result
        // carries on with the execution mode below.
        if (exec_command(5) == 0) {
            sys_samp.state = IDLE;
            return;
        }
    }
    switch (execution_mode()) {
    case EXEC_FASTSAMP:
        continuous_sampling();
        return;
    case EXEC_EDDY_COVARIANCE:
        return; // the command loop, still deployed
    default:
        if (wake_source == WAKE_RTC) {
            dbg_printf("\r\nMAIN: calling deploy(DEPLOYED)\r\n");
            // This call ends in sleep, so the one below serves only the other wake sources and
            // passes 1 to skip the sample.
            deploy(DEPLOYED, 0);
        }
        dbg_printf("\r\nMAIN: calling deploy(DEPLOYED) after key command\r\n");
        deploy(DEPLOYED, 1);
    }
}

void cmdDeployHandler(void) {
    // "deploy" or "deploy,<note>": the note is the rest of the line after the comma.
    const char* comma = std::strchr(rx0.buf, ',');
    // Only the first comma splits the line, so "deploy,site A, north" gives the note "site A,
    // north". The pointer leads into rx0.buf, which must stay unchanged until set_note copies it,
    // after open_deployment has run.
    deploy_start_host(comma != nullptr ? comma + 1 : nullptr);
}
