#include "sim/eeprom_model.h"

#include <algorithm>
#include <cstring>

namespace sim {

// The 64-bit sum turns address 0xFFFFFFFC with count 8 into 0x100000004, which is refused; in 32
// bits it would wrap to 4.
bool EepromModel::in_range(uint32_t address, uint32_t count) const {
    return address % 4 == 0 && count % 4 == 0 && uint64_t(address) + count <= bytes_.size();
}

bool EepromModel::read(uint32_t* data, uint32_t address, uint32_t count) const {
    if (!in_range(address, count)) return false;
    std::memcpy(data, bytes_.data() + address, count);
    return true;
}

bool EepromModel::program(const uint32_t* data, uint32_t address, uint32_t count) {
    if (!in_range(address, count)) return false;
    std::memcpy(bytes_.data() + address, data, count);
    stored(address, count);
    return true;
}

bool EepromModel::begin_program(uint32_t address, uint32_t count) {
    if (!in_range(address, count)) return false;
    programming_ = true;
    program_begin_();
    return true;
}

void EepromModel::program_word(uint32_t address, uint32_t word) {
    std::memcpy(bytes_.data() + address, &word, 4);
    stored(address, 4);
}

void EepromModel::mass_erase() {
    std::fill(bytes_.begin(), bytes_.end(), 0xFF);
    stored(0, size());
}

} // namespace sim
