// Pump sequencer: at each sample opportunity decides which pump runs and for how long, lets the
// console end a run early (Ctrl-X or CR), then takes the sample. Its position lives in `sys_samp`
// (FRAM), so a two-pump sequence walks on across the sleeps between wake-ups.
#pragma once
#include <cstdint>

// Values of `sys_data.pump_seq_type`.
enum pump_seq_type_t : uint32_t {
    PUMP_SEQ_DISABLED = 0,
    PUMP_SINGLE = 1,
    PUMP_2PUMP_BEAMSV1 = 2,
    PUMP_2PUMP_BEAMSV2 = 3,
    PUMP_2PUMP_SELFCAL = 4,
};

// States of the two-pump machine (`sys_samp.pump_seq_state`).
enum pump_seq_state_t : uint32_t {
    PUMP_ST_IDLE = 0,
    PUMP_ST_DEPLOY_START = 1,
    PUMP_ST_P1_START = 2,
    PUMP_ST_P1_RUNNING = 3,
    PUMP_ST_P2_START = 4,
    PUMP_ST_P2_RUNNING = 5,
};

// The 1 ms tick at which the running two-pump cycle ends.
extern uint32_t gPumpTimeout;

// Start-up: the first pump text, "PumpSeq=%02d\t" with the sequence type.
void pump_var_init(void);
// A new deployment: the sequencer starts from its deployment-start state.
void pump_and_sample_start(void);
// Sequencer idle.
void pump_stateMachine_init(void);
// One sample opportunity: the pump cycle the sequence calls for, then the sample (`printFlg` is
// passed to get_sample). Returns 0 when the opportunity is over.
int pump_and_sample(int printFlg);
// One step of the sequencer; returns the next state.
uint32_t pump_stateMachine(uint32_t pump_seq_state, int printFlg);
