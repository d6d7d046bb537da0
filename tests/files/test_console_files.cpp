// The file commands as a person types them at the console of a running board with a card.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "sim/harness.h"
#include "state/records.h"
#include "tests/common/factory_records.h"

namespace {
constexpr uint64_t MS = sim::NS_PER_S / 1000;
constexpr uint64_t S = sim::NS_PER_S;

class ConsoleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(dir);
        {
            // The records of a new instrument: human mode, card logging on.
            const testboot::FactoryImages records = testboot::factory_images();
            sim::SimBoard blank(sim::SimOptions().with_board_dir(dir).without_firmware());
            std::memcpy(blank.eeprom().bytes().data(), &records.data, sizeof records.data);
            std::memcpy(blank.fram().bytes().data() + 0x40, &records.samp, sizeof records.samp);
            blank.save();
        }
        board = std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir).with_power_on());
        ASSERT_TRUE(board->run_until_output("Compiled on", 2 * S));
        board->run_for(50 * MS);
        board->console().take_output();
        type("h\r"); // after a reset only one-letter lines work until "h" sets the line time-out
    }
    void TearDown() override
    {
        board.reset();
        std::filesystem::remove_all(dir);
    }
    // Types a line and returns what the board printed until the prompt came back.
    std::string type(const std::string& line, const char* until = "\r\n>")
    {
        board->console().send(line);
        EXPECT_TRUE(board->run_until_output(until, 5 * S)) << board->console().output();
        board->run_for(20 * MS);
        return board->console().take_output();
    }
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("velso-cfiles-" + std::to_string(::getpid())))
                          .string();
    std::unique_ptr<sim::SimBoard> board;
};

TEST_F(ConsoleFiles, DirectoriesAndFilesThroughTheCommandLine)
{
    type("mkdir logs\r");
    EXPECT_NE(type("ls\r").find("logs"), std::string::npos);
    type("cd logs\r", "/logs>");
    EXPECT_NE(type("pwd\r", "/logs>").find("/logs"), std::string::npos);
    type("touch a.txt\r", "/logs>");
    const std::string listing = type("ls\r", "/logs>");
    EXPECT_NE(listing.find("a.txt"), std::string::npos) << listing;
}

TEST_F(ConsoleFiles, FormatAsksFirstAndANoKeepsTheCard)
{
    type("mkdir keep\r");
    const std::string asked = type("format\r", "[N]? ");
    EXPECT_NE(asked.find("format will erase the uSD card, do you wish to proceed? [N]? "), std::string::npos)
        << asked;
    type("n\r");
    EXPECT_NE(type("ls\r").find("keep"), std::string::npos);
}
} // namespace
