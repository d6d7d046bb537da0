// The energy model against hand-computed charges: a small firmware switches supplies for known
// times and hibernates; each supply's charge must be its table current times the time it was on,
// the processor's the time awake, nothing drawing while the board has no battery.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "sim/energy_model.h"
#include "tests/sim/fw_helpers.h"

namespace {

using sim::Load;
constexpr uint64_t S = sim::NS_PER_S;
constexpr double CLOCK_HZ = 50e6;
constexpr double WINDOW_S = 30; // what each case looks at, from the power-on

// One step of the firmware's script: a board pin (sim/board_config.cpp) switched, then held.
struct Step {
    const char* pin;
    bool on;
    double hold_s;
};
std::vector<Step> g_steps;
double g_sleep_s = 100; // the RTC match: no wake within a case's window; 0: stay awake

void busy_s(double s) {
    if (s > 0) SysCtlDelay(static_cast<uint32_t>(std::lround(s * CLOCK_HZ / 3)));
}

// Awake with nothing to do: a poll that finds nothing lets time run.
[[noreturn]] void idle() {
    for (;;) GPIOPinRead(GPIO_PORTK_BASE, GPIO_PIN_2);
}

// Runs the script, then hibernates until g_sleep_s; after a wake it stays awake.
void script_firmware() {
    fwtest::clock_50mhz();
    fwtest::enable(SYSCTL_PERIPH_HIBERNATE);
    if (HibernateIsActive()) idle();
    const sim::BoardConfig& config = sim::current_board().config;
    for (uint32_t p : {SYSCTL_PERIPH_GPIOD, SYSCTL_PERIPH_GPIOG, SYSCTL_PERIPH_GPIOK,
                       SYSCTL_PERIPH_GPIOL, SYSCTL_PERIPH_GPIOM})
        fwtest::enable(p);
    for (const Step& s : g_steps) {
        const sim::BoardPin* pin = sim::find_board_pin(config, s.pin);
        GPIOPinTypeGPIOOutput(pin->port, pin->pin);
        GPIOPinWrite(pin->port, pin->pin, s.on ? pin->pin : 0);
        busy_s(s.hold_s);
    }
    if (g_sleep_s == 0) idle();
    HibernateEnableExpClk(SysCtlClockGet());
    HibernateRTCEnable();
    HibernateRTCSet(0);
    HibernateRTCMatchSet(0, static_cast<uint32_t>(g_sleep_s));
    HibernateRTCSSMatchSet(0, 0);
    HibernateWakeSet(HIBERNATE_WAKE_RTC);
    IntMasterDisable();
    HibernateRequest();
    idle();
}

double table_amps(Load load) {
    return sim::supply_row(sim::BoardKind::fenwo, load)->amps;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    double awake_s; // the holds added up
    const char* optode_port = "none";
    const char* ctd_port = "none";
    const char* aux_port = "none";
    std::optional<std::pair<Load, double>> scenario_amps; // a figure the scenario gives
    // Each supply expected on, for how long, at what current; every other switched supply
    // draws nothing.
    struct On {
        Load load;
        double seconds, amps;
    };
    std::vector<On> on;
    const char* label = nullptr; // a row's label that names the instrument attached
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Sequences : public ::testing::TestWithParam<Case> {};

TEST_P(Sequences, EachSupplyDrawsItsCurrentForTheTimeItIsOn) {
    const Case& c = GetParam();
    g_steps = c.steps;
    g_sleep_s = 100;
    sim::SimBoard board(sim::SimOptions().with_entry(script_firmware));
    sim::Scenario scenario;
    scenario.instruments.optode_port = c.optode_port;
    scenario.instruments.ctd_port = c.ctd_port;
    scenario.instruments.aux_port = c.aux_port;
    if (c.scenario_amps) scenario.supplies.set(c.scenario_amps->first) = c.scenario_amps->second;
    board.board().set_scenario(scenario);
    board.run_for(static_cast<uint64_t>(WINDOW_S * S));
    ASSERT_TRUE(board.hibernating());

    const sim::EnergyModel::Report r = board.board().energy.report();
    EXPECT_EQ(r.elapsed_ns, static_cast<uint64_t>(WINDOW_S * S));
    // The start-up before the script and the hibernation request take a few milliseconds.
    constexpr double STARTUP_S = 0.005;
    auto expect_row = [&](Load load, double seconds, double amps, double tolerance_s) {
        const sim::EnergyModel::Row* row = r.row(load);
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(row->label);
        EXPECT_NEAR(double(row->on_ns) / S, seconds, tolerance_s);
        EXPECT_NEAR(row->coulombs, seconds * amps, tolerance_s * std::fabs(amps) + 1e-12);
    };
    expect_row(Load::standby, WINDOW_S, table_amps(Load::standby), 1e-9);
    expect_row(Load::processor, c.awake_s, table_amps(Load::processor), STARTUP_S);
    expect_row(Load::board, c.awake_s, table_amps(Load::board), STARTUP_S);
    expect_row(Load::hibernation, WINDOW_S - c.awake_s, table_amps(Load::hibernation), STARTUP_S);
    double total = 0;
    for (const sim::EnergyModel::Row& row : r.rows) {
        total += row.coulombs;
        if (row.load == Load::standby || row.load == Load::processor || row.load == Load::board ||
            row.load == Load::hibernation)
            continue;
        double seconds = 0, amps = 0;
        for (const Case::On& on : c.on)
            if (on.load == row.load) seconds = on.seconds, amps = on.amps;
        expect_row(row.load, seconds, amps, 1e-5);
    }
    EXPECT_NEAR(r.coulombs, total, 1e-12);
    if (c.label) {
        bool named = false;
        for (const sim::EnergyModel::Row& row : r.rows) named = named || row.label == c.label;
        EXPECT_TRUE(named) << c.label;
    }
}

const double SBE37_A = table_amps(Load::sbe37);

INSTANTIATE_TEST_SUITE_P(
    Energy, Sequences,
    ::testing::Values(
        // A sample: the front end on 2.4 s, the battery and environment monitors for the last
        // 0.3 s of it, then 0.6 s more awake.
        Case{"sample",
             {{"iso_power", true, 2.1},
              {"env_power", true, 0},
              {"vbat_monitor", true, 0.3},
              {"env_power", false, 0},
              {"vbat_monitor", false, 0},
              {"iso_power", false, 0.6}},
             3.0,
             "none",
             "none",
             "none",
             std::nullopt,
             {{Load::front_end, 2.4, table_amps(Load::front_end)},
              {Load::env_monitors, 0.3, table_amps(Load::env_monitors)},
              {Load::battery_monitor, 0.3, table_amps(Load::battery_monitor)}}},
        Case{"sbe37",
             {{"ctd_power", true, 1.8}, {"ctd_power", false, 0.3}},
             2.1,
             "none",
             "sbe37",
             "none",
             std::nullopt,
             {{Load::ctd_port, 1.8, SBE37_A}},
             "CTD port (PD0, battery): SBE37 MicroCAT"},
        Case{"sbe37_scenario_current",
             {{"ctd_power", true, 1.8}, {"ctd_power", false, 0.3}},
             2.1,
             "none",
             "sbe37",
             "none",
             std::make_pair(Load::sbe37, 0.050),
             {{Load::ctd_port, 1.8, 0.050}}},
        Case{"nothing_on_the_ctd_port",
             {{"ctd_power", true, 1.8}, {"ctd_power", false, 0.3}},
             2.1,
             "none",
             "none",
             "none",
             std::nullopt,
             {{Load::ctd_port, 1.8, 0.0}},
             "CTD port (PD0, battery): nothing attached"},
        Case{"optode",
             {{"optode_power", true, 1.2}, {"optode_power", false, 0.06}},
             1.26,
             "optode",
             "none",
             "none",
             std::nullopt,
             {{Load::optode_port, 1.2, table_amps(Load::optode)}},
             "Optode port (PL2, 5 V): Aanderaa 4831 optode"},
        Case{"velocimeter_on_aux_power_3",
             {{"aux_power_3", true, 0.6}, {"aux_power_3", false, 0}},
             0.6,
             "none",
             "none",
             "vector",
             std::nullopt,
             {{Load::aux_power_3, 0.6, table_amps(Load::vector)}},
             "aux power 3 (PD3): Vector velocimeter"},
        Case{"pump_1",
             {{"aux_power_1", true, 3.0}, {"aux_power_1", false, 0}},
             3.0,
             "none",
             "none",
             "none",
             std::nullopt,
             {{Load::aux_power_1, 3.0, table_amps(Load::aux_power_1)}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An hour of hibernation: the hibernation module and the standby draw, nothing else.
TEST(Energy, AnHourOfHibernation) {
    g_steps.clear();
    g_sleep_s = 7200;
    sim::SimBoard board(sim::SimOptions().with_entry(script_firmware));
    ASSERT_TRUE(board.run_until([&] { return board.hibernating(); }, 5 * S, S / 1000));
    const sim::EnergyModel::Report before = board.board().energy.report();
    board.run_for(3600 * S);
    const sim::EnergyModel::Report after = board.board().energy.report();
    ASSERT_EQ(before.rows.size(), after.rows.size());
    for (size_t i = 0; i < after.rows.size(); ++i) {
        const Load load = after.rows[i].load;
        SCOPED_TRACE(after.rows[i].label);
        const double expect =
            load == Load::hibernation || load == Load::standby ? table_amps(load) * 3600.0 : 0.0;
        EXPECT_NEAR(after.rows[i].coulombs - before.rows[i].coulombs, expect, 1e-12);
    }
    EXPECT_NEAR(after.coulombs - before.coulombs,
                (table_amps(Load::hibernation) + table_amps(Load::standby)) * 3600.0, 1e-12);
}

// Without its battery the board draws nothing; it counts again from the power-on.
TEST(Energy, NothingDrawsWhileThePowerIsCut) {
    g_steps = {{"iso_power", true, 0}}; // awake, the front end on, until the cut
    g_sleep_s = 0;
    sim::SimBoard board(sim::SimOptions().with_entry(script_firmware));
    board.run_for(2 * S);
    board.power_cut();
    board.run_for(10 * S);
    const sim::EnergyModel::Report cut = board.board().energy.report();
    EXPECT_EQ(board.board().energy.core(), sim::EnergyModel::Core::unpowered);
    board.power_restore();
    board.run_for(1 * S);
    const sim::EnergyModel::Report r = board.board().energy.report();
    EXPECT_NEAR(double(cut.row(Load::standby)->on_ns) / S, 2.0, 1e-6);
    // (switched on a few microseconds after the power-on)
    EXPECT_NEAR(cut.row(Load::front_end)->coulombs, 2.0 * table_amps(Load::front_end),
                1e-5 * table_amps(Load::front_end));
    EXPECT_NEAR(double(r.row(Load::standby)->on_ns) / S, 3.0, 1e-6);
    EXPECT_NEAR(double(r.row(Load::processor)->on_ns) / S, 3.0, 1e-6);
    EXPECT_EQ(r.row(Load::hibernation)->on_ns, 0u);
    EXPECT_EQ(r.elapsed_ns, 13 * S);
}

} // namespace
