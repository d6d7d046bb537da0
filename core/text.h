// Bounded text helpers shared by every layer.
#pragma once
#include <cstddef>

// Length of `s`, at most `max` (reads nothing beyond).
inline size_t text_len(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}
