// GPIO operations on the simulated board.
#include "platform/gpio.h"
#include "platform/sysctl.h"

#include "ops.h"

using namespace simops;
using sim::PinMode;

namespace {

int port_checked(sim::Board& b, uint32_t base, const char* op) {
    int i = sim::GpioModel::port_index(base);
    if (i < 0) b.kernel.hard_fault("GPIO operation on an address that is no GPIO port");
    b.require(sysctl_periph(SYSCTL_PERIPH_CLASS_GPIO, static_cast<uint32_t>(i)), op);
    return i;
}

int port_checked(uint32_t base, const char* op) {
    return port_checked(board(), base, op);
}

sim::GpioModel& port(uint32_t base, const char* op) {
    port_checked(base, op);
    return board().gpio;
}

// Calls enter() itself, so the wrappers below do not: a second call would charge the time twice.
void set_type(uint32_t base, uint8_t pins, PinMode mode, const char* op) {
    enter();
    port(base, op).set_mode(base, pins, mode);
}

} // namespace

void GPIOPinWrite(uint32_t base, uint8_t pins, uint8_t value) {
    enter();
    port(base, "GPIOPinWrite").write(base, pins, value);
}

int32_t GPIOPinRead(uint32_t base, uint8_t pins) {
    sim::Board& b = board();
    const uint64_t s = b.kernel.call();
    const int i = port_checked(b, base, "GPIOPinRead");
    const int32_t v = b.gpio.read_port(i, pins);
    b.kernel.poll(s, key(Op::gpio_read, base, pins), v);
    return v;
}

void GPIOPinTypeGPIOOutput(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::output, "GPIOPinTypeGPIOOutput");
}
void GPIOPinTypeGPIOOutputOD(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::output_od, "GPIOPinTypeGPIOOutputOD");
}
void GPIOPinTypeGPIOInput(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::input, "GPIOPinTypeGPIOInput");
}
void GPIOPinTypeUART(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::uart, "GPIOPinTypeUART");
}
void GPIOPinTypeSSI(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::ssi, "GPIOPinTypeSSI");
}
void GPIOPinTypeI2C(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::i2c, "GPIOPinTypeI2C");
}
void GPIOPinTypeI2CSCL(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::i2c_scl, "GPIOPinTypeI2CSCL");
}
void GPIOPinTypeADC(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::adc, "GPIOPinTypeADC");
}
void GPIOPinTypePWM(uint32_t b, uint8_t p) {
    set_type(b, p, PinMode::pwm, "GPIOPinTypePWM");
}

void GPIOPadConfigSet(uint32_t base, uint8_t pins, uint32_t, uint32_t pin_type) {
    enter();
    port(base, "GPIOPadConfigSet").set_pad(base, pins, pin_type);
}

void GPIOPinConfigure(uint32_t pin_function) {
    enter();
    // Bits 23 to 16 hold the port index: 0x00010402 gives port 1. The index is checked before
    // port_base turns it into an address, and the whole value still goes to the model.
    uint32_t index = (pin_function >> 16) & 0xFF;
    if (index >= sim::GpioModel::NUM_PORTS)
        board().kernel.hard_fault("GPIOPinConfigure: no such port");
    port(sim::GpioModel::port_base(static_cast<int>(index)), "GPIOPinConfigure")
        .set_function(pin_function);
}
