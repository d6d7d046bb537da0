// A simulated board whose firmware pieces are called directly from the test thread: clock, pins,
// console (echo off: keys typed by the tests are answers, not text to show), tick, real-time clock,
// EEPROM, I2C and FRAM brought up as the boot does, and the records at their factory values.
// Answers are queued before a dialogue runs and reach it at the console's baud rate.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/sd_card.h"
#include "state/records.h"

namespace cfgtest {

inline constexpr uint64_t S = sim::NS_PER_S;
inline constexpr uint64_t MS = sim::NS_PER_MS;
// 2025-01-01 00:00:00 UTC in system time (seconds since 1900-01-01 06:00:00 UTC).
inline constexpr uint32_t JAN_2025 = 1735689600u + 2208967200u;

class ConfigBoard : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Queues `keys`, runs `dialogue` and returns what it printed. A dialogue still waiting when
    // the queued keys are used up gets carriage returns after 2000 s of virtual time (and the test
    // fails), so a wrong test ends instead of hanging.
    std::string answer(const std::string& keys, const std::function<void()>& dialogue);
    // Console output since the last call, after the transmit ring drained.
    std::string output();
    uint64_t now() const { return board_->now_ns(); }
    sim::SimBoard& board() { return *board_; }

    // The stored images.
    systemData eeprom_sys_data();
    systemSamplingData fram_sys_samp();

    // A formatted card in the slot; with `fail_mount` it never finishes its start-up.
    void insert_card(bool fail_mount);

private:
    static void on_rescue(void* self);
    std::unique_ptr<sim::SimBoard> board_;
    std::unique_ptr<sim::Timer> rescue_;
    bool rescued_ = false;
    sim::SdCard card_;
};

template <size_t N> std::string text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

} // namespace cfgtest
