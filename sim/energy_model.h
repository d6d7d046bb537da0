// The board's energy: the charge each supply draws from the battery, counted in virtual time.
//
// Each row of the board's supply table (sim/supply_table.h) is a meter that is on while its
// condition holds: the board has its battery (standby), the processor hibernates or is awake, a
// supply pin is high, an expander line is on (Dralo3). Every switched supply is off while the
// processor hibernates: the firmware hibernates without keeping VDD, which takes the 3.3 V rail,
// and the pins and the expander with it. A meter adds its current times the time it was on when it
// switches off (or when a report is made): the conditions are looked at only when something that
// decides them changes (a watched pin, the expander's lines, the processor's state), never per
// tick. A port row draws the current of the instrument the scenario attaches there.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board_config.h"
#include "sim/supply_table.h"

namespace sim {

class GpioModel;
class Kernel;
class Pcal6416Model;
struct Scenario;

class EnergyModel {
public:
    enum class Core : uint8_t { awake, hibernating, unpowered };

    EnergyModel(Kernel& kernel, GpioModel& gpio, const BoardConfig& config);
    ~EnergyModel();
    EnergyModel(const EnergyModel&) = delete;
    EnergyModel& operator=(const EnergyModel&) = delete;

    // The scenario whose currents and instruments apply (kept; read at each change), and the
    // Dralo3 expander whose lines switch its supplies.
    void attach(const Scenario* scenario, const Pcal6416Model* expander);
    // The processor's state, from the board: awake from each core reset, hibernating or
    // unpowered when the core powers down.
    void set_core(Core core);
    Core core() const { return core_; }
    // Something that may switch a supply changed: the meters are brought up to now.
    void changed();
    // Every meter counted up to now (before the scenario's currents change).
    void rebase();
    // How many times a meter switched since the start.
    uint64_t switchings() const { return switchings_; }

    struct Row {
        Load load;
        std::string label;
        double amps;       // its current now
        const char* basis; // "data sheet", "estimate", "scenario" (given there), "-" (none)
        uint64_t on_ns;
        double coulombs;
    };
    struct Report {
        uint64_t elapsed_ns = 0;
        double coulombs = 0;
        std::vector<Row> rows; // the board's, in the table's order
        double mean_amps() const;
        const Row* row(Load load) const;
    };
    // Everything counted from the start up to now.
    Report report() const;

private:
    struct Meter;
    bool condition(const Meter& m) const;
    const Scenario& scenario() const;
    std::optional<Load> source(Load load) const;
    double amps(Load load) const;
    double charge(const Meter& m, uint64_t until) const; // not counted yet
    void count(Meter& m, uint64_t until);
    std::string label(const Meter& m) const;
    static void on_pin(void* self, bool level);

    Kernel& kernel_;
    GpioModel& gpio_;
    const BoardConfig& config_;
    const Scenario* scenario_ = nullptr;
    const Pcal6416Model* expander_ = nullptr;
    std::vector<Meter> meters_;
    Core core_ = Core::awake;
    uint64_t start_ns_ = 0;
    uint64_t switchings_ = 0;
};

// The report as velso_board --energy prints it: per supply its current, time on, charge, charge
// per sample and share; the total; the mean current; with `battery_ah` the days such a battery
// lasts at this schedule.
std::string energy_text(const EnergyModel::Report& report, uint64_t samples,
                        std::optional<double> battery_ah);

} // namespace sim
