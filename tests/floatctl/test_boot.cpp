// The Dralo3 start-up as the float sees it: each problem of the start ends in its error code in
// ERROR.LOG and the counters, the external watchdog's reset is detected and counted, a missing
// baseboard device is a warning, and the power-on mark follows.
#include "float_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace floattest {
namespace {

using Boot = FloatBoard;

// The records of the log as "<code>, <message>" (the time stripped).
std::vector<std::string> entries(const std::vector<std::string>& records) {
    std::vector<std::string> out;
    for (const std::string& r : records) {
        const size_t at = r.find(", ", r.find(", ") + 2); // after "E, <date time>"
        out.push_back(at == std::string::npos ? r : r.substr(at + 2));
    }
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(Boot, NewBoardLogsItsUnusableRecordsAndCountsThem) {
    power_on();
    EXPECT_EQ(fc().await_mark(), "?");             // boot error: machine mode, the question mark
    EXPECT_TRUE(board().pin("host_rts") == false); // flow control driven low after the mark
    const std::string status = fc().command("status");
    EXPECT_EQ(field(status, "sys_errors"), "4");
    EXPECT_EQ(field(status, "sys_last"), "-119");
    EXPECT_EQ(field(status, "resets"), "1");
    const auto log = entries(fc().fetch_error_log());
    EXPECT_EQ(log, (std::vector<std::string>{
                       "-120, Error: sys_data_verify failed",
                       "-119, sys_samp.initNum != 0x55AA55AA",
                       "-120, eeprom_apf_cfg_verify failed, defaults stored",
                       "-119, fram_apf_vars_verify failed",
                   }));
    EXPECT_EQ(fc().command("se"), "EOF");
}

TEST_F(Boot, MissingFramIsAFatalEntryAndTheFloatStillGetsItsAnswers) {
    configured();
    restart([](sim::SimBoard& b) { b.fram().set_absent(true); });
    EXPECT_EQ(fc().wake(), "!"); // the configuration is fine; a missing FRAM alone is no boot error
    EXPECT_EQ(fc().command("w"), "W,SN=0777,Velso v5.1.10 Dralo3 1290 revB");
    const auto log = entries(fc().fetch_error_log());
    EXPECT_TRUE(contains(log, "-119, Fatal Error: FRAM init failed")) << log.size();
    EXPECT_FALSE(contains(log, "-119, fram_apf_vars_verify failed")); // not read: not judged
}

TEST_F(Boot, WatchdogResetIsDetectedLoggedAndCounted) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("test,wdog"),
              "Watchdog test: not petting for 30 s, the board should reset");
    EXPECT_EQ(fc().await_mark(3 * S), "!"); // the supervisor restarted the board
    EXPECT_EQ(dev().watchdog().bites(), 1u);
    EXPECT_FALSE(dev().watchdog().monitor()); // the start-up cleared the monitor
    EXPECT_EQ(field(fc().command("wdog"), "resets"), "1");
    const auto log = entries(fc().fetch_error_log());
    EXPECT_TRUE(
        contains(log, "-121, Error: External Watchdog reset detected, likely due to crash"));
}

TEST_F(Boot, MissingBaseboardDevicesAreWarningsAndTheBootGoesOn) {
    configured();
    restart([](sim::SimBoard& b) {
        b.board().devices->bme280().set_absent(true);
        b.board().devices->expander().set_absent(true);
    });
    EXPECT_EQ(fc().wake(), "!");
    const std::string dev = fc().command("dev");
    EXPECT_EQ(field(dev, "bme280"), "0");
    EXPECT_EQ(field(dev, "pcal6416"), "0");
    EXPECT_EQ(field(dev, "ina260_sys"), "1");
    const auto log = entries(fc().fetch_error_log());
    EXPECT_TRUE(contains(log, "-122, Warning: bme280 init failed"));
    EXPECT_TRUE(contains(log, "-122, Error: pcal6416 init failed"));
    EXPECT_EQ(field(fc().command("status"), "sys_last"), "-122");
}

TEST_F(Boot, BrokenSystemRecordsAfterDefaultsGiveTheQuestionMarkAndTheirEntries) {
    configured();
    restart(
        [](sim::SimBoard& b) { b.eeprom().bytes()[1024 + 1208] ^= 0x01; }); // sys_data end marker
    EXPECT_EQ(fc().wake(), "?");
    const auto log = entries(fc().fetch_error_log());
    EXPECT_TRUE(contains(log, "-120, Error: sys_data_verify failed"));
    // The float link still works in machine mode.
    EXPECT_EQ(fc().command("tint,?"), "TINT,ms=1000");
}

} // namespace
} // namespace floattest
