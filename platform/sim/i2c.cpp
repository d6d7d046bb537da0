// I2C master operations on the simulated board (I2C0, the board's device bus).
#include "platform/i2c.h"
#include "platform/memmap.h"
#include "platform/sysctl.h"

#include "ops.h"

using namespace simops;

namespace {

// Forwards I2C master calls to the bus model and faults on a base address other than I2C0. To move
// a byte, firmware sets the slave address and direction, puts the byte if it is sending, issues a
// command and reads the status until busy clears; a received byte is fetched after that.
sim::I2cModel& i2c(uint32_t base, const char* op) {
    if (base != I2C0_BASE)
        board().kernel.hard_fault("I2C operation on a controller this board does not use");
    board().require(SYSCTL_PERIPH_I2C0, op);
    return board().i2c;
}

} // namespace

void I2CMasterInitExpClk(uint32_t base, uint32_t sys_clock_hz, bool fast) {
    enter();
    // Passes both the clock rate the caller claims and the board's actual one, so the model can
    // compare them.
    i2c(base, "I2CMasterInitExpClk").init(sys_clock_hz, board().sysctl.clock_hz(), fast);
}

void I2CMasterEnable(uint32_t base) {
    enter();
    i2c(base, "I2CMasterEnable").enable(true);
}

void I2CMasterDisable(uint32_t base) {
    enter();
    i2c(base, "I2CMasterDisable").enable(false);
}

void I2CMasterTimeoutSet(uint32_t base, uint32_t value) {
    enter();
    i2c(base, "I2CMasterTimeoutSet").set_timeout(value);
}

void I2CMasterSlaveAddrSet(uint32_t base, uint8_t address, bool receive) {
    enter();
    i2c(base, "I2CMasterSlaveAddrSet").set_slave(address, receive);
}

void I2CMasterDataPut(uint32_t base, uint8_t data) {
    enter();
    i2c(base, "I2CMasterDataPut").data_put(data);
}

uint32_t I2CMasterDataGet(uint32_t base) {
    enter();
    return i2c(base, "I2CMasterDataGet").data_get();
}

void I2CMasterControl(uint32_t base, uint32_t command) {
    enter();
    i2c(base, "I2CMasterControl").control(command);
}

uint32_t I2CMasterStatusRead(uint32_t base) {
    uint64_t s = enter();
    sim::I2cModel& m = i2c(base, "I2CMasterStatusRead");
    const uint32_t status = polled(s, key(Op::i2c_status, base), m.status());
    // The status was taken before this wait, so the caller still sees busy once, and its next read
    // comes after the byte. With 90 us left, time moves on by 90 us; with more than 200 us left it
    // does not jump here.
    if (status & I2C_MCS_BUSY) await_near(m.done_at());
    return status;
}

void I2CMasterIntClear(uint32_t base) {
    enter();
    i2c(base, "I2CMasterIntClear");
}

void I2CIntRegister(uint32_t base, void (*handler)(void)) {
    enter();
    i2c(base, "I2CIntRegister");
    // This registers the handler and no more; enabling the interrupt is a separate call.
    kernel().register_handler(INT_I2C0, handler);
}
