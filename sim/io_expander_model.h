// The I/O expanders on I2C, as their data sheets describe them.
//
// PCAL6416 (address 0x20), 16 lines in two 8-bit ports:
// - the first byte of a write selects a register; further bytes (written or read) alternate
//   between the two registers of its pair (port 0, port 1);
// - input ports 0x00/0x01 (pin levels), output ports 0x02/0x03 (power-on 0xFF), polarity
//   inversion 0x04/0x05, configuration 0x06/0x07 (1 = input, power-on 0xFF), and the agile I/O
//   registers 0x40..0x4F kept as written;
// - a line drives its output bit only while configured as an output; inputs read the levels the
//   board gives them (pulled up: 1);
// - the reset line (PA7 through an inverting driver: high holds the chip in reset) returns every
//   register to its power-on value; a chip in reset does not answer.
// Other models see the port-0 lines (spectrometer, pump, lamp supply, lamps); every change of them
// is kept with its time for tests.
//
// PCA6408A (address 0x21), 8 lines: input 0x00, output 0x01 (power-on 0xFF), polarity 0x02,
// configuration 0x03 (power-on 0xFF); the register pointer stays where the write put it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/i2c_model.h"
#include "sim/kernel.h"

namespace sim {

class GpioModel;

class Pcal6416Model : public I2cDevice {
public:
    static constexpr uint8_t ADDRESS = 0x20;
    // Port-0 lines.
    enum Line : uint8_t {
        SPEC_PWR = 0x01,
        PUMP_PWR = 0x02,
        LAMP_PWR = 0x04,
        LAMP_DEUTERIUM = 0x08,
        LAMP_TUNGSTEN = 0x10,
        LAMP_SHUTTER = 0x20,
        SPEC_RS232 = 0x40,
        SPARE2 = 0x80,
    };
    struct Change {
        uint64_t t_ns;
        uint8_t port0; // lines driven high after the change
    };

    Pcal6416Model(Kernel& kernel, GpioModel& gpio);

    bool start(uint8_t address, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool ack) override;
    void stop() override;

    // The lines of a port that are outputs driven high.
    uint8_t driven(int port) const;
    bool line(Line l) const { return (driven(0) & l) != 0; }
    // Called with the new port-0 lines whenever they change.
    void on_change(std::function<void(uint8_t)> fn) { on_change_ = std::move(fn); }
    const std::vector<Change>& history() const { return history_; }
    void clear_history() { history_.clear(); }

    // Test side.
    void set_absent(bool absent) { absent_ = absent; }
    void set_inputs(int port, uint8_t levels) { inputs_[port & 1] = levels; }
    uint8_t reg(uint8_t r) const;
    bool in_reset() const { return in_reset_; }

private:
    static void on_reset_pin(void* self, bool level);
    void power_on_values();
    void lines_may_have_changed();
    uint8_t* reg_ptr(uint8_t r);

    Kernel& kernel_;
    std::array<uint8_t, 0x50> regs_{};
    std::array<uint8_t, 2> inputs_{0xFF, 0xFF};
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    bool absent_ = false, in_reset_ = false;
    uint8_t last_port0_ = 0;
    std::function<void(uint8_t)> on_change_;
    std::vector<Change> history_;
};

class Pca6408aModel : public I2cDevice {
public:
    static constexpr uint8_t ADDRESS = 0x21;
    Pca6408aModel();
    bool start(uint8_t address, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool ack) override;
    void stop() override { expect_pointer_ = false; }
    void set_absent(bool absent) { absent_ = absent; }
    uint8_t reg(uint8_t r) const { return regs_[r & 3]; }

private:
    std::array<uint8_t, 4> regs_{};
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    bool absent_ = false;
};

} // namespace sim
