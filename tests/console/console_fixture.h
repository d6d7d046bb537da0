// A simulated board with no firmware thread: the test thread brings up clock, pins, console, tick
// and real-time clock the way the boot does, then calls the console and receiver functions
// directly. Every firmware global starts from its reset value.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"

namespace contest {

// Console line-end modes (app_cfg[APPCFG_SER_LINETERM_MODE]).
inline constexpr uint8_t CRLF = 0, CR = 1, LF = 2;

class ConsoleTest : public ::testing::Test {
protected:
    ConsoleTest();

    sim::SimBoard& board() { return *board_; }
    // Console output since the last call, after the transmit ring has drained.
    std::string output();
    // Bytes typed on the console; returns once they have all arrived (at 115200 baud).
    void type(std::string_view keys);
    // Queues bytes on the host side and returns at once (they arrive while the firmware runs).
    void type_later(std::string_view keys);
    // Makes `keys` start arriving `delay_ns` of virtual time from now.
    void type_after(uint64_t delay_ns, std::string keys);
    // Runs the receiver as the command loop does for `ms` of virtual time; collects its non-zero
    // results and re-initialises it after a line that leaves the loop, as the boot's loop would.
    std::vector<int> run_receiver(uint32_t ms);
    // Machine mode as after a boot error: no prompt, no echo, line time-out 0.
    void machine_mode();
    // Human mode as the 'h' command leaves it (line time-out 50 s), receiver reset, output taken.
    void human_mode();
    uint64_t now_ns() { return board_->now_ns(); }

private:
    static void on_type_timer(void* self);
    std::unique_ptr<sim::SimBoard> board_;
    std::unique_ptr<sim::Timer> type_timer_;
    std::string pending_keys_;
};

} // namespace contest
