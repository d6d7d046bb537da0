#include "sim/gpio_model.h"

#include "platform/gpio.h"
#include "platform/memmap.h"
#include "sim/board_config.h"

namespace sim {
namespace {

constexpr uint32_t port_bases[GpioModel::NUM_PORTS] = {
    GPIO_PORTA_BASE, GPIO_PORTB_BASE, GPIO_PORTC_BASE, GPIO_PORTD_BASE, GPIO_PORTE_BASE,
    GPIO_PORTF_BASE, GPIO_PORTG_BASE, GPIO_PORTH_BASE, GPIO_PORTJ_BASE, GPIO_PORTK_BASE,
    GPIO_PORTL_BASE, GPIO_PORTM_BASE, GPIO_PORTN_BASE, GPIO_PORTP_BASE, GPIO_PORTQ_BASE};

int lowest_bit(uint8_t pins) {
    for (int b = 0; b < 8; ++b)
        if (pins & (1u << b)) return b;
    return 0;
}

} // namespace

GpioModel::GpioModel(const BoardConfig& config) {
    for (const BoardPin& p : config.pins) {
        int i = port_index(p.port);
        if (i < 0 || p.idle_level < 0) continue;
        ports_[i].idle_mask |= p.pin;
        if (p.idle_level) ports_[i].idle_level |= p.pin;
    }
    changed();
}

// Port bases are 4 KiB apart: a table indexed by address bits 12..23 finds a port in one step
// (every GPIO operation looks its port up).
struct PortTable {
    int8_t index[4096];
    constexpr PortTable() : index{} {
        for (int8_t& v : index) v = -1;
        for (int i = 0; i < GpioModel::NUM_PORTS; ++i)
            index[(port_bases[i] >> 12) & 0xFFF] = int8_t(i);
    }
};
constexpr PortTable PORT_TABLE{};

int GpioModel::port_index(uint32_t base) {
    const int i = PORT_TABLE.index[(base >> 12) & 0xFFF];
    return (i >= 0 && port_bases[i] == base) ? i : -1;
}

uint32_t GpioModel::port_base(int index) {
    return port_bases[index];
}

// Every pin's level at once: an output drives its register bit; open drain (also the I2C lines) is
// low when we pull, else the wired-AND of the others and the pull-up; an input follows what drives
// it, else its pull, else the board's default level; an idle serial line is high.
uint8_t GpioModel::compute_levels(int port) const {
    if (unpowered_) return 0;
    const Port& p = ports_[port];
    uint8_t out = 0, od = 0, bus = 0, uart = 0;
    for (int b = 0; b < 8; ++b) {
        const auto bit = static_cast<uint8_t>(1u << b);
        switch (static_cast<PinMode>(p.mode[b])) {
        case PinMode::output:
            out |= bit;
            break;
        case PinMode::output_od:
            od |= bit;
            break;
        case PinMode::i2c:
        case PinMode::i2c_scl:
            bus |= bit;
            break;
        case PinMode::uart:
            uart |= bit;
            break;
        default:
            break;
        }
    }
    const auto others_high = static_cast<uint8_t>(~p.ext_mask | p.ext_level);
    const auto pulled = static_cast<uint8_t>(p.pull_up | p.pull_down);
    const auto defaulted = static_cast<uint8_t>(p.idle_mask & ~pulled);
    const auto undriven = static_cast<uint8_t>(~(p.ext_mask | pulled | p.idle_mask));
    const auto input =
        static_cast<uint8_t>((p.ext_mask & p.ext_level) | (~p.ext_mask & p.pull_up) |
                             (~p.ext_mask & defaulted & p.idle_level) | (undriven & uart));
    return static_cast<uint8_t>((out & p.data) | (od & p.data & others_high) | (bus & others_high) |
                                (~(out | od | bus) & input));
}

void GpioModel::changed(int port) {
    const int first = port < 0 ? 0 : port, last = port < 0 ? NUM_PORTS - 1 : port;
    for (int i = first; i <= last; ++i) levels_[i] = compute_levels(i);
    notify(port);
}

void GpioModel::notify(int port) {
    for (size_t i = 0; i < observers_.size(); ++i) {
        Observer& o = observers_[i];
        if (port >= 0 && o.port != port) continue;
        bool now = pin_level(o.port, lowest_bit(o.pin));
        if (now == o.last) continue;
        o.last = now;
        o.fn(o.ctx, now);
    }
}

void GpioModel::write(uint32_t base, uint8_t pins, uint8_t value) {
    int i = port_index(base);
    if (i < 0) return;
    Port& p = ports_[i];
    const uint8_t data = static_cast<uint8_t>((p.data & ~pins) | (value & pins));
    if (data == p.data) return;
    p.data = data;
    changed(i); // the output register moves only this port's pins
}

uint8_t GpioModel::read(uint32_t base, uint8_t pins) const {
    int i = port_index(base);
    return i < 0 ? 0 : read_port(i, pins);
}

void GpioModel::set_mode(uint32_t base, uint8_t pins, PinMode mode) {
    int i = port_index(base);
    if (i < 0) return;
    for (int b = 0; b < 8; ++b)
        if (pins & (1u << b)) ports_[i].mode[b] = static_cast<uint8_t>(mode);
    changed(i);
}

void GpioModel::set_pad(uint32_t base, uint8_t pins, uint32_t pin_type) {
    int i = port_index(base);
    if (i < 0) return;
    Port& p = ports_[i];
    p.pull_up = static_cast<uint8_t>(pin_type == GPIO_PIN_TYPE_STD_WPU ? p.pull_up | pins
                                                                       : p.pull_up & ~pins);
    p.pull_down = static_cast<uint8_t>(pin_type == GPIO_PIN_TYPE_STD_WPD ? p.pull_down | pins
                                                                         : p.pull_down & ~pins);
    changed(i);
}

void GpioModel::set_function(uint32_t pin_function) {
    // The level does not depend on the function (the mode does).
    uint32_t port = (pin_function >> 16) & 0xFF, pin = (pin_function >> 8) & 0x7;
    if (port < NUM_PORTS) ports_[port].function[pin] = static_cast<uint8_t>(pin_function & 0xF);
}

void GpioModel::reset() {
    for (Port& p : ports_) {
        for (int b = 0; b < 8; ++b) p.mode[b] = p.function[b] = 0;
        p.data = p.pull_up = p.pull_down = 0;
    }
    unpowered_ = false;
    changed();
}

bool GpioModel::level(uint32_t base, uint8_t pin) const {
    int i = port_index(base);
    return i >= 0 && pin_level(i, lowest_bit(pin));
}

PinMode GpioModel::mode(uint32_t base, uint8_t pin) const {
    int i = port_index(base);
    return i < 0 ? PinMode::input : static_cast<PinMode>(ports_[i].mode[lowest_bit(pin)]);
}

uint32_t GpioModel::function(uint32_t base, uint8_t pin) const {
    int i = port_index(base);
    return i < 0 ? 0 : ports_[i].function[lowest_bit(pin)];
}

void GpioModel::drive(uint32_t base, uint8_t pins, bool level) {
    int i = port_index(base);
    if (i < 0) return;
    Port& p = ports_[i];
    p.ext_mask |= pins;
    p.ext_level = static_cast<uint8_t>(level ? p.ext_level | pins : p.ext_level & ~pins);
    changed(i);
}

void GpioModel::release(uint32_t base, uint8_t pins) {
    int i = port_index(base);
    if (i < 0) return;
    ports_[i].ext_mask &= static_cast<uint8_t>(~pins);
    changed(i);
}

void GpioModel::observe(uint32_t base, uint8_t pin, void (*fn)(void*, bool), void* ctx) {
    int i = port_index(base);
    if (i < 0) return;
    observers_.push_back({i, pin, fn, ctx, pin_level(i, lowest_bit(pin))});
}

void GpioModel::unobserve(void* ctx) {
    std::erase_if(observers_, [ctx](const Observer& o) { return o.ctx == ctx; });
}

void GpioModel::set_unpowered(bool unpowered) {
    unpowered_ = unpowered;
    changed();
}

} // namespace sim
