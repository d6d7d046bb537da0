// The whole firmware on a fresh simulated board, driven through its console: the receiver's modes
// as a host or a person meets them after the boot.
#include <string>

#include <gtest/gtest.h>

#include "sim/harness.h"

#if !defined(VELSO_BOARD_DRALO3)
namespace {

constexpr uint64_t S = sim::NS_PER_S;

class FreshBoard : public ::testing::Test {
protected:
    FreshBoard() : board_(sim::SimOptions{}) {}

    // Types `keys` and returns the console output up to and including `until`.
    std::string exchange(const std::string& keys, const std::string& until,
                         uint64_t timeout = 2 * S) {
        board_.console().send(keys);
        EXPECT_TRUE(board_.run_until_output(until, timeout))
            << "waiting for " << testing::PrintToString(until) << " after "
            << testing::PrintToString(keys) << ", got "
            << testing::PrintToString(board_.console().output());
        board_.run_for(20 * sim::NS_PER_MS);
        return board_.console().take_output();
    }

    sim::SimBoard board_;
};

TEST_F(FreshBoard, MachineModeTakesOneLetterLinesUntilHThenSleepsOnQuitAndWakesOnAKey) {
    // Erased records: the boot error, machine mode, "?" as the power-on mark.
    ASSERT_TRUE(board_.run_until_output("Compiled on", 10 * S)) << board_.console().output();
    board_.run_for(50 * sim::NS_PER_MS);
    const std::string boot = board_.console().take_output();
    EXPECT_NE(boot.find("gBootError is set cuz"), std::string::npos) << boot;
    EXPECT_NE(boot.find("?\r\n"), std::string::npos) << boot;

    EXPECT_EQ(exchange("ls\r", "s\r\nNAK\r\n"),
              "Command not found? l\r\nNAK\r\nCommand not found? s\r\nNAK\r\n");
    EXPECT_EQ(exchange("h\r", "term time = 50000 msec\r\n\r\n><"),
              "term time = 50000 msec\r\n\r\n><\r\n><"); // the boot error shows in the prompt
    // Folded to "ls" and dispatched whole: the new card's root is empty.
    EXPECT_EQ(exchange("LS\r", "\r\n><"), "LS\r\n\r\n><");
    EXPECT_EQ(exchange("\xAA"
                       "quit\r",
                       "><"),
              "\r\n><"); // discarded, not executed
    EXPECT_FALSE(board_.hibernating());

    board_.console().send("quit\r");
    ASSERT_TRUE(board_.run_until([&] { return board_.hibernating(); }, 5 * S))
        << board_.console().output();
    EXPECT_NE(board_.console().take_output().find("quit\r\n"), std::string::npos);

    const uint64_t resets = board_.resets();
    board_.run_for(10 * S);
    EXPECT_TRUE(board_.hibernating()); // nothing wakes it but the console
    board_.console().send("\r");
    ASSERT_TRUE(board_.run_until_output("Compiled on", 10 * S)) << board_.console().output();
    EXPECT_GT(board_.resets(), resets);
}

} // namespace
#endif
