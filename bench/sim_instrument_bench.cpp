// The awake time of one sample with an SBE37 on the CTD port and an optode on the Optode port,
// against the same sample without them (factory data fields and converter settings). The
// instrument exchanges run beside the converter readings, so the ratio stays small (goal <= 1.3).
#include <cstdio>
#include <string>

#include "measure/sample.h"
#include "records/output.h"
#include "records/presets.h"
#include "sim/harness.h"
#include "state/records.h"
#include "tests/common/bring_up.h"

namespace {
constexpr double GOAL = 1.3;
constexpr int ROUNDS = 5;

// Factory data fields and converter settings, with the ports' selectors given.
void defaults(uint8_t optode_port, uint8_t ctd_port) {
    ads1248_sampling_defaults();
    for (int i = 0; i < 24; ++i) sys_data.data_cfg[i] = (i <= 9 || i == 11 || i >= 15) ? 1 : 0;
    sys_data.data_cfg[CFG_UART3_INST] = optode_port;
    sys_data.data_cfg[CFG_UART4_INST] = ctd_port;
    sys_data.kolt_vin_min_volt = 10.0f;
    sys_data.default_sal = 35.0f;
}

// Mean awake virtual time of a sample, in ms.
double awake_ms(sim::SimBoard& board, uint8_t optode_port, uint8_t ctd_port) {
    defaults(optode_port, ctd_port);
    double total = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        const uint64_t t0 = board.now_ns();
        get_sample(0);
        total += double(board.now_ns() - t0) / 1e6;
        board.run_for(2 * sim::NS_PER_S); // the instruments rest between samples
    }
    return total / ROUNDS;
}
} // namespace

int main() {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    sim::Kernel::restore_firmware_image();
    testboot::clock_pins_tick_rtc();
    sim::Scenario s;
    s.instruments.optode_port = "optode";
    s.instruments.ctd_port = "sbe37";
    board.board().set_scenario(s);

    const double without = awake_ms(board, 0, 5);
    const double with = awake_ms(board, 1, 6);
    const bool replied = prnBuf[0] != '\0' && std::string(prnBuf).find("4831") != std::string::npos;
    std::printf("default sample, awake virtual time without instruments: %.1f ms\n", without);
    std::printf("the same with an optode and an SBE37 attached:         %.1f ms%s\n", with,
                replied ? "" : " (the instruments did not answer!)");
    std::printf("ratio with / without:                                  %.3f (goal <= %.1f)\n",
                with / without, GOAL);
    return replied ? 0 : 1;
}
