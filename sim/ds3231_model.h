// The baseboard's DS3231 clock at I2C address 0x68: nineteen registers behind an auto-incrementing
// register pointer (a write transaction's first byte sets it; the pointer wraps from 0x12 to 0x00),
// BCD time registers with the century flag in the month register, alarm, control, status, aging and
// temperature registers. The time counts in virtual time. A START copies the running time into the
// time registers, so a multi-byte read sees one consistent instant, as the chip's user buffer
// gives; writing the seconds register restarts the one-second countdown. Contents that are not a
// valid 24-hour date and time are kept as written and do not count. Alarm flags are not raised (the
// firmware never waits on them).
//
// The clock has its own backup cell: it keeps counting through board power cuts, main-battery
// changes and between runs of the simulator (the board directory's ds3231.toml holds its registers
// and the wall-clock time of saving). Only a new board, or removing the clock cell while the board
// is unpowered, starts it at 01/01/00 00:00:00 with the oscillator-stopped flag set.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "sim/i2c_model.h"
#include "sim/kernel.h"

namespace sim {

class Ds3231Model : public I2cDevice {
public:
    static constexpr uint8_t ADDRESS = 0x68;
    static constexpr int REGS = 19;
    static constexpr const char* FILE_NAME = "ds3231.toml";

    explicit Ds3231Model(Kernel& kernel);

    bool start(uint8_t address, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool ack) override;
    void stop() override;

    // Test side.
    void set_absent(bool absent) { absent_ = absent; }
    // Fault: the oscillator halts without raising its flag, so the time stands still (a reader
    // waiting for the next second waits in vain).
    void set_frozen(bool frozen);
    // A register as the chip holds it now (time registers with the running time).
    uint8_t reg(uint8_t r);
    // Writes a register as a master would (read-only bits and flags follow the chip's rules).
    void poke(uint8_t r, uint8_t value);
    // The die temperature the converter reports, rounded to quarter degrees.
    void set_temperature(double celsius);
    // Backup cell removed and power lost: every register back to its power-on value.
    void battery_lost();
    // The oscillator stopped for `lost_s` seconds (a flat or loose cell while the board was
    // unpowered): the time lags by that much and the oscillator-stopped flag is set until a master
    // clears it.
    void oscillator_stopped(int64_t lost_s);
    // Seconds since 2000-01-01 00:00:00 of the time now held, -1 when it is not a valid time.
    int64_t seconds_since_2000();
    bool counting() const { return valid_; }
    // Counts writes to the registers: the board directory stores the clock again when this moved.
    uint64_t changes() const { return changes_; }

    // Board directory: loads `dir`/ds3231.toml when present, advancing the time by the wall-clock
    // time since it was saved; false and `error` when the file is damaged.
    bool load(const std::string& dir, std::string& error);
    // Writes it atomically; false and `error` on failure.
    bool save(const std::string& dir, std::string& error);

private:
    void materialise();
    void revalidate();
    void write_reg(uint8_t r, uint8_t value);

    Kernel& kernel_;
    std::array<uint8_t, REGS> regs_{};
    int64_t base_ns_ = 0; // virtual time at which the time registers held their value
    bool valid_ = false;
    bool absent_ = false;
    bool frozen_ = false;
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    bool seconds_written_ = false;
    bool time_written_ = false;
    int64_t seconds_written_at_ = 0;
    uint64_t changes_ = 0;
};

} // namespace sim
