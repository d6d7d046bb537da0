// A simulated Dralo3 board in a board directory of its own, running its firmware from power-on,
// with the scripted float controller on its console.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/board_devices.h"
#include "sim/harness.h"
#include "tests/common/float_peer.h"

namespace floattest {

using floatpeer::MS;
using floatpeer::S;

// 2026-01-01 00:00:00 UTC, the clock the configured board is given.
inline constexpr uint32_t CLOCK_UNIX = 1767225600u;

// EEPROM and FRAM places of the float records.
inline constexpr uint32_t EEPROM_APF_CFG = 4096;
inline constexpr uint32_t FRAM_APF_VARS = 0x140;

class FloatBoard : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Powers the board on (the battery changed: hibernation module state lost) or restores it
    // after a stop of the simulator (clock kept); the firmware starts.
    void power_on(bool battery_changed = true, void (*before)(sim::SimBoard&) = nullptr);
    // A board as the factory leaves it: a fresh board started, "defaults" run, the clock set to
    // CLOCK_UNIX, asleep. The error log then holds the defaults' entry.
    void configured();
    // The simulator stopped (state saved) and started again: the board comes back as it was (a
    // board that slept sleeps on until a wake), with its clock.
    void restart(void (*before)(sim::SimBoard&) = nullptr);

    // Files put on the card with mtools (card path -> bytes; directories made as needed) while the
    // simulator is stopped; the board comes back as it was (asleep after `configured`).
    void put_card_files(const std::vector<std::pair<std::string, std::string>>& files);

    sim::SimBoard& board() { return *board_; }
    sim::BoardDevices& dev() { return *board_->board().devices; }
    floatpeer::FloatPeer& fc() { return *peer_; }
    // A file of the card (saved first); false when it is missing.
    bool card_file(const std::string& card_path, std::string* data);

    std::string dir_;
    std::unique_ptr<sim::SimBoard> board_;
    std::unique_ptr<floatpeer::FloatPeer> peer_;
};

// The reply line of a query, split at its commas ("TAG,k=v,...").
std::string field(const std::string& reply, const std::string& key);

} // namespace floattest
