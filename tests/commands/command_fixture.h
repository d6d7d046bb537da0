// The whole firmware on a simulated board, configured through its own console ("h", "def") and then
// driven as a host would drive it: in machine mode ("m2m": no echo, no prompt), one line at a time.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "state/eeprom_store.h"
#include "state/records.h"

namespace cmdtest {

inline constexpr uint64_t MS = sim::NS_PER_MS;
inline constexpr uint64_t S = sim::NS_PER_S;

class CommandBoard : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<sim::SimBoard>(sim::SimOptions{});
        ASSERT_TRUE(board_->run_until_output("Compiled on", 10 * S)) << board_->console().output();
        board_->run_for(50 * MS);
        board_->console().take_output();
        exchange("h\r", "term time = 50000 msec\r\n");
        exchange("def\r", "Defaults assigned in EEPROM and FRAM sys_samp\r\n");
        exchange("m2m\r", "term time = 250 msec\r\n");
    }
    void TearDown() override { board_.reset(); }

    // Types `keys` and returns the output up to `until` and whatever follows within 30 ms.
    std::string exchange(const std::string& keys, const std::string& until,
                         uint64_t timeout = 5 * S) {
        board_->console().send(keys);
        EXPECT_TRUE(board_->run_until_output(until, timeout))
            << "waiting for " << testing::PrintToString(until) << " after "
            << testing::PrintToString(keys) << ", got "
            << testing::PrintToString(board_->console().output());
        board_->run_for(30 * MS);
        return board_->console().take_output();
    }

    // Sends one line and returns everything the board printed until it was quiet for `quiet`.
    std::string reply(const std::string& line, uint64_t quiet = 300 * MS) {
        board_->console().send(line + "\r");
        size_t seen = 0;
        uint64_t still = 0;
        for (uint64_t t = 0; t < 60 * S && still < quiet; t += 10 * MS) {
            board_->run_for(10 * MS);
            const size_t now = board_->console().output().size();
            still = (now == seen && board_->console().queued() == 0) ? still + 10 * MS : 0;
            seen = now;
        }
        return board_->console().take_output();
    }

    // The stored image of sys_data.
    systemData eeprom_sys_data() {
        systemData d;
        std::memcpy(&d, board_->eeprom().bytes().data() + EEPROM_ADDR_SYS_DATA, sizeof d);
        return d;
    }

    std::unique_ptr<sim::SimBoard> board_;
};

template <typename T> bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

} // namespace cmdtest
