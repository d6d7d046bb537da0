// A callback a device model makes when one of its operations that a power cut can interrupt
// begins (a FRAM write, an EEPROM program, a card block write, a hibernation request). The
// power-cut runner listens to them to choose its instants; nothing else needs them.
#pragma once

namespace sim {

struct ActivityHook {
    void (*fn)(void* ctx) = nullptr;
    void* ctx = nullptr;
    void operator()() const {
        if (fn) fn(ctx);
    }
};

} // namespace sim
