// The currents the simulated board's supplies draw from the main battery: one table, each figure
// with its source, that both the energy model (sim/energy_model.h) and the Dralo3 power monitors
// (sim/board_devices.h) read. A scenario's [supplies] table replaces any figure by its key
// (`supplies.<key>_a`, docs/scenario.md).
//
// Every figure is a current from the battery. Parts on the board's regulated rails (3.3 V, and the
// Optode port's 5 V) are given at their rail in the sources and taken to the battery through a
// step-down regulator of REGULATOR_EFFICIENCY at BATTERY_NOMINAL_V: I_battery = V_rail × I_rail /
// (BATTERY_NOMINAL_V × REGULATOR_EFFICIENCY).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sim/board_config.h"

namespace sim {

// The battery the figures are taken at (the scenario's default battery voltage), and the
// efficiency of the board's regulators (an estimate: no regulator is named for these boards;
// small step-down regulators run at 80 to 90 %).
inline constexpr double BATTERY_NOMINAL_V = 14.0;
inline constexpr double REGULATOR_EFFICIENCY = 0.85;

// What draws current. The port rows (optode_port, ctd_port, and aux_power_3 when the velocimeter
// is on it) draw the current of the instrument attached there; the instrument loads are only
// sources of those figures.
enum class Load : uint8_t {
    standby,     // always, while the board has its battery
    hibernation, // the processor in hibernation (its RTC running)
    processor,   // the processor awake (TM4C123GH6PGE boards)
    board,       // the 3.3 V parts powered while the processor is awake
    front_end,   // the isolated pH front end (PK2)
    noniso,      // the non-isolated converter (PM4)
    battery_monitor,
    env_monitors,
    optode_port, // PL2, 5 V: the instrument attached
    ctd_port,    // PD0, the battery: the instrument attached
    aux_power_1, // PD1: pump 1
    aux_power_2, // PD2: pump 2
    aux_power_3, // PD3: pump 3, or the velocimeter on the aux port
    solenoid,    // PG1 and PG3: the solenoid, pump 4
    // Dralo3 (the power monitors read these).
    module,       // the processor module awake (TM4C1290)
    system,       // the baseboard awake
    spectrometer, // expander line 0x01
    pump,         // expander line 0x02
    lamp_supply,  // expander line 0x04
    tungsten,     // lamp supply and line 0x10
    deuterium,    // lamp supply and line 0x08
    // The instruments, by their scenario names.
    optode,
    ocr,
    lumbo,
    picoph,
    sbe37,
    aand5860,
    vector,
    count
};
inline constexpr size_t LOAD_COUNT = static_cast<size_t>(Load::count);

struct SupplyRow {
    Load load;
    const char* key;   // the scenario's supplies.<key>_a (nullptr: a port row, set by instrument)
    const char* label; // as the energy report prints it
    double amps;       // from the battery
    bool estimate;     // no data-sheet figure: the source says what it is made of and why
    const char* source;
};

// A current at a regulated rail, as drawn from the battery.
constexpr double from_rail(double rail_v, double rail_a) {
    return rail_v * rail_a / (BATTERY_NOMINAL_V * REGULATOR_EFFICIENCY);
}

// The rows a board draws through, in the order the report prints them.
std::span<const SupplyRow> supply_rows(BoardKind kind);
// The row of `load` for this board, or of an instrument; nullptr when the board has none.
const SupplyRow* supply_row(BoardKind kind, Load load);
// The instrument load of a scenario instrument name ("sbe37" ...); nullopt for "none" or unknown.
std::optional<Load> instrument_load(std::string_view name);
// The load a scenario key names (without its "_a"), on any board; nullopt when none does.
std::optional<Load> supply_key(std::string_view key);

// Figures that replace the table's, by load (a scenario's [supplies] table).
using SupplyOverrides = std::array<std::optional<double>, LOAD_COUNT>;
// The current of `load` on this board: the override when set, else the table's (0 for a load the
// board does not have).
double supply_amps(const SupplyOverrides& overrides, BoardKind kind, Load load);

} // namespace sim
