// A simulated Dralo3 board whose firmware thread brings the board up as the boot does (clock,
// pins, console without echo, tick, real-time clock, EEPROM, I2C, the card mounted, the
// environment sensor, the two power monitors and the I/O expander initialised), runs one job and
// then marks the end on the console. The test thread types on the console, runs virtual time and
// looks at the console, the device models and the card.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sim/board_devices.h"
#include "sim/harness.h"

namespace devtest {

inline constexpr uint64_t MS = sim::NS_PER_MS;
inline constexpr uint64_t S = sim::NS_PER_S;
inline constexpr const char* JOB_START = "[job start]\r\n";
inline constexpr const char* JOB_DONE = "\r\n[job done]\r\n";

using Job = void (*)();

class DevBoard : public ::testing::Test {
protected:
    void TearDown() override;
    // Powers a new board on; its firmware brings it up and runs `job`. Returns once the bring-up
    // is over and the job starts (its console output taken). `before` (may be nullptr)
    // runs on the test thread once the board exists, before the firmware starts (faults, a
    // scenario).
    void start(Job job, void (*before)(sim::SimBoard&) = nullptr);
    // Runs until the console output since the last take contains `text`; returns that output and
    // takes it. Fails the test when `timeout_ns` passes first.
    std::string until(std::string_view text, uint64_t timeout_ns = 10 * S);
    // Runs until the job has finished; returns the output since the last take.
    std::string finish(uint64_t timeout_ns = 10 * S) { return until(JOB_DONE, timeout_ns); }
    // Queues bytes on the console line now, or `delay_ns` from now.
    void send(std::string_view keys);
    void send_after(uint64_t delay_ns, std::string keys);
    void run_for(uint64_t ns) { board_->run_for(ns); }
    uint64_t now() const { return board_->now_ns(); }

    sim::SimBoard& board() { return *board_; }
    sim::BoardDevices& dev() { return *board_->board().devices; }
    // The card image, bare FAT volume (for mtools and fsck.fat) taken after saving the board.
    std::string card_volume();
    // mdir (with its `options`, "-b": full names only) of a card directory ("/" the root, errors
    // included), or mcopy of a file.
    std::string mdir(const std::string& options, const std::string& card_path);
    bool card_file(const std::string& card_path, std::string* data);

    std::unique_ptr<sim::SimBoard> board_;
    std::string dir_;

private:
    static void on_send_timer(void* self);
    std::unique_ptr<sim::Timer> send_timer_;
    std::string pending_;
};

} // namespace devtest
