// What a board keeps through sleep and power loss, taken at one instant and compared with a later
// taking: the EEPROM and FRAM byte for byte, the hibernation module's sixteen data words and its
// RTC trim, and the RTC itself (which counts on: it counts as changed when it moved away from the
// virtual time by more than a second; its wrap in February 2036 is no move). A line the board
// refused must leave all of them as they were.
//
//   const storedimg::StoredImages before = storedimg::take(board);
//   ... send a line that must be refused ...
//   EXPECT_EQ(storedimg::changes(before, storedimg::take(board)), "");
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace storedimg {

struct StoredImages {
    std::vector<uint8_t> eeprom, fram;
    sim::HibState hib;
    uint64_t taken_ns = 0;
};

inline StoredImages take(sim::SimBoard& board) {
    StoredImages s;
    s.eeprom = board.eeprom().bytes();
    s.fram = board.fram().bytes();
    s.hib = board.hib().state();
    s.taken_ns = board.now_ns();
    return s;
}

namespace detail {
// "EEPROM 0x0040..0x0047 (5 bytes differ)" for each run of differing bytes (runs closer than 16
// bytes joined), at most a few runs named.
inline std::string byte_changes(const char* what, const std::vector<uint8_t>& a,
                                const std::vector<uint8_t>& b) {
    if (a == b) return "";
    if (a.size() != b.size()) return std::string(what) + " size changed; ";
    std::string out;
    int runs = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        size_t last = i, differ = 0;
        for (size_t j = i; j < a.size() && j <= last + 16; ++j)
            if (a[j] != b[j]) {
                last = j;
                ++differ;
            }
        if (++runs <= 4) {
            char text[96];
            std::snprintf(text, sizeof text, "%s 0x%04zx..0x%04zx (%zu bytes differ); ", what, i,
                          last, differ);
            out += text;
        }
        i = last;
    }
    if (runs > 4) out += std::string(what) + ": " + std::to_string(runs - 4) + " more runs; ";
    return out;
}

// RTC seconds minus virtual seconds, in 32768ths.
inline int64_t rtc_offset(const StoredImages& s) {
    return static_cast<int64_t>(s.hib.rtc_ticks) -
           static_cast<int64_t>(s.taken_ns * 32768 / sim::NS_PER_S);
}
} // namespace detail

// "" when nothing kept changed; otherwise what changed, in words.
inline std::string changes(const StoredImages& before, const StoredImages& after) {
    std::string out = detail::byte_changes("EEPROM", before.eeprom, after.eeprom) +
                      detail::byte_changes("FRAM", before.fram, after.fram);
    for (int i = 0; i < 16; ++i)
        if (before.hib.data[i] != after.hib.data[i])
            out += "hibernation data word " + std::to_string(i) + "; ";
    if (before.hib.trim != after.hib.trim) out += "RTC trim; ";
    // Only a clock that counts can be compared with the virtual time.
    const bool counting = (before.hib.ctl & 0x41) == 0x41 && (after.hib.ctl & 0x41) == 0x41;
    // The counter wraps after 2^32 s (in February 2036): a difference is taken modulo its range.
    constexpr int64_t RANGE = int64_t(1) << 47; // 32768ths of a second
    int64_t moved = (detail::rtc_offset(after) - detail::rtc_offset(before)) % RANGE;
    if (moved >= RANGE / 2) moved -= RANGE;
    if (moved < -RANGE / 2) moved += RANGE;
    if (counting && (moved > 32768 || moved < -32768))
        out += "RTC set (moved " + std::to_string(moved / 32768) + " s); ";
    return out;
}

} // namespace storedimg
