// I2C master. Transfers are driven by the caller through the control/status register.
#include "platform/i2c.h"
#include "platform/cpu.h"
#include "platform/memmap.h"
#include "chip.h"

using namespace tm4c;

namespace {

constexpr uint32_t I2C_MSA = 0x000, I2C_MCS = 0x004, I2C_MDR = 0x008, I2C_MTPR = 0x00C,
                   I2C_MICR = 0x01C, I2C_MCR = 0x020, I2C_MCLKOCNT = 0x024;
constexpr uint32_t MCR_MFE = 0x10;
constexpr uint32_t MICR_ALL = 0x3; // transfer done and clock time-out
// One SCL period is 2 * (1 + TPR) * (6 low + 4 high) system clocks.
constexpr uint32_t kClocksPerScl = 2 * (6 + 4);
constexpr uint32_t INT_I2C1 = 53;

} // namespace

// Standard (100 kHz) or fast (400 kHz) mode; the rate reached never exceeds the nominal one.
void I2CMasterInitExpClk(uint32_t base, uint32_t sys_clock_hz, bool fast) {
    I2CMasterEnable(base);
    const uint32_t per_tpr = kClocksPerScl * (fast ? 400000 : 100000);
    const uint32_t tpr = (sys_clock_hz + per_tpr - 1) / per_tpr - 1;
    reg(base + I2C_MTPR) = tpr & 0x7F;
}

void I2CMasterEnable(uint32_t base) {
    set_bits(base + I2C_MCR, MCR_MFE);
}
void I2CMasterDisable(uint32_t base) {
    clear_bits(base + I2C_MCR, MCR_MFE);
}

void I2CMasterTimeoutSet(uint32_t base, uint32_t value) {
    reg(base + I2C_MCLKOCNT) = value & 0xFF;
}

void I2CMasterSlaveAddrSet(uint32_t base, uint8_t address, bool receive) {
    reg(base + I2C_MSA) = (static_cast<uint32_t>(address) << 1) | (receive ? 1u : 0u);
}

void I2CMasterDataPut(uint32_t base, uint8_t data) {
    reg(base + I2C_MDR) = data;
}
uint32_t I2CMasterDataGet(uint32_t base) {
    return reg(base + I2C_MDR) & 0xFF;
}
void I2CMasterControl(uint32_t base, uint32_t command) {
    reg(base + I2C_MCS) = command;
}
uint32_t I2CMasterStatusRead(uint32_t base) {
    return reg(base + I2C_MCS);
}
void I2CMasterIntClear(uint32_t base) {
    reg(base + I2C_MICR) = MICR_ALL;
}

void I2CIntRegister(uint32_t base, void (*handler)(void)) {
    const uint32_t interrupt = base == I2C0_BASE ? INT_I2C0 : INT_I2C1;
    IntRegister(interrupt, handler);
    IntEnable(interrupt);
}
