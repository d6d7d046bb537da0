#include "sim/ads1248_model.h"

#include <algorithm>
#include <cmath>

#include "sim/gpio_model.h"

namespace sim {
namespace {
constexpr uint32_t RATES[10] = {5, 10, 20, 40, 80, 160, 320, 640, 1000, 2000};
// Register defaults (MUX0 .. GPIODAT).
constexpr uint8_t DEFAULTS[Ads1248Model::NUM_REGS] = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x90, 0xFF, 0x00, 0xFF, 0x00};
constexpr uint8_t REG_MUX0 = 0, REG_SYS0 = 3, REG_GPIOCFG = 0x0C,
                  REG_GPIODIR = 0x0D, REG_GPIODAT = 0x0E;
constexpr uint8_t MUX1_REF_ON_INTERNAL = 0x30; // VREFCON = on, REFSELT = internal
} // namespace

Ads1248Model::Ads1248Model(Kernel& kernel, GpioModel& gpio, const Pins& pins, bool frame_select)
    : kernel_(kernel), gpio_(gpio), pins_(pins), frame_select_(frame_select),
      timer_(kernel, &Ads1248Model::on_conversion, this) {
    gpio_.observe(pins_.supply_port, pins_.supply_pin, &Ads1248Model::on_pin, this);
    gpio_.observe(pins_.reset_port, pins_.reset_pin, &Ads1248Model::on_pin, this);
    gpio_.observe(pins_.start_port, pins_.start_pin, &Ads1248Model::on_pin, this);
    defaults();
    power_off();
    pins_changed();
}

Ads1248Model::~Ads1248Model() = default;

// Code 4 means 80 samples per second, so the period is 12500000 ns.
uint64_t Ads1248Model::period_ns(int dr) {
    dr = std::clamp(dr, 0, 9);
    return NS_PER_S / RATES[dr];
}

// At gain 1, 1.024 V gives 4194304. An input of +2.048 V would give 8388608, one more than a
// signed 24-bit code can hold, so it is clamped to 8388607.
int32_t Ads1248Model::code_of(double volts, int gain) {
    const double counts = std::nearbyint(volts * gain * 8388608.0 / VREF);
    return static_cast<int32_t>(std::clamp(counts, -8388608.0, 8388607.0));
}

// Conversions go on while the switch is set; only the data-ready line is held high. Clearing the
// switch does not pull the line low by itself: the next completed conversion does.
void Ads1248Model::set_never_ready(bool on) {
    never_ready_ = on;
    if (on && powered_) set_drdy(false);
}

void Ads1248Model::on_pin(void* self, bool) {
    static_cast<Ads1248Model*>(self)->pins_changed();
}

// Reads all the levels afresh, so one handler serves every observed pin. Supply comes first
// because the reset and start pins mean nothing to an unpowered converter.
void Ads1248Model::pins_changed() {
    const bool supply = gpio_.level(pins_.supply_port, pins_.supply_pin);
    if (supply != powered_) supply ? power_on() : power_off();
    if (!powered_) return;
    const bool reset = !gpio_.level(pins_.reset_port, pins_.reset_pin);
    const bool start = gpio_.level(pins_.start_port, pins_.start_pin);
    if (reset != in_reset_) {
        in_reset_ = reset;
        if (reset) {
            timer_.cancel();
            set_drdy(false);
        } else {
            // Leaving reset brings back the 5 samples per second default, so with start high the
            // first result comes after 0.6 + 200 + 0.2952 = 200.8952 ms.
            defaults();
            restart(RESET_NS);
        }
    }
    if (start != started_) {
        started_ = start;
        if (!start)
            timer_.cancel();
        else if (!in_reset_)
            restart(0);
    }
}

void Ads1248Model::power_on() {
    // Must be set before pins_changed() is called below, which would otherwise see the supply as
    // newly on and call this method again without end.
    powered_ = true;
    defaults();
    in_reset_ = false;
    started_ = false;
    set_drdy(false);
    pins_changed();
    // With start already high, pins_changed() has restarted the conversion without a delay. This
    // second restart adds the power-up time.
    if (started_ && !in_reset_) restart(POWER_UP_NS);
}

void Ads1248Model::power_off() {
    powered_ = false;
    timer_.cancel();
    out_.clear();
    phase_ = Phase::command;
    // An unpowered converter cannot drive data-ready, so the line shows the board's pull-up if
    // there is one and is let go otherwise.
    if (pins_.drdy_pulled_up)
        gpio_.drive(pins_.drdy_port, pins_.drdy_pin, true);
    else
        gpio_.release(pins_.drdy_port, pins_.drdy_pin);
    if (gpio_out_) gpio_out_(0);
}

void Ads1248Model::defaults() {
    std::copy(std::begin(DEFAULTS), std::end(DEFAULTS), regs_);
    continuous_read_ = true;
    out_.clear();
    phase_ = Phase::command;
    // The outputs are reported only while powered; power_off() reports them as all low itself.
    if (powered_) gpio_changed();
}

// Codes 10 to 15 act as the fastest rate and keep the table index in range.
int Ads1248Model::rate_code() const {
    const int dr = regs_[REG_SYS0] & 0x0F;
    return dr > 9 ? 9 : dr;
}

void Ads1248Model::set_drdy(bool ready) {
    // Data-ready is active low, and the fault switch overrides a ready result.
    gpio_.drive(pins_.drdy_port, pins_.drdy_pin, !(ready && !never_ready_));
}

// The digital filter starts over: the next result is the fully settled first conversion.
void Ads1248Model::restart(uint64_t delay_ns) {
    first_ = true;
    set_drdy(false);
    record({EventKind::restart, kernel_.now(), 0, 0, regs_[REG_SYS0], 0});
    schedule_next(delay_ns + first_conversion_ns(rate_code()));
}

// Every conversion is scheduled through here, so a restart requested while stopped, in reset or
// unpowered leaves no conversion pending.
void Ads1248Model::schedule_next(uint64_t delay_ns) {
    if (!started_ || in_reset_ || !powered_) {
        timer_.cancel();
        return;
    }
    timer_.at(kernel_.now() + delay_ns);
}

void Ads1248Model::on_conversion(void* self) {
    auto* a = static_cast<Ads1248Model*>(self);
    // MUX0 holds the positive input in bits 5 to 3 and the negative one in bits 2 to 0: the
    // default 0x01 measures input 0 against input 1.
    const int pos = (a->regs_[REG_MUX0] >> 3) & 7, neg = a->regs_[REG_MUX0] & 7;
    const double v = a->input_ ? a->input_(pos, neg) : 0.0;
    const bool ref_ok = (a->regs_[2] & 0x78) == MUX1_REF_ON_INTERNAL;
    // Without the internal reference switched on and selected, the result is positive full scale
    // whatever the input.
    a->result_ = ref_ok ? code_of(v, a->gain()) : 0x7FFFFF;
    a->first_ = false;
    ++a->conversions_;
    a->set_drdy(true);
    a->schedule_next(period_ns(a->rate_code()));
}

uint8_t Ads1248Model::gpio_levels() const {
    // A pin counts as an output when its direction bit is 0, and drives its data bit only if it is
    // also configured as GPIO. GPIOCFG 0x0B, GPIODIR 0xF4 and GPIODAT 0x09 give levels 0x09.
    const uint8_t as_gpio = regs_[REG_GPIOCFG], outputs = static_cast<uint8_t>(~regs_[REG_GPIODIR]);
    return regs_[REG_GPIODAT] & as_gpio & outputs;
}

void Ads1248Model::gpio_changed() {
    if (gpio_out_) gpio_out_(gpio_levels());
}

void Ads1248Model::select() {}

// Chip select high resets the serial interface (not for a converter selected by the frame signal,
// whose select line toggles around every byte).
void Ads1248Model::deselect() {
    if (frame_select_) return;
    out_.clear();
    phase_ = Phase::command;
}

void Ads1248Model::write_reg(uint8_t r, uint8_t v) {
    if (r >= NUM_REGS) return;
    regs_[r] = v;
    if (r <= REG_SYS0) reg_block_restart_ = true;
    if (r >= REG_GPIOCFG) gpio_changed();
}

uint8_t Ads1248Model::exchange(uint8_t mosi) {
    if (!powered_ || in_reset_) return 0xFF; // nobody drives the line
    uint8_t miso = 0xFF;
    // The reply byte is taken before the incoming byte is interpreted, so the answer to a command
    // starts with the next exchange.
    if (!out_.empty()) {
        miso = out_.front();
        out_.pop_front();
    }
    switch (phase_) {
    case Phase::count:
        // The count byte holds the number of registers less one: 0x03 means four.
        remaining_ = static_cast<uint8_t>((mosi & 0x0F) + 1);
        if ((cmd_ & 0xF0) == 0x40) {
            phase_ = Phase::write_data;
        } else {
            // Reading past the end repeats the last register.
            for (uint8_t i = 0; i < remaining_; ++i)
                out_.push_back(regs_[std::min<int>(cmd_reg_ + i, NUM_REGS - 1)]);
            phase_ = Phase::command;
        }
        return miso;
    case Phase::write_data: {
        const uint8_t r = cmd_reg_++;
        write_reg(r, mosi);
        record({r >= REG_GPIOCFG ? EventKind::gpio_write : EventKind::reg_write, kernel_.now(), r,
                mosi, regs_[REG_SYS0], 0});
        if (--remaining_ == 0) {
            phase_ = Phase::command;
            // The restart waits for the last byte of the block, so writing MUX0 to SYS0 together
            // restarts the filter once, with the new data rate.
            if (reg_block_restart_) {
                reg_block_restart_ = false;
                restart(0);
            }
        }
        return miso;
    }
    case Phase::sync2:
        phase_ = Phase::command;
        // Any other second byte cancels the SYNC and is consumed without being run as a command.
        if ((mosi & 0xFE) == 0x04) restart(0);
        return miso;
    default:
        break;
    }
    command(mosi);
    return miso;
}

// The lowest bit of the single-byte commands is ignored, so 0x12 and 0x13 both read data. SDATAC,
// RESET and RDATAC are tested first because they must work in continuous-read mode, which is also
// the state after a reset.
void Ads1248Model::command(uint8_t byte) {
    if ((byte & 0xFE) == 0x16) { // SDATAC
        continuous_read_ = false;
        return;
    }
    if ((byte & 0xFE) == 0x06) { // RESET
        defaults();
        restart(RESET_NS);
        return;
    }
    if ((byte & 0xFE) == 0x14) { // RDATAC
        continuous_read_ = true;
        return;
    }
    if (continuous_read_) return; // other commands are ignored until SDATAC
    if ((byte & 0xFE) == 0x12) {  // RDATA: the last result, most significant byte first
        // Masking keeps the two's complement form in 24 bits: -1 is sent as FF FF FF.
        const uint32_t c = static_cast<uint32_t>(result_) & 0xFFFFFF;
        out_ = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                static_cast<uint8_t>(c)};
        // Data-ready goes high as soon as the command is received and stays high until the next
        // conversion completes.
        gpio_.drive(pins_.drdy_port, pins_.drdy_pin, true);
        record({EventKind::data_read, kernel_.now(), 0, 0, regs_[REG_SYS0], result_});
        return;
    }
    if ((byte & 0xF0) == 0x40 || (byte & 0xF0) == 0x20) { // WREG / RREG
        cmd_ = byte;
        cmd_reg_ = byte & 0x0F;
        phase_ = Phase::count;
        return;
    }
    if ((byte & 0xFE) == 0x04) phase_ = Phase::sync2; // SYNC is sent twice
}

} // namespace sim
