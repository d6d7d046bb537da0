/*
 * Drives the PCAL6416 expander over I2C and, on the Dralo3 board, switches the nitrate
 * instrument's supplies through its port 0. The named switches pass a bit mask to
 * pcal6416_write_port_bit, which computes the new port value from a shadow variable and sends it
 * through the bounded register transfers. pcal6416_init has to run before the switches, because it
 * makes port 0 an output and brings its latch and shadow to the same value. Other boards get
 * switches that refuse.
 */
#include "board/i2c_pcal64xx.h"

#include "board/i2c0.h"
#include "core/board_pins.h"
#include "core/delay.h"
#include "platform/platform.h"

// Bit changes are computed from these copies without reading the chip, so a direct register write
// to an output port through pcal6416_write leaves them out of step.
uint8_t pcal6416_shadow_port0, pcal6416_shadow_port1;

namespace {
constexpr uint32_t RESET_PULSE_MS = 1;
// Largest register transfer accepted in one call, in bytes.
constexpr int MAX_BURST = 16;

// Port 0 as outputs, port 1 as inputs.
constexpr uint8_t PORT_DIRECTIONS[2] = {0x00, 0xFF};

#if defined(VELSO_BOARD_DRALO3)
// Turns any nonzero `on` into 1, since pcal6416_write_port_bit refuses states above 1.
Status switch_port0(uint8_t mask, int on) {
    return pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, mask, on != 0 ? 1 : 0);
}
#endif
} // namespace

Status pcal6416_write(uint8_t reg_addr, const uint8_t* data, int length) {
    if (length < 1 || length > MAX_BURST) return Status::bad_argument;
    return i2c0_write_then_write(PCAL6416_I2C_ADDR, &reg_addr, 1, data, length);
}

Status pcal6416_read(uint8_t reg_addr, uint8_t* data, int byteCnt) {
    if (byteCnt < 1 || byteCnt > MAX_BURST) return Status::bad_argument;
    return i2c0_write_then_read(PCAL6416_I2C_ADDR, &reg_addr, 1, data, byteCnt);
}

Status pcal6416_write_byte(uint8_t reg_addr, uint8_t device_data) {
    return pcal6416_write(reg_addr, &device_data, 1);
}

Status pcal6416_read_byte(uint8_t reg_addr, uint8_t* data) {
    return pcal6416_read(reg_addr, data, 1);
}

// The value read is discarded; a completed transfer is the whole test, so it shows that a device
// answers at the address but not which one.
Status pcal6416_probe(void) {
    uint8_t config = 0;
    return pcal6416_read_byte(PCAL6416_REG_CONFIG_PORT0, &config);
}

Status pcal6416_init(uint8_t) {
    Status s = pcal6416_probe();
    if (!is_ok(s)) return s;
    s = pcal6416_write_byte(PCAL6416_REG_OUTPUT_PORT0, 0);
    if (!is_ok(s)) return s;
    // The shadows are zeroed only after the latch write succeeded. If the direction write below
    // fails, the latch is already 0 and the caller gets the error.
    pcal6416_shadow_port0 = 0;
    pcal6416_shadow_port1 = 0;
    // Two consecutive registers in one transfer: the direction of port 0, then that of port 1.
    return pcal6416_write(PCAL6416_REG_CONFIG_PORT0, PORT_DIRECTIONS, 2);
}

// With a shadow of 0x05, setting mask 0x08 writes 0x0D and clearing mask 0x04 writes 0x01. Several
// bits may be changed by one mask. The shadow is read before the transfer and stored after it, so
// two overlapping calls could lose one of the changes.
Status pcal6416_write_port_bit(uint8_t regNum, uint8_t bitMask, uint8_t state) {
    if (state > 1) return Status::bad_argument;
    uint8_t* shadow = nullptr;
    if (regNum == PCAL6416_REG_OUTPUT_PORT0) shadow = &pcal6416_shadow_port0;
    if (regNum == PCAL6416_REG_OUTPUT_PORT1) shadow = &pcal6416_shadow_port1;
    if (shadow == nullptr) return Status::bad_argument;
    const uint8_t value =
        state ? static_cast<uint8_t>(*shadow | bitMask) : static_cast<uint8_t>(*shadow & ~bitMask);
    const Status s = pcal6416_write_byte(regNum, value);
    // A failed write keeps the old shadow, so the next call starts again from the last value known
    // to be accepted.
    if (is_ok(s)) *shadow = value;
    return s;
}

#if defined(VELSO_BOARD_DRALO3)
Status pcal6416_spec_pwr(int on) {
    return switch_port0(PCAL6416_SPEC_PWR, on);
}
Status pcal6416_lamp_pwr(int on) {
    return switch_port0(PCAL6416_LAMP_PWR, on);
}
Status pcal6416_deuterium(int on) {
    return switch_port0(PCAL6416_LAMP_DEUTERIUM, on);
}
Status pcal6416_tungsten(int on) {
    return switch_port0(PCAL6416_LAMP_TUNGSTEN, on);
}
#else
// No nitrate instrument on this board.
Status pcal6416_spec_pwr(int) {
    return Status::not_ready;
}
Status pcal6416_lamp_pwr(int) {
    return Status::not_ready;
}
Status pcal6416_deuterium(int) {
    return Status::not_ready;
}
Status pcal6416_tungsten(int) {
    return Status::not_ready;
}
#endif

// The reset line is active high. The reset turns the expander's pins back into inputs, so
// pcal6416_init has to follow before the supply switches act again.
Status pcal6416_reset(void) {
    GPIOPinTypeGPIOOutput(PIN_EXPANDER_RESET.port, PIN_EXPANDER_RESET.mask);
    GPIOPinWrite(PIN_EXPANDER_RESET.port, PIN_EXPANDER_RESET.mask, 0xFF);
    delay_msec(RESET_PULSE_MS);
    GPIOPinWrite(PIN_EXPANDER_RESET.port, PIN_EXPANDER_RESET.mask, 0);
    return Status::ok;
}

Status pcal6408_init(void) {
    return Status::not_ready;
}
Status pcal6408_reset(void) {
    return Status::not_ready;
}
Status pcal6408_start(void) {
    return Status::not_ready;
}
Status pcal6408_stop(void) {
    return Status::not_ready;
}
Status pcal6408_read8_port(uint8_t*) {
    return Status::not_ready;
}
Status pcal6408_write8_port(uint8_t) {
    return Status::not_ready;
}
Status pcal6408_write1_port(uint8_t, uint8_t) {
    return Status::not_ready;
}
Status pcal6408_write_default(void) {
    return Status::not_ready;
}
