// Argument parsing of the float commands.
#include "float/apf_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Cuts a command's text into fixed-size values and turns such values into checked numbers. The
// splitter copies each piece into the returned struct, so the values outlive the caller's line.
// The number parsers write their output only when they return true, so a default set beforehand
// survives a refused text.
ApfArgs apf_split_args(const char* text) {
    ApfArgs a;
    if (text == nullptr) return a;
    const char* p = text;
    while (*p != '\0' && a.count < APF_ARGS_MAX) {
        while (*p == ' ') ++p;
        size_t n = 0;
        const char* start = p;
        while (*p != '\0' && *p != ',' && *p != '=') ++p;
        size_t len = static_cast<size_t>(p - start);
        while (len > 0 && start[len - 1] == ' ') --len;
        n = len < APF_ARG_SIZE - 1 ? len : APF_ARG_SIZE - 1;
        std::memcpy(a.v[a.count], start, n);
        a.v[a.count][n] = '\0';
        ++a.count;
        if (*p == '\0') break;
        ++p; // the delimiter
    }
    // Text of spaces alone, or a lone comma, yields one empty value, which counts as none here. In
    // "a,,b" the empty middle value stays, and count is 3.
    if (a.count == 1 && a.v[0][0] == '\0') a.count = 0;
    return a;
}

const char* apf_after_delimiter(const char* line, size_t from) {
    if (line == nullptr || std::strlen(line) <= from) return nullptr;
    const char* p = std::strpbrk(line + from, ",=");
    return p != nullptr ? p + 1 : nullptr;
}

bool apf_parse_u32(const char* s, uint32_t lo, uint32_t hi, uint32_t* out) {
    // strtoull would take a minus sign and wrap the result, turning -18446744073709551615 into 1.
    if (s == nullptr || *s < '0' || *s > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 10);
    // The range is checked in 64 bits, before the cast could cut 4294967297 down to 1.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool apf_parse_i32(const char* s, int32_t lo, int32_t hi, int32_t* out) {
    if (s == nullptr || *s == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool apf_parse_float(const char* s, double lo, double hi, double* out) {
    if (s == nullptr || *s == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // strtod reads "nan" without an error, and a NaN passes both range comparisons, so isfinite
    // has to refuse it.
    if (errno != 0 || end == s || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool apf_printable(const char* s) {
    if (s == nullptr || *s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < ' ' || *s > '~') return false;
    return true;
}

int apf_split_line(char* line, const char** fields, int max) {
    int n = 0;
    for (char* p = line; p != nullptr; ++n) {
        if (n == max) return max + 1;
        fields[n] = p;
        p = std::strchr(p, ',');
        if (p != nullptr) *p++ = '\0';
    }
    return n;
}
