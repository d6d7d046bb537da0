// Bosch BME280 environment sensor on I2C (address 0x76), as its data sheet describes it:
// - register pointer set by the first byte of a write; reads and writes auto-increment;
// - chip identification 0xD0 (0x60; the pressure-only BMP280 answers 0x58 or 0x56 and has no
//   humidity registers);
// - factory calibration words at 0x88..0xA1 and 0xE1..0xE7;
// - ctrl_hum 0xF2 (latched by the next ctrl_meas write), status 0xF3 (bit 3 measuring, bit 0
//   calibration copy), ctrl_meas 0xF4 (oversampling and mode), config 0xF5, soft reset 0xE0 (0xB6);
// - forced mode: a write of mode 01/10 runs one measurement (1.25 ms + 2.3 ms per oversampling
//   step + 0.575 ms per pressure and humidity channel), then the sensor sleeps again; the data
//   registers 0xF7..0xFE change only when the measurement ends. A skipped channel reads 0x80000
//   (humidity 0x8000).
// The raw values are the data sheet's compensation run backwards, so that a correct driver reads
// exactly the environment the source gives. Fault switches: absent, never finishing a measurement
// or the calibration copy.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "sim/i2c_model.h"
#include "sim/kernel.h"

namespace sim {

class Bme280Model : public I2cDevice {
public:
    static constexpr uint8_t ADDRESS = 0x76;
    struct Environment {
        double temp_c = 20.0, humidity_pct = 40.0, pressure_hpa = 1013.25;
    };
    using Source = std::function<Environment()>;

    explicit Bme280Model(Kernel& kernel);
    void set_source(Source source) { source_ = std::move(source); }

    bool start(uint8_t address, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool ack) override;
    void stop() override;

    // Test side.
    void set_chip_id(uint8_t id); // 0x60, 0x58 or 0x56
    void set_absent(bool absent) { absent_ = absent; }
    void set_stuck_measuring(bool stuck) { stuck_ = stuck; }
    // The calibration copy after power-up never ends (status bit 0 stays set).
    void set_stuck_copying(bool stuck) { stuck_copying_ = stuck; }
    uint32_t measurements() const { return measurements_; }
    uint8_t reg(uint8_t r);

    // The calibration the model's chip carries and its compensation (data sheet, integer form).
    struct Calibration {
        uint16_t t1;
        int16_t t2, t3;
        uint16_t p1;
        int16_t p2, p3, p4, p5, p6, p7, p8, p9;
        uint8_t h1;
        int16_t h2;
        uint8_t h3;
        int16_t h4, h5;
        int8_t h6;
    };
    static constexpr Calibration CALIBRATION{27504, 26435, -1000, 36477, -10685, 3024,
                                             2855,  140,   -7,    15500, -14600, 6000,
                                             75,    362,   0,     313,   50,     30};
    static int32_t t_fine(const Calibration& c, int32_t adc_t);
    static int32_t temperature(const Calibration& c, int32_t adc_t);               // 0.01 degrees C
    static uint32_t pressure(const Calibration& c, int32_t t_fine, int32_t adc_p); // Pa x 256
    static uint32_t humidity(const Calibration& c, int32_t t_fine, int32_t adc_h); // %RH x 1024

private:
    void reset_registers();
    void update();
    void measure();
    bool humidity_chip() const { return chip_id_ == 0x60; }

    Kernel& kernel_;
    Source source_;
    std::array<uint8_t, 256> regs_{};
    uint8_t chip_id_ = 0x60;
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    bool absent_ = false, stuck_ = false, stuck_copying_ = false;
    uint8_t hum_latched_ = 0;
    uint64_t busy_until_ = 0, copy_until_ = 0;
    std::array<uint8_t, 8> pending_{}; // data registers at the end of the measurement
    uint32_t measurements_ = 0;
};

} // namespace sim
