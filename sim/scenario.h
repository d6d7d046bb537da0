// The environment the simulated sensors see: sea water (pH, temperature, salinity), the pH sensor's
// true calibration, its other electrode signals, the bias batteries, the main battery and the
// board's temperature, humidity and pressure, the currents of the switched supplies, with
// per-channel noise. Values are constants or simple time series; electrode voltages follow from
// the firmware's equations run backwards. Documented in docs/scenario.md.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/analog_simulator.h"
#include "sim/supply_table.h"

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

// How a simulated serial instrument misbehaves (sim/serial_instrument.h says what each does).
struct InstrumentFaults {
    bool silent = false;     // sends nothing at all
    bool slow_wake = false;  // ready 3 s later than it should be
    bool gap_60ms = false;   // a 60 ms pause in the middle of its reply line
    bool trickle = false;    // its reply one byte every 4.9 s
    bool flip_bit = false;   // bit 0 of the byte that ends its reply flipped
    bool truncate = false;   // its reply line cut to half, then ended as usual
    bool long_line = false;  // its reply line padded with fields to 300 bytes
    bool wrong_baud = false; // speaks at half its baud rate
    // The velocimeter's protocol faults (sim/vector_model.h).
    bool no_ack = false;       // never acknowledges a command
    bool refuse = false;       // answers every command with the refusal 0x15 0x15
    bool bad_sync = false;     // starts every structure with 0xA4
    bool wrong_id = false;     // its velocity data header carries the identifier 0x13
    bool wrong_size = false;   // its system data carries the size word 15
    bool bad_checksum = false; // every fourth velocity record has a wrong checksum
};
// Sets the fault called `name` ("silent", "slow_wake", "gap_60ms", "trickle", "flip_bit",
// "truncate", "long_line", "wrong_baud"); false for an unknown name.
bool set_fault(InstrumentFaults& faults, std::string_view name);

// The instruments on the serial ports and what they measure.
// How the Vesk nitrate instrument misbehaves (sim/spectrometer_model.h).
struct VeskFaults {
    bool silent = false;    // the spectrometer never answers
    bool garbled = false;   // one digit of every scan changed (its CRC no longer matches)
    bool lamp_dead = false; // the lamp never lights
};

// An extinction table of the calibration file's format, row r for pixel r + 1.
struct VeskTable {
    double cal_temp = 20.0;
    std::vector<double> lambda, sw, no3, hs, ref;
};

// The water as the nitrate instrument sees it, and the instrument itself.
struct VeskScenario {
    Series nitrate_um{0.0};
    double bromide = 1.0;       // scale of the sea-water term (1: the table's bromide per salinity)
    double third = 0.0;         // amplitude of the third absorber
    double baseline = 0.02;     // absorbance of the optics and particles, the same at every pixel
    double dark_counts = 800.0; // dark level at reference_ms
    double noise_counts = 0.0;  // read noise, standard deviation in counts
    double warmup_s = 0.4;      // time constant of the lamp's rise
    double reference_ms = 1000.0; // integration time the table's reference belongs to
    std::string ecoef_file;       // where `table` was read from
    VeskTable table;              // empty: the built-in lamp curve, nothing absorbs
    VeskFaults faults;
};

struct InstrumentScenario {
    std::string optode_port = "none"; // none, optode, ocr, lumbo, picoph
    std::string ctd_port = "none";    // none, sbe37, aand5860
    // Aanderaa 4831 optode.
    Series oxygen_umol{286.196}, oxygen_saturation_pct{94.284};
    // OCR-504 radiometer, its four channels.
    Series ocr_channel[4] = {Series(0.1297), Series(0.0154), Series(-0.0071), Series(0.0060)};
    // Lumbo pH and Pico pH sensors (the water's pH when absent).
    std::optional<Series> lumbo_ph, picoph_ph;
    // SBE37 MicroCAT: conductivity in S/m (from salinity and temperature when absent), pressure,
    // whether a pressure sensor is fitted, whether it ends replies with "<Executed/>".
    std::optional<Series> sbe37_conductivity;
    Series sbe37_pressure_dbar{10.0};
    bool sbe37_pressure_sensor = true;
    bool sbe37_executed_tag = false;
    // Aanderaa 5860: conductivity in mS/cm (from salinity and temperature when absent).
    std::optional<Series> aand5860_conductivity;
    InstrumentFaults optode_faults, ocr_faults, lumbo_faults, picoph_faults, sbe37_faults,
        aand5860_faults;
    // The velocimeter on the aux port (UART2, Lumbo): "none" or "vector"; its velocities (m/s,
    // beams X, Y, Z), pressure, battery, sampling rate and velocity scale.
    std::string aux_port = "none";
    Series vector_velocity[3] = {Series(0.25), Series(-0.12), Series(0.03)};
    Series vector_pressure_dbar{10.0};
    Series vector_battery_v{13.5};
    double vector_rate_hz = 16;
    bool vector_fine_scale = false;
    InstrumentFaults vector_faults;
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
    Series pressure_hpa{1013.25}; // inside the case (BME280)
    // Currents of the supplies that replace the board's table (sim/supply_table.h: what the
    // energy model counts and the Dralo3 power monitors read), amperes, and how long the lamp
    // supply and the deuterium lamp take to reach their values after switch-on.
    struct Supplies {
        SupplyOverrides amps{};
        double lamp_rise_ms = 5.0, deuterium_rise_ms = 30.0;
        double& set(Load load) { return amps[static_cast<size_t>(load)].emplace(); }
    } supplies;
    Noise noise;
    InstrumentScenario instruments;
    VeskScenario vesk;
    // The QA bench's analog simulator, plugged into the pH sensor's connector in place of the
    // sensor when `analog_simulator_connected` is set.
    bool analog_simulator_connected = false;
    AnalogSimulator analog_simulator;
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
// Sea water's conductivity (mS/cm) near the given salinity and temperature: a linear rule good to
// a few percent over the ocean's range, for the simulated CTDs.
double conductivity_ms_cm(double sal, double tc);
double density_kg_m3(double sal, double tc);
double sound_speed_m_s(double sal, double tc);
} // namespace sensor

} // namespace sim
