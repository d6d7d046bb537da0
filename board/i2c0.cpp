/*
 * Drives the I2C0 controller as a polled master for register and buffer transfers. A transfer
 * checks its arguments, waits for an idle bus (freeing a stuck one if needed) and hands its bytes
 * to send_bytes or receive_bytes, which issue one controller command per byte through
 * do_wait_i2c_operation. A failed step goes through fail, which ends the transaction and turns the
 * status bits into a Status. i2c0_init must run before the first transfer; its flag and the
 * remembered speed let a hung controller be reset in the middle of one.
 */
#include "board/i2c0.h"

#include "core/board_pins.h"
#include "core/board_util.h"
#include "core/wait.h"
#include "core/delay.h"
#include "core/ticks.h"
#include "core/watchdog.h"
#include "platform/platform.h"

int i2c0_initFlg;

namespace {
constexpr uint32_t BASE = I2C0_BASE;
constexpr uint32_t I2C_PORT = PIN_I2C0_SCL.port;
constexpr uint8_t SCL_PIN = PIN_I2C0_SCL.mask, SDA_PIN = PIN_I2C0_SDA.mask;

// The clock-low time-out ends a transfer whose clock is held; the busy poll is bounded as well, so
// a controller that never finishes cannot hang the system (about 25 ms).
constexpr uint32_t BUSY_LIMIT_US = 25000;
// Waiting for an idle bus: 1 s in 50 us steps, then 10 polls after a release.
constexpr uint32_t IDLE_POLL_US = 50, IDLE_LIMIT_US = 1000000, IDLE_RETRIES = 10;
constexpr uint32_t RELEASE_STEP_US = 15, RELEASE_PULSES = 10;

// 0xD0 becomes 0x68, while 0x68 stays as it is. An 8-bit form of 0x7F or less cannot be told from
// a 7-bit address and passes unchanged.
uint8_t addr7(uint8_t addr) {
    return addr > 0x7F ? static_cast<uint8_t>(addr >> 1) : addr;
}

bool fast_bus; // the speed i2c0_init set, for a restart

void restart_controller() {
    // i2c0_init returns at once while the flag is set, so it is cleared first to get the full
    // reset.
    i2c0_initFlg = 0;
    i2c0_init(fast_bus ? 1 : 0);
}

// One controller step: issue the command, poll until the controller is no longer busy.
uint32_t do_wait_i2c_operation(uint32_t base, uint32_t op) {
    I2CMasterIntClear(base);
    I2CMasterControl(base, op);
    uint32_t status = 0;
    const bool finished = wait_until(
        [base, &status] {
            status = I2CMasterStatusRead(base);
            return !(status & I2C_MCS_BUSY);
        },
        Deadline::busy_us(BUSY_LIMIT_US));
    if (!finished) { // the controller still owns the bus: only a reset frees it
        restart_controller();
        // The bits read last may name no error, so both are added: write_failed and read_failed
        // then see a failure, and status_of reports a timeout.
        status |= I2C_MCS_ERROR | I2C_MCS_CLKTO;
    }
    I2CMasterIntClear(base);
    return status;
}

bool write_failed(uint32_t s) {
    return s & (I2C_MCS_CLKTO | I2C_MCS_ARBLST | I2C_MCS_ERROR);
}

bool read_failed(uint32_t s) {
    return (s & I2C_MCS_ERROR) && (s & (I2C_MCS_CLKTO | I2C_MCS_ARBLST | I2C_MCS_ADRACK));
}

// What a failed step's status bits say.
Status status_of(uint32_t s) {
    // Tested first, because do_wait_i2c_operation adds this bit to whatever the hung controller
    // last showed.
    if (s & I2C_MCS_CLKTO) return Status::timeout;
    if (s & (I2C_MCS_ADRACK | I2C_MCS_DATACK)) return Status::no_ack;
    return Status::bus_error;
}

// After a failed step the bus is ended with a STOP, unless another master owns it now.
Status fail(uint32_t base, uint32_t status) {
    // After a lost arbitration a STOP would disturb the other master's transfer. The outcome of
    // the STOP is ignored; the status of the step that failed decides the result.
    if (!(status & I2C_MCS_ARBLST) && !(I2CMasterStatusRead(base) & I2C_MCS_IDLE)) {
        do_wait_i2c_operation(base, I2C_MASTER_CMD_BURST_SEND_ERROR_STOP);
    }
    return status_of(status);
}

bool bus_busy(uint32_t base) {
    return I2CMasterStatusRead(base) & (I2C_MCS_BUSY | I2C_MCS_BUSBSY);
}

// Sends both buffers as one run of bytes. With `read_follows` the last byte leaves the bus open
// for a repeated START.
Status send_bytes(uint8_t addr, const uint8_t* w1, int n1, const uint8_t* w2, int n2,
                  bool read_follows) {
    const int total = n1 + n2;
    I2CMasterSlaveAddrSet(BASE, addr, false);
    // A lone byte needs START and STOP in one command. When a read follows, it takes the loop
    // instead, whose START command sends no STOP.
    if (total == 1 && !read_follows) {
        I2CMasterDataPut(BASE, w1[0]);
        uint32_t s = do_wait_i2c_operation(BASE, I2C_MASTER_CMD_SINGLE_SEND);
        return write_failed(s) ? fail(BASE, s) : Status::ok;
    }
    for (int i = 0; i < total; ++i) {
        // One step may take up to 25 ms, so the watchdog is served between bytes rather than once
        // per transfer.
        if (i > 0) wdog_pet();
        I2CMasterDataPut(BASE, i < n1 ? w1[i] : w2[i - n1]);
        // Three bytes go out as START, CONT, FINISH. With a read to follow, the last one is CONT
        // (or START for a single byte), so no STOP is sent.
        uint32_t cmd = i == 0                              ? I2C_MASTER_CMD_BURST_SEND_START
                       : (i == total - 1 && !read_follows) ? I2C_MASTER_CMD_BURST_SEND_FINISH
                                                           : I2C_MASTER_CMD_BURST_SEND_CONT;
        uint32_t s = do_wait_i2c_operation(BASE, cmd);
        if (write_failed(s)) return fail(BASE, s);
    }
    return Status::ok;
}

// Needs n of at least 1; the callers check it. When send_bytes has left the bus open, the first
// command here makes the repeated START. Bytes received before a failure stay in `out`.
Status receive_bytes(uint8_t addr, uint8_t* out, int n) {
    I2CMasterSlaveAddrSet(BASE, addr, true);
    if (n == 1) {
        uint32_t s = do_wait_i2c_operation(BASE, I2C_MASTER_CMD_SINGLE_RECEIVE);
        if (read_failed(s)) return fail(BASE, s);
        out[0] = static_cast<uint8_t>(I2CMasterDataGet(BASE));
        return Status::ok;
    }
    for (int i = 0; i < n; ++i) {
        if (i > 0) wdog_pet();
        uint32_t cmd = i == 0       ? I2C_MASTER_CMD_BURST_RECEIVE_START
                       : i == n - 1 ? I2C_MASTER_CMD_BURST_RECEIVE_FINISH
                                    : I2C_MASTER_CMD_BURST_RECEIVE_CONT;
        uint32_t s = do_wait_i2c_operation(BASE, cmd);
        if (read_failed(s)) return fail(BASE, s);
        out[i] = static_cast<uint8_t>(I2CMasterDataGet(BASE));
    }
    return Status::ok;
}

void pins_to_controller() {
    GPIOPinConfigure(GPIO_PB2_I2C0SCL);
    GPIOPinConfigure(GPIO_PB3_I2C0SDA);
    GPIOPinTypeI2CSCL(I2C_PORT, SCL_PIN);
    GPIOPinTypeI2C(I2C_PORT, SDA_PIN);
}

// The pins are open drain during a release, so high only lets go of the line and a device can
// still hold it low.
void line(uint8_t pin, bool high) {
    GPIOPinWrite(I2C_PORT, pin, high ? 0xFF : 0);
    delay_usec_noDog(RELEASE_STEP_US);
}

} // namespace

void i2c0_init(int bFast) {
    if (i2c0_initFlg) return;
    fast_bus = bFast != 0;
    periph_enable_wait(SYSCTL_PERIPH_I2C0);
    SysCtlPeripheralReset(SYSCTL_PERIPH_I2C0);
    periph_enable_wait(SYSCTL_PERIPH_I2C0);
    periph_enable_wait(SYSCTL_PERIPH_GPIOB);
    // The controller is polled; its interrupt must never fire, and halts if it does.
    IntDisable(INT_I2C0);
    I2CIntRegister(BASE, crash_ruvel);
    // I2CIntRegister also enables the interrupt in the interrupt controller, so it is disabled
    // again here.
    IntDisable(INT_I2C0);
    pins_to_controller();
    I2CMasterInitExpClk(BASE, g_ui32SysClock, bFast != 0);
    I2CMasterTimeoutSet(BASE, bFast ? 250 : 62); // about 10 ms of clock held low
    I2CMasterEnable(BASE);
    i2c0_initFlg = 1;
}

Status wait_for_idle_i2c(uint32_t base, int reset_bus) {
    // Two waits: up to 1 s here, then after a completed release another 10 x 50 us = 500 us.
    if (wait_until([base] { return !bus_busy(base); },
                   Deadline::busy_us(IDLE_LIMIT_US, IDLE_POLL_US)))
        return Status::ok;
    if (reset_bus != 1 || !is_ok(i2c0_stuck_bus_release())) return Status::bus_error;
    return wait_until([base] { return !bus_busy(base); },
                      Deadline::busy_us(IDLE_RETRIES * IDLE_POLL_US, IDLE_POLL_US))
               ? Status::ok
               : Status::not_ready;
}

Status i2c0_stuck_bus_release(void) {
    GPIOPinTypeGPIOInput(I2C_PORT, SCL_PIN | SDA_PIN);
    if (GPIOPinRead(I2C_PORT, SCL_PIN) == 0) { // a device holds the clock
        pins_to_controller();                  // so transfers work again once it lets go
        return Status::bus_error;
    }
    GPIOPinWrite(I2C_PORT, SCL_PIN | SDA_PIN, 0xFF);
    GPIOPinTypeGPIOOutputOD(I2C_PORT, SCL_PIN | SDA_PIN);
    GPIOPinWrite(I2C_PORT, SCL_PIN | SDA_PIN, 0xFF);
    delay_usec_noDog(RELEASE_STEP_US);
    // A START followed by one clock pulse with data released, ten times.
    for (uint32_t i = 0; i < RELEASE_PULSES; ++i) {
        // Ten pulses cover the nine clocks of a byte and its acknowledge, so a device stopped
        // while sending can finish and let go of the data line. Four steps of 15 us make 60 us a
        // round, 600 us for the loop.
        line(SDA_PIN, false);
        line(SCL_PIN, false);
        line(SDA_PIN, true);
        line(SCL_PIN, true);
    }
    // START and STOP.
    line(SCL_PIN, true);
    line(SDA_PIN, false);
    line(SDA_PIN, true);
    pins_to_controller();
    // Says only that the pulses were sent; wait_for_idle_i2c polls the bus to see whether they
    // helped.
    return Status::ok;
}

Status i2c0_write_then_write(uint8_t i2c_addr, const uint8_t* write1_data, int write1_length,
                             const uint8_t* write2_data, int write2_length) {
    if (write1_length < 1 || !write1_data || write2_length < 0) return Status::bad_argument;
    // A null second buffer is accepted with length 0, which is how i2c0_write_buf calls this.
    if (write2_length > 0 && !write2_data) return Status::bad_argument;
    const Status idle = wait_for_idle_i2c(BASE, 1);
    if (!is_ok(idle)) return idle;
    return send_bytes(addr7(i2c_addr), write1_data, write1_length, write2_data, write2_length,
                      false);
}

Status i2c0_write_then_read(uint8_t i2c_addr, const uint8_t* write_data, int write_length,
                            uint8_t* read_data, int read_length) {
    if (write_length < 1 || !write_data || read_length < 0) return Status::bad_argument;
    if (read_length > 0 && !read_data) return Status::bad_argument;
    const Status idle = wait_for_idle_i2c(BASE, 1);
    if (!is_ok(idle)) return idle;
    const uint8_t addr = addr7(i2c_addr);
    const Status sent = send_bytes(addr, write_data, write_length, nullptr, 0, read_length > 0);
    // With nothing to read, send_bytes has already sent the STOP.
    if (!is_ok(sent) || read_length == 0) return sent;
    return receive_bytes(addr, read_data, read_length);
}

Status i2c0_write_buf(uint8_t i2c_addr, const uint8_t* data, int length) {
    return i2c0_write_then_write(i2c_addr, data, length, nullptr, 0);
}

Status i2c0_read_buf(uint8_t i2c_addr, uint8_t* out_data, int length) {
    if (length < 1 || !out_data) return Status::bad_argument;
    const Status idle = wait_for_idle_i2c(BASE, 1);
    if (!is_ok(idle)) return idle;
    return receive_bytes(addr7(i2c_addr), out_data, length);
}

Status i2c0_write_reg8(uint8_t i2c_addr, uint8_t reg_addr, uint8_t data) {
    return i2c0_write_then_write(i2c_addr, &reg_addr, 1, &data, 1);
}

Status i2c0_write_reg16(uint8_t i2c_addr, uint8_t reg_addr, uint16_t data) {
    // 0x1234 goes out as 0x34, 0x12.
    const uint8_t bytes[2] = {static_cast<uint8_t>(data & 0xFF), static_cast<uint8_t>(data >> 8)};
    return i2c0_write_then_write(i2c_addr, &reg_addr, 1, bytes, 2);
}

Status i2c0_read_reg8(uint8_t i2c_addr, uint8_t reg_addr, uint8_t* out_data) {
    return i2c0_write_then_read(i2c_addr, &reg_addr, 1, out_data, 1);
}

Status i2c0_read_reg16(uint8_t i2c_addr, uint8_t reg_addr, uint16_t* out_data) {
    uint8_t bytes[2] = {0, 0};
    const Status s = i2c0_write_then_read(i2c_addr, &reg_addr, 1, bytes, 2);
    // Bytes 0x34, 0x12 give 0x1234; after a failure the caller's value is left untouched.
    if (is_ok(s)) *out_data = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return s;
}

Status i2c0_scan(uint32_t found[4]) {
    for (int i = 0; i < 4; ++i) found[i] = 0;
    for (uint8_t addr = 0; addr < 127; ++addr) {
        const Status idle = wait_for_idle_i2c(BASE, 1);
        if (!is_ok(idle)) return idle;
        I2CMasterSlaveAddrSet(BASE, addr, false);
        // A device that answers its address is also sent this zero byte.
        I2CMasterDataPut(BASE, 0);
        uint32_t s = do_wait_i2c_operation(BASE, I2C_MASTER_CMD_SINGLE_SEND);
        // A refused data byte is not among these bits, so a device that takes its address but not
        // the zero still counts as found.
        if (s & (I2C_MCS_ADRACK | I2C_MCS_ARBLST | I2C_MCS_CLKTO)) {
            fail(BASE, s);
            continue;
        }
        found[addr / 32] |= 1u << (addr % 32);
    }
    return Status::ok;
}
