// A whole simulated instrument with instruments on its serial ports, driven through its console as
// a person would: provisioned with the factory defaults, a clock and polled deployments, its data
// fields and port instruments chosen through the menus; each sample is a console wake and "ts".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/scenario.h"
#include "tests/common/text_lines.h"

namespace itest {

inline constexpr uint64_t MS = sim::NS_PER_MS;
inline constexpr uint64_t S = sim::NS_PER_S;

// Lines of a console text (split at CR LF or LF).
// Tab-separated fields of one line (its line end removed).
std::vector<std::string> fields(const std::string& line);
// The record line in a console text (from the '#' of its sample number, or the first line with a
// tab when the sample number is off), or "".
std::string sample_line(const std::string& text);
// Columns of a column header line: one per label (a final empty label names none).
size_t header_columns(const std::string& line);

// A scenario with these instruments on the Optode and CTD ports ("none" for nothing).
sim::Scenario with_instruments(const std::string& optode_port, const std::string& ctd_port);

class InstrumentBoard : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh board seeing `scenario`: factory defaults, the clock, polled mode.
    void provision(const sim::Scenario& scenario);
    // Sends a console line and runs until `expect` appears (fails the test after `timeout_ns`).
    std::string say(const std::string& line, const std::string& expect,
                    uint64_t timeout_ns = 10 * S);
    std::string take();
    // A data-field preset ("fenwo", "all", ...); `ctd_key` answers the CTD chooser of the presets
    // that run it.
    void preset(const std::string& name, char ctd_key = '0');
    // The port instruments through the configuration menu: Optode port 0 none, 1 optode, 2 OCR,
    // 3 Lumbo, 4 Pico pH; CTD port 5 none, 6 SBE37, 7 Aanderaa 5860. Stored on leaving the menu.
    void select_instruments(int optode_port, int ctd_port);
    // The column header ("gh").
    std::string column_header();
    // Starts a polled deployment and waits until the board sleeps.
    void deploy();
    // Wakes the deployed board, sends "ts" and runs until it sleeps again; the console output.
    std::string take_sample(uint64_t timeout_ns = 60 * S);
    // Virtual time from the "ts" to the record line of the last take_sample.
    uint64_t last_sample_ns() const { return last_sample_ns_; }
    // Whether a port's supply was on when that record line came out (hibernation switches every
    // pin off, so this is the moment that tells whether the exchange switched it off).
    bool optode_supply_at_line() const { return optode_supply_at_line_; }
    bool ctd_supply_at_line() const { return ctd_supply_at_line_; }
    void run_until_asleep(uint64_t timeout_ns = 60 * S);

    sim::SerialInstrument* optode_port() { return board->board().optode_port.get(); }
    sim::SerialInstrument* ctd_port() { return board->board().ctd_port.get(); }

    std::string dir;
    std::unique_ptr<sim::SimBoard> board;

private:
    uint64_t last_sample_ns_ = 0;
    bool optode_supply_at_line_ = false, ctd_supply_at_line_ = false;
};

} // namespace itest
