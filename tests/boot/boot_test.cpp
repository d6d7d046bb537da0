// Whole-firmware boot: the start-up messages, the power-on mark, the command loop's time-outs, sleep
// and wake, as a host on the console line sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <algorithm>

#include "sim/harness.h"
#include "state/records.h"
#include "tests/common/factory_records.h"

namespace {
constexpr uint64_t MS = sim::NS_PER_S / 1000;
constexpr uint64_t S = sim::NS_PER_S;
constexpr uint32_t SYS_DATA_EEPROM_ADDR = 0;
constexpr uint32_t SYS_SAMP_FRAM_ADDR = 0x40;
#if defined(VELSO_BOARD_LUMBO)
constexpr const char* BANNER = "***** BOARD_Lumbo = 1 ***** Compiled on ";
#else
constexpr const char* BANNER = "***** BOARD_Fenwo = 1 ***** Compiled on ";
#endif

std::string fresh_dir(const char* name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("velso-boot-" + std::string(name) + "-" +
                                                               std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir.string();
}

// A configured board: the records the defaults ("def") leave in EEPROM and FRAM.
struct Records : testboot::FactoryImages {
    Records() : testboot::FactoryImages(testboot::factory_images()) {}
};

// The console output split at its line ends.
std::vector<std::string> lines(const std::string& out)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2)
        result.push_back(out.substr(start, end - start));
    return result;
}

bool has_line(const std::string& out, const std::string& line)
{
    const auto all = lines(out);
    return std::find(all.begin(), all.end(), line) != all.end();
}

void store(const std::string& dir, const Records& r)
{
    sim::SimBoard board(sim::SimOptions().with_board_dir(dir).without_firmware());
    auto& ee = board.eeprom().bytes();
    std::memcpy(ee.data() + SYS_DATA_EEPROM_ADDR, &r.data, sizeof r.data);
    auto& fram = board.fram().bytes();
    std::memcpy(fram.data() + SYS_SAMP_FRAM_ADDR, &r.samp, sizeof r.samp);
    board.save();
}

class Boot : public ::testing::Test {
protected:
    void TearDown() override
    {
        board.reset();
        std::filesystem::remove_all(dir);
    }
    void start(bool power_on = true)
    {
        board = std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir).with_power_on(power_on));
    }
    // Boots and returns everything printed up to the end of the banner line.
    std::string boot_output()
    {
        start();
        EXPECT_TRUE(board->run_until_output("Compiled on", 2 * S)) << board->console().output();
        board->run_for(20 * MS);
        return board->console().output();
    }
    std::string dir = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::unique_ptr<sim::SimBoard> board;
};

TEST_F(Boot, FreshBoardReportsBootErrorAndAnswersQuestionMark)
{
    const std::string out = boot_output();
    EXPECT_TRUE(has_line(out, "Init Fail: EEr:0 v:1, FRAM:0 nI:1 v:0")) << out;
    EXPECT_TRUE(has_line(out, "gBootError is set cuz 0, 1, 1")) << out;
    // Minimum run-time settings: machine mode, so the power-on mark is "?".
    EXPECT_TRUE(has_line(out, "?")) << out;
    EXPECT_FALSE(has_line(out, "!")) << out;
}

TEST_F(Boot, ConfiguredBoardBootsQuietlyInHumanMode)
{
    store(dir, Records{});
    const std::string out = boot_output();
    EXPECT_EQ(out.find("Init Fail"), std::string::npos) << out;
    EXPECT_EQ(out.find("gBootError"), std::string::npos) << out;
    EXPECT_FALSE(has_line(out, "?")) << out;
    EXPECT_FALSE(has_line(out, "!")) << out;
    EXPECT_NE(out.find(std::string("\r\n") + BANNER + __DATE__ + " @ "), std::string::npos) << out;
}

TEST_F(Boot, MachineModeMarksAGoodBootWithExclamation)
{
    Records r;
    r.data.terminal_mode = 1;
    store(dir, r);
    const std::string out = boot_output();
    EXPECT_TRUE(has_line(out, "!")) << out;
    EXPECT_FALSE(has_line(out, "?")) << out;
}

TEST_F(Boot, BrokenEepromMarkersWithGoodFramGiveBootError)
{
    Records r;
    r.data.initNumEnd = 0x12345678;
    store(dir, r);
    const std::string out = boot_output();
    EXPECT_TRUE(has_line(out, "Init Fail: EEr:0 v:1, FRAM:0 nI:0 v:0")) << out;
    EXPECT_TRUE(has_line(out, "gBootError is set cuz 0, 0, 1")) << out;
    EXPECT_TRUE(has_line(out, "?")) << out;
}

// The command loop sleeps after its inactivity time-out; a key wakes the board again (and is lost).
struct TimeoutCase {
    uint32_t terminal_mode;
    uint64_t timeout_s;
};
class LoopTimeout : public Boot, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(LoopTimeout, SleepsAfterInactivityAndWakesOnAKey)
{
    Records r;
    r.data.terminal_mode = GetParam().terminal_mode;
    store(dir, r);
    start();
    ASSERT_TRUE(board->run_until_output("Compiled on", 2 * S));
    const uint64_t booted = board->now_ns();
    ASSERT_TRUE(board->run_until([&] { return board->hibernating(); }, (GetParam().timeout_s + 5) * S, 10 * MS));
    const double asleep_after_s = double(board->now_ns() - booted) / double(S);
    EXPECT_GT(asleep_after_s, double(GetParam().timeout_s));
    EXPECT_LT(asleep_after_s, double(GetParam().timeout_s) + 2.0);
    // The sleep mark "*" ends the output (after the prompt in human mode).
    const std::string out = board->console().output();
    EXPECT_EQ(out.substr(out.size() - 3), "*\r\n") << out;

    board->run_for(60 * S); // nothing wakes it but the line
    EXPECT_TRUE(board->hibernating());
    board->console().take_output();
    const uint64_t resets = board->resets();
    board->console().send("x");
    ASSERT_TRUE(board->run_until_output("Compiled on", 2 * S));
    EXPECT_GT(board->resets(), resets);
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopTimeout,
                         ::testing::Values(TimeoutCase{0, 180}, TimeoutCase{1, 30}),
                         [](const auto& info) { return info.param.terminal_mode ? "Machine" : "Human"; });

TEST_F(Boot, UnsupportedStoredBaudRateComesUpAt115200)
{
    Records r;
    r.data.baud_rate = 1200;
    store(dir, r);
    start();
    // The host listens at 115200: the banner arrives intact only if the console runs at that rate.
    ASSERT_TRUE(board->run_until_output(BANNER, 2 * S))
        << board->console().output();
}

TEST_F(Boot, InvalidStoredStateIsReportedAndForcedIdle)
{
    Records r;
    r.samp.state = 7;
    store(dir, r);
    start();
    ASSERT_TRUE(board->run_until_output("ERROR in sys_samp.state = 7\r\n", 2 * S)) << board->console().output();
    // IDLE: the command loop runs and, in human mode, sleeps after 180 s.
    EXPECT_FALSE(board->hibernating());
}
} // namespace

namespace {
// Start-up messages about the card: disabled in the settings, or no card in the slot.
TEST_F(Boot, CardDisabledOrAbsentIsReportedAndBootGoesOn)
{
    Records r;
    r.data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
    store(dir, r);
    std::string out = boot_output();
    EXPECT_TRUE(has_line(out, "MicroSD card is Disabled, to change it: 3 -- Config, A -- App Config....")) << out;
    board.reset();

    r.data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    store(dir, r);
    start();
    board->board().sd_card.set_absent(true);
    ASSERT_TRUE(board->run_until_output("Compiled on", 2 * S));
    board->run_for(20 * MS);
    out = board->console().output();
    EXPECT_TRUE(has_line(out, "MicroSD card is not detected!")) << out;
    EXPECT_FALSE(has_line(out, "Error: MicroSD init failed")) << out;
}

TEST_F(Boot, CardInTheSlotIsMountedSilently)
{
    Records r;
    r.data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    store(dir, r);
    const std::string out = boot_output();
    EXPECT_EQ(out.find("MicroSD"), std::string::npos) << out;
}
} // namespace
