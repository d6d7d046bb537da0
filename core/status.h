// The result every device driver returns. Drivers report what happened; their callers decide what
// to print, what to log and whether to go on.
#pragma once

#include <cstdint>

enum class Status : uint8_t {
    ok = 0,
    timeout,      // the device did not finish within its bound
    no_ack,       // the device did not acknowledge (I2C address or data byte)
    bus_error,    // the bus or controller reported an error, or a bus line is held
    not_ready,    // the device or peripheral never became ready, or is not initialised
    bad_argument, // the request itself is out of range
};

inline constexpr bool is_ok(Status s) {
    return s == Status::ok;
}
