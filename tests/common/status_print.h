// GoogleTest prints a driver Status by its name.
#pragma once
#include <ostream>

#include "core/status.h"

inline void PrintTo(Status s, std::ostream* os) {
    *os << status_name(s);
}
