// A whole simulated instrument on its console, as a host or a person drives it: provisioned with
// the factory defaults and a clock, then deployed; the hibernation model logs every wake-up.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "state/records.h"
#include "state/version.h"
#include "tests/common/text_lines.h"

namespace dtest {

inline constexpr uint64_t MS = sim::NS_PER_S / 1000;
inline constexpr uint64_t S = sim::NS_PER_S;
inline constexpr uint64_t HOUR = 3600 * S;
// A word of the "ver" answer of this build.
#if defined(VELSO_BOARD_LUMBO)
inline constexpr const char* VERSION_WORD = "Lumbo";
#else
inline constexpr const char* VERSION_WORD = "Fenwo";
#endif

// System time (seconds since 1900-01-01 06:00 UTC) of a calendar time in 2026, month 1-12.
uint32_t systime_of(int year, int month, int day, int hour, int minute, int second);
// Lines of a console text (split at CR LF or LF).
// The sample line's time text of a system time ("MM/DD/YYYY HH:MM:SS").
std::string time_text(uint32_t systime);
// Sample lines (they start with '#' and the sample number) and their numbers.
std::vector<std::string> sample_lines(const std::string& text);
long sample_number(const std::string& line);

class Deployment : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh board: defaults, clock (MM/DD/YY HH:MM:SS), sampling period and alignment.
    void provision(const std::string& clock, uint32_t period, int aligned);
    // Starts the simulator on the board directory, as after a battery change when `power_on` (the
    // DS3231 keeps its time unless its own cell was removed too).
    void start(bool power_on, bool clock_cell_removed = false);
    void stop_board();
    // Sends a console line and runs until `expect` appears (fails the test after `timeout_ns`).
    std::string say(const std::string& line, const std::string& expect,
                    uint64_t timeout_ns = 10 * S);
    // Output since the last call.
    std::string take();
    // The host's one-line start; returns when the instrument hibernates.
    std::string deploy_from_host(const std::string& note = "");
    // Runs until the board hibernates again (fails after `timeout_ns`).
    void run_until_asleep(uint64_t timeout_ns = 120 * S);
    // Wakes the instrument from the console and waits for its banner (the deployed prompt is then
    // waiting for a line).
    std::string console_wake();

    // Stored records, as the board's EEPROM and FRAM hold them.
    systemData stored_sys_data();
    systemSamplingData stored_sys_samp();
    // RTC seconds of each wake-up logged so far.
    std::vector<uint32_t> wake_seconds() const;
    // A file of the card as the Debian tools read it (mtools on the card's partition); "" when
    // there is no such file.
    std::string card_file(const std::string& name) const;

    std::string dir;
    std::unique_ptr<sim::SimBoard> board;
    std::vector<uint64_t> wakes; // RTC ticks (1/32768 s) of each wake-up
};

} // namespace dtest
