#include "sim/supply_table.h"

namespace sim {
namespace {

// Fenwo and Lumbo: the TM4C123GH6PGE baseboard.
constexpr SupplyRow TM4C123_ROWS[] = {
    {Load::standby, "standby", "standby (regulators, always)", 30e-6, true,
     "the board's regulators and leakage with everything switched off: no regulator is named "
     "for the board; low-quiescent step-down regulators of this class draw 10 to 50 uA from the "
     "battery"},
    {Load::hibernation, "hibernation", "hibernation (processor off, RTC on)",
     from_rail(3.0, 1.7e-6), false,
     "TM4C123GH6PGE data sheet, hibernation module: 1.7 uA typical from VBAT at 3.0 V with the "
     "RTC running and VDD off (the firmware does not keep VDD3ON)"},
    {Load::processor, "processor", "processor awake (50 MHz)", from_rail(3.3, 0.033), false,
     "TM4C123GH6PGE data sheet, run-mode supply current (code in flash, peripherals clocked, "
     "25 C typical): about 29 mA at 40 MHz and 45 mA at 80 MHz, so about 33 mA at the 50 MHz "
     "the firmware runs (PLL from the 16 MHz crystal), 3.3 V"},
    {Load::board, "board", "board parts while awake", from_rail(3.3, 0.0025), true,
     "the 3.3 V parts powered with the processor, none named for the board: the console's "
     "RS-232 transceiver (0.3 mA for a MAX3232-class part, and about 1.5 mA into the host's "
     "receiver), the microSD card idle (about 0.5 mA), the FRAM; 2.5 mA in all"},
    {Load::front_end, "front_end", "pH front end (isolated, PK2)", from_rail(3.3, 0.015), true,
     "ADS1248 data sheet: about 0.6 mA in normal operation (analog 0.23 mA, digital 0.2 mA, "
     "internal reference 0.18 mA); the isolated DC/DC converter that feeds the floating side and "
     "the ISFET's amplifiers are not named: small isolated converters draw 10 to 20 mA "
     "unloaded; 15 mA in all from the 3.3 V rail"},
    {Load::noniso, "noniso", "non-isolated converter (PM4)", from_rail(3.3, 0.0006), false,
     "ADS1248 data sheet: about 0.6 mA in normal operation (analog 0.23 mA, digital 0.2 mA, "
     "internal reference 0.18 mA), 3.3 V"},
    {Load::battery_monitor, "battery_monitor", "battery monitor (PM6)", 14.0 / 100e3, true,
     "a resistor divider across the battery into the on-chip ADC; its values are not given: "
     "about 100 kOhm in all"},
    {Load::env_monitors, "env_monitors", "environment monitors (PM7)", from_rail(3.3, 0.0005), true,
     "the board's temperature and humidity sensors on the on-chip ADC, not named: analog sensors "
     "of this kind draw 0.2 to 0.5 mA; 0.5 mA at 3.3 V"},
    {Load::optode_port, nullptr, "Optode port (PL2, 5 V)", 0.0, false,
     "the instrument attached (its own row)"},
    {Load::ctd_port, nullptr, "CTD port (PD0, battery)", 0.0, false,
     "the instrument attached (its own row)"},
    {Load::aux_power_1, "aux_power_1", "aux power 1 (PD1, pump 1)", 0.150, true,
     "the pump fitted is not named (the deployment's messages name an SBE pump): a small "
     "submersible pump of the SBE 5T class draws about 150 mA at 12 V"},
    {Load::aux_power_2, "aux_power_2", "aux power 2 (PD2, pump 2)", 0.150, true,
     "as pump 1: about 150 mA"},
    {Load::aux_power_3, "aux_power_3", "aux power 3 (PD3, pump 3)", 0.150, true,
     "as pump 1: about 150 mA (the velocimeter's figure when one is on the aux port)"},
    {Load::solenoid, "solenoid", "solenoid (PG1, PG3)", 0.100, true,
     "the solenoid or pump 4 is not named: a small solenoid valve's pull-in current, about "
     "100 mA from the battery"},
};

// Dralo3: the TM4C1290 processor module on the float's baseboard. Its power monitors read these.
constexpr SupplyRow DRALO3_ROWS[] = {
    {Load::standby, "standby", "standby (regulators, always)", 30e-6, true,
     "the board's regulators and leakage with everything switched off: no regulator is named "
     "for the board; low-quiescent step-down regulators of this class draw 10 to 50 uA from the "
     "battery"},
    {Load::hibernation, "hibernation", "hibernation (processor off, RTC on)",
     from_rail(3.0, 1.7e-6), false,
     "TM4C1290NCPDT data sheet, hibernation module: about 1.7 uA from VBAT at 3.0 V with the RTC "
     "running and VDD off"},
    {Load::module, "module", "processor module awake (120 MHz)", from_rail(3.3, 0.070), false,
     "TM4C1290NCPDT data sheet, run-mode supply current (code in flash, peripherals clocked, "
     "25 C typical): about 70 mA at the 120 MHz the firmware runs, 3.3 V"},
    {Load::system, "system", "baseboard while awake", from_rail(3.3, 0.003), true,
     "the baseboard's parts while the processor runs: three INA260 monitors (310 uA each, "
     "INA260 data sheet), the RS-232 transceivers, the microSD card idle, the NAND flash in "
     "standby, the BME280 and the I/O expanders (a few uA); about 3 mA from the 3.3 V rail"},
    {Load::spectrometer, "spectrometer", "spectrometer (expander 0x01)", 0.250, true,
     "the Vesk spectrometer and its digital board have no data sheet here: a miniature UV "
     "spectrometer with its controller draws 3 to 4 W; 250 mA from the battery"},
    {Load::pump, "pump", "pump (expander 0x02)", 0.400, true,
     "the float's sample pump is not named: 400 mA from the battery"},
    {Load::lamp_supply, "lamp_supply", "lamp supply (expander 0x04)", 0.020, true,
     "the lamp supply's own draw with no lamp lit, not named: 20 mA"},
    {Load::tungsten, "tungsten", "tungsten lamp (expander 0x10)", 0.500, true,
     "the Vesk lamp's tungsten filament, not named: a 7 W lamp, 500 mA from the battery"},
    {Load::deuterium, "deuterium", "deuterium lamp (expander 0x08)", 0.350, true,
     "the Vesk lamp's deuterium source, not named: 350 mA from the battery once lit (it rises "
     "linearly over supplies.deuterium_rise_ms)"},
};

// The instruments the ports carry: each one's current while its port's supply is on (it wakes,
// measures, answers).
constexpr SupplyRow INSTRUMENT_ROWS[] = {
    {Load::optode, "optode", "Aanderaa 4831 optode", from_rail(5.0, 0.010), true,
     "Aanderaa 4831: its data sheet gives mean currents for continuous sampling (under 1 mA at "
     "1 Hz) with short peaks near 100 mA; for the few seconds it is powered per sample (wake, "
     "one measurement, its reply) 10 mA at 5 V"},
    {Load::ocr, "ocr", "OCR-504 radiometer", from_rail(5.0, 0.040), true,
     "Sea-Bird OCR-504: a radiometer of this class draws about 40 mA while it streams; 5 V"},
    {Load::lumbo, "lumbo", "Lumbo pH sensor", from_rail(5.0, 0.010), true,
     "no data sheet for the Lumbo pH sensor here: 10 mA at 5 V while awake"},
    {Load::picoph, "picoph", "Pico pH sensor", from_rail(5.0, 0.020), true,
     "no data sheet for the Pico pH sensor here: an optical pH meter of this size draws about "
     "20 mA at 5 V while it measures"},
    {Load::sbe37, "sbe37", "SBE37 MicroCAT", 0.015, false,
     "SBE 37-SM MicroCAT data sheet: about 15 mA from its supply (the battery) while it "
     "acquires a sample, 4 mA while it talks"},
    {Load::aand5860, "aand5860", "Aanderaa 5860 conductivity", 0.010, true,
     "Aanderaa 5860: its data sheet gives mean currents per sampling interval; for the second it "
     "is powered per sample about 10 mA from the battery"},
    {Load::vector, "vector", "Vector velocimeter", 0.6 / BATTERY_NOMINAL_V, true,
     "Nortek Vector: its power depends on the sampling rate, some 0.3 to 1.5 W; 0.6 W at the "
     "default 16 Hz, from the battery"},
};

struct InstrumentName {
    const char* name;
    Load load;
};
constexpr InstrumentName INSTRUMENT_NAMES[] = {
    {"optode", Load::optode}, {"ocr", Load::ocr},     {"lumbo", Load::lumbo},
    {"picoph", Load::picoph}, {"sbe37", Load::sbe37}, {"aand5860", Load::aand5860},
    {"vector", Load::vector},
};

const SupplyRow* find(std::span<const SupplyRow> rows, Load load) {
    for (const SupplyRow& r : rows)
        if (r.load == load) return &r;
    return nullptr;
}

} // namespace

std::span<const SupplyRow> supply_rows(BoardKind kind) {
    if (kind == BoardKind::dralo3) return DRALO3_ROWS;
    return TM4C123_ROWS;
}

const SupplyRow* supply_row(BoardKind kind, Load load) {
    if (const SupplyRow* r = find(supply_rows(kind), load)) return r;
    return find(INSTRUMENT_ROWS, load);
}

std::optional<Load> instrument_load(std::string_view name) {
    for (const InstrumentName& n : INSTRUMENT_NAMES)
        if (name == n.name) return n.load;
    return std::nullopt;
}

std::optional<Load> supply_key(std::string_view key) {
    for (auto rows :
         {std::span<const SupplyRow>(TM4C123_ROWS), std::span<const SupplyRow>(DRALO3_ROWS),
          std::span<const SupplyRow>(INSTRUMENT_ROWS)})
        for (const SupplyRow& r : rows)
            if (r.key && key == r.key) return r.load;
    return std::nullopt;
}

double supply_amps(const SupplyOverrides& overrides, BoardKind kind, Load load) {
    if (const std::optional<double>& o = overrides[static_cast<size_t>(load)]) return *o;
    const SupplyRow* r = supply_row(kind, load);
    return r ? r->amps : 0.0;
}

} // namespace sim
