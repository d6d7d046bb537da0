/*
 * Two register-based I2C devices are simulated here: the first byte after a write start sets a
 * register pointer, and later bytes written or read go through it. In the 16-line device, register
 * writes and a rising reset level both end in lines_may_have_changed(), which logs a new port-0
 * state with its time and passes it to the callback. The 8-line device only stores its registers
 * and computes its input value.
 */
#include "sim/io_expander_model.h"

#include "platform/memmap.h"
#include "sim/gpio_model.h"

namespace sim {
namespace {
enum : uint8_t {
    INPUT0 = 0x00,
    OUTPUT0 = 0x02,
    POLARITY0 = 0x04,
    CONFIG0 = 0x06,
    AGILE_FIRST = 0x40,
    AGILE_LAST = 0x4F,
};
constexpr uint32_t RESET_PORT = GPIO_PORTA_BASE;
constexpr uint8_t RESET_PIN = GPIO_PIN_7;
// Power-on values of the agile I/O registers 0x40..0x4F.
constexpr uint8_t AGILE_POWER_ON[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
} // namespace

Pcal6416Model::Pcal6416Model(Kernel& kernel, GpioModel& gpio) : kernel_(kernel) {
    power_on_values();
    gpio.observe(RESET_PORT, RESET_PIN, &Pcal6416Model::on_reset_pin, this);
}

// Must set the registers before the final call: with every line an input, driven(0) is 0xFF &
// ~0xFF = 0, so a reset that finds lines driven high is logged as a change to 0. At construction
// last_port0_ is already 0 and nothing is logged.
void Pcal6416Model::power_on_values() {
    regs_.fill(0);
    regs_[OUTPUT0] = regs_[OUTPUT0 + 1] = 0xFF;
    regs_[CONFIG0] = regs_[CONFIG0 + 1] = 0xFF;
    for (int i = 0; i < 16; ++i) regs_[AGILE_FIRST + i] = AGILE_POWER_ON[i];
    lines_may_have_changed();
}

void Pcal6416Model::on_reset_pin(void* self, bool level) {
    auto* m = static_cast<Pcal6416Model*>(self);
    m->in_reset_ = level;
    if (level) m->power_on_values();
}

// A configuration bit of 1 removes the line: output 0x05 with configuration 0xFE gives 0x01.
uint8_t Pcal6416Model::driven(int port) const {
    const int p = port & 1;
    return static_cast<uint8_t>(regs_[OUTPUT0 + p] & ~regs_[CONFIG0 + p]);
}

void Pcal6416Model::lines_may_have_changed() {
    const uint8_t now = driven(0);
    if (now == last_port0_) return;
    last_port0_ = now;
    history_.push_back({kernel_.now(), now});
    if (on_change_) on_change_(now);
}

uint8_t* Pcal6416Model::reg_ptr(uint8_t r) {
    if (r <= CONFIG0 + 1 || (r >= AGILE_FIRST && r <= AGILE_LAST)) return &regs_[r];
    return nullptr;
}

uint8_t Pcal6416Model::reg(uint8_t r) const {
    if (r == INPUT0 || r == INPUT0 + 1) {
        const int p = r & 1;
        // With output 0x03, configuration 0xF0 and inputs 0xFF, the pins read 0x03 | 0xF0 = 0xF3;
        // polarity 0x0F then turns that into 0xFC.
        const uint8_t pins = static_cast<uint8_t>((driven(p)) | (inputs_[p] & regs_[CONFIG0 + p]));
        return static_cast<uint8_t>(pins ^ regs_[POLARITY0 + p]);
    }
    return r < regs_.size() ? regs_[r] : 0;
}

bool Pcal6416Model::start(uint8_t, bool read) {
    if (absent_ || in_reset_) return false;
    // A read start leaves pointer_ alone, so a read continues from the register selected by an
    // earlier write.
    expect_pointer_ = !read;
    return true;
}

bool Pcal6416Model::write(uint8_t byte) {
    if (expect_pointer_) {
        pointer_ = byte;
        expect_pointer_ = false;
        return reg_ptr(byte) != nullptr;
    }
    const uint8_t r = pointer_;
    pointer_ ^= 1;                                   // the other register of the pair
    if (r == INPUT0 || r == INPUT0 + 1) return true; // read-only
    uint8_t* p = reg_ptr(r);
    if (p == nullptr) return false;
    *p = byte;
    lines_may_have_changed();
    return true;
}

uint8_t Pcal6416Model::read(bool) {
    const uint8_t r = pointer_;
    pointer_ ^= 1;
    return reg(r);
}

void Pcal6416Model::stop() {
    expect_pointer_ = false;
}

Pca6408aModel::Pca6408aModel() {
    regs_ = {0xFF, 0xFF, 0x00, 0xFF};
}

bool Pca6408aModel::start(uint8_t, bool read) {
    if (absent_) return false;
    expect_pointer_ = !read;
    return true;
}

bool Pca6408aModel::write(uint8_t byte) {
    if (expect_pointer_) {
        expect_pointer_ = false;
        pointer_ = byte;
        return byte < 4;
    }
    // Register 0 is acknowledged but not stored.
    if (pointer_ > 0 && pointer_ < 4) regs_[pointer_] = byte;
    return pointer_ < 4;
}

uint8_t Pca6408aModel::read(bool) {
    if (pointer_ == 0) // inputs: outputs read back, inputs pulled up
        return static_cast<uint8_t>(((regs_[1] & ~regs_[3]) | regs_[3]) ^ regs_[2]);
    return regs_[pointer_ & 3];
}

} // namespace sim
