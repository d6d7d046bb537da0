// One default sample on the simulated board: its awake virtual time against the floor of this
// design (the mandated waits plus the converter's conversion times from its data-rate table), and
// the wall time per simulated sample.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/init_TM4C123GH6PGE_144pin.h"
#include "core/ticks.h"
#include "measure/sample.h"
#include "platform/platform.h"
#include "records/presets.h"
#include "sim/ads1248_model.h"
#include "sim/harness.h"
#include "state/records.h"
#include "tests/common/bring_up.h"

namespace {
using sim::Ads1248Model;

// Factory data fields and converter settings.
void defaults() {
    ads1248_sampling_defaults();
    for (int i = 0; i < 24; ++i) sys_data.data_cfg[i] = (i <= 9 || i == 11 || i >= 15) ? 1 : 0;
    sys_data.data_cfg[CFG_UART4_INST] = 5;
    sys_data.kolt_vin_min_volt = 10.0f;
}

int dr_of(uint32_t sps) {
    constexpr uint32_t rates[] = {5, 10, 20, 40, 80, 160, 320, 640, 1000, 2000};
    for (int i = 0; i < 10; ++i)
        if (rates[i] == sps) return i;
    return 0;
}

// One reading: the settle (when the multiplexer moves), the settled first conversion, then one
// period per further conversion.
double reading_ms(uint32_t sps, uint32_t trials, bool settle) {
    const int dr = dr_of(sps);
    return (settle ? 10.0 : 0.0) + Ads1248Model::first_conversion_ns(dr) / 1e6 +
           (trials - 1) * Ads1248Model::period_ns(dr) / 1e6;
}

double floor_ms() {
    const systemData& d = sys_data;
    // Open: the reset's first conversion at 5 SPS outlasts the 2 + 20 ms of the open's own waits;
    // then 100 ms before the first use and 1 ms for the monitors.
    double ms = 2.0 + Ads1248Model::RESET_NS / 1e6 + Ads1248Model::first_conversion_ns(0) / 1e6;
    ms += 100.0 + 1.0;
    ms += 2 * reading_ms(d.Vbias_sps, d.Vbias_trials, true);
    ms += reading_ms(d.Ib_sps, d.Ib_trials, true) + reading_ms(d.Ik_sps, d.Ik_trials, true);
    ms +=
        reading_ms(d.Vk_sps, d.Vk_trials, true) + reading_ms(d.Vtherm_sps, d.Vtherm_trials, false);
    ms += 2 * reading_ms(d.Vrsi_sps, d.Vrsi_trials, true) +
          reading_ms(d.Vrse_sps, d.Vrse_trials, true);
    return ms;
}
} // namespace

int main() {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    sim::Kernel::restore_firmware_image();
    testboot::clock_pins_tick_rtc();
    defaults();

    const uint64_t t0 = board.now_ns();
    get_sample(0);
    const double awake_ms = double(board.now_ns() - t0) / 1e6;
    const double floor = floor_ms();

    constexpr int N = 200;
    const auto w0 = std::chrono::steady_clock::now();
    for (int i = 0; i < N; ++i) get_sample(0);
    const double wall_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count() /
        N;

    std::printf("default sample, awake virtual time: %.3f ms\n", awake_ms);
    std::printf("mandated waits + conversion times:  %.3f ms\n", floor);
    std::printf("ratio awake / floor:                %.4f (goal <= 1.05)\n", awake_ms / floor);
    std::printf("wall time per simulated sample:     %.1f us (%.0fx faster than the board)\n",
                wall_us, awake_ms * 1000.0 / wall_us);
    return 0;
}
