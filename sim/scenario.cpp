#include "sim/scenario.h"

#include "sim/spectrometer_model.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

namespace sim {

// Sorting lets at() search by time, whatever order the points came in. An empty list becomes the
// single point (0, 0), because at() uses front() and back() without checking.
Series::Series(std::vector<std::pair<double, double>> points) : points_(std::move(points)) {
    std::sort(points_.begin(), points_.end());
    if (points_.empty()) points_.push_back({0.0, 0.0});
}

// Checking the points is enough: at() interpolates linearly between neighbours and holds the end
// values, so it gives nothing outside their span. Both limits are inclusive.
bool Series::within(double lo, double hi) const {
    for (const auto& p : points_)
        if (p.second < lo || p.second > hi) return false;
    return true;
}

// Holds the first value before the first point and the last value after the last one, and
// interpolates linearly between. With points (0, 10) and (100, 20), at(25) has f = 0.25 and
// returns 12.5.
double Series::at(double t) const {
    if (t <= points_.front().first) return points_.front().second;
    if (t >= points_.back().first) return points_.back().second;
    // upper_bound finds the first point strictly later than t. The two returns above ensure that
    // such a point exists and that another precedes it, so hi - 1 is valid. As hi->first > t >=
    // lo->first, the division below cannot be by zero, even when points share a time.
    auto hi =
        std::upper_bound(points_.begin(), points_.end(), t,
                         [](double v, const std::pair<double, double>& p) { return v < p.first; });
    auto lo = hi - 1;
    const double f = (t - lo->first) / (hi->first - lo->first);
    return lo->second + f * (hi->second - lo->second);
}

namespace sensor {
namespace {
constexpr double DIVIDER_R = 20000.0, EXCITATION = 3.3;

// Gives degrees Celsius from a resistance. Algorithm 0 is a polynomial in r and its base-10
// logarithm that yields Celsius directly; the other is the Steinhart-Hart equation, which uses the
// natural logarithm and yields 1/kelvin. The two coefficient sets are therefore not
// interchangeable.
double therm_temp(const Scenario& s, double r) {
    if (s.therm_alg == 0) {
        const double l = std::log10(r);
        return s.quad_c[0] + s.quad_c[1] * r + s.quad_c[2] * l + s.quad_c[3] * l * l * l;
    }
    const double l = std::log(r);
    return 1.0 / (s.sh[0] + s.sh[1] * l + s.sh[2] * l * l * l) - 273.15;
}
} // namespace

// Volts per pH unit, RT/F times ln 10, with tc in Celsius. At 25 degrees it is about 0.05916 V.
double nernst_slope(double tc) {
    return (tc + 273.15) * 8.31451 / 96487.0 * 2.302585;
}

// Both equations fall with resistance over the thermistor's range: bisection on log R.
double therm_resistance(const Scenario& s, double tc) {
    // The search covers resistances from 100 to 1e7. A temperature beyond what the coefficients
    // give in that span does not fail: the result settles at the nearer limit. 200 halvings shrink
    // the interval far below the resolution of a double, so the fixed count needs no convergence
    // test.
    double lo = std::log(100.0), hi = std::log(1e7);
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        // Too warm a midpoint means too little resistance, so the lower end moves up. Coefficients
        // for which temperature rises with resistance would send the search the wrong way.
        if (therm_temp(s, std::exp(mid)) > tc)
            lo = mid;
        else
            hi = mid;
    }
    return std::exp(0.5 * (lo + hi));
}

// The thermistor is the lower leg of a divider fed with 3.3 V, so the voltage falls as the water
// warms. A resistance of 20000 equals the upper leg and gives 1.65 V.
double vtherm(const Scenario& s, double tc) {
    const double r = therm_resistance(s, tc);
    return EXCITATION * r / (r + DIVIDER_R);
}

// k0int is the electrode's standard potential at 25 degrees, shifted here by -1.1012 mV per
// degree. At 25 degrees the shift is zero, and pH 8 adds 8 * 0.05916, about 0.473 V, to k0int.
double vrsi(const Scenario& s, double ph, double tc) {
    const double e0 = s.k0int - 0.0011012 * (tc - 25.0);
    return e0 + nernst_slope(tc) * ph;
}

// Voltage against the external reference, which responds to chloride as well as to pH. Hence the
// pH is first moved to the free hydrogen ion scale, then corrected for chloride concentration and
// activity. At salinity 35 the ionic strength z is about 0.723, the sulfate so4 about 0.0282 and
// the chloride m_cl about 0.546.
double vrse(const Scenario& s, double ph, double tc, double sal) {
    const double tk = tc + 273.15;
    const double z = 19.924 * sal / (1000.0 - 1.005 * sal);
    const double so4 = sal / 1.80655 * 0.0014573921;
    const double m_cl = sal * 0.028175049 / 1.80655;
    const double ln_tk = std::log(tk);
    // Natural logarithm of the bisulfate dissociation constant, from temperature and ionic
    // strength. The last term converts it from per kilogram of water to per kilogram of sea water,
    // the basis so4 is on; the two must agree for their ratio below.
    const double ln_k = -4276.1 / tk + 141.328 - 23.093 * ln_tk +
                        (-13856.0 / tk + 324.57 - 47.986 * ln_tk) * std::sqrt(z) +
                        (35474.0 / tk - 771.54 + 114.723 * ln_tk) * z -
                        (2698.0 / tk) * std::pow(z, 1.5) + (1776.0 / tk) * z * z +
                        std::log(1.0 - 0.001005 * sal);
    // Debye-Hückel coefficient for the activity of HCl. gamma is twice the base-10 logarithm of
    // the mean activity coefficient, so it is subtracted from the pH directly, without another
    // logarithm.
    const double a = 3.43e-6 * tc * tc + 0.00067524 * tc + 0.49172143;
    const double gamma =
        2.0 * (-a * std::sqrt(z) / (1.0 + 1.394 * std::sqrt(z)) + (0.08885 - 0.000111 * tc) * z);
    // Hydrogen bound to sulfate is taken out, which makes the free-scale pH the higher one. At
    // salinity 35 and 25 degrees ln_k is about -2.30, and the shift is log10(1 + 0.0282 / 0.100),
    // about 0.11.
    const double ph_free = ph + std::log10(1.0 + so4 / std::exp(ln_k));
    const double e0 = s.k0ext - 0.0010482 * (tc - 25.0);
    return e0 + nernst_slope(tc) * (ph_free - std::log10(m_cl) - gamma);
}
// A linear approximation around sea water of salinity 35 at 15 degrees, where it gives exactly
// 42.914. Each degree changes that by 1.91 percent, so 25 degrees gives about 51.11.
double conductivity_ms_cm(double sal, double tc) {
    return 42.914 * (sal / 35.0) * (1.0 + 0.0191 * (tc - 15.0));
}

// Depends on salinity and temperature alone, with no pressure term. At salinity 35 and 4 degrees
// both temperature terms vanish and the result is 1027.3.
double density_kg_m3(double sal, double tc) {
    return 1000.0 + 0.78 * sal - 0.065 * (tc - 4.0) - 0.0052 * (tc - 4.0) * (tc - 4.0);
}

// The last term vanishes at salinity 35, leaving a cubic in temperature: 10 degrees gives 1449.2 +
// 46 - 5.5 + 0.29 = 1489.99. Depth has no influence.
double sound_speed_m_s(double sal, double tc) {
    return 1449.2 + 4.6 * tc - 0.055 * tc * tc + 0.00029 * tc * tc * tc +
           (1.34 - 0.01 * tc) * (sal - 35.0);
}
} // namespace sensor

// Sets one flag and leaves the others, so repeated calls combine faults. Names must match exactly,
// including case; an unknown one returns false and changes nothing. A new fault needs a row in
// this table, and its name belongs in the message of read_faults too.
bool set_fault(InstrumentFaults& f, std::string_view name) {
    struct Named {
        const char* name;
        bool InstrumentFaults::*flag;
    };
    static constexpr Named FAULTS[] = {
        {"silent", &InstrumentFaults::silent},
        {"slow_wake", &InstrumentFaults::slow_wake},
        {"gap_60ms", &InstrumentFaults::gap_60ms},
        {"trickle", &InstrumentFaults::trickle},
        {"flip_bit", &InstrumentFaults::flip_bit},
        {"truncate", &InstrumentFaults::truncate},
        {"long_line", &InstrumentFaults::long_line},
        {"wrong_baud", &InstrumentFaults::wrong_baud},
        {"no_ack", &InstrumentFaults::no_ack},
        {"refuse", &InstrumentFaults::refuse},
        {"bad_sync", &InstrumentFaults::bad_sync},
        {"wrong_id", &InstrumentFaults::wrong_id},
        {"wrong_size", &InstrumentFaults::wrong_size},
        {"bad_checksum", &InstrumentFaults::bad_checksum},
    };
    for (const Named& n : FAULTS)
        if (name == n.name) {
            f.*n.flag = true;
            return true;
        }
    return false;
}

namespace {
// A finite number (an integer is taken as a number); an error names the key and the value.
bool finite_number(const toml::node& node, double& out, const std::string& name,
                   std::string& error) {
    auto v = node.value<double>();
    // The boolean test keeps true and false from ever counting as numbers, whatever conversions
    // value() allows.
    if (!v || node.is_boolean()) {
        error = name + ": expected a number";
        return false;
    }
    // TOML can spell nan and inf. A NaN must stop here because the later range checks would let it
    // through: both v < lo and v > hi are false for it.
    if (!std::isfinite(*v)) {
        error = name + ": " + (std::isnan(*v) ? "nan" : "inf") + " is not a usable value";
        return false;
    }
    out = *v;
    return true;
}

// A number, or an array of [seconds, value] pairs.
bool read_series(const toml::node* node, Series& out, const std::string& name, std::string& error) {
    if (!node) return true;
    double constant = 0;
    if (!node->is_array()) {
        if (!finite_number(*node, constant, name, error)) {
            // Only the general message is widened to mention arrays; the one for nan or inf stays
            // as it is. The comparison relies on the exact wording used in finite_number, so the
            // two texts have to change together.
            if (error == name + ": expected a number")
                error = name + ": expected a number or an array of [seconds, value] pairs";
            return false;
        }
        out = Series(constant);
        return true;
    }
    const toml::array* arr = node->as_array();
    std::vector<std::pair<double, double>> pts;
    for (const toml::node& item : *arr) {
        const toml::array* pair = item.as_array();
        double t = 0, v = 0;
        // The text for a single coordinate is dropped in favour of one message that describes the
        // whole point.
        std::string ignored;
        if (!pair || pair->size() != 2 || !finite_number((*pair)[0], t, name, ignored) ||
            !finite_number((*pair)[1], v, name, ignored)) {
            error = name + ": every point must be [seconds, value] with finite numbers";
            return false;
        }
        pts.push_back({t, v});
    }
    // Refused here because Series would otherwise turn an empty list into a constant 0.
    if (pts.empty()) {
        error = name + ": no points";
        return false;
    }
    out = Series(std::move(pts));
    return true;
}

// An absent key counts as success and leaves out alone, so callers pass in a variable that already
// holds the default.
bool read_number(const toml::node* node, double& out, const std::string& name, std::string& error) {
    return !node || finite_number(*node, out, name, error);
}

// Each row is used twice: known_keys_only accepts the key because of it, and load_checked reads
// the series through the member pointer and checks its limits.
struct SeriesKey {
    const char* table;
    const char* key;
    Series Scenario::*field;
    double lo, hi; // every value of the series lies in [lo, hi]
};
// Stands for "no limit" while staying finite, so it works in ordinary comparisons. load_checked
// also tests hi against it to choose between the "above" and "between" wording.
constexpr double ANY = 1e300;
constexpr SeriesKey SERIES_KEYS[] = {
    {"water", "ph", &Scenario::ph, -ANY, ANY},
    {"water", "temperature_c", &Scenario::temperature_c, -273.15, ANY},
    // The sea-water equations hold for sea water (and break down far above it).
    {"water", "salinity", &Scenario::salinity, 0.0, 50.0},
    {"electrodes", "counter_v", &Scenario::counter_v, -ANY, ANY},
    {"electrodes", "counter_current", &Scenario::counter_current, -ANY, ANY},
    {"electrodes", "substrate_mv", &Scenario::substrate_mv, -ANY, ANY},
    {"bias", "positive_v", &Scenario::bias_pos_v, -ANY, ANY},
    {"bias", "negative_v", &Scenario::bias_neg_v, -ANY, ANY},
    {"board", "battery_v", &Scenario::battery_v, -ANY, ANY},
    {"board", "temperature_c", &Scenario::board_temp_c, -273.15, ANY},
    {"board", "humidity_pct", &Scenario::humidity_pct, -ANY, ANY},
    {"board", "water_pct", &Scenario::water_pct, -ANY, ANY},
    {"board", "controller_temp_c", &Scenario::controller_temp_c, -273.15, ANY},
    {"board", "pressure_hpa", &Scenario::pressure_hpa, -ANY, ANY},
};

struct NumberKey {
    const char* table;
    const char* key;
    double* (*field)(Scenario&);
    double lo;
};
constexpr NumberKey NUMBER_KEYS[] = {
    {"calibration", "k0int", [](Scenario& s) { return &s.k0int; }, -ANY},
    {"calibration", "k0ext", [](Scenario& s) { return &s.k0ext; }, -ANY},
    {"board", "battery_discharge_v_per_day",
     [](Scenario& s) { return &s.battery_discharge_v_per_day; }, -ANY},
    // Standard deviations.
    {"noise", "vrsi", [](Scenario& s) { return &s.noise.vrsi; }, 0.0},
    {"noise", "vrse", [](Scenario& s) { return &s.noise.vrse; }, 0.0},
    {"noise", "vk", [](Scenario& s) { return &s.noise.vk; }, 0.0},
    {"noise", "ik", [](Scenario& s) { return &s.noise.ik; }, 0.0},
    {"noise", "ib", [](Scenario& s) { return &s.noise.ib; }, 0.0},
    {"noise", "vtherm", [](Scenario& s) { return &s.noise.vtherm; }, 0.0},
    {"noise", "bias", [](Scenario& s) { return &s.noise.bias; }, 0.0},
    {"noise", "vbat", [](Scenario& s) { return &s.noise.vbat; }, 0.0},
    {"noise", "board_temp", [](Scenario& s) { return &s.noise.board_temp; }, 0.0},
    {"noise", "humidity", [](Scenario& s) { return &s.noise.humidity; }, 0.0},
    {"supplies", "lamp_rise_ms", [](Scenario& s) { return &s.supplies.lamp_rise_ms; }, -ANY},
    {"supplies", "deuterium_rise_ms", [](Scenario& s) { return &s.supplies.deuterium_rise_ms; },
     -ANY},
    {"vesk", "bromide", [](Scenario& s) { return &s.vesk.bromide; }, -ANY},
    {"vesk", "third", [](Scenario& s) { return &s.vesk.third; }, -ANY},
    {"vesk", "baseline", [](Scenario& s) { return &s.vesk.baseline; }, -ANY},
    {"vesk", "dark_counts", [](Scenario& s) { return &s.vesk.dark_counts; }, 0.0},
    {"vesk", "noise_counts", [](Scenario& s) { return &s.vesk.noise_counts; }, 0.0},
    {"vesk", "warmup_s", [](Scenario& s) { return &s.vesk.warmup_s; }, 0.0},
    {"vesk", "reference_ms", [](Scenario& s) { return &s.vesk.reference_ms; }, 1.0},
};

// The keys of both equations are accepted together, whichever algorithm is chosen.
constexpr const char* THERMISTOR_KEYS[] = {"algorithm", "c0", "c1", "c2", "c3", "a", "b", "c"};

// Keys of other kinds (read by their own functions below).
struct OtherKey {
    const char* table;
    const char* key;
};
// A row here only makes a key acceptable; reading it is up to a separate function. The reverse
// matters as well: a reader added without its row never sees its key, since known_keys_only
// rejects the file first. The analog_simulator rows have to agree with the names
// AnalogSimulator::name returns.
constexpr OtherKey OTHER_KEYS[] = {
    {"calibration", "thermistor"},
    {"noise", "seed"},
    {"instruments", "optode_port"},
    {"instruments", "ctd_port"},
    {"optode", "oxygen_umol"},
    {"optode", "saturation_pct"},
    {"optode", "faults"},
    {"ocr", "channel1"},
    {"ocr", "channel2"},
    {"ocr", "channel3"},
    {"ocr", "channel4"},
    {"ocr", "faults"},
    {"lumbo", "ph"},
    {"lumbo", "faults"},
    {"picoph", "ph"},
    {"picoph", "faults"},
    {"sbe37", "conductivity_s_m"},
    {"sbe37", "pressure_dbar"},
    {"sbe37", "pressure_sensor"},
    {"sbe37", "executed_tag"},
    {"sbe37", "faults"},
    {"aand5860", "conductivity_ms_cm"},
    {"aand5860", "faults"},
    {"instruments", "aux_port"},
    {"vector", "velocity_x"},
    {"vector", "velocity_y"},
    {"vector", "velocity_z"},
    {"vector", "pressure_dbar"},
    {"vector", "battery_v"},
    {"vector", "rate_hz"},
    {"vector", "fine_scale"},
    {"vector", "faults"},
    {"analog_simulator", "connected"},
    {"analog_simulator", "vrsi"},
    {"analog_simulator", "vrsi_b"},
    {"analog_simulator", "vrse"},
    {"analog_simulator", "vrse_b"},
    {"analog_simulator", "ik"},
    {"analog_simulator", "vk"},
    {"analog_simulator", "ib"},
    {"analog_simulator", "vb"},
    {"analog_simulator", "vtherm"},
    {"analog_simulator", "noise_v"},
    {"vesk", "nitrate_um"},
    {"vesk", "ecoef_file"},
    {"vesk", "faults"},
};

// Stream formatting keeps messages short: 50.0 prints as "50", where std::to_string would give
// "50.000000".
std::string bound_text(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// The currents of [supplies]: `<key>_a` for every key of the supply table (sim/supply_table.h).
std::optional<Load> supply_current_key(const std::string& key) {
    if (key.size() < 3 || key.compare(key.size() - 2, 2, "_a") != 0) return std::nullopt;
    return supply_key(std::string_view(key).substr(0, key.size() - 2));
}

bool read_supplies(const toml::table& root, Scenario::Supplies& out, std::string& error) {
    const toml::table* t = root["supplies"].as_table();
    if (!t) return true;
    for (const auto& [key_key, value] : *t) {
        const std::string key(key_key.str());
        const std::optional<Load> load = supply_current_key(key);
        if (!load) continue; // the rise times
        double amps = 0;
        if (!finite_number(value, amps, "supplies." + key, error)) return false;
        out.set(*load) = amps;
    }
    return true;
}

// Every table and key of the file is one this simulator knows.
bool known_keys_only(const toml::table& root, std::string& error) {
    for (const auto& [table_key, node] : root) {
        const std::string table(table_key.str());
        const toml::table* t = node.as_table();
        bool known = false;
        for (const SeriesKey& k : SERIES_KEYS) known = known || table == k.table;
        for (const NumberKey& k : NUMBER_KEYS) known = known || table == k.table;
        for (const OtherKey& k : OTHER_KEYS) known = known || table == k.table;
        if (!known) {
            error = table + ": unknown table (see docs/scenario.md)";
            return false;
        }
        if (!t) {
            error = table + ": expected a table ([" + table + "])";
            return false;
        }
        for (const auto& [key_key, value] : *t) {
            const std::string key(key_key.str());
            bool found = false;
            for (const OtherKey& k : OTHER_KEYS)
                found = found || (table == k.table && key == k.key);
            for (const SeriesKey& k : SERIES_KEYS)
                found = found || (table == k.table && key == k.key);
            for (const NumberKey& k : NUMBER_KEYS)
                found = found || (table == k.table && key == k.key);
            found = found || (table == "supplies" && supply_current_key(key));
            if (!found) {
                error = table + "." + key + ": unknown key (see docs/scenario.md)";
                return false;
            }
            if (table != "calibration" || key != "thermistor") continue;
            const toml::table* th = value.as_table();
            if (!th) {
                error = "calibration.thermistor: expected a table";
                return false;
            }
            for (const auto& [th_key, th_value] : *th) {
                (void)th_value;
                bool ok = false;
                for (const char* k : THERMISTOR_KEYS) ok = ok || th_key.str() == k;
                if (!ok) {
                    error = "calibration.thermistor." + std::string(th_key.str()) +
                            ": unknown key (see docs/scenario.md)";
                    return false;
                }
            }
        }
    }
    return true;
}

// Reads the coefficients of both equations regardless of the algorithm, so a bad number is
// reported even for the equation not in use. Coefficients left out keep their defaults one by one.
bool read_thermistor(const toml::table& root, Scenario& s, std::string& error) {
    const toml::node* t = root.at_path("calibration.thermistor").node();
    if (!t) return true;
    const toml::table* tab = t->as_table();
    if (!tab) {
        error = "calibration.thermistor: expected a table";
        return false;
    }
    if (const toml::node* alg = tab->get("algorithm")) {
        auto name = alg->value<std::string>();
        if (!name || (*name != "quadratic" && *name != "steinhart-hart")) {
            error = "calibration.thermistor.algorithm: \"quadratic\" or \"steinhart-hart\"";
            return false;
        }
        // These codes are the ones therm_temp tests: 0 selects the polynomial, anything else
        // Steinhart-Hart.
        s.therm_alg = *name == "quadratic" ? 0 : 1;
    }
    const char* quad[4] = {"c0", "c1", "c2", "c3"};
    for (int i = 0; i < 4; ++i)
        if (!read_number((*tab)[quad[i]].node(), s.quad_c[i],
                         std::string("calibration.thermistor.") + quad[i], error))
            return false;
    const char* sh[3] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
        if (!read_number((*tab)[sh[i]].node(), s.sh[i],
                         std::string("calibration.thermistor.") + sh[i], error))
            return false;
    return true;
}

// out is assigned only when the key is present, which keeps "not given" distinct from any value.
// Sbe37Model::data_line relies on this: without a given conductivity it computes one from salinity
// and temperature.
bool read_optional_series(const toml::table& root, const std::string& name,
                          std::optional<Series>& out, std::string& error) {
    const toml::node* node = root.at_path(name).node();
    if (!node) return true;
    Series series;
    if (!read_series(node, series, name, error)) return false;
    out = series;
    return true;
}

bool read_bool(const toml::table& root, const std::string& name, bool& out, std::string& error) {
    const toml::node* node = root.at_path(name).node();
    if (!node) return true;
    // Only a real TOML boolean passes; 1 or "true" in quotes is an error.
    if (const toml::value<bool>* v = node->as_boolean()) {
        out = v->get();
        return true;
    }
    error = name + ": expected true or false";
    return false;
}

// [analog_simulator]: connected, the volts of each reading by its name, noise_v.
bool read_analog_simulator(const toml::table& root, Scenario& s, std::string& error) {
    if (!read_bool(root, "analog_simulator.connected", s.analog_simulator_connected, error))
        return false;
    for (size_t i = 0; i < AnalogSimulator::COUNT; ++i) {
        const auto r = static_cast<AnalogSimulator::Reading>(i);
        const std::string name = std::string("analog_simulator.") + AnalogSimulator::name(r);
        // Starting from the current reading means that an absent key simply writes the same value
        // back.
        double v = s.analog_simulator.get(r);
        if (!read_number(root.at_path(name).node(), v, name, error)) return false;
        s.analog_simulator.set(r, v);
    }
    double noise = s.analog_simulator.noise_v();
    if (!read_number(root.at_path("analog_simulator.noise_v").node(), noise,
                     "analog_simulator.noise_v", error))
        return false;
    if (noise < 0) {
        error = "analog_simulator.noise_v: a standard deviation cannot be negative";
        return false;
    }
    s.analog_simulator.set_noise_v(noise);
    return true;
}

// The match is exact, including case. A value that is not a string ends in the same message as a
// wrong name, for example: instruments.aux_port: one of "none" "vector". On failure out keeps its
// old value.
bool read_choice(const toml::table& root, const std::string& name,
                 std::initializer_list<const char*> choices, std::string& out, std::string& error) {
    const toml::node* node = root.at_path(name).node();
    if (!node) return true;
    if (auto v = node->value<std::string>()) {
        for (const char* c : choices)
            if (*v == c) {
                out = *v;
                return true;
            }
    }
    error = name + ": one of";
    for (const char* c : choices) error += std::string(" \"") + c + "\"";
    return false;
}

bool read_faults(const toml::table& root, const std::string& table, InstrumentFaults& f,
                 std::string& error) {
    const std::string name = table + ".faults";
    const toml::node* node = root.at_path(name).node();
    if (!node) return true;
    const toml::array* arr = node->as_array();
    if (!arr) {
        error = name + ": expected an array of fault names";
        return false;
    }
    // Flags from names before a bad one stay set in f. That does no harm in a load, because
    // load_scenario discards the whole Scenario on failure.
    for (const toml::node& item : *arr) {
        auto v = item.value<std::string>();
        if (!v || !set_fault(f, *v)) {
            error = name + ": unknown fault (silent, slow_wake, gap_60ms, trickle, flip_bit, "
                           "truncate, long_line, wrong_baud; the velocimeter's no_ack, refuse, "
                           "bad_sync, wrong_id, wrong_size, bad_checksum)";
            return false;
        }
    }
    return true;
}

bool read_instruments(const toml::table& root, InstrumentScenario& in, std::string& error) {
    // The || chain stops at the first failure, so the error text describes the first bad key and
    // no later reader overwrites it.
    if (!read_choice(root, "instruments.optode_port", {"none", "optode", "ocr", "lumbo", "picoph"},
                     in.optode_port, error) ||
        !read_choice(root, "instruments.ctd_port", {"none", "sbe37", "aand5860"}, in.ctd_port,
                     error) ||
        !read_choice(root, "instruments.aux_port", {"none", "vector"}, in.aux_port, error))
        return false;
    struct Key {
        const char* name;
        Series InstrumentScenario::*field;
    };
    static constexpr Key SERIES[] = {
        {"optode.oxygen_umol", &InstrumentScenario::oxygen_umol},
        {"optode.saturation_pct", &InstrumentScenario::oxygen_saturation_pct},
        {"sbe37.pressure_dbar", &InstrumentScenario::sbe37_pressure_dbar},
        {"vector.pressure_dbar", &InstrumentScenario::vector_pressure_dbar},
        {"vector.battery_v", &InstrumentScenario::vector_battery_v},
    };
    for (const Key& k : SERIES)
        if (!read_series(root.at_path(k.name).node(), in.*k.field, k.name, error)) return false;
    for (int i = 0; i < 3; ++i) {
        // Indexing the literal picks one letter, giving vector.velocity_x, _y and _z for i = 0, 1
        // and 2.
        const std::string name = std::string("vector.velocity_") + "xyz"[i];
        if (!read_series(root.at_path(name).node(), in.vector_velocity[i], name, error))
            return false;
    }
    // Read here because the NUMBER_KEYS rows have no upper limit. Both ends are allowed, and so
    // are fractions such as 12.5.
    if (const toml::node* rate = root.at_path("vector.rate_hz").node()) {
        if (!read_number(rate, in.vector_rate_hz, "vector.rate_hz", error)) return false;
        if (in.vector_rate_hz < 1 || in.vector_rate_hz > 64) {
            error = "vector.rate_hz: from 1 to 64 samples a second";
            return false;
        }
    }
    if (!read_bool(root, "vector.fine_scale", in.vector_fine_scale, error)) return false;
    for (int i = 0; i < 4; ++i) {
        // The file counts channels from 1 and the array from 0: ocr.channel1 fills ocr_channel[0].
        const std::string name = "ocr.channel" + std::to_string(i + 1);
        if (!read_series(root.at_path(name).node(), in.ocr_channel[i], name, error)) return false;
    }
    if (!read_optional_series(root, "lumbo.ph", in.lumbo_ph, error) ||
        !read_optional_series(root, "picoph.ph", in.picoph_ph, error) ||
        !read_optional_series(root, "sbe37.conductivity_s_m", in.sbe37_conductivity, error) ||
        !read_optional_series(root, "aand5860.conductivity_ms_cm", in.aand5860_conductivity,
                              error) ||
        !read_bool(root, "sbe37.pressure_sensor", in.sbe37_pressure_sensor, error) ||
        !read_bool(root, "sbe37.executed_tag", in.sbe37_executed_tag, error))
        return false;
    struct Faults {
        const char* table;
        InstrumentFaults InstrumentScenario::*field;
    };
    static constexpr Faults FAULTS[] = {
        {"optode", &InstrumentScenario::optode_faults},
        {"ocr", &InstrumentScenario::ocr_faults},
        {"lumbo", &InstrumentScenario::lumbo_faults},
        {"picoph", &InstrumentScenario::picoph_faults},
        {"sbe37", &InstrumentScenario::sbe37_faults},
        {"aand5860", &InstrumentScenario::aand5860_faults},
        {"vector", &InstrumentScenario::vector_faults},
    };
    for (const Faults& f : FAULTS)
        if (!read_faults(root, f.table, in.*f.field, error)) return false;
    return true;
}

// The nitrate instrument: its water, its extinction table (a path relative to the scenario file)
// and its faults.
bool read_vesk(const toml::table& root, VeskScenario& v, const std::string& dir,
               std::string& error) {
    if (!read_series(root.at_path("vesk.nitrate_um").node(), v.nitrate_um, "vesk.nitrate_um",
                     error))
        return false;
    if (!v.nitrate_um.within(0.0, ANY)) {
        error = "vesk.nitrate_um: values must lie above 0";
        return false;
    }
    if (const toml::node* f = root.at_path("vesk.ecoef_file").node()) {
        auto path = f->value<std::string>();
        if (!path || path->empty()) {
            error = "vesk.ecoef_file: expected a file name";
            return false;
        }
        // An absolute path, or any path when the scenario's own has no directory, is used
        // unchanged. Otherwise it is joined to that directory: "ecoef.txt" named in runs/a.toml
        // becomes "runs/ecoef.txt".
        v.ecoef_file = (*path)[0] == '/' || dir.empty() ? *path : dir + "/" + *path;
        std::ifstream in(v.ecoef_file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A file that did not open leaves the stream in a failed state, which is tested before the
        // text is parsed into v.table.
        if (!in || !parse_ecoef_text(text.str(), v.table)) {
            error = "vesk.ecoef_file: " + v.ecoef_file + " cannot be read or has no E rows";
            return false;
        }
    }
    if (const toml::node* node = root.at_path("vesk.faults").node()) {
        const toml::array* arr = node->as_array();
        if (!arr) {
            error = "vesk.faults: expected an array of fault names";
            return false;
        }
        for (const toml::node& item : *arr) {
            auto name = item.value<std::string>();
            // These faults live in a structure of their own with other names, so set_fault does
            // not apply. A null pointer covers both an item that is not a string and an unknown
            // name.
            bool* flag = !name                  ? nullptr
                         : *name == "silent"    ? &v.faults.silent
                         : *name == "garbled"   ? &v.faults.garbled
                         : *name == "lamp_dead" ? &v.faults.lamp_dead
                                                : nullptr;
            if (!flag) {
                error = "vesk.faults: unknown fault (silent, garbled, lamp_dead)";
                return false;
            }
            *flag = true;
        }
    }
    return true;
}

bool load_checked(const toml::table& root, Scenario& s, const std::string& dir,
                  std::string& error) {
    if (!known_keys_only(root, error)) return false;
    if (const toml::node* seed = root.at_path("noise.seed").node()) {
        auto v = seed->value_exact<int64_t>();
        if (!v || *v < 0) {
            error = "noise.seed: expected a whole number, 0 or more";
            return false;
        }
        s.seed = static_cast<uint64_t>(*v);
    }
    for (const SeriesKey& k : SERIES_KEYS) {
        const std::string name = std::string(k.table) + "." + k.key;
        if (!read_series(root.at_path(name).node(), s.*k.field, name, error)) return false;
        if (!(s.*k.field).within(k.lo, k.hi)) {
            error = name + ": values must lie " +
                    (k.hi >= ANY ? "above " + bound_text(k.lo)
                                 : "between " + bound_text(k.lo) + " and " + bound_text(k.hi));
            return false;
        }
    }
    for (const NumberKey& k : NUMBER_KEYS) {
        const std::string name = std::string(k.table) + "." + k.key;
        double& v = *k.field(s);
        if (!read_number(root.at_path(name).node(), v, name, error)) return false;
        if (v < k.lo) {
            error = name + (k.lo > 0.0 ? ": must be at least " + bound_text(k.lo)
                                       : ": a standard deviation cannot be negative");
            return false;
        }
    }
    return read_thermistor(root, s, error) && read_supplies(root, s.supplies, error) &&
           read_instruments(root, s.instruments, error) && read_analog_simulator(root, s, error) &&
           read_vesk(root, s.vesk, dir, error);
}
} // namespace

bool load_scenario(const std::string& path, Scenario& out, std::string& error) {
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        std::ostringstream why;
        why << path << ": " << e.description();
        // Lines count from 1, so 0 means that no position is known and the suffix is left out.
        if (e.source().begin.line) why << " (line " << e.source().begin.line << ")";
        error = why.str();
        return false;
    }
    // Everything is read into a local copy that starts from the defaults. A failed load therefore
    // leaves out untouched, and a successful one keeps nothing of what out held before.
    Scenario s;
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!load_checked(root, s, dir, error)) {
        error = path + ": " + error;
        return false;
    }
    out = s;
    return true;
}

} // namespace sim
