// A simulated board whose firmware pieces are called directly from the test thread (clock, pins,
// console, tick and RTC brought up as the boot does), with the records of a new instrument, and the
// analog front end fed from a scenario.
#pragma once
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim/analog_front_end.h"
#include "sim/harness.h"

namespace mtest {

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
