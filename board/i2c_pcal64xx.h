// The I/O expanders. A PCAL6416 16-bit expander at I2C address 0x20 on the nitrate baseboard:
// port 0 switches the spectrometer, pump and lamp supplies, port 1 is read as inputs. Every bit
// operation starts from a shadow of the last value written to the port, and the shadow changes only
// when the write succeeded. On boards without the nitrate instrument (Fenwo, Lumbo) the four supply
// switches are placeholders that touch nothing and return not_ready; the register operations work
// the same on every board. The PCA6408A on the Dralo3 processor module (0x21) has placeholder
// operations only.
#pragma once

#include <cstdint>

#include "core/status.h"

inline constexpr uint8_t PCAL6416_I2C_ADDR = 0x20;
inline constexpr uint8_t PCA6408A_I2C_ADDR = 0x21;

enum PCAL6416_REG : uint8_t {
    PCAL6416_REG_INPUT_PORT0 = 0x00,
    PCAL6416_REG_INPUT_PORT1 = 0x01,
    PCAL6416_REG_OUTPUT_PORT0 = 0x02,
    PCAL6416_REG_OUTPUT_PORT1 = 0x03,
    PCAL6416_REG_POLARITY_PORT0 = 0x04,
    PCAL6416_REG_POLARITY_PORT1 = 0x05,
    PCAL6416_REG_CONFIG_PORT0 = 0x06, // a 1 bit makes the pin an input
    PCAL6416_REG_CONFIG_PORT1 = 0x07,
};

// Output port 0.
enum PCAL6416_PORT0_BIT : uint8_t {
    PCAL6416_SPEC_PWR = 0x01,
    PCAL6416_PUMP_PWR = 0x02,
    PCAL6416_LAMP_PWR = 0x04,
    PCAL6416_LAMP_DEUTERIUM = 0x08,
    PCAL6416_LAMP_TUNGSTEN = 0x10,
    PCAL6416_LAMP_SHUTTER = 0x20,
    PCAL6416_SPEC_RS232_EN = 0x40,
    PCAL6416_SPARE_PIN2 = 0x80,
};

// Last values written to the output ports.
extern uint8_t pcal6416_shadow_port0, pcal6416_shadow_port1;

// Probe; output port 0 cleared, then port 0 made outputs and port 1 inputs (the latch is cleared
// first so that no supply switches on while the pins become outputs); both shadows cleared.
Status pcal6416_init(uint8_t i2cAddr);
// ok when reading the configuration register of port 0 succeeds.
Status pcal6416_probe(void);
Status pcal6416_write_byte(uint8_t reg_addr, uint8_t device_data);
Status pcal6416_read_byte(uint8_t reg_addr, uint8_t* data);
// Consecutive registers from `reg_addr` (the chip steps through each register pair).
Status pcal6416_write(uint8_t reg_addr, const uint8_t* data, int length);
Status pcal6416_read(uint8_t reg_addr, uint8_t* data, int byteCnt);
// Sets (`state` 1) or clears (0) `bitMask` of output port `regNum` (2 or 3) from its shadow;
// bad_argument, nothing written, for any other register or state.
Status pcal6416_write_port_bit(uint8_t regNum, uint8_t bitMask, uint8_t state);
// The nitrate supplies: spectrometer, lamp supply, deuterium and tungsten lamps (on != 0: on).
Status pcal6416_spec_pwr(int on);
Status pcal6416_lamp_pwr(int on);
Status pcal6416_deuterium(int on);
Status pcal6416_tungsten(int on);
// Pulses the expander's reset line (high 1 ms, then low): every register back to its power-on
// value.
Status pcal6416_reset(void);
inline Status i2c_reset(void) {
    return pcal6416_reset();
}

// PCA6408A placeholders: nothing is done, every one returns not_ready.
Status pcal6408_init(void);
Status pcal6408_reset(void);
Status pcal6408_start(void);
Status pcal6408_stop(void);
Status pcal6408_read8_port(uint8_t* data);
Status pcal6408_write8_port(uint8_t data);
Status pcal6408_write1_port(uint8_t bitMask, uint8_t state);
Status pcal6408_write_default(void);
