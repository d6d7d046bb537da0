// GPIO ports: direction, alternate functions, pads, and masked data access.
#include "platform/gpio.h"
#include "platform/memmap.h"
#include "chip.h"

using namespace tm4c;

namespace {

constexpr uint32_t GPIO_DIR = 0x400, GPIO_AFSEL = 0x420, GPIO_DR2R = 0x500, GPIO_DR4R = 0x504,
                   GPIO_DR8R = 0x508, GPIO_ODR = 0x50C, GPIO_PUR = 0x510, GPIO_PDR = 0x514,
                   GPIO_DEN = 0x51C, GPIO_LOCK = 0x520, GPIO_CR = 0x524, GPIO_AMSEL = 0x528,
                   GPIO_PCTL = 0x52C;
constexpr uint32_t kUnlockKey = 0x4C4F434B;

// Legacy-bus apertures of ports A to J (index order of sysctl.h).
constexpr uint32_t kLegacyBase[] = {GPIO_PORTA_BASE, GPIO_PORTB_BASE, GPIO_PORTC_BASE,
                                    GPIO_PORTD_BASE, GPIO_PORTE_BASE, GPIO_PORTF_BASE,
                                    GPIO_PORTG_BASE, GPIO_PORTH_BASE, GPIO_PORTJ_BASE};
// Nine ports, so indices 0 to 8 have a legacy address.
constexpr uint32_t kLegacyPorts = sizeof kLegacyBase / sizeof kLegacyBase[0];
// Also serves as the "not found" result of port_index.
constexpr uint32_t kPortCount = 15;
constexpr uint32_t kPortC = 2, kJtagPins = 0x0F; // PC0..PC3 carry the debug port: never unlocked

// Pad roles: direction, alternate function, open drain, digital or analog.
enum class Dir { in, out, keep };
// One complete pad setup, handed to apply by the GPIOPinType functions. Dir::keep leaves the
// direction register untouched, for pins whose peripheral controls them.
struct PinType {
    Dir dir;
    bool alternate;
    bool open_drain;
    bool digital;
};

// Searches the addresses this chip uses, so a legacy name must go through gpio_address first or it
// is not found on the TM4C1290.
uint32_t port_index(uint32_t address) {
    for (uint32_t i = 0; i < kPortCount; ++i) {
        if (gpio_port_address(i) == address) return i;
    }
    return kPortCount;
}

// Some pins (NMI, debug) are locked after reset; their commit bit must be set before their
// function can change. The debug port stays locked.
void commit(uint32_t base, uint8_t pins) {
    // On port C, pins 0x1F shrink to 0x10. If only debug pins are asked for, the mask becomes 0,
    // the next test holds and the lock is never touched.
    const uint32_t allowed = port_index(base) == kPortC ? pins & ~kJtagPins : pins;
    if ((reg(base + GPIO_CR) & allowed) == allowed) return;
    // The commit register accepts writes only while unlocked, so the key comes first; writing 0
    // afterwards locks it again.
    reg(base + GPIO_LOCK) = kUnlockKey;
    set_bits(base + GPIO_CR, allowed);
    reg(base + GPIO_LOCK) = 0;
}

void apply(uint32_t port, uint8_t pins, PinType type) {
    const uint32_t base = gpio_address(port);
    // Must precede the rest: uncommitted pins ignore changes to their alternate function, pulls
    // and digital enable.
    commit(base, pins);
    if (type.dir == Dir::out) set_bits(base + GPIO_DIR, pins);
    if (type.dir == Dir::in) clear_bits(base + GPIO_DIR, pins);
    if (type.alternate) {
        set_bits(base + GPIO_AFSEL, pins);
    } else {
        clear_bits(base + GPIO_AFSEL, pins);
    }
    // Selecting 2 mA makes the chip drop the pins' other drive strengths. With the pulls cleared
    // below as well, GPIOPadConfigSet has to be called after a GPIOPinType function, or its
    // strength and pulls are lost.
    set_bits(base + GPIO_DR2R, pins);
    if (type.open_drain) {
        set_bits(base + GPIO_ODR, pins);
    } else {
        clear_bits(base + GPIO_ODR, pins);
    }
    clear_bits(base + GPIO_PUR, pins);
    clear_bits(base + GPIO_PDR, pins);
    if (type.digital) {
        clear_bits(base + GPIO_AMSEL, pins);
        set_bits(base + GPIO_DEN, pins);
    } else {
        clear_bits(base + GPIO_DEN, pins);
        set_bits(base + GPIO_AMSEL, pins);
    }
}

volatile uint32_t& data(uint32_t port, uint8_t pins) {
    // Pins 0x30 give offset 0xC0, and 0xFF gives 0x3FC, just below GPIO_DIR. A single store
    // changes only the selected pins, with no read-modify-write that an interrupt could disturb.
    return reg(gpio_address(port) +
               (static_cast<uint32_t>(pins) << 2)); // address bits mask the pins
}

} // namespace

namespace tm4c {

uint32_t gpio_port_address(uint32_t index) {
    // Index 9 (port K) gives 0x40058000 + 0x9000 = 0x40061000 on both chips.
    if (kIs1290 || index >= kLegacyPorts) return kGpioAhbBase + index * 0x1000;
    return kLegacyBase[index];
}

uint32_t gpio_address(uint32_t port_base) {
    if constexpr (kIs1290) {
        for (uint32_t i = 0; i < kLegacyPorts; ++i) {
            // GPIO_PORTC_BASE becomes 0x4005A000, for example. Addresses that match no legacy name
            // pass through unchanged, so translating twice does no harm.
            if (kLegacyBase[i] == port_base) return gpio_port_address(i);
        }
    }
    return port_base;
}

} // namespace tm4c

void GPIOPinWrite(uint32_t port, uint8_t pins, uint8_t value) {
    // Value bits sit at the pin positions: setting pin 2 takes pins 0x04 and value 0x04, while
    // value 1 would clear it.
    data(port, pins) = value;
}

int32_t GPIOPinRead(uint32_t port, uint8_t pins) {
    // The bits stay in place, so a high pin 4 reads as 0x10, not 1.
    return static_cast<int32_t>(data(port, pins) & pins);
}

void GPIOPinTypeGPIOOutput(uint32_t port, uint8_t pins) {
    apply(port, pins, {Dir::out, false, false, true});
}
void GPIOPinTypeGPIOOutputOD(uint32_t port, uint8_t pins) {
    apply(port, pins, {Dir::out, false, true, true});
}
void GPIOPinTypeGPIOInput(uint32_t port, uint8_t pins) {
    apply(port, pins, {Dir::in, false, false, true});
}
void GPIOPinTypeUART(uint32_t port, uint8_t pins) {
    // Only turns the alternate function on; which peripheral signal reaches the pin is chosen by
    // GPIOPinConfigure.
    apply(port, pins, {Dir::keep, true, false, true});
}
void GPIOPinTypeSSI(uint32_t port, uint8_t pins) {
    apply(port, pins, {Dir::keep, true, false, true});
}
void GPIOPinTypeI2C(uint32_t port, uint8_t pins) {
    apply(port, pins, {Dir::keep, true, true, true});
}
void GPIOPinTypeI2CSCL(uint32_t port, uint8_t pins) {
    // Push-pull, unlike the open-drain setup of GPIOPinTypeI2C.
    apply(port, pins, {Dir::keep, true, false, true});
}
void GPIOPinTypeADC(uint32_t port, uint8_t pins) {
    apply(port, pins, {Dir::in, true, false, false});
}
void GPIOPinTypePWM(uint32_t port, uint8_t pins) {
    apply(port, pins, {Dir::keep, true, false, true});
}

// Strength bits select one drive register; the type bits are open drain (0x1), pull-up (0x2),
// pull-down (0x4) and digital (0x8); a type without the digital bit makes the pins analog.
void GPIOPadConfigSet(uint32_t port, uint8_t pins, uint32_t strength, uint32_t pin_type) {
    const uint32_t base = gpio_address(port);
    commit(base, pins);
    // The 8 mA bit wins if both are given; with neither, the pins get 2 mA.
    if (strength & GPIO_STRENGTH_8MA) {
        set_bits(base + GPIO_DR8R, pins);
    } else if (strength & GPIO_STRENGTH_4MA) {
        set_bits(base + GPIO_DR4R, pins);
    } else {
        set_bits(base + GPIO_DR2R, pins);
    }
    auto choose = [&](uint32_t offset, bool on) {
        if (on) {
            set_bits(base + offset, pins);
        } else {
            clear_bits(base + offset, pins);
        }
    };
    choose(GPIO_ODR, pin_type & 0x1);
    // Both pulls go off before one is chosen, so switching from one to the other starts from a
    // clean state.
    clear_bits(base + GPIO_PUR, pins);
    clear_bits(base + GPIO_PDR, pins);
    choose(GPIO_PUR, pin_type & 0x2);
    choose(GPIO_PDR, pin_type & 0x4);
    choose(GPIO_DEN, pin_type & 0x8);
    choose(GPIO_AMSEL, !(pin_type & 0x8));
}

void GPIOPinConfigure(uint32_t pin_function) {
    const uint32_t index = (pin_function >> 16) & 0xFF;
    const uint32_t pin = (pin_function >> 8) & 0x7;
    // An unknown port index is ignored without any report.
    if (index >= kPortCount) return;
    const uint32_t base = gpio_port_address(index);
    commit(base, static_cast<uint8_t>(1u << pin));
    // 0x00010402 means port B, pin 4, function 2: mask 0xF0000, value 0x20000. The other seven
    // pins keep their functions.
    write_field(base + GPIO_PCTL, 0xFu << (pin * 4), (pin_function & 0xF) << (pin * 4));
}
