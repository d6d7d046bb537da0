// I2C0: the master controller with its command/status register semantics, and the bus to which
// device models attach by 7-bit address. Faults the tests can switch on: the clock line held low
// for good (at once, or by a slave from its next data byte on), or a slave stuck holding the data
// line low until it is clocked free.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/activity_hook.h"
#include "sim/kernel.h"

namespace sim {

class GpioModel;

// A device on the bus, seen transaction by transaction.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // START (or repeated START) with this device's address: true when it acknowledges.
    virtual bool start(uint8_t address, bool read) = 0;
    // A byte written by the master: true when acknowledged.
    virtual bool write(uint8_t byte) = 0;
    // A byte read by the master, which then acknowledges it (`ack`, more to come) or not (last
    // byte).
    virtual uint8_t read(bool ack) = 0;
    virtual void stop() = 0;
};

class I2cModel {
public:
    I2cModel(Kernel& kernel, GpioModel& gpio);

    // Bus side.
    void attach(uint8_t address, I2cDevice* device);
    void detach(uint8_t address);
    void hold_scl_low(bool held);             // cannot be released by clocking
    void hold_sda_low(int clocks_to_release); // 0 lets go at once
    // A slave that stretches the clock for good at the next data byte: the clock line stays low
    // from then on (as with hold_scl_low) and the controller's command ends only through its
    // clock-low time-out, if one is set.
    void stretch_at_next_byte() { stretch_next_ = true; }
    bool bus_lines_busy() const { return scl_held_ || sda_held_; }
    uint32_t transfers() const { return transfers_; }

    // Controller side (the platform operations).
    // The divisor comes from the clock the caller names; the bits run from the clock that really
    // runs.
    void init(uint32_t named_clock_hz, uint32_t real_clock_hz, bool fast);
    void enable(bool on) { enabled_ = on; }
    void set_timeout(uint32_t count) { timeout_count_ = count; }
    void set_slave(uint8_t address, bool receive) {
        slave_ = address & 0x7F;
        receive_ = receive;
    }
    void data_put(uint8_t data) { mdr_ = data; }
    uint32_t data_get() const { return mdr_; }
    void control(uint32_t command);
    uint32_t status() const;
    uint32_t rate() const { return rate_hz_; }
    void reset();

private:
    static void on_done(void* self);
    static void on_scl(void* self, bool level);
    bool pins_routed() const;
    I2cDevice* find(uint8_t address) const;
    uint64_t bits(uint32_t n) const { return n * (NS_PER_S / rate_hz_); }
    void end_transfer();

    Kernel& kernel_;
    GpioModel& gpio_;
    Timer done_timer_;
    struct Slot {
        uint8_t address;
        I2cDevice* device;
    };
    std::vector<Slot> devices_;
    bool scl_held_ = false, sda_held_ = false;
    bool stretch_next_ = false;
    int sda_clocks_left_ = 0;

    bool enabled_ = false;
    uint32_t rate_hz_ = 100000;
    uint32_t timeout_count_ = 0;
    uint8_t slave_ = 0;
    bool receive_ = false;
    uint8_t mdr_ = 0;
    bool busy_ = false;
    bool owns_bus_ = false;
    uint32_t errors_ = 0; // ERROR, ADRACK, DATACK, ARBLST, CLKTO of the last command
    I2cDevice* current_ = nullptr;
    uint32_t transfers_ = 0;

public:
    // When the command in progress ends (NEVER: not before something else happens).
    uint64_t done_at() const { return done_timer_.when(); }
};

// The FRAM on the processor module. Small part: 512 bytes, one address byte, address bit 8 in the
// lowest bit of the device address (answers 0x50 and 0x51). Large part: two address bytes, high
// first.
class FramModel : public I2cDevice {
public:
    FramModel(uint32_t bytes, bool two_byte_address);
    bool start(uint8_t address, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool ack) override;
    void stop() override;
    void set_absent(bool absent) { absent_ = absent; }
    std::vector<uint8_t>& bytes() { return mem_; }
    const std::vector<uint8_t>& bytes() const { return mem_; }
    // Called at the end of every write transaction with the byte range it changed (the whole part
    // when the address wrapped).
    void set_store_hook(void (*fn)(void* ctx, uint32_t offset, uint32_t len), void* ctx) {
        store_hook_ = fn;
        store_ctx_ = ctx;
    }
    // A write transaction is storing data: from its first data byte (after the memory address)
    // to its STOP or repeated START. Each byte is kept as it is received, so a cut in between
    // leaves the bytes before it new and the rest old.
    bool storing() const { return storing_; }
    // Called at the first data byte of each write transaction.
    void set_store_begin_hook(ActivityHook hook) { store_begin_ = hook; }
    // Faults a test can switch on.
    struct Faults {
        // A power cut in the middle of a store: the part keeps this many more data bytes, then
        // takes no more (each one refused, nothing written). -1 = no limit.
        long take_bytes = -1;
    } faults;

private:
    void end_write();
    bool storing_ = false;
    ActivityHook store_begin_;
    std::vector<uint8_t> mem_;
    bool two_byte_;
    bool absent_ = false;
    uint32_t written_lo_ = UINT32_MAX, written_hi_ = 0; // range written in this transaction
    void (*store_hook_)(void*, uint32_t, uint32_t) = nullptr;
    void* store_ctx_ = nullptr;
    uint32_t pointer_ = 0;
    int address_bytes_left_ = 0;
};

} // namespace sim
