/*
 * Turns a driver's result into short text for messages; a value outside the enumeration gives
 * "unknown".
 */
#include "core/status.h"

const char* status_name(Status s) {
    // Without a default case the compiler can warn when a new Status has no text.
    switch (s) {
    case Status::ok:
        return "ok";
    case Status::timeout:
        return "timeout";
    case Status::no_ack:
        return "no acknowledge";
    case Status::bus_error:
        return "bus error";
    case Status::not_ready:
        return "not ready";
    case Status::bad_argument:
        return "bad argument";
    }
    return "unknown";
}
