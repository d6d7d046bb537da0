// The test menu opened from the main menu: its text, one channel test per key with its readings,
// an unknown key, the exit key and the idle limit.
#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "viewer_fixture.h"

using namespace vtest;

namespace {

// Virtual time, so the wait costs no 300 s of real time.
constexpr uint64_t IDLE_LIMIT = 300 * S;

// Serves both as the expected text and as the mark that until() waits for, so it has to match byte
// for byte. It ends in the prompt, so a match means the menu is ready for a key.
const char* const MENU = "\r\n\r\nTest Menu\r\n"
                         "1 -- Thermistor voltage (Vtherm)\r\n"
                         "2 -- Thermistor temperature (TempC)\r\n"
                         "3 -- Internal reference voltage (Vrsi)\r\n"
                         "4 -- External reference voltage (Vrse)\r\n"
                         "5 -- Counter electrode voltage (Vk)\r\n"
                         "6 -- Counter electrode current (Ik)\r\n"
                         "7 -- Substrate current (Ib)\r\n"
                         "8 -- Bias batteries (-, +)\r\n"
                         "A -- Battery, board sensors and bias batteries (Enter stops)\r\n"
                         "I -- Communicate with Instrument\r\n"
                         "Q -- QA report (stored by the last qa)\r\n"
                         "9 -- Exit to Main Menu\r\n"
                         "\r\nEnter Selection [9]: ";

class TestMenu : public MenuBoard {
protected:
    // Taking the first menu off the console here lets each test begin with no output pending.
    void SetUp() override {
        start(Menu::test_menu);
        EXPECT_EQ(until(MENU), MENU);
    }
};

// A key, its title line and the value each of its five readings starts with (the scenario's
// electrode signals, no noise).
struct Reading {
    const char* key;
    const char* title;
    double first_value;
    double tolerance;
};

const Reading READINGS[] = {
    {"5", "Counter electrode voltage (Vk)", -0.5, 1e-4},
    {"6", "Counter electrode current (Ik)", 20.0, 0.05},
    {"8", "Bias batteries (-, +)", 3.6, 0.002},
};

TEST_F(TestMenu, AKeyRunsItsTestWithFiveReadingsThenTheMenuReturns) {
    for (const Reading& r : READINGS) {
        send(r.key);
        // The result runs from the echo-free title through the next menu, which also leaves the
        // menu ready for the next key of the table.
        const std::string out = until(MENU, 60 * S);
        const std::string head = std::string("\r\n") + r.title + "\r\n";
        ASSERT_EQ(out.rfind(head, 0), 0u) << r.key << ":\n" << out;
        // Cuts off the title and the menu, leaving just the reading lines.
        std::istringstream lines(
            out.substr(head.size(), out.size() - head.size() - std::string(MENU).size()));
        int count = 0;
        for (std::string l; std::getline(lines, l);) {
            double value = 0;
            // Only the first number of a line is read, so further values do not matter. A blank
            // line gives no number and fails. The '\r' that getline leaves at the end is not
            // reached.
            ASSERT_EQ(std::sscanf(l.c_str(), "%lf", &value), 1) << r.key << ": " << l;
            EXPECT_NEAR(value, r.first_value, r.tolerance) << r.key << ": " << l;
            ++count;
        }
        EXPECT_EQ(count, 5) << r.key;
    }
}

TEST_F(TestMenu, LowerCaseLetterSelectsTooAndEnterStopsTheDisplay) {
    send("a");
    EXPECT_NE(until("i=1\r").find("Bat = "), std::string::npos);
    send("\r");
    const std::string out = until(MENU);
    EXPECT_NE(out.find("\r\niso power off, vbat monitoring off\r\r\n"), std::string::npos) << out;
}

TEST_F(TestMenu, UnknownKeyShowsTheMenuAgain) {
    for (const char* key : {"x", "0", "B", "#"}) {
        send(key);
        EXPECT_EQ(until(MENU), MENU) << key;
    }
}

TEST_F(TestMenu, ExitKeyLeaves) {
    send("9");
    EXPECT_EQ(until(TEST_MENU_LEFT), std::string("\r\n") + TEST_MENU_LEFT);
}

TEST_F(MenuBoard, TestMenuEnterTakesTheDefaultExit) {
    // This test uses MenuBoard directly, so no SetUp has started the menu.
    start(Menu::test_menu);
    until("Enter Selection [9]: ");
    send("\r");
    EXPECT_EQ(until(TEST_MENU_LEFT), std::string("\r\n") + TEST_MENU_LEFT);
}

TEST_F(TestMenu, LeavesAfterTheIdleLimitWithoutAKey) {
    // The wait starts once the menu is queued, a little before its last byte has left the line.
    const uint64_t shown = board().now_ns();
    // Stops at 299 s, where the console still has to be silent.
    board().run_for(IDLE_LIMIT - 1 * S);
    EXPECT_EQ(board().console().output(), "") << "left before the idle limit";
    // Steps of 10 ms find the exit at most about 10 ms late, well within the 100 ms allowed below.
    until(TEST_MENU_LEFT, 3 * S, 10 * MS);
    EXPECT_NEAR(double(board().now_ns() - shown), double(IDLE_LIMIT), double(100 * MS));
}

} // namespace
