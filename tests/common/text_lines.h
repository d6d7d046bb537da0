// Console text split into lines: CR dropped, LF ends a line, a last line without LF kept. A line
// split into its fields.
#pragma once
#include <string>
#include <vector>

// The fields of `s` between the separators (a separator at the end adds no empty field); `drop`
// characters are left out.
inline std::vector<std::string> split_fields(const std::string& s, char sep = ',',
                                             char drop = '\0') {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (drop != '\0' && c == drop) continue;
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    return split_fields(text, '\n', '\r');
}
