/*
 * Models the sensor as a register array that an I2C master reaches through an auto-incrementing
 * pointer. A control write that selects forced mode samples the environment at once, searches for
 * the raw codes whose compensation gives those values, and parks them in pending_ with a deadline
 * in busy_until_. No timer fires at the deadline: each register access first calls update(), which
 * publishes the parked bytes once simulated time has passed it. The compensation functions are
 * static and pure, so the search can call them repeatedly.
 */
#include "sim/bme280_model.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {
enum : uint8_t {
    CALIB_TP = 0x88,
    DIG_H1 = 0xA1,
    CHIP_ID = 0xD0,
    RESET = 0xE0,
    CALIB_H = 0xE1,
    CTRL_HUM = 0xF2,
    STATUS = 0xF3,
    CTRL_MEAS = 0xF4,
    CONFIG = 0xF5,
    DATA = 0xF7,
};
constexpr uint8_t RESET_WORD = 0xB6;
constexpr uint8_t STATUS_MEASURING = 0x08, STATUS_IM_UPDATE = 0x01;
constexpr uint64_t NVM_COPY_NS = 2 * NS_PER_MS;
constexpr int32_t SKIPPED20 = 0x80000, SKIPPED16 = 0x8000;
constexpr int32_t ADC20_MAX = (1 << 20) - 1, ADC16_MAX = (1 << 16) - 1;

// Oversampling count of a 3-bit field (0: channel skipped; 5 and up: x16).
int oversampling(uint8_t field) {
    static constexpr int N[8] = {0, 1, 2, 4, 8, 16, 16, 16};
    // The mask lets callers pass a shifted ctrl_meas unmasked: for 0x25, 0x25 >> 2 is 9, and 9 & 7
    // selects x1.
    return N[field & 7];
}

// The raw value in [lo, hi] whose `f(raw)` (f increasing) comes closest to `target`.
template <typename F> int32_t search_up(int32_t lo, int32_t hi, int64_t target, F f) {
    const int32_t first = lo;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (f(mid) >= target)
            hi = mid;
        else
            lo = mid + 1;
    }
    // The loop ends on the lowest code reaching the target, or on hi if none does. The lower
    // neighbour wins only when strictly closer: with f = 10 * raw and target 34, 4 gives 40 and 3
    // gives 30, so 3 is returned. The first test keeps f inside the range.
    if (lo > first && target - f(lo - 1) < f(lo) - target) --lo;
    return lo;
}

void put_word(std::array<uint8_t, 256>& r, uint8_t at, uint16_t v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
}
} // namespace

// With CALIBRATION, code 519888 gives var1 = 128793 and var2 = -371, so 128422; temperature()
// turns that into 2508, or 25.08 degrees.
int32_t Bme280Model::t_fine(const Calibration& c, int32_t adc_t) {
    const int64_t var1 = (((adc_t >> 3) - (int64_t(c.t1) << 1)) * c.t2) >> 11;
    const int64_t d = (adc_t >> 4) - int64_t(c.t1);
    const int64_t var2 = (((d * d) >> 12) * c.t3) >> 14;
    return static_cast<int32_t>(var1 + var2);
}

int32_t Bme280Model::temperature(const Calibration& c, int32_t adc_t) {
    return static_cast<int32_t>((int64_t(t_fine(c, adc_t)) * 5 + 128) >> 8);
}

uint32_t Bme280Model::pressure(const Calibration& c, int32_t tf, int32_t adc_p) {
    int64_t v1 = int64_t(tf) - 128000;
    int64_t v2 =
        v1 * v1 * c.p6 + v1 * c.p5 * (int64_t(1) << 17) + int64_t(c.p4) * (int64_t(1) << 35);
    v1 = ((v1 * v1 * c.p3) >> 8) + v1 * c.p2 * (int64_t(1) << 12);
    v1 = (((int64_t(1) << 47) + v1) * c.p1) >> 33;
    // A zero p1 makes the divisor zero, so return before dividing.
    if (v1 == 0) return 0;
    int64_t p = 1048576 - adc_p;
    p = (p * (int64_t(1) << 31) - v2) * 3125 / v1;
    const int64_t v3 = (int64_t(c.p9) * (p >> 13) * (p >> 13)) >> 25;
    const int64_t v4 = (int64_t(c.p8) * p) >> 19;
    return static_cast<uint32_t>(((p + v3 + v4) >> 8) + (int64_t(c.p7) << 4));
}

uint32_t Bme280Model::humidity(const Calibration& c, int32_t tf, int32_t adc_h) {
    int64_t v = int64_t(tf) - 76800;
    const int64_t a = ((int64_t(adc_h) << 14) - (int64_t(c.h4) << 20) - c.h5 * v + 16384) >> 15;
    const int64_t b =
        ((((((v * c.h6) >> 10) * (((v * c.h3) >> 11) + 32768)) >> 10) + 2097152) * c.h2 + 8192) >>
        14;
    v = a * b;
    v -= ((((v >> 15) * (v >> 15)) >> 7) * c.h1) >> 4;
    // The upper limit is 100 %RH: 419430400 >> 12 = 102400 = 100 * 1024.
    v = std::clamp<int64_t>(v, 0, 419430400);
    return static_cast<uint32_t>(v >> 12);
}

Bme280Model::Bme280Model(Kernel& kernel) : kernel_(kernel) {
    reset_registers();
}

void Bme280Model::set_chip_id(uint8_t id) {
    chip_id_ = id;
    // The identification, the humidity calibration and the number of data bytes depend on the id,
    // so the map is rebuilt.
    reset_registers();
}

// Power-on values: calibration, identification, sleep mode, data registers at their reset codes.
void Bme280Model::reset_registers() {
    regs_.fill(0);
    const Calibration& c = CALIBRATION;
    const uint16_t tp[12] = {c.t1,           uint16_t(c.t2), uint16_t(c.t3), c.p1,
                             uint16_t(c.p2), uint16_t(c.p3), uint16_t(c.p4), uint16_t(c.p5),
                             uint16_t(c.p6), uint16_t(c.p7), uint16_t(c.p8), uint16_t(c.p9)};
    for (int i = 0; i < 12; ++i) put_word(regs_, static_cast<uint8_t>(CALIB_TP + 2 * i), tp[i]);
    regs_[CHIP_ID] = chip_id_;
    if (humidity_chip()) {
        regs_[DIG_H1] = c.h1;
        put_word(regs_, CALIB_H, uint16_t(c.h2));
        regs_[CALIB_H + 2] = c.h3;
        // h4 and h5 are 12-bit values sharing the middle byte: 313 (0x139) and 50 (0x032) are
        // stored as 0x13, 0x29, 0x03.
        regs_[CALIB_H + 3] = static_cast<uint8_t>(c.h4 >> 4);
        regs_[CALIB_H + 4] = static_cast<uint8_t>((c.h4 & 0x0F) | ((c.h5 & 0x0F) << 4));
        regs_[CALIB_H + 5] = static_cast<uint8_t>(c.h5 >> 4);
        regs_[CALIB_H + 6] = static_cast<uint8_t>(c.h6);
    }
    pending_ = {0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00};
    std::copy(pending_.begin(), pending_.begin() + (humidity_chip() ? 8 : 6), regs_.begin() + DATA);
    hum_latched_ = 0;
    // Zero means idle, so a reset also drops a measurement still running.
    busy_until_ = 0;
    copy_until_ = kernel_.now() + NVM_COPY_NS;
}

// One measurement of the source's environment: the raw codes whose compensation gives it.
void Bme280Model::measure() {
    const Environment env = source_ ? source_() : Environment{};
    const Calibration& c = CALIBRATION;
    const uint8_t meas = regs_[CTRL_MEAS];
    const int os_t = oversampling(meas >> 5), os_p = oversampling(meas >> 2),
              os_h = humidity_chip() ? oversampling(hum_latched_) : 0;
    const int32_t adc_t = search_up(0, ADC20_MAX, std::llround(env.temp_c * 100.0),
                                    [&](int32_t raw) { return int64_t(temperature(c, raw)); });
    // Pressure and humidity compensation need this value, so the temperature search runs even when
    // its channel is skipped.
    const int32_t tf = t_fine(c, adc_t);
    // Pressure falls as its code rises.
    const int64_t pa256 = std::llround(env.pressure_hpa * 100.0 * 256.0);
    // Negating both sides makes the function increasing, as search_up needs. The cast comes first
    // because negating a uint32_t would wrap.
    const int32_t adc_p = search_up(0, ADC20_MAX, -pa256,
                                    [&](int32_t raw) { return -int64_t(pressure(c, tf, raw)); });
    const int64_t rh1024 = std::llround(std::clamp(env.humidity_pct, 0.0, 100.0) * 1024.0);
    const int32_t adc_h =
        search_up(0, ADC16_MAX, rh1024, [&](int32_t raw) { return int64_t(humidity(c, tf, raw)); });
    const int32_t t = os_t ? adc_t : SKIPPED20;
    const int32_t p = os_p ? adc_p : SKIPPED20;
    const int32_t h = os_h ? adc_h : SKIPPED16;
    // 20-bit codes go out high byte first, left-aligned: 0x12345 becomes 0x12, 0x34, 0x50.
    pending_ = {uint8_t(p >> 12), uint8_t(p >> 4), uint8_t((p & 0x0F) << 4),
                uint8_t(t >> 12), uint8_t(t >> 4), uint8_t((t & 0x0F) << 4),
                uint8_t(h >> 8),  uint8_t(h)};
    // All three channels at x1 take 1.25 + 6.9 + 1.15 = 9.3 ms.
    const double ms = 1.25 + 2.3 * (os_t + os_p + os_h) + (os_p ? 0.575 : 0) + (os_h ? 0.575 : 0);
    busy_until_ = stuck_ ? NEVER : kernel_.now() + static_cast<uint64_t>(ms * NS_PER_MS);
    ++measurements_;
}

// A finished measurement shows its results and the sensor goes back to sleep.
void Bme280Model::update() {
    if (busy_until_ == 0 || kernel_.now() < busy_until_) return;
    std::copy(pending_.begin(), pending_.begin() + (humidity_chip() ? 8 : 6), regs_.begin() + DATA);
    regs_[CTRL_MEAS] &= 0xFC;
    busy_until_ = 0;
}

uint8_t Bme280Model::reg(uint8_t r) {
    update();
    if (r == STATUS) {
        const uint64_t now = kernel_.now();
        return static_cast<uint8_t>((busy_until_ != 0 && now < busy_until_ ? STATUS_MEASURING : 0) |
                                    (stuck_copying_ || now < copy_until_ ? STATUS_IM_UPDATE : 0));
    }
    return regs_[r];
}

bool Bme280Model::start(uint8_t, bool read) {
    if (absent_) return false;
    // A read start leaves pointer_ alone, so it continues from the register chosen by the
    // preceding write.
    expect_pointer_ = !read;
    return true;
}

bool Bme280Model::write(uint8_t byte) {
    if (expect_pointer_) {
        pointer_ = byte;
        expect_pointer_ = false;
        return true;
    }
    // Publish a finished measurement before this write can start another, which would overwrite
    // pending_.
    update();
    const uint8_t r = pointer_++;
    switch (r) {
    case RESET:
        if (byte == RESET_WORD) reset_registers();
        break;
    case CTRL_HUM:
        if (humidity_chip()) regs_[CTRL_HUM] = byte & 0x07;
        break;
    case CTRL_MEAS:
        regs_[CTRL_MEAS] = byte;
        // Must precede measure(), which takes the humidity oversampling from the latch.
        hum_latched_ = regs_[CTRL_HUM];
        if ((byte & 3) == 1 || (byte & 3) == 2) measure();
        break;
    case CONFIG:
        regs_[CONFIG] = byte & 0xFD;
        break;
    default: // read-only
        break;
    }
    return true;
}

uint8_t Bme280Model::read(bool) {
    return reg(pointer_++);
}

void Bme280Model::stop() {
    expect_pointer_ = false;
}

} // namespace sim
