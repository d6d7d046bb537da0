// Driver Status by name, for test tables and GoogleTest's messages.
#pragma once
#include <ostream>

#include "core/status.h"

inline const char* status_name(Status s) {
    static constexpr const char* NAMES[] = {"ok",        "timeout",   "no acknowledge",
                                            "bus error", "not ready", "bad argument"};
    const auto i = static_cast<unsigned>(s);
    return i < sizeof NAMES / sizeof NAMES[0] ? NAMES[i] : "?";
}

inline void PrintTo(Status s, std::ostream* os) {
    *os << status_name(s);
}
