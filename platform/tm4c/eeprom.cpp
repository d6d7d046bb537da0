// On-chip EEPROM through its controller: 16-word blocks, block and offset registers, a read/write
// register that advances the offset, and a done register that reports the state of a write.
#include "platform/eeprom.h"
#include "platform/memmap.h"
#include "platform/sysctl.h"
#include "chip.h"

using namespace tm4c;

namespace {

constexpr uint32_t EE_SIZE = 0x000, EE_BLOCK = 0x004, EE_OFFSET = 0x008, EE_RDWRINC = 0x014,
                   EE_DONE = 0x018, EE_SUPP = 0x01C, EE_DBGME = 0x080;
constexpr uint32_t DONE_WORKING = 0x1, SUPP_ERRORS = 0xC; // erase and program retry required
constexpr uint32_t DBGME_ERASE = 0xE37B0001;              // key and mass-erase request
constexpr uint32_t kWordsPerBlock = 16;
// A word program takes well under a millisecond, but the controller sometimes compacts its copy
// buffer first; the bound covers a few seconds at 120 MHz.
constexpr uint32_t kBusyPolls = 50000000;

volatile uint32_t& ee(uint32_t offset) {
    return reg(EEPROM_BASE + offset);
}

bool wait_idle() {
    return wait_until([] { return (ee(EE_DONE) & DONE_WORKING) == 0; }, kBusyPolls);
}

bool range_ok(uint32_t address, uint32_t count) {
    return address % 4 == 0 && count % 4 == 0 && address <= EEPROMSizeGet() &&
           count <= EEPROMSizeGet() - address;
}

void seek(uint32_t address) {
    ee(EE_BLOCK) = address / (4 * kWordsPerBlock);
    ee(EE_OFFSET) = (address / 4) % kWordsPerBlock;
}

// The offset register wraps within its block: at a block boundary the block register moves on.
void seek_next(uint32_t address) {
    if (address % (4 * kWordsPerBlock) == 0) seek(address);
}

bool ready() {
    return wait_until([] { return SysCtlPeripheralReady(SYSCTL_PERIPH_EEPROM0); }, 1000);
}

} // namespace

// Start-up check: the controller must finish its own recovery, and neither a program nor an erase
// may be left needing a retry; then the module is reset and checked again.
uint32_t EEPROMInit(void) {
    SysCtlPeripheralEnable(SYSCTL_PERIPH_EEPROM0);
    if (!ready() || !wait_idle() || (ee(EE_SUPP) & SUPP_ERRORS)) return EEPROM_INIT_ERROR;
    SysCtlPeripheralReset(SYSCTL_PERIPH_EEPROM0);
    if (!ready() || !wait_idle() || (ee(EE_SUPP) & SUPP_ERRORS)) return EEPROM_INIT_ERROR;
    return EEPROM_INIT_OK;
}

uint32_t EEPROMSizeGet(void) {
    return (ee(EE_SIZE) & 0xFFFF) * 4;
}

void EEPROMRead(uint32_t* data, uint32_t address, uint32_t count) {
    if (!range_ok(address, count)) return;
    seek(address);
    for (uint32_t at = address; at < address + count; at += 4) {
        seek_next(at);
        *data++ = ee(EE_RDWRINC);
    }
}

// Returns 0, or the done register's error bits (or WORKING when the controller stayed busy).
uint32_t EEPROMProgram(const uint32_t* data, uint32_t address, uint32_t count) {
    if (!range_ok(address, count)) return ~0u;
    if (!wait_idle()) return DONE_WORKING;
    seek(address);
    for (uint32_t at = address; at < address + count; at += 4) {
        seek_next(at);
        ee(EE_RDWRINC) = *data++;
        if (!wait_idle()) return DONE_WORKING;
        if (const uint32_t done = ee(EE_DONE)) return done;
    }
    return 0;
}

uint32_t EEPROMMassErase(void) {
    ee(EE_DBGME) = DBGME_ERASE;
    if (!wait_idle()) return DONE_WORKING;
    SysCtlPeripheralReset(SYSCTL_PERIPH_EEPROM0);
    if (!ready() || !wait_idle()) return DONE_WORKING;
    return ee(EE_DONE);
}
