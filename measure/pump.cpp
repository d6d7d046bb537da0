#include "measure/pump.h"

#include <cstdio>
#include <ctime>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "measure/sample.h"
#include "records/output.h"
#include "state/records.h"

uint32_t gPumpTimeout;

namespace {

constexpr int KEY_CTRL_X = 0x18;
constexpr int KEY_CR = 0x0D;
constexpr uint32_t SINGLE_POLL_MS = 100; // key poll of the single-pump run
constexpr uint32_t SEQ_STEP_MS = 250;    // pause between two steps of the sequencer
constexpr int32_t EARLY_END_MS = 2;      // an early end puts the deadline this far in the past

bool test_mode() {
    return sys_data.test_mode != 0;
}

// Wrap-safe: true once the 1 ms tick is past `deadline`.
bool tick_passed(uint32_t deadline) {
    return static_cast<int32_t>(Timer_1ms() - deadline) > 0;
}

uint32_t deadline_after(uint32_t seconds) {
    return Timer_1ms() + seconds * 1000u;
}

// One waiting console byte, -1 when none. Read byte by byte: a stray byte must never hold a
// running pump while a whole line is awaited.
int waiting_key() {
    return UARTRxBytesAvail() > 0 ? getChar() : -1;
}

bool is_stop_key(int key) {
    return key == KEY_CTRL_X || key == KEY_CR;
}

void early_end_message(const char* pump, int key) {
    uprintf("%s cycle ended early due to 0x%02x / %u key\r\n", pump, unsigned(key), unsigned(key));
}

void verbose_notice() {
    if (sys_data.output == VERBOSE) uprintf("\r\nPumping before sample, please wait...");
}

uint32_t sample_and_idle(int printFlg) {
    get_sample(printFlg);
    sys_samp.pump_seq_state = PUMP_ST_IDLE;
    return PUMP_ST_IDLE;
}

// --- single pump: one run of pump1_ontime, then the sample ---

// True when a key ended the run.
bool single_key_check() {
    const int key = waiting_key();
    if (key < 0) return false;
    if (is_stop_key(key)) {
        early_end_message("Pump", key);
        return true;
    }
    uprintf("Pump cycle active, hit Ctrl-X then <Enter> to terminate cycle\r\n");
    verbose_notice();
    return false;
}

uint32_t single_pump(int printFlg) {
    if (test_mode()) {
        uprintf("\r\nPump on (test mode)\r\n");
    } else {
        pump_on();
    }
    led_sampling_on();
    const uint32_t end = deadline_after(sys_data.pump1_ontime);
    while (!tick_passed(end)) {
        delay_msec(SINGLE_POLL_MS);
        if (single_key_check()) break;
    }
    if (test_mode()) {
        uprintf("\r\nPump off (test mode)\r\n");
        uprintf("Pump off\r\n");
    } else {
        pump1_off();
    }
    return sample_and_idle(printFlg);
}

// --- two pumps: pump 1 for pump1_cycles samples, then pump 2 for pump2_cycles samples ---

struct PumpCycle {
    const char* name; // in the messages
    const char* tag;  // in the pump text of the sample line
    uint32_t systemData::*ontime;
    uint32_t systemData::*cycles;
    uint32_t systemSamplingData::*count;
    void (*on)(void);
    void (*off)(void);
    uint32_t start_state, run_state;
    uint32_t other_start; // where the sequence goes when this pump's cycles are done
};

constexpr PumpCycle PUMP1{"Pump1",
                          "P1",
                          &systemData::pump1_ontime,
                          &systemData::pump1_cycles,
                          &systemSamplingData::pump1_cnt,
                          pump1_on,
                          pump1_off,
                          PUMP_ST_P1_START,
                          PUMP_ST_P1_RUNNING,
                          PUMP_ST_P2_START};
constexpr PumpCycle PUMP2{"Pump2",
                          "P2",
                          &systemData::pump2_ontime,
                          &systemData::pump2_cycles,
                          &systemSamplingData::pump2_cnt,
                          pump2_on,
                          pump2_off,
                          PUMP_ST_P2_START,
                          PUMP_ST_P2_RUNNING,
                          PUMP_ST_P1_START};

void reset_counts() {
    sys_samp.pump1_cnt = 0;
    sys_samp.pump2_cnt = 0;
}

// The stored state stays at the cycle's start while the pump runs: an interrupted cycle is run
// again.
uint32_t cycle_start(const PumpCycle& p) {
    if (test_mode()) {
        uprintf("\r\n%s on (test mode)\r\n", p.name);
    } else {
        p.on();
    }
    led_sampling_on();
    gPumpTimeout = deadline_after(sys_data.*p.ontime);
    sys_samp.pump_seq_state = p.start_state;
    return p.run_state;
}

void cycle_key_check(const PumpCycle& p) {
    const int key = waiting_key();
    if (key < 0) return;
    if (is_stop_key(key)) {
        early_end_message(p.name, key);
        gPumpTimeout = Timer_1ms() - EARLY_END_MS;
    }
    verbose_notice();
}

uint32_t cycle_run(const PumpCycle& p, int printFlg) {
    cycle_key_check(p);
    if (!tick_passed(gPumpTimeout)) return p.run_state;
    uint32_t& count = sys_samp.*p.count;
    const uint32_t cycles = sys_data.*p.cycles;
    ++count;
    snprintf(pumpBuf, PUMPBUF_SIZE, "%s %02u/%02u\t", p.tag, unsigned(count), unsigned(cycles));
    // The pump is left off in test mode too (it was never switched on there).
    if (test_mode()) uprintf("\r\nPump off (test mode)\r\n");
    p.off();
    get_sample(printFlg);
    if (count < cycles) {
        sys_samp.pump_seq_state = p.start_state;
    } else {
        reset_counts();
        sys_samp.pump_seq_state = p.other_start;
    }
    return PUMP_ST_IDLE;
}

uint32_t seq_idle(int) {
    return PUMP_ST_IDLE;
}

uint32_t seq_deploy_start(int) {
    reset_counts();
    sys_samp.pump_seq_state = PUMP_ST_P1_START;
    const uint32_t now = read_hib_rtcc();
    const uint32_t start = sys_data.start_pump_time;
    if (start > 0 && start <= now) {
        char when[24];
        systime_format(now, TimeText::mdy_short, when, sizeof when);
        uprintf("%s  ticks: %u\r\n", when, unsigned(now));
    }
    return PUMP_ST_P1_START;
}

using SeqStep = uint32_t (*)(int printFlg);
constexpr SeqStep TWO_PUMP_STEPS[] = {
    seq_idle,
    seq_deploy_start,
    [](int) { return cycle_start(PUMP1); },
    [](int printFlg) { return cycle_run(PUMP1, printFlg); },
    [](int) { return cycle_start(PUMP2); },
    [](int printFlg) { return cycle_run(PUMP2, printFlg); },
};
constexpr uint32_t TWO_PUMP_STATES = sizeof TWO_PUMP_STEPS / sizeof TWO_PUMP_STEPS[0];

uint32_t two_pump_step(uint32_t state, int printFlg) {
    if (state >= TWO_PUMP_STATES) {
        uprintf("ERROR: ST_SEQ hit the default switch statement");
        prn_nl();
        return PUMP_ST_IDLE;
    }
    return TWO_PUMP_STEPS[state](printFlg);
}

} // namespace

void pump_var_init(void) {
    snprintf(pumpBuf, PUMPBUF_SIZE, "PumpSeq=%02u\t", unsigned(sys_data.pump_seq_type));
}

void pump_and_sample_start(void) {
    sys_samp.pump_seq_state = PUMP_ST_DEPLOY_START;
}

void pump_stateMachine_init(void) {
    sys_samp.pump_seq_state = PUMP_ST_IDLE;
}

uint32_t pump_stateMachine(uint32_t pump_seq_state, int printFlg) {
    if (sys_data.pump1_ontime == 0) return sample_and_idle(printFlg); // no pump fitted
    switch (sys_data.pump_seq_type) {
    case PUMP_SINGLE:
        return single_pump(printFlg);
    case PUMP_2PUMP_BEAMSV1:
    case PUMP_2PUMP_BEAMSV2:
        return two_pump_step(pump_seq_state, printFlg);
    default: // disabled, or the self-calibration type, which has no sequence
        return PUMP_ST_IDLE;
    }
}

#if defined(VELSO_BOARD_DRALO3)
// The float's sensor controller has no pumps.
int pump_and_sample(int printFlg) {
    get_sample(printFlg);
    return 0;
}
#else
int pump_and_sample(int printFlg) {
    uint32_t state = sys_samp.pump_seq_state;
    do {
        state = pump_stateMachine(state, printFlg);
        delay_msec(SEQ_STEP_MS);
    } while (state != PUMP_ST_IDLE);
    if (test_mode()) uprintf("\r\nPump is finished\r\n");
    return 0;
}
#endif
