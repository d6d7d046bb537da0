// On-chip EEPROM: 32-bit words, erased to 0xFFFFFFFF, a programming time per word.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/activity_hook.h"

namespace sim {

class EepromModel {
public:
    static constexpr uint64_t WORD_PROGRAM_NS = 110000; // a word written with its block's copy
    explicit EepromModel(uint32_t bytes) : bytes_(bytes, 0xFF) {}
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    // Word operations; false when the range is not word aligned or leaves the EEPROM.
    bool read(uint32_t* data, uint32_t address, uint32_t count) const;
    bool program(const uint32_t* data, uint32_t address, uint32_t count);
    // One program operation as the controller carries it out: a word at a time, each written when
    // its programming time is over. A power cut keeps the words written before it and leaves the
    // word in flight with its old value (the controller never leaves a word half written).
    bool begin_program(uint32_t address, uint32_t count); // false: range refused, nothing begun
    void program_word(uint32_t address, uint32_t word);
    void end_program() { programming_ = false; }
    bool programming() const { return programming_; }
    // Called as each program operation begins.
    void set_program_begin_hook(ActivityHook hook) { program_begin_ = hook; }
    // The power went: an operation in progress stops where it stands.
    void power_lost() { programming_ = false; }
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
    bool programming_ = false;
    ActivityHook program_begin_;
    void (*store_hook_)(void*, uint32_t, uint32_t) = nullptr;
    void* store_ctx_ = nullptr;
};

} // namespace sim
