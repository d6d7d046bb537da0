// The ADS1248 24-bit converter, one driver for every converter on the board. Each converter is an
// Ads1248Port: a const description of its serial port and control lines (measure/ads1248_iso.cpp
// and measure/ads1248_noniso.cpp hold the board's two). The driver powers, resets and configures a
// converter, writes its registers and reads conversions; every wait is bounded and every operation
// returns a Status. What to report is the caller's business.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/board_pins.h"
#include "core/status.h"

// Registers.
enum class Ads1248Reg : uint8_t {
    MUX0 = 0x00,
    VBIAS = 0x01,
    MUX1 = 0x02,
    SYS0 = 0x03,
    IDAC0 = 0x0A,
    IDAC1 = 0x0B,
    GPIOCFG = 0x0C,
    GPIODIR = 0x0D,
    GPIODAT = 0x0E,
};
// Commands (WREG is OR-ed with the first register's address).
enum class Ads1248Cmd : uint8_t { RDATA = 0x12, SDATAC = 0x16, WREG = 0x40, NOP = 0xFF };

// MUX1: internal reference always on and selected, normal input multiplexer.
inline constexpr uint8_t ADS1248_MUX1_INTERNAL_REF = 0x30;
// IDAC1: both excitation current outputs disconnected.
inline constexpr uint8_t ADS1248_IDAC1_DISCONNECTED = 0xCC;
// One count of the signed 24-bit code: 2.048 V / (2^23 - 1).
inline constexpr float ADS1248_VOLTS_PER_COUNT = 2.4414066e-07f;
// The converter's data rate after a reset.
inline constexpr uint32_t ADS1248_RESET_SPS = 5;

struct Ads1248Port {
    uint32_t ssi_base;
    uint32_t ssi_periph;
    uint32_t ssi_gpio_port;    // the port of the serial pins
    uint8_t ssi_pins;          // clock, receive, transmit (and frame signal when it selects)
    const uint32_t* ssi_funcs; // pin functions routed to the SSI
    size_t ssi_func_count;
    uint8_t ssi_output_pins; // parked low at close (clock and transmit)
    uint8_t ssi_input_pins;  // parked as inputs at close (receive)
    bool has_cs;             // false: the port's frame signal selects the converter
    BoardPin cs, drdy, reset_n, start, supply;
    uint32_t supply_settle_ms; // after the supply is switched on
    uint32_t before_reset_ms;  // with every line high, before the reset pulse
    uint32_t reset_pulse_us;
    uint32_t after_reset_ms;  // before the serial port is set up
    uint32_t after_port_ms;   // after the serial port is enabled
    bool park_lines_at_close; // serial port off and its pins parked, chip select low
    bool start_high_at_close;
};

// Powers the converter, resets it, sets up its port and stops continuous read mode. timeout when
// data-ready never came after that (the converter is still left powered: close it).
Status ads1248_open(const Ads1248Port& port);
// Stops conversions and switches the supply off.
void ads1248_close(const Ads1248Port& port);
// Writes `len` (1..6) consecutive registers from `first`.
Status ads1248_write_regs(const Ads1248Port& port, Ads1248Reg first, const uint8_t* values,
                          uint32_t len);
// Waits for data-ready (low) within the bound for one conversion at `sps`.
Status ads1248_wait_ready(const Ads1248Port& port, uint32_t sps);
// Waits for the next conversion at `sps` and reads its signed code.
Status ads1248_read_code(const Ads1248Port& port, uint32_t sps, int32_t* out_code);

// Low-level transfers with the chip select already low: the receive FIFO is drained first; the
// bytes are sent back to back (so a frame-signal select stays low through them) and the bytes
// received with them stored in `rbuf` (may be nullptr). bad_argument above the FIFO's 8 bytes.
Status ads1248_transfer(const Ads1248Port& port, const uint8_t* wbuf, uint8_t* rbuf, uint32_t len);
Status ads1248_wait_spi_idle(const Ads1248Port& port);
void ads1248_flush_spi_rx(const Ads1248Port& port);

// SYS0 byte of a gain (1..128) and data rate; false in `*gain_ok`/`*rate_ok` for a value not in the
// tables, whose code is then 0 (gain 1, 5 sps).
uint8_t ads1248_sys0(uint32_t gain, uint32_t sps, bool* gain_ok, bool* rate_ok);
// Signed value of the three result bytes, most significant first.
int32_t ads1248_code(uint8_t b1, uint8_t b2, uint8_t b3);
// Longest wait for one conversion at `sps` before it counts as missing, in ms: a few conversion
// periods (the first after a register write is the longest) plus 100 ms.
uint32_t ads1248_drdy_limit_ms(uint32_t sps);
