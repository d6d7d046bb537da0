// The temperature and pH equations against their published check values, and the whole chain
// (scenario -> electrode voltages -> converter -> firmware equations) giving the scenario's pH
// back.
#include <cmath>
#include <cstdio>
#include <string>

#include "measure/ph_calc.h"
#include "measure/sample.h"
#include "measure_fixture.h"
#include "state/records.h"
#include "tests/common/factory_records.h"

namespace {

// Takes degrees Celsius. R*T*ln(10)/F at 298.15 K is 0.059159 V per pH unit, and the tolerance is
// half of the last digit given.
TEST(Equations, NernstSlopeAt25C) {
    EXPECT_NEAR(nernst_slope(25.0f), 0.059159, 5e-7);
}

// Takes kelvin, unlike nernst_slope: 25 C is passed as 298.15.
TEST(Equations, BisulfateConstantAtS35T25) {
    EXPECT_NEAR(ln_k_hso4(298.15f, 35.0), -2.30, 0.005);
}

// Both volt and ohm pairs fit a divider with 20 kOhm to 3.3 V: 20000 * 1.1 / (3.3 - 1.1) = 10000
// and 20000 * 1.65 / 1.65 = 20000. The two equations are given separate expected temperatures,
// because their factory coefficients describe different thermistors.
struct ThermCase {
    double volts, ohms;
    int alg;
    double expect_c;
};

class Thermistor : public ::testing::TestWithParam<ThermCase> {};

TEST_P(Thermistor, FactoryCoefficientsGiveTheCheckValues) {
    // sys_data is global and there is no board fixture here to reset it, so each case loads the
    // factory settings itself.
    sys_data = testboot::factory_images().data;
    const ThermCase& c = GetParam();
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = static_cast<uint8_t>(c.alg);
    EXPECT_NEAR(therm_resistance(static_cast<float>(c.volts)), c.ohms, 0.01);
    EXPECT_NEAR(KoltFET_temp(static_cast<float>(c.volts), 0.0f), c.expect_c, 0.005);
    // The second argument is an offset in degrees, added to the finished temperature.
    EXPECT_NEAR(KoltFET_temp(static_cast<float>(c.volts), 0.25f), c.expect_c + 0.25, 0.005);
}

INSTANTIATE_TEST_SUITE_P(CheckValues, Thermistor,
                         ::testing::Values(ThermCase{1.1, 10000, 0, 21.50},
                                           ThermCase{1.1, 10000, 1, 25.00},
                                           ThermCase{1.65, 20000, 0, 6.99},
                                           ThermCase{1.65, 20000, 1, 9.86}));

// With a selector that is neither 0 nor 1 the temperature stays at zero and only the offset comes
// back: 0 + 0.5 = 0.5.
TEST(Equations, UnknownThermistorAlgorithmGivesZeroPlusOffset) {
    sys_data = testboot::factory_images().data;
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 2;
    EXPECT_FLOAT_EQ(KoltFET_temp(1.1f, 0.5f), 0.5f);
}

TEST(Equations, ZeroSalinityGivesMinusInfinity) {
    sys_data = testboot::factory_images().data;
    // The infinity is returned as it is, neither clamped nor turned into an error, so code using
    // the result must be prepared for it.
    EXPECT_TRUE(std::isinf(calc_pHext(-0.9f, 20.0f, 0.0f)));
}

// Whole chain on the simulated board: pH 7.0-8.5, -2-35 C, S 5-40, both thermistor equations.
struct ChainCase {
    double ph, tc, sal;
    int alg;
};

// Higher than the factory A of about 0.002109. A larger A raises 1/T at every resistance, so the
// same temperature is reached at a lower resistance and the divider voltage drops.
constexpr double COLD_RANGE_SH_A = 0.00215;

class Chain : public mtest::MeasureBoard, public ::testing::WithParamInterface<ChainCase> {};

// The simulator turns the scenario into voltages and the firmware has to turn them back. Both
// sides must therefore use the same thermistor equation, the same A and the same salinity; a
// difference in any of them would show up as a pH or temperature error.
TEST_P(Chain, FirmwareReturnsTheScenarioPhAndTemperature) {
    const ChainCase& c = GetParam();
    sim::Scenario s = clean_scenario();
    s.ph = c.ph;
    s.temperature_c = c.tc;
    s.salinity = c.sal;
    s.therm_alg = c.alg;
    // With the factory Steinhart-Hart thermistor (10 kOhm at 25 C) the divider passes the
    // converter's 2.048 V full scale below about 0 C; this sensor's thermistor (about 30 kOhm at
    // -2 C) stays inside it. Its calibration is stored in the firmware as well.
    s.sh[0] = COLD_RANGE_SH_A;
    sys_data.shTherm_A = COLD_RANGE_SH_A;
    analog().set_scenario(s);
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = static_cast<uint8_t>(c.alg);
    // Off in the factory settings; without it the external pH is not calculated and pHext could
    // not be compared.
    sys_data.data_cfg[CFG_PH_VRSE] = 1;
    // The scenario's salinity reaches the firmware only through this default.
    sys_data.default_sal = static_cast<float>(c.sal);

    get_sample(0);

    EXPECT_NEAR(sampl.fTempC, c.tc, 0.001);
    EXPECT_NEAR(sampl.pHint, c.ph, 0.0005);
    EXPECT_NEAR(sampl.pHext, c.ph, 0.0005);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Range, Chain, ::testing::Values(
    ChainCase{7.0, -2.0, 5.0, 0},  ChainCase{7.0, -2.0, 5.0, 1},
    ChainCase{8.5, 35.0, 40.0, 0}, ChainCase{8.5, 35.0, 40.0, 1},
    ChainCase{7.0, 35.0, 40.0, 1}, ChainCase{8.5, -2.0, 5.0, 0},
    ChainCase{7.8, 12.5, 35.0, 0}, ChainCase{7.8, 12.5, 35.0, 1},
    ChainCase{8.1, 25.0, 20.0, 1}, ChainCase{7.4, 4.0, 40.0, 0},
    ChainCase{8.5, 0.0, 33.0, 1},  ChainCase{7.0, 30.0, 5.0, 0}));
// clang-format on

using Board = mtest::MeasureBoard;

TEST_F(Board, FactoryThermistorBelowZeroOverrangesTheConverter) {
    sim::Scenario s = clean_scenario();
    s.temperature_c = -2.0;
    s.therm_alg = 1;
    analog().set_scenario(s);
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 1;
    get_sample(0);
    EXPECT_NEAR(sampl.fVtherm, 2.048, 1e-5); // full-scale code, not the 2.096 V at the divider
    // The clipped 2.048 V corresponds to about 32.7 kOhm, less than the thermistor really has at
    // -2 C, so the firmware reports a temperature that is too warm.
    EXPECT_GT(sampl.fTempC, -1.0f);
}

} // namespace

namespace {
TEST(ScenarioFile, ExampleLoadsAndSeriesInterpolate) {
    sim::Scenario s;
    std::string error;
    const std::string root = VELSO_SOURCE_ROOT;
    // Stops here on failure, since the checks below would otherwise read a scenario that was not
    // loaded.
    ASSERT_TRUE(sim::load_scenario(root + "/docs/scenario-example.toml", s, error)) << error;
    EXPECT_DOUBLE_EQ(s.ph.at(0), 8.05);
    // Three hours in, the value is computed between stored points, hence the small tolerance. A
    // time far past the series still gives a plain 8.05, not a value extrapolated along a slope.
    EXPECT_NEAR(s.ph.at(10800), 8.0, 1e-12);
    EXPECT_DOUBLE_EQ(s.ph.at(1e9), 8.05);
    EXPECT_DOUBLE_EQ(s.salinity.at(5), 34.2);
    EXPECT_EQ(s.therm_alg, 0);
    EXPECT_EQ(s.seed, 42u);
    EXPECT_DOUBLE_EQ(s.noise.vbat, 0.01);
}

TEST(ScenarioFile, BadValuesAreRefusedWithTheirName) {
    const char* path = "/tmp/velso-bad-scenario.toml";
    FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr);
    // The point has a valid time but a string where the pH number belongs. The message must name
    // the table and the key together, "water.ph".
    std::fputs("[water]\nph = [[0, \"x\"]]\n", f);
    std::fclose(f);
    sim::Scenario s;
    std::string error;
    EXPECT_FALSE(sim::load_scenario(path, s, error));
    EXPECT_NE(error.find("water.ph"), std::string::npos) << error;
    std::remove(path);
}
} // namespace
