// TI INA260 current, voltage and power monitor on I2C, as its data sheet describes it:
// - the first byte of a write sets the register pointer; two more bytes write the register,
//   most significant byte first; reads return the pointed register most significant byte first;
// - configuration 0x00 (power-on 0x6127; bit 15 resets every register), current 0x01 (signed,
//   1.25 mA per count), bus voltage 0x02 (1.25 mV per count), power 0x03 (10 mW per count),
//   mask/enable 0x06, alert limit 0x07, manufacturer 0xFE (0x5449), die 0xFF (0x2270);
// - mode bits 2..0: power-down (000, 100) holds the last results, triggered modes (001..011)
//   convert once when the configuration is written, continuous modes (101..111) follow the
//   supply.
// The supply it watches is a source of volts and amperes. Fault switch: absent.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/i2c_model.h"

namespace sim {

class Ina260Model : public I2cDevice {
public:
    struct Reading {
        double volts = 0, amps = 0;
    };
    using Source = std::function<Reading()>;

    explicit Ina260Model(Source source = {});
    void set_source(Source source) { source_ = std::move(source); }

    bool start(uint8_t address, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool ack) override;
    void stop() override;

    // Test side.
    void set_absent(bool absent) { absent_ = absent; }
    uint16_t reg(uint8_t r);
    uint32_t config_writes() const { return config_writes_; }

private:
    void reset();
    void convert();
    bool continuous() const { return (config_ & 7) >= 5; }

    Source source_;
    bool absent_ = false;
    uint8_t pointer_ = 0;
    int written_ = -1; // bytes of the register value received (-1: the pointer comes next)
    uint16_t incoming_ = 0;
    int read_byte_ = 0;
    uint16_t latched_ = 0;
    uint16_t config_ = 0, current_ = 0, voltage_ = 0, power_ = 0, mask_ = 0, alert_ = 0;
    uint32_t config_writes_ = 0;
};

} // namespace sim
