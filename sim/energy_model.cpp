#include "sim/energy_model.h"

#include <cstdio>

#include "sim/gpio_model.h"
#include "sim/io_expander_model.h"
#include "sim/kernel.h"
#include "sim/scenario.h"

namespace sim {
namespace {

enum class When : uint8_t { powered, hibernating, awake, pin, lines };

// What switches each row of the supply table.
struct Switch {
    Load load;
    When when;
    const char* pin = nullptr; // a board pin's name (sim/board_config.cpp): on while it is high
    uint8_t lines = 0;         // expander port 0: on while every one of these lines is
};

constexpr Switch TM4C123_SWITCHES[] = {
    {Load::standby, When::powered},
    {Load::hibernation, When::hibernating},
    {Load::processor, When::awake},
    {Load::board, When::awake},
    {Load::front_end, When::pin, "iso_power"},
    {Load::noniso, When::pin, "noniso_power"},
    {Load::battery_monitor, When::pin, "vbat_monitor"},
    {Load::env_monitors, When::pin, "env_power"},
    {Load::optode_port, When::pin, "optode_power"},
    {Load::ctd_port, When::pin, "ctd_power"},
    {Load::aux_power_1, When::pin, "aux_power_1"},
    {Load::aux_power_2, When::pin, "aux_power_2"},
    {Load::aux_power_3, When::pin, "aux_power_3"},
    {Load::solenoid, When::pin, "solenoid_power_a"},
};

constexpr Switch DRALO3_SWITCHES[] = {
    {Load::standby, When::powered},
    {Load::hibernation, When::hibernating},
    {Load::module, When::awake},
    {Load::system, When::awake},
    {Load::spectrometer, When::lines, nullptr, Pcal6416Model::SPEC_PWR},
    {Load::pump, When::lines, nullptr, Pcal6416Model::PUMP_PWR},
    {Load::lamp_supply, When::lines, nullptr, Pcal6416Model::LAMP_PWR},
    {Load::tungsten, When::lines, nullptr, Pcal6416Model::LAMP_PWR | Pcal6416Model::LAMP_TUNGSTEN},
    {Load::deuterium, When::lines, nullptr,
     Pcal6416Model::LAMP_PWR | Pcal6416Model::LAMP_DEUTERIUM},
};

const Switch* find_switch(BoardKind kind, Load load) {
    if (kind == BoardKind::dralo3) {
        for (const Switch& s : DRALO3_SWITCHES)
            if (s.load == load) return &s;
    } else {
        for (const Switch& s : TM4C123_SWITCHES)
            if (s.load == load) return &s;
    }
    return nullptr;
}

} // namespace

struct EnergyModel::Meter {
    Load load;
    When when;
    uint32_t port = 0;
    uint8_t pin = 0, lines = 0;
    bool on = false;
    uint64_t since = 0;   // switched on at
    uint64_t counted = 0; // charge and time added up to here
    uint64_t on_ns = 0;
    double coulombs = 0;
};

EnergyModel::EnergyModel(Kernel& kernel, GpioModel& gpio, const BoardConfig& config)
    : kernel_(kernel), gpio_(gpio), config_(config), start_ns_(kernel.now()) {
    for (const SupplyRow& row : supply_rows(config.kind)) {
        const Switch* s = find_switch(config.kind, row.load);
        if (!s) continue;
        Meter m{row.load, s->when};
        m.lines = s->lines;
        if (s->pin) {
            const BoardPin* p = find_board_pin(config, s->pin);
            if (!p) continue;
            m.port = p->port;
            m.pin = p->pin;
            gpio_.observe(m.port, m.pin, &EnergyModel::on_pin, this);
        }
        meters_.push_back(m);
    }
    changed();
}

EnergyModel::~EnergyModel() {
    gpio_.unobserve(this);
}

void EnergyModel::attach(const Scenario* scenario, const Pcal6416Model* expander) {
    rebase();
    scenario_ = scenario;
    expander_ = expander;
    changed();
}

void EnergyModel::rebase() {
    changed();
    const uint64_t now = kernel_.now();
    for (Meter& m : meters_)
        if (m.on) count(m, now);
}

void EnergyModel::count(Meter& m, uint64_t until) {
    m.coulombs += charge(m, until);
    m.on_ns += until - m.counted;
    m.counted = until;
}

void EnergyModel::set_core(Core core) {
    if (core == core_) return;
    core_ = core;
    changed();
}

void EnergyModel::on_pin(void* self, bool) {
    static_cast<EnergyModel*>(self)->changed();
}

bool EnergyModel::condition(const Meter& m) const {
    switch (m.when) {
    case When::powered:
        return core_ != Core::unpowered;
    case When::hibernating:
        return core_ == Core::hibernating;
    case When::awake:
        return core_ == Core::awake;
    case When::pin:
        return core_ == Core::awake && gpio_.level(m.port, m.pin);
    case When::lines:
        return core_ == Core::awake && expander_ && (expander_->driven(0) & m.lines) == m.lines;
    }
    return false;
}

const Scenario& EnergyModel::scenario() const {
    static const Scenario DEFAULTS;
    return scenario_ ? *scenario_ : DEFAULTS;
}

// Where a row's figure comes from: a port row draws its instrument's current (none: nothing
// attached), and the aux port's velocimeter is on aux power 3.
std::optional<Load> EnergyModel::source(Load load) const {
    const InstrumentScenario& in = scenario().instruments;
    if (load == Load::optode_port) return instrument_load(in.optode_port);
    if (load == Load::ctd_port) return instrument_load(in.ctd_port);
    if (load == Load::aux_power_3 && in.aux_port == "vector") return Load::vector;
    return load;
}

double EnergyModel::amps(Load load) const {
    const std::optional<Load> from = source(load);
    return from ? supply_amps(scenario().supplies.amps, config_.kind, *from) : 0.0;
}

// The charge from where the meter was counted to `until`. The deuterium lamp's current rises
// linearly to its value after it is lit (as its monitor reads it).
double EnergyModel::charge(const Meter& m, uint64_t until) const {
    const double rise =
        m.load == Load::deuterium ? scenario().supplies.deuterium_rise_ms / 1e3 : 0.0;
    auto lit = [rise](double t) { // integral of the rise over the first t seconds
        if (rise <= 0) return t;
        return t < rise ? t * t / (2 * rise) : t - rise / 2;
    };
    const double from = static_cast<double>(m.counted - m.since) / NS_PER_S;
    const double to = static_cast<double>(until - m.since) / NS_PER_S;
    return amps(m.load) * (lit(to) - lit(from));
}

void EnergyModel::changed() {
    const uint64_t now = kernel_.now();
    for (Meter& m : meters_) {
        const bool on = condition(m);
        if (on == m.on) continue;
        if (m.on) count(m, now);
        m.on = on;
        m.since = m.counted = now;
        ++switchings_;
    }
}

std::string EnergyModel::label(const Meter& m) const {
    const SupplyRow* row = supply_row(config_.kind, m.load);
    const std::optional<Load> from = source(m.load);
    if (from == m.load) return row->label;
    const SupplyRow* attached = from ? supply_row(config_.kind, *from) : nullptr;
    const std::string port = m.load == Load::aux_power_3 ? "aux power 3 (PD3)" : row->label;
    return port + ": " + (attached ? attached->label : "nothing attached");
}

EnergyModel::Report EnergyModel::report() const {
    Report r;
    const uint64_t now = kernel_.now();
    r.elapsed_ns = now - start_ns_;
    for (const Meter& m : meters_) {
        Row row{m.load, label(m), amps(m.load), "-", m.on_ns, m.coulombs};
        if (m.on) {
            row.coulombs += charge(m, now);
            row.on_ns += now - m.counted;
        }
        // A port row is as good as its instrument's figure; one the scenario gives is the user's.
        if (const std::optional<Load> from = source(m.load)) {
            const SupplyRow* t = supply_row(config_.kind, *from);
            row.basis = scenario().supplies.amps[size_t(*from)] ? "scenario"
                        : t->estimate                           ? "estimate"
                                                                : "data sheet";
        }
        r.coulombs += row.coulombs;
        r.rows.push_back(row);
    }
    return r;
}

double EnergyModel::Report::mean_amps() const {
    return elapsed_ns ? coulombs / (static_cast<double>(elapsed_ns) / NS_PER_S) : 0.0;
}

const EnergyModel::Row* EnergyModel::Report::row(Load load) const {
    for (const Row& r : rows)
        if (r.load == load) return &r;
    return nullptr;
}

namespace {

std::string format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

constexpr double C_PER_MAH = 3.6;

} // namespace

std::string energy_text(const EnergyModel::Report& report, uint64_t samples,
                        std::optional<double> battery_ah) {
    const double seconds = static_cast<double>(report.elapsed_ns) / NS_PER_S;
    std::string out = format("velso_board: energy over %.3f s of simulated time, %llu samples, "
                             "drawn from the battery (%.0f V nominal):\n",
                             seconds, static_cast<unsigned long long>(samples), BATTERY_NOMINAL_V);
    out += format("  %-44s %-10s %10s %11s %10s %10s %7s\n", "supply", "basis", "mA", "on s", "mAh",
                  "mAh/sample", "share");
    auto line = [&](const std::string& label, const char* basis, const std::string& current,
                    const std::string& on, double coulombs) {
        const double mah = coulombs / C_PER_MAH;
        const std::string per = samples ? format("%10.6f", mah / double(samples)) : "         -";
        const double share = report.coulombs != 0 ? 100.0 * coulombs / report.coulombs : 0.0;
        out += format("  %-44s %-10s %10s %11s %10.6f %s %5.1f %%\n", label.c_str(), basis,
                      current.c_str(), on.c_str(), mah, per.c_str(), share);
    };
    for (const EnergyModel::Row& r : report.rows)
        line(r.label, r.basis, format("%10.6f", r.amps * 1e3),
             format("%11.3f", double(r.on_ns) / NS_PER_S), r.coulombs);
    line("total", "", "", "", report.coulombs);
    const double mean = report.mean_amps();
    out += format("  mean current %.6f mA over %.3f h", mean * 1e3, seconds / 3600.0);
    if (samples) out += format(" (a sample every %.1f s)", seconds / double(samples));
    out += "\n";
    if (battery_ah) {
        if (mean > 0) {
            const double days = *battery_ah / mean / 24.0;
            out += format("  a %g Ah battery lasts %.1f days (%.1f years) at this schedule "
                          "(capacity / mean current)\n",
                          *battery_ah, days, days / 365.25);
        } else {
            out += format("  a %g Ah battery: nothing drew from it\n", *battery_ah);
        }
    }
    return out;
}

} // namespace sim
