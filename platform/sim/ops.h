// Shared helpers of the simulated platform operations: every operation starts with enter(), which
// charges its time and lets due events and interrupts happen; read-type operations report their
// result through polled() so that a repeated, unchanged poll lets time run to the next event.
#pragma once
#include <cstdint>

#include "sim/board.h"

namespace simops {

inline sim::Board& board() {
    return sim::current_board();
}
inline sim::Kernel& kernel() {
    return sim::current_board().kernel;
}
inline uint64_t enter() {
    return kernel().call();
}

enum class Op : uint64_t {
    gpio_read = 1,
    uart_avail,
    uart_space,
    uart_get,
    uart_busy,
    ssi_busy,
    ssi_get,
    i2c_status,
    adc_status,
    hib_read,
    hib_active,
    hib_rtc,
    hib_ss,
    hib_status,
    idle,
    periph_ready,
    uart_status,
    sysctl_cause
};

inline uint64_t key(Op op, uint64_t a, uint64_t b = 0) {
    return (uint64_t(op) << 56) ^ (a << 20) ^ b;
}

template <class T> T polled(uint64_t seq, uint64_t k, T result) {
    kernel().poll(seq, k, static_cast<int64_t>(result));
    return result;
}

// A read that finds its peripheral in the middle of a short operation (an I2C byte, an SSI word)
// finds nothing to do until `done_at`: time runs there at once instead of after a few more reads
// (a firmware's own time-out, counted in such reads, cannot end first when the end is this near).
inline void await_near(uint64_t done_at) {
    constexpr uint64_t NEAR_NS = 200 * sim::NS_PER_US;
    const uint64_t now = kernel().now();
    if (done_at > now && done_at - now <= NEAR_NS) kernel().idle_wait(done_at - now);
}

// Waits (letting time run event by event) until `done()` holds.
template <class F> void wait_until(F done) {
    while (!done()) kernel().idle_wait();
}

// The same for at most `limit_ns` of virtual time, for the waits the chip's operations bound with
// a count of polls (so that a hung peripheral ends them there as well). True when `done()` held.
template <class F> bool wait_until_for(F done, uint64_t limit_ns) {
    const uint64_t end = kernel().now() + limit_ns;
    while (!done()) {
        const uint64_t now = kernel().now();
        if (now >= end) return false;
        kernel().idle_wait(end - now < sim::NS_PER_MS ? end - now : sim::NS_PER_MS);
    }
    return true;
}

} // namespace simops
