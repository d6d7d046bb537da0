// GPIO ports A..Q: direction, output register, open drain, pulls and alternate function per pin;
// the levels that device models drive onto inputs; observers of pin changes (chip selects,
// bit-banged I2C).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/memmap.h"

namespace sim {

struct BoardConfig;

namespace gpio_ports {
inline constexpr int COUNT = 15;
inline constexpr uint32_t BASES[COUNT] = {
    GPIO_PORTA_BASE, GPIO_PORTB_BASE, GPIO_PORTC_BASE, GPIO_PORTD_BASE, GPIO_PORTE_BASE,
    GPIO_PORTF_BASE, GPIO_PORTG_BASE, GPIO_PORTH_BASE, GPIO_PORTJ_BASE, GPIO_PORTK_BASE,
    GPIO_PORTL_BASE, GPIO_PORTM_BASE, GPIO_PORTN_BASE, GPIO_PORTP_BASE, GPIO_PORTQ_BASE};
// Port bases are 4 KiB apart: a table indexed by address bits 12..23 finds a port in one step
// (every GPIO operation looks its port up).
struct Table {
    int8_t index[4096];
    constexpr Table() : index{} {
        for (int8_t& v : index) v = -1;
        for (int i = 0; i < COUNT; ++i) index[(BASES[i] >> 12) & 0xFFF] = int8_t(i);
    }
};
inline constexpr Table TABLE{};
} // namespace gpio_ports

enum class PinMode : uint8_t { input, output, output_od, uart, ssi, i2c, i2c_scl, adc, pwm };

class GpioModel {
public:
    static constexpr int NUM_PORTS = gpio_ports::COUNT;
    explicit GpioModel(const BoardConfig& config);

    // -1 when `base` is no GPIO port.
    static int port_index(uint32_t base) {
        const int i = gpio_ports::TABLE.index[(base >> 12) & 0xFFF];
        return (i >= 0 && gpio_ports::BASES[i] == base) ? i : -1;
    }
    static uint32_t port_base(int index) { return gpio_ports::BASES[index]; }

    // Firmware side.
    void write(uint32_t base, uint8_t pins, uint8_t value);
    uint8_t read(uint32_t base, uint8_t pins) const;
    // The same by port index (0 = A), for a caller that has looked the port up.
    uint8_t read_port(int port, uint8_t pins) const { return levels_[port] & pins; }
    void set_mode(uint32_t base, uint8_t pins, PinMode mode);
    void set_pad(uint32_t base, uint8_t pins, uint32_t pin_type);
    void set_function(uint32_t pin_function); // GPIOPinConfigure's encoded value
    void reset();                             // every pin an input again, as after a core reset

    // Board side.
    // Pin level, mode and port-control function code (of the lowest pin of the mask).
    bool level(uint32_t base, uint8_t pin) const {
        const int i = port_index(base);
        return i >= 0 && pin_level(i, lowest_bit(pin));
    }
    PinMode mode(uint32_t base, uint8_t pin) const {
        const int i = port_index(base);
        return i < 0 ? PinMode::input : static_cast<PinMode>(ports_[i].mode[lowest_bit(pin)]);
    }
    uint32_t function(uint32_t base, uint8_t pin) const {
        const int i = port_index(base);
        return i < 0 ? 0 : ports_[i].function[lowest_bit(pin)];
    }
    // A model drives a level onto pins (wired-AND with open-drain outputs) or lets them go.
    void drive(uint32_t base, uint8_t pins, bool level);
    void release(uint32_t base, uint8_t pins);
    // Called with the new level whenever the level of the observed pin changes.
    void observe(uint32_t base, uint8_t pin, void (*fn)(void* ctx, bool level), void* ctx);
    // Drops every observer registered with `ctx` (a model that goes away).
    void unobserve(void* ctx);
    // Hibernation without GPIO retention leaves every pin unpowered (low) until the core restarts.
    void set_unpowered(bool unpowered);

private:
    static int lowest_bit(uint8_t pins) { return pins ? __builtin_ctz(pins) : 0; }
    struct Port {
        uint8_t mode[8] = {};
        uint8_t function[8] = {};
        uint8_t data = 0;
        uint8_t pull_up = 0, pull_down = 0;
        uint8_t ext_mask = 0, ext_level = 0;
        uint8_t idle_mask = 0, idle_level = 0; // board default levels of inputs
        // The pins by mode, kept with mode[]: outputs, open-drain outputs, I2C lines, UART pins.
        uint8_t out = 0, od = 0, bus = 0, uart = 0;
    };
    struct Observer {
        int port;
        uint8_t pin;
        void (*fn)(void*, bool);
        void* ctx;
        bool last;
    };
    bool pin_level(int port, int bit) const { return (levels_[port] >> bit) & 1; }
    // The levels of a port's pins from its registers and what drives them.
    uint8_t compute_levels(int port) const;
    // A port's registers or drivers changed (-1: every port): its levels are computed again and
    // the observers hear of the pins that moved.
    void changed(int port = -1);
    void notify(int port);
    Port ports_[NUM_PORTS];
    // The level of every pin, kept as the registers and drivers change: reads far outnumber
    // changes (a poll of a data-ready line reads it every tick).
    uint8_t levels_[NUM_PORTS] = {};
    std::vector<Observer> observers_;
    std::vector<std::size_t> by_port_[NUM_PORTS]; // each port's observers, as indices of observers_
    bool unpowered_ = false;
};

} // namespace sim
