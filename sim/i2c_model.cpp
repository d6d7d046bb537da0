#include "sim/i2c_model.h"

#include "platform/gpio.h"
#include "platform/i2c.h"
#include "platform/memmap.h"
#include "sim/gpio_model.h"

namespace sim {
namespace {

constexpr uint32_t CMD_RUN = 0x01, CMD_START = 0x02, CMD_STOP = 0x04, CMD_ACK = 0x08;
constexpr uint32_t SCL_PORT = GPIO_PORTB_BASE, SDA_PORT = GPIO_PORTB_BASE;
constexpr uint8_t SCL_PIN = GPIO_PIN_2, SDA_PIN = GPIO_PIN_3;
// The port-control code routing PB2/PB3 to I2C0 on the chip this board carries.
constexpr uint32_t I2C_FUNCTION = GPIO_PB2_I2C0SCL & 0xFF;

} // namespace

I2cModel::I2cModel(Kernel& kernel, GpioModel& gpio)
    : kernel_(kernel), gpio_(gpio), done_timer_(kernel, &I2cModel::on_done, this) {
    gpio_.observe(SCL_PORT, SCL_PIN, &I2cModel::on_scl, this);
}

void I2cModel::attach(uint8_t address, I2cDevice* device) {
    // Replaces whatever answered at this address. The bus keeps only a pointer, so the device must
    // outlive its attachment and any transaction in progress.
    detach(address);
    devices_.push_back({static_cast<uint8_t>(address & 0x7F), device});
}

void I2cModel::detach(uint8_t address) {
    std::erase_if(devices_, [&](const Slot& s) { return s.address == (address & 0x7F); });
}

I2cDevice* I2cModel::find(uint8_t address) const {
    for (const Slot& s : devices_)
        if (s.address == address) return s.device;
    return nullptr;
}

void I2cModel::hold_scl_low(bool held) {
    scl_held_ = held;
    if (held)
        gpio_.drive(SCL_PORT, SCL_PIN, false);
    else
        gpio_.release(SCL_PORT, SCL_PIN);
    // A controller waiting without a time-out finishes (with a time-out error) once the clock is
    // free.
    if (!held && busy_ && done_timer_.when() == NEVER) done_timer_.at(kernel_.now());
}

void I2cModel::hold_sda_low(int clocks_to_release) {
    sda_held_ = clocks_to_release > 0;
    sda_clocks_left_ = clocks_to_release;
    if (sda_held_)
        gpio_.drive(SDA_PORT, SDA_PIN, false);
    else
        gpio_.release(SDA_PORT, SDA_PIN);
}

// A stuck slave finishes shifting its byte out when the clock line is toggled by hand.
void I2cModel::on_scl(void* self, bool level) {
    auto* m = static_cast<I2cModel*>(self);
    // Only high levels count as clocks: after hold_sda_low(3) the line is let go at the third.
    if (!level || !m->sda_held_) return;
    if (--m->sda_clocks_left_ <= 0) m->hold_sda_low(0);
}

void I2cModel::init(uint32_t named_clock_hz, uint32_t real_clock_hz, bool fast) {
    uint32_t scl = fast ? 400000 : 100000;
    // The divisor is rounded up, so the rate does not exceed the nominal one when the named clock
    // is the real one. With 80 MHz named and fast mode, tpr + 1 is 10; if the chip really runs at
    // 16 MHz, the bus runs at 80 kHz.
    uint32_t tpr = (named_clock_hz + 20 * scl - 1) / (20 * scl);
    tpr = tpr ? tpr - 1 : 0;
    rate_hz_ = real_clock_hz / (20 * (tpr + 1));
    if (!rate_hz_) rate_hz_ = 1;
    enabled_ = true;
}

void I2cModel::reset() {
    // Cancelled first, so that no completion arrives for an abandoned command. The device still
    // gets its stop(), which lets the FRAM report bytes already written; attached devices and line
    // faults stay as they are.
    done_timer_.cancel();
    enabled_ = busy_ = owns_bus_ = false;
    errors_ = 0;
    mdr_ = 0;
    timeout_count_ = 0;
    if (current_) current_->stop();
    current_ = nullptr;
}

bool I2cModel::pins_routed() const {
    return gpio_.mode(SCL_PORT, SCL_PIN) == PinMode::i2c_scl &&
           gpio_.function(SCL_PORT, SCL_PIN) == I2C_FUNCTION &&
           gpio_.mode(SDA_PORT, SDA_PIN) == PinMode::i2c &&
           gpio_.function(SDA_PORT, SDA_PIN) == I2C_FUNCTION;
}

void I2cModel::end_transfer() {
    if (current_) current_->stop();
    current_ = nullptr;
    owns_bus_ = false;
}

// One command: optional START with the address, optional data byte, optional STOP. The status reads
// busy until the bits have gone over the bus.
void I2cModel::control(uint32_t command) {
    if (!enabled_ || busy_) return;
    errors_ = 0;
    busy_ = true;
    ++transfers_;
    if (scl_held_) { // the clock cannot go high: the clock-low time-out ends the command
        errors_ = I2C_MCS_CLKTO | I2C_MCS_ERROR;
        // A count of 10 at 100 kHz gives 160 bit times, 1.6 ms. With a count of 0 the command
        // stays busy until hold_scl_low(false) ends it.
        done_timer_.at(timeout_count_ ? kernel_.now() + bits(16 * timeout_count_) : NEVER);
        return;
    }
    uint64_t duration = 0;
    if (command & CMD_START) {
        duration += bits(1);
        if (sda_held_ && !owns_bus_) { // someone else holds the data line: arbitration lost
            errors_ = I2C_MCS_ARBLST | I2C_MCS_ERROR;
            done_timer_.at(kernel_.now() + duration);
            return;
        }
        if (current_) current_->stop(); // repeated START: the previous device's transaction ends
        current_ = pins_routed() ? find(slave_) : nullptr;
        owns_bus_ = true;
        duration += bits(9);
        // After a refused address the bus stays owned unless this command carries a STOP; a later
        // STOP or a reset then frees it.
        if (!current_ || !current_->start(slave_, receive_)) {
            current_ = nullptr;
            errors_ = I2C_MCS_ADRACK | I2C_MCS_ERROR;
            if (command & CMD_STOP) {
                owns_bus_ = false;
                duration += bits(1);
            }
            done_timer_.at(kernel_.now() + duration);
            return;
        }
    }
    if ((command & CMD_RUN) && owns_bus_ && stretch_next_) {
        stretch_next_ = false;
        // The byte does not reach the device, and the line stays low after the command has timed
        // out.
        hold_scl_low(true);
        errors_ = I2C_MCS_CLKTO | I2C_MCS_ERROR;
        done_timer_.at(timeout_count_ ? kernel_.now() + duration + bits(16 * timeout_count_)
                                      : NEVER);
        return;
    }
    if ((command & CMD_RUN) && owns_bus_) {
        duration += bits(9);
        if (!receive_) {
            if (!current_ || !current_->write(mdr_)) errors_ = I2C_MCS_DATACK | I2C_MCS_ERROR;
        } else {
            mdr_ = current_ ? current_->read((command & CMD_ACK) != 0) : 0xFF;
        }
    }
    if ((command & CMD_STOP) && owns_bus_) {
        duration += bits(1);
        end_transfer();
    }
    // START, address, one data byte and STOP in one command take 1 + 9 + 9 + 1 = 20 bits, 200 us
    // at 100 kHz.
    done_timer_.at(kernel_.now() + duration);
}

void I2cModel::on_done(void* self) {
    static_cast<I2cModel*>(self)->busy_ = false;
}

uint32_t I2cModel::status() const {
    uint32_t s = 0;
    if (busy_)
        s |= I2C_MCS_BUSY;
    else
        s |= errors_;
    if (!busy_ && !owns_bus_) s |= I2C_MCS_IDLE;
    if (owns_bus_ || scl_held_ || sda_held_) s |= I2C_MCS_BUSBSY;
    return s;
}

// ---------------------------------------------------------------------------------------------------
FramModel::FramModel(uint32_t bytes, bool two_byte_address)
    : mem_(bytes, 0xFF), two_byte_(two_byte_address) {}

bool FramModel::start(uint8_t address, bool read) {
    if (absent_) return false;
    end_write(); // a repeated START ends a write like a STOP
    // Device address 0x51 followed by address byte 0x20 selects byte 0x120. A read START keeps the
    // low eight bits, so it continues from the address written before it.
    if (!two_byte_) pointer_ = ((address & 1u) << 8) | (pointer_ & 0xFF); // address bit 8
    address_bytes_left_ = read ? 0 : (two_byte_ ? 2 : 1);
    return true;
}

bool FramModel::write(uint8_t byte) {
    uint32_t size = static_cast<uint32_t>(mem_.size());
    if (address_bytes_left_ > 0) {
        if (two_byte_)
            pointer_ = address_bytes_left_ == 2 ? uint32_t(byte) << 8 : (pointer_ & 0xFF00) | byte;
        else
            pointer_ = (pointer_ & 0x100) | byte;
        pointer_ %= size;
        --address_bytes_left_;
        return true;
    }
    if (faults.take_bytes == 0) return false;
    if (faults.take_bytes > 0) --faults.take_bytes;
    if (!storing_) {
        storing_ = true;
        store_begin_();
    }
    mem_[pointer_] = byte;
    if (pointer_ < written_lo_) written_lo_ = pointer_;
    if (pointer_ + 1 > written_hi_) written_hi_ = pointer_ + 1;
    pointer_ = (pointer_ + 1) % size;
    return true;
}

uint8_t FramModel::read(bool) {
    uint8_t b = mem_[pointer_];
    pointer_ = (pointer_ + 1) % static_cast<uint32_t>(mem_.size());
    return b;
}

void FramModel::stop() {
    address_bytes_left_ = 0;
    end_write();
}

void FramModel::end_write() {
    storing_ = false;
    if (written_hi_ == 0) return;
    if (store_hook_) store_hook_(store_ctx_, written_lo_, written_hi_ - written_lo_);
    written_lo_ = UINT32_MAX;
    written_hi_ = 0;
}

} // namespace sim
