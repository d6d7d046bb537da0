/*
 * Runs an ADS1248 through polled SSI transfers that fit the 8-entry FIFO, keeping no state of its
 * own: pins, delays and options come from the Ads1248Port passed in. ads1248_open powers and
 * resets the converter and must come before register writes and reads; ads1248_close ends the
 * session. Register writes and conversion reads frame a transfer with the chip select and go
 * through ads1248_transfer, while data-ready waits are bounded by the data rate.
 */
#include "measure/ads1248.h"

#include "core/board_util.h"
#include "core/delay.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t SSI_BIT_RATE = 1000000;
constexpr uint32_t SSI_FIFO_DEPTH = 8;
// 8 bytes take 64 us at 1 Mbit/s; a port still busy after 5 ms never finishes.
constexpr uint32_t SPI_IDLE_LIMIT_US = 5000;
constexpr uint32_t WRITE_PAUSE_US = 3;

// The position in this table, and in RATES, is the code put into SYS0, so the order must not
// change.
constexpr uint32_t GAINS[] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr uint32_t RATES[] = {5, 10, 20, 40, 80, 160, 320, 640, 1000, 2000};

void set(const BoardPin& p, bool high) {
    GPIOPinWrite(p.port, p.mask, high ? 0xFF : 0);
}

void output(const BoardPin& p, bool high) {
    GPIOPinTypeGPIOOutput(p.port, p.mask);
    set(p, high);
}

// The select is active low. Without a chip-select line this does nothing, as the SSI frame signal
// selects the converter.
void select(const Ads1248Port& port, bool on) {
    if (!port.has_cs) return;
    set(port.cs, !on);
    // Keeps the select high for a moment before another transfer can pull it low.
    if (!on) delay_usec(2);
}

void port_setup(const Ads1248Port& port) {
    periph_enable_wait(port.ssi_periph);
    for (size_t i = 0; i < port.ssi_func_count; ++i) GPIOPinConfigure(port.ssi_funcs[i]);
    GPIOPinTypeSSI(port.ssi_gpio_port, port.ssi_pins);
    // Mode 1 also holds the frame signal low between back-to-back bytes, which ports without a
    // chip select depend on.
    SSIConfigSetExpClk(port.ssi_base, g_ui32SysClock, SSI_FRF_MOTO_MODE_1, SSI_MODE_MASTER,
                       SSI_BIT_RATE, 8);
    SSIEnable(port.ssi_base);
}

template <size_t N> int index_of(const uint32_t (&table)[N], uint32_t value) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<int>(i);
    return -1;
}
} // namespace

void ads1248_flush_spi_rx(const Ads1248Port& port) {
    uint32_t word;
    for (uint32_t i = 0; i < SSI_FIFO_DEPTH && SSIDataGetNonBlocking(port.ssi_base, &word); ++i) {
    }
}

Status ads1248_wait_spi_idle(const Ads1248Port& port) {
    const uint32_t base = port.ssi_base;
    return wait_until([base] { return !SSIBusy(base); }, Deadline::busy_us(SPI_IDLE_LIMIT_US))
               ? Status::ok
               : Status::timeout;
}

// Sends and receives through the FIFOs alone: it loads all bytes, waits for the port to go idle,
// then collects one received byte per byte sent. Leftovers are drained first because they would
// shift the replies in `rbuf`.
Status ads1248_transfer(const Ads1248Port& port, const uint8_t* wbuf, uint8_t* rbuf, uint32_t len) {
    if (len > SSI_FIFO_DEPTH) return Status::bad_argument;
    ads1248_flush_spi_rx(port);
    if (!is_ok(ads1248_wait_spi_idle(port))) return Status::timeout;
    // The idle port has an empty transmit FIFO, so up to 8 non-blocking puts all find room.
    for (uint32_t i = 0; i < len; ++i) SSIDataPutNonBlocking(port.ssi_base, wbuf[i]);
    if (!is_ok(ads1248_wait_spi_idle(port))) return Status::timeout;
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t word = 0;
        if (!SSIDataGetNonBlocking(port.ssi_base, &word)) return Status::bus_error;
        if (rbuf) rbuf[i] = static_cast<uint8_t>(word);
    }
    return Status::ok;
}

Status ads1248_write_regs(const Ads1248Port& port, Ads1248Reg first, const uint8_t* values,
                          uint32_t len) {
    // Two of the 8 FIFO entries go to the command bytes, which leaves 6 for values.
    if (len < 1 || len > SSI_FIFO_DEPTH - 2) return Status::bad_argument;
    uint8_t bytes[SSI_FIFO_DEPTH];
    bytes[0] = static_cast<uint8_t>(Ads1248Cmd::WREG) | (static_cast<uint8_t>(first) & 0x0F);
    // The second byte is the count less one: two registers from IDAC0 are sent as 0x4A, 0x01, then
    // the values.
    bytes[1] = static_cast<uint8_t>(len - 1);
    for (uint32_t i = 0; i < len; ++i) bytes[2 + i] = values[i];
    select(port, true);
    const Status s = ads1248_transfer(port, bytes, nullptr, len + 2);
    delay_usec(WRITE_PAUSE_US);
    // Reached after a failed transfer too, so the select is not left low.
    select(port, false);
    return s;
}

// Tests the level, not an edge: if data-ready is already low, it returns at once.
Status ads1248_wait_ready(const Ads1248Port& port, uint32_t sps) {
    const BoardPin drdy = port.drdy;
    // One read per turn: data-ready stays low for most of a conversion period, far longer than a
    // turn. (A burst of reads between the deadline checks would run past the limit on the
    // simulated board, which takes each repeated unchanged read for an idle wait of up to a tick.)
    return wait_until([drdy] { return GPIOPinRead(drdy.port, drdy.mask) == 0; },
                      Deadline::ms(ads1248_drdy_limit_ms(sps)))
               ? Status::ok
               : Status::timeout;
}

Status ads1248_read_code(const Ads1248Port& port, uint32_t sps, int32_t* out_code) {
    if (!is_ok(ads1248_wait_ready(port, sps))) return Status::timeout;
    // The three 0xFF bytes are NOPs that clock the result out. `in[0]` arrives during the command
    // itself and is ignored.
    const uint8_t cmd[4] = {static_cast<uint8_t>(Ads1248Cmd::RDATA), 0xFF, 0xFF, 0xFF};
    uint8_t in[4] = {};
    select(port, true);
    const Status s = ads1248_transfer(port, cmd, in, 4);
    select(port, false);
    // `*out_code` is left untouched on failure.
    if (!is_ok(s)) return s;
    *out_code = ads1248_code(in[1], in[2], in[3]);
    return Status::ok;
}

// The supply and control lines come up first, then the reset pulse, and only then the serial port.
// An error return does not undo any of this.
Status ads1248_open(const Ads1248Port& port) {
    output(port.supply, true);
    if (port.supply_settle_ms) delay_msec(port.supply_settle_ms);
    output(port.start, true);
    output(port.reset_n, true);
    if (port.has_cs) output(port.cs, true);
    GPIOPinTypeGPIOInput(port.drdy.port, port.drdy.mask);
    delay_msec(port.before_reset_ms);
    set(port.reset_n, false);
    delay_usec(port.reset_pulse_us);
    set(port.reset_n, true);
    if (port.after_reset_ms) delay_msec(port.after_reset_ms);
    port_setup(port);
    if (port.after_port_ms) delay_msec(port.after_port_ms);

    // Results are later fetched one at a time with RDATA, so continuous read mode is ended here.
    const uint8_t sdatac = static_cast<uint8_t>(Ads1248Cmd::SDATAC);
    select(port, true);
    const Status s = ads1248_transfer(port, &sdatac, nullptr, 1);
    select(port, false);
    if (!is_ok(s)) return s;
    return ads1248_wait_ready(port, ADS1248_RESET_SPS);
}

void ads1248_close(const Ads1248Port& port) {
    set(port.start, port.start_high_at_close);
    set(port.reset_n, true);
    if (port.park_lines_at_close) {
        // The SSI is disabled while its peripheral clock still runs; register access after the
        // clock is off would fault.
        SSIDisable(port.ssi_base);
        SysCtlPeripheralDisable(port.ssi_periph);
        // Takes the pins back from the SSI; port_setup routes them again at the next open.
        GPIOPinTypeGPIOOutput(port.ssi_gpio_port, port.ssi_output_pins);
        GPIOPinWrite(port.ssi_gpio_port, port.ssi_output_pins, 0);
        GPIOPinTypeGPIOInput(port.ssi_gpio_port, port.ssi_input_pins);
        if (port.has_cs) set(port.cs, false);
    }
    set(port.supply, false);
}

uint8_t ads1248_sys0(uint32_t gain, uint32_t sps, bool* gain_ok, bool* rate_ok) {
    const int pga = index_of(GAINS, gain);
    const int dr = index_of(RATES, sps);
    *gain_ok = pga >= 0;
    *rate_ok = dr >= 0;
    // Gain in the high nibble, rate in the low: gain 32 (index 5) at 20 sps (index 2) gives 0x52.
    return static_cast<uint8_t>(((pga < 0 ? 0 : pga) << 4) | (dr < 0 ? 0 : dr));
}

int32_t ads1248_code(uint8_t b1, uint8_t b2, uint8_t b3) {
    int32_t code = (int32_t(b1) << 16) | (int32_t(b2) << 8) | b3;
    // Extends the sign of the 24-bit two's complement value. For 0xFFFFFE the masked complement is
    // 1, giving -1 - 1 = -2; 0x800000 gives -8388608.
    if (code & 0x800000) code = -((code ^ 0x7FFFFF) & 0x7FFFFF) - 1;
    return code;
}

uint32_t ads1248_drdy_limit_ms(uint32_t sps) {
    const int i = index_of(RATES, sps);
    // Matches ads1248_sys0, which also falls back to 5 sps for an unknown rate.
    const uint32_t rate = i < 0 ? ADS1248_RESET_SPS : RATES[i]; // unknown: the slowest
    // 5 sps gives 800 + 100 = 900 ms, 2000 sps gives 2 + 100 = 102 ms.
    return 4 * 1000 / rate + 100;
}
