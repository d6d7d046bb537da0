// The scenario file's instrument keys: the example's instruments load, and a bad value is refused
// with its key's name.
#include <cstdio>

#include <gtest/gtest.h>

#include "sim/scenario.h"

namespace {

// The paths start from the source root, so the test does not depend on the directory it is run
// from. Oxygen and pressure are series, hence read at a time; the Lumbo's pH is optional and has
// to stay unset after loading.
TEST(InstrumentScenario, ExampleChoosesItsInstruments) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::load_scenario(std::string(VELSO_SOURCE_ROOT) + "/docs/scenario-example.toml",
                                   s, error))
        << error;
    EXPECT_EQ(s.instruments.optode_port, "optode");
    EXPECT_EQ(s.instruments.ctd_port, "sbe37");
    EXPECT_DOUBLE_EQ(s.instruments.oxygen_umol.at(21600), 272.5);
    EXPECT_DOUBLE_EQ(s.instruments.sbe37_pressure_dbar.at(0), 12.5);
    EXPECT_FALSE(s.instruments.lumbo_ph.has_value());
}

TEST(InstrumentScenario, KeysAndRefusals) {
    // The refused rows each break one rule: an instrument of the other port, an unknown fault
    // name, a number for a boolean, a string for a number. Their error text is only the part the
    // message has to contain.
    struct Case {
        const char* toml;
        const char* error; // nullptr: accepted
    } cases[] = {
        {"[instruments]\nctd_port = \"aand5860\"\n[aand5860]\nfaults = [\"trickle\", "
         "\"wrong_baud\"]\n[picoph]\nph = 7.5\n[sbe37]\nexecuted_tag = true\n",
         nullptr},
        {"[instruments]\noptode_port = \"sbe37\"\n", "instruments.optode_port"},
        {"[optode]\nfaults = [\"sleepy\"]\n", "optode.faults"},
        {"[sbe37]\npressure_sensor = 1\n", "sbe37.pressure_sensor"},
        {"[lumbo]\nph = \"high\"\n", "lumbo.ph"},
    };
    const char* path = "/tmp/velso-instrument-scenario.toml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        FILE* f = std::fopen(path, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.toml, f);
        // Closing flushes the buffered text, so the loader finds the whole file.
        std::fclose(f);
        // A new scenario for each case keeps values loaded by an earlier one out of the checks.
        sim::Scenario s;
        std::string error;
        const bool ok = sim::load_scenario(path, s, error);
        if (!c.error) {
            // The values below belong to the single accepted row. Stopping here on a refusal also
            // keeps the optional picoph_ph from being dereferenced while empty.
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(s.instruments.ctd_port, "aand5860");
            EXPECT_TRUE(s.instruments.aand5860_faults.trickle);
            EXPECT_TRUE(s.instruments.aand5860_faults.wrong_baud);
            EXPECT_FALSE(s.instruments.aand5860_faults.silent);
            EXPECT_DOUBLE_EQ(s.instruments.picoph_ph->at(0), 7.5);
            EXPECT_TRUE(s.instruments.sbe37_executed_tag);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    std::remove(path);
}

} // namespace
