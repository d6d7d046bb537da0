// A simulated board with no firmware thread: the tests call the firmware's functions directly after
// the part of the start-up they need (clock, pins and console, EEPROM, I2C).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "board/i2c0.h"
#include "core/ticks.h"
#include "platform/platform.h"
#include "sim/harness.h"
#include "tests/common/bring_up.h"

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimOptions options;
        options.run_firmware = false;
        board_ = std::make_unique<sim::SimBoard>(options);
        testboot::clock_pins_i2c(); // no tick: the tick tests call its handler themselves
        ASSERT_EQ(EEPROMInit(), EEPROM_INIT_OK);
        output(); // drop what the set-up printed
    }

    void TearDown() override { board_.reset(); }

    // Console text printed since the last call (lets the transmitter drain first).
    std::string output() {
        board_->run_for(200 * sim::NS_PER_MS);
        return board_->console().take_output();
    }

    sim::SimBoard& board() { return *board_; }
    uint8_t* fram_at(uint32_t addr) { return board_->fram().bytes().data() + addr; }
    uint8_t* eeprom_at(uint32_t addr) { return board_->eeprom().bytes().data() + addr; }

    std::unique_ptr<sim::SimBoard> board_;
};

// Fills an object with a byte pattern that differs at every offset.
template <typename T> void fill_pattern(T& obj, uint8_t seed) {
    auto* p = reinterpret_cast<uint8_t*>(&obj);
    for (size_t i = 0; i < sizeof obj; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
}
