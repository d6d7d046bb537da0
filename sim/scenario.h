// The environment the simulated sensors see: sea water (pH, temperature, salinity), the pH sensor's
// true calibration, its other electrode signals, the bias batteries, the main battery and the
// board's temperature and humidity, with per-channel noise. Values are constants or simple time
// series; electrode voltages follow from the firmware's equations run backwards. Documented in
// docs/scenario.md.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A value over virtual time: one constant, or points (seconds, value) joined by straight lines and
// held flat beyond their ends.
class Series {
public:
    Series(double constant = 0.0) : points_{{0.0, constant}} {}
    explicit Series(std::vector<std::pair<double, double>> points);
    double at(double t_s) const;
    bool within(double lo, double hi) const; // every point's value

private:
    std::vector<std::pair<double, double>> points_;
};

struct Noise {
    // Standard deviations: volts at the converter for the electrode channels; the on-chip channels
    // in their own units (V, degrees C, percent).
    double vrsi = 0, vrse = 0, vk = 0, ik = 0, ib = 0, vtherm = 0, bias = 0;
    double vbat = 0, board_temp = 0, humidity = 0;
};

struct Scenario {
    uint64_t seed = 1;
    // Sea water.
    Series ph{8.0}, temperature_c{15.0}, salinity{35.0};
    // The sensor's true calibration (the firmware's stored one should match it).
    double k0int = -0.4, k0ext = -1.3;
    int therm_alg = 0; // 0 four-coefficient equation (the factory choice), 1 Steinhart-Hart
    double quad_c[4] = {340.9819863, -9.10257e-05, -95.08806667, 0.965370274};
    double sh[3] = {0.002108508173, 7.979204727e-05, 6.535076315e-07};
    // Other electrode signals, in the units the firmware prints.
    Series counter_v{-0.5};     // Vk, volts
    Series counter_current{20}; // Ik, as printed (volts x 66666.667)
    Series substrate_mv{-400};  // Ib, millivolts
    Series bias_pos_v{3.6}, bias_neg_v{3.6};
    // Board.
    Series battery_v{14.0};
    double battery_discharge_v_per_day = 0.0;
    Series board_temp_c{20.0}, humidity_pct{40.0}, water_pct{0.0}, controller_temp_c{20.0};
    Noise noise;
};

// Reads a scenario file; false with a message in `error` (the file, the key and what is wrong)
// when it cannot be used: unknown tables or keys, values of the wrong kind, NaN or infinite
// values, negative standard deviations, a salinity outside 0 to 50.
bool load_scenario(const std::string& path, Scenario& out, std::string& error);

// The sensor as the firmware's equations describe it, run backwards.
namespace sensor {
double nernst_slope(double tc);
double therm_resistance(const Scenario& s, double tc);            // ohms for a temperature
double vtherm(const Scenario& s, double tc);                      // divider voltage
double vrsi(const Scenario& s, double ph, double tc);             // internal reference, volts
double vrse(const Scenario& s, double ph, double tc, double sal); // external reference, volts
} // namespace sensor

} // namespace sim
