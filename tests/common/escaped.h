// Console bytes as readable C text for a test's message: CR, LF and backslash escaped, other bytes
// outside printable ASCII as \xNN, cut after `max` characters.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

inline std::string escaped(std::string_view bytes, size_t max = 200) {
    std::string out;
    for (unsigned char c : bytes) {
        if (out.size() >= max) return out + "...";
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}
