// A simulated board with a new card in its slot whose firmware thread runs one menu (the file
// viewer or the test menu) after the boot's bring-up, and then marks on the console that the menu
// returned. The test thread types on the console and reads what came back.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sim/harness.h"

namespace vtest {

inline constexpr uint64_t MS = sim::NS_PER_S / 1000;
inline constexpr uint64_t S = sim::NS_PER_S;

// Printed by the firmware entries after the menu returned ("%d" is viewFiles' result).
inline constexpr const char* VIEWER_LEFT = "\r\n[viewFiles returned ";
inline constexpr const char* TEST_MENU_LEFT = "\r\n[test_menu returned]";

// The text a file holds when the viewer starts (written by the entry).
inline constexpr const char* NOTES_FILE = "notes.txt";
inline constexpr const char* NOTES_TEXT = "first line\r\nsecond line\r\n";

enum class Menu { viewer, viewer_unmounted, test_menu };

class MenuBoard : public ::testing::Test {
protected:
    void TearDown() override;
    // Powers the board on; its firmware brings the board up and runs `menu`.
    void start(Menu menu);
    // Runs until the console output since the last take contains `text`; returns that output and
    // takes it. Fails the test when `timeout_ns` passes first.
    std::string until(std::string_view text, uint64_t timeout_ns = 10 * S,
                      uint64_t step_ns = 100 * sim::NS_PER_US);
    // Queues bytes on the console line (they arrive as virtual time runs).
    void send(std::string_view keys);
    sim::SimBoard& board() { return *board_; }

    std::unique_ptr<sim::SimBoard> board_;
    std::string dir_;
};

} // namespace vtest
