/*
 * Turns a typed line into a number and reports the outcome as an Answer, writing to the caller's
 * variable only with Answer::Number. Each parser skips leading blanks, refuses text that cannot
 * start a number, converts it and then accepts nothing but blanks behind it. ask_long builds a
 * repeating question on read_long, which hands one console line to parse_long.
 */
#include "config/answers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cmd/user_io.h"

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

const char* skip_blanks(const char* s) {
    while (is_blank(*s)) ++s;
    return s;
}

// True when only blanks follow `end`.
bool only_blanks(const char* end) {
    return *skip_blanks(end) == '\0';
}

bool starts_number(const char* s) {
    return (*s >= '0' && *s <= '9') || *s == '+' || *s == '-' || *s == '.';
}
} // namespace

Answer parse_long(const char* text, long* value) {
    const char* s = skip_blanks(text);
    if (*s == '\0') return Answer::Empty;
    if (!starts_number(s)) return Answer::NotNumber;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s, &end, 10);
    // A lone "-" passes starts_number but converts no digits, which leaves end at s. Trailing text
    // fails the second test: "12 " is a number, "12a" is not.
    if (end == s || !only_blanks(end)) return Answer::NotNumber;
    *value = v; // saturated on overflow: no range accepts it
    return Answer::Number;
}

Answer parse_u32(const char* text, uint32_t* value) {
    const char* s = skip_blanks(text);
    if (*s == '\0') return Answer::Empty;
    if (*s == '-' || !starts_number(s)) return Answer::NotNumber; // strtoul would wrap "-1"
    char* end = nullptr;
    errno = 0;
    // Converted in a type wider than the result, so 4294967296 is seen to be one above the limit
    // instead of wrapping to 0.
    const unsigned long long v = strtoull(s, &end, 10);
    if (end == s || !only_blanks(end)) return Answer::NotNumber;
    if (errno == ERANGE || v > 0xFFFFFFFFull) return Answer::OutOfRange;
    *value = static_cast<uint32_t>(v);
    return Answer::Number;
}

Answer parse_real(const char* text, double* value) {
    const char* s = skip_blanks(text);
    if (*s == '\0') return Answer::Empty;
    if (!starts_number(s)) return Answer::NotNumber; // also keeps "nan" and "inf" out
    char* end = nullptr;
    errno = 0;
    const double v = strtod(s, &end);
    if (end == s || !only_blanks(end)) return Answer::NotNumber;
    if (!std::isfinite(v)) return Answer::OutOfRange;
    *value = v;
    return Answer::Number;
}

Answer read_long(long* value) {
    char line[NUMBER_LINE_SIZE];
    getUserInput(line, sizeof line);
    return parse_long(line, value);
}

bool ask_long(const IntQuestion& q, long current, long* value) {
    for (;;) {
        if (q.new_line) prn_nl();
        uprintf("%s [%ld]%s", q.prompt, current, q.suffix);
        long v = 0;
        if (read_long(&v) != Answer::Number) return false;
        if (v >= q.lo && v <= q.hi) {
            *value = v;
            return true;
        }
        prn_nl();
        uprintf("%s", q.range_msg);
        // Without new_line the next round does not begin with a line end, so the one that closes
        // the message is printed here.
        if (!q.new_line) prn_nl();
    }
}
