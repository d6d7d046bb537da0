// A second stack on the controlling thread: the firmware runs on it, and control passes between the
// controlling side and the firmware by switching stacks, which costs a few dozen instructions and
// no system call (x86-64; other processors use the C library's context switch). AddressSanitizer is
// told about every switch, so the sanitizer builds check both stacks.
#pragma once
#include <cstddef>

namespace sim {

class Fiber {
public:
    using Body = void (*)(void* arg);

    // The body runs on the new stack at the first resume(); it must leave through finish().
    Fiber(Body body, void* arg, size_t stack_bytes);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Controlling side: runs the fiber until it suspends or finishes.
    void resume();
    // Fiber side: back to the controlling side; returns at the next resume().
    void suspend();
    // Fiber side: back to the controlling side for good (the stack is abandoned).
    [[noreturn]] void finish();
    bool finished() const { return finished_; }
    // Where a context made by the C library starts (processors without the switch above).
    static void start_from_context(void* self);

private:
    static void entry(void* self);
    void switch_to_fiber();
    void switch_to_controller(bool final);

    Body body_;
    void* arg_;
    char* stack_ = nullptr; // lowest address of the mapping (a guard page first)
    size_t mapped_ = 0;
    char* stack_bottom_ = nullptr; // usable stack: [stack_bottom_, stack_bottom_ + stack_size_)
    size_t stack_size_ = 0;
    void* fiber_sp_ = nullptr;
    void* controller_sp_ = nullptr;
    [[maybe_unused]] void* context_ = nullptr; // fallback (ucontext) contexts
    bool finished_ = false;
    // AddressSanitizer's view of the controlling side's stack, learnt at the first switch.
    const void* controller_bottom_ = nullptr;
    size_t controller_size_ = 0;
    void* controller_fake_stack_ = nullptr;
    void* fiber_fake_stack_ = nullptr;
};

} // namespace sim
