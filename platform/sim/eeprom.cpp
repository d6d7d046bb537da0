// EEPROM operations on the simulated board.
#include "platform/eeprom.h"
#include "platform/sysctl.h"

#include "ops.h"

using namespace simops;

namespace {

// Returned by EEPROMProgram for a range that is not word aligned or leaves the EEPROM.
constexpr uint32_t PROGRAM_RANGE_ERROR = 0x100;
// Returned while the model's program fault is on (the controller's "no permission" status).
constexpr uint32_t PROGRAM_REFUSED = 0x10;

sim::EepromModel& eeprom(const char* op) {
    board().require(SYSCTL_PERIPH_EEPROM0, op);
    return board().eeprom;
}

} // namespace

uint32_t EEPROMInit(void) {
    enter();
    eeprom("EEPROMInit");
    return EEPROM_INIT_OK;
}

uint32_t EEPROMSizeGet(void) {
    enter();
    return eeprom("EEPROMSizeGet").size();
}

void EEPROMRead(uint32_t* data, uint32_t address, uint32_t count) {
    enter();
    if (!eeprom("EEPROMRead").read(data, address, count))
        kernel().hard_fault("EEPROMRead: range not word aligned or beyond the EEPROM");
    kernel().busy_wait(uint64_t(count / 4) * 50);
}

uint32_t EEPROMProgram(const uint32_t* data, uint32_t address, uint32_t count) {
    enter();
    sim::EepromModel& e = eeprom("EEPROMProgram");
    if (e.faults.program_fails) return PROGRAM_REFUSED;
    if (!e.begin_program(address, count)) return PROGRAM_RANGE_ERROR;
    // Word by word: a power cut in the middle keeps the words already programmed.
    for (uint32_t i = 0; i < count / 4; ++i) {
        kernel().busy_wait(sim::EepromModel::WORD_PROGRAM_NS);
        e.program_word(address + 4 * i, data[i]);
    }
    e.end_program();
    return 0;
}

uint32_t EEPROMMassErase(void) {
    enter();
    eeprom("EEPROMMassErase").mass_erase();
    kernel().busy_wait(10 * sim::NS_PER_MS);
    return 0;
}
