#include "sim/gpio_model.h"

#include "platform/gpio.h"
#include "platform/memmap.h"
#include "sim/board_config.h"

namespace sim {

GpioModel::GpioModel(const BoardConfig& config) {
    for (const BoardPin& p : config.pins) {
        int i = port_index(p.port);
        if (i < 0 || p.idle_level < 0) continue;
        ports_[i].idle_mask |= p.pin;
        if (p.idle_level) ports_[i].idle_level |= p.pin;
    }
    changed();
}

// Every pin's level at once: an output drives its register bit; open drain (also the I2C lines) is
// low when we pull, else the wired-AND of the others and the pull-up; an input follows what drives
// it, else its pull, else the board's default level; an idle serial line is high.
uint8_t GpioModel::compute_levels(int port) const {
    if (unpowered_) return 0;
    const Port& p = ports_[port];
    const uint8_t out = p.out, od = p.od, bus = p.bus, uart = p.uart;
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
    // In the order they were registered; a port's own list keeps that order.
    const size_t n = port < 0 ? observers_.size() : by_port_[port].size();
    for (size_t k = 0; k < n; ++k) {
        Observer& o = observers_[port < 0 ? k : by_port_[port][k]];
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
    Port& p = ports_[i];
    for (int b = 0; b < 8; ++b)
        if (pins & (1u << b)) p.mode[b] = static_cast<uint8_t>(mode);
    p.out = static_cast<uint8_t>(mode == PinMode::output ? p.out | pins : p.out & ~pins);
    p.od = static_cast<uint8_t>(mode == PinMode::output_od ? p.od | pins : p.od & ~pins);
    const bool bus = mode == PinMode::i2c || mode == PinMode::i2c_scl;
    p.bus = static_cast<uint8_t>(bus ? p.bus | pins : p.bus & ~pins);
    p.uart = static_cast<uint8_t>(mode == PinMode::uart ? p.uart | pins : p.uart & ~pins);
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
    // For example, 0x000B0502 selects function 2 for pin 5 of port 11 (M).
    if (port < NUM_PORTS) ports_[port].function[pin] = static_cast<uint8_t>(pin_function & 0xF);
}

void GpioModel::reset() {
    for (Port& p : ports_) {
        for (int b = 0; b < 8; ++b) p.mode[b] = p.function[b] = 0;
        p.data = p.pull_up = p.pull_down = 0;
        p.out = p.od = p.bus = p.uart = 0;
    }
    unpowered_ = false;
    changed();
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
    by_port_[i].push_back(observers_.size());
    observers_.push_back({i, pin, fn, ctx, pin_level(i, lowest_bit(pin))});
}

void GpioModel::unobserve(void* ctx) {
    std::erase_if(observers_, [ctx](const Observer& o) { return o.ctx == ctx; });
    for (auto& list : by_port_) list.clear();
    for (size_t k = 0; k < observers_.size(); ++k) by_port_[observers_[k].port].push_back(k);
}

void GpioModel::set_unpowered(bool unpowered) {
    unpowered_ = unpowered;
    changed();
}

} // namespace sim
