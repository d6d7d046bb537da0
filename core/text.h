// Bounded text helpers shared by every layer.
#pragma once
#include <cstddef>

// Length of `s`, at most `max` (reads nothing beyond).
inline size_t text_len(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

// Formats text after what a buffer already holds (a log line built piece by piece in `prnBuf`,
// say). What does not fit is cut at the buffer's end; the buffer stays terminated. Start each
// text with clear().
struct TextAppender {
    char* buf;
    size_t size;
    size_t len = 0;

    constexpr TextAppender(char* b, size_t s) : buf(b), size(s) {}
    void clear() {
        len = 0;
        if (size > 0) buf[0] = '\0';
    }
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
