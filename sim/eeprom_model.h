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
    // Called after every program or erase with the byte range it changed (the board directory
    // keeps them).
    void set_store_hook(void (*fn)(void* ctx, uint32_t offset, uint32_t len), void* ctx) {
        store_hook_ = fn;
        store_ctx_ = ctx;
    }

    // Switched on by tests: every program operation is refused and writes nothing (as a block
    // the controller will not write).
    struct Faults {
        bool program_fails = false;
    } faults;

private:
    bool in_range(uint32_t address, uint32_t count) const;
    void stored(uint32_t offset, uint32_t len) {
        if (store_hook_) store_hook_(store_ctx_, offset, len);
    }
    std::vector<uint8_t> bytes_;
    void (*store_hook_)(void*, uint32_t, uint32_t) = nullptr;
    void* store_ctx_ = nullptr;
};

} // namespace sim
