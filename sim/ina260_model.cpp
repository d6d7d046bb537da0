/*
 * Serves 16-bit registers over the I2C bus, high byte first. After a write START the first byte
 * sets the register pointer and the following bytes fill that register in pairs; a read uses the
 * pointer left by an earlier write. Measurements come from the source callback, taken at each
 * measurement register read while continuous() holds, or once when a triggered mode is written.
 */
#include "sim/ina260_model.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {
enum : uint8_t {
    CONFIG = 0x00,
    CURRENT = 0x01,
    BUS_VOLTAGE = 0x02,
    POWER = 0x03,
    MASK_ENABLE = 0x06,
    ALERT_LIMIT = 0x07,
    MANUFACTURER = 0xFE,
    DIE = 0xFF,
};
constexpr uint16_t CONFIG_POWER_ON = 0x6127, CONFIG_RESET = 0x8000;
constexpr uint16_t MANUFACTURER_ID = 0x5449, DIE_ID = 0x2270;
constexpr double LSB_V = 0.00125, LSB_A = 0.00125, LSB_W = 0.010;

uint16_t counts(double value, double lsb, double lo, double hi) {
    // Out-of-range values stick at the limit. The step through int32_t keeps negative currents in
    // two's complement: -1 A is -800 counts, stored as 0xFCE0.
    return static_cast<uint16_t>(
        static_cast<int32_t>(std::clamp(std::nearbyint(value / lsb), lo, hi)));
}
} // namespace

Ina260Model::Ina260Model(Source source) : source_(std::move(source)) {
    reset();
}

void Ina260Model::reset() {
    config_ = CONFIG_POWER_ON;
    current_ = voltage_ = power_ = mask_ = alert_ = 0;
}

void Ina260Model::convert() {
    const Reading r = source_ ? source_() : Reading{};
    voltage_ = counts(r.volts, LSB_V, 0, 0x7FFF);
    current_ = counts(r.amps, LSB_A, -32768, 32767);
    power_ = counts(std::fabs(r.volts * r.amps), LSB_W, 0, 0xFFFF);
}

uint16_t Ina260Model::reg(uint8_t r) {
    if (continuous() && (r == CURRENT || r == BUS_VOLTAGE || r == POWER)) convert();
    switch (r) {
    case CONFIG:
        return config_;
    case CURRENT:
        return current_;
    case BUS_VOLTAGE:
        return voltage_;
    case POWER:
        return power_;
    case MASK_ENABLE:
        return mask_;
    case ALERT_LIMIT:
        return alert_;
    case MANUFACTURER:
        return MANUFACTURER_ID;
    case DIE:
        return DIE_ID;
    default:
        return 0;
    }
}

bool Ina260Model::start(uint8_t, bool read) {
    if (absent_) return false;
    written_ = read ? 0 : -1;
    read_byte_ = 0;
    return true;
}

bool Ina260Model::write(uint8_t byte) {
    if (written_ < 0) {
        pointer_ = byte;
        written_ = 0;
        return true;
    }
    incoming_ = static_cast<uint16_t>((incoming_ << 8) | byte);
    // A register changes only when both bytes have arrived; a lone high byte has no effect.
    if (++written_ < 2) return true;
    written_ = 0;
    if (pointer_ == CONFIG) {
        ++config_writes_;
        if (incoming_ & CONFIG_RESET) {
            reset();
        } else {
            config_ = incoming_;
            const uint16_t mode = config_ & 7;
            if (mode >= 1 && mode <= 3) convert(); // triggered: one conversion now
        }
    } else if (pointer_ == MASK_ENABLE) {
        mask_ = incoming_;
    } else if (pointer_ == ALERT_LIMIT) {
        alert_ = incoming_;
    }
    return true;
}

uint8_t Ina260Model::read(bool) {
    // Fetched only for the high byte, so that both halves come from the same conversion. The
    // pointer does not advance: reading on repeats the same register.
    if (read_byte_ % 2 == 0) latched_ = reg(pointer_);
    return static_cast<uint8_t>(read_byte_++ % 2 == 0 ? latched_ >> 8 : latched_);
}

void Ina260Model::stop() {
    written_ = -1;
}

} // namespace sim
