// On-chip EEPROM: 32-bit words, erased to 0xFFFFFFFF, a programming time per word.
#pragma once
#include <cstdint>
#include <vector>

namespace sim {

class EepromModel {
public:
    static constexpr uint64_t WORD_PROGRAM_NS = 110000; // a word written with its block's copy
    explicit EepromModel(uint32_t bytes) : bytes_(bytes, 0xFF) {}
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    // Word operations; false when the range is not word aligned or leaves the EEPROM.
    bool read(uint32_t* data, uint32_t address, uint32_t count) const;
    bool program(const uint32_t* data, uint32_t address, uint32_t count);
    void mass_erase();
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    bool dirty() const { return dirty_; }
    void clean() { dirty_ = false; }

    // Switched on by tests: every program operation is refused and writes nothing (as a block
    // the controller will not write).
    struct Faults {
        bool program_fails = false;
    } faults;

private:
    bool in_range(uint32_t address, uint32_t count) const;
    std::vector<uint8_t> bytes_;
    bool dirty_ = false;
};

} // namespace sim
