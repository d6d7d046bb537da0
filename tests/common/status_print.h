// GoogleTest prints a driver Status by its name.
#pragma once
#include <ostream>

#include "core/status.h"

inline void PrintTo(Status s, std::ostream* os) {
    static constexpr const char* NAMES[] = {"ok",        "timeout",   "no_ack",
                                            "bus_error", "not_ready", "bad_argument"};
    const auto i = static_cast<unsigned>(s);
    *os << (i < sizeof NAMES / sizeof NAMES[0] ? NAMES[i] : "?");
}
