// A simulated board whose firmware pieces are called directly from the test thread (clock, pins,
// console, tick and RTC brought up as the boot does), with the factory settings of the measurement
// chain, and the analog front end fed from a scenario.
#pragma once
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim/analog_front_end.h"
#include "sim/harness.h"

namespace mtest {

// Clock, pins, console, tick and RTC as the boot brings them up.
void bring_up_firmware();
// The factory values of everything the measurement chain reads (records of a new instrument).
void factory_settings();
// Every data field off.
void all_fields_off();

class MeasureBoard : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Console output since the last call, after the transmit ring drained.
    std::string output();
    void type(const std::string& keys);
    sim::AnalogFrontEnd& analog() { return *board_->board().analog; }
    sim::Ads1248Model& iso() { return analog().iso(); }
    sim::SimBoard& board() { return *board_; }
    uint64_t now() const { return board_->now_ns(); }
    // A scenario without noise whose calibration equals the factory one.
    static sim::Scenario clean_scenario();

    std::unique_ptr<sim::SimBoard> board_;
};

} // namespace mtest
