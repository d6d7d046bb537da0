/*
 * Runs a body on its own mapped stack and passes control back and forth by swapping stack
 * pointers, or ucontext contexts on other processors. The constructor prepares the stack so that
 * the first resume() lands in entry(), which calls the body. After that, suspend() returns into
 * the resume() that was waiting, and the next resume() returns into that suspend(). The body must
 * end with finish(), since nothing lies above it on the stack to return to.
 */
#include "sim/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define VELSO_FIBER_ASAN 1
#else
#define VELSO_FIBER_ASAN 0
#endif

#if defined(__x86_64__)
// Saves the callee-saved registers and the floating-point control words on the current stack,
// stores the stack pointer in *save, loads `load` and restores what was saved there.
extern "C" void velso_fiber_switch(void** save, void* load);
// First return address of a new stack: calls r13(r12) on an aligned stack.
extern "C" void velso_fiber_trampoline();
// The pops must mirror the pushes exactly. Six registers and the 8-byte control-word slot put the
// return address 56 bytes above the saved stack pointer, which is sp[7] in the frame the
// constructor builds by hand; a change here needs the same change there. In the trampoline, ud2
// traps if the called function ever returns.
asm(R"(
    .text
    .globl velso_fiber_switch
    .type velso_fiber_switch, @function
velso_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size velso_fiber_switch, .-velso_fiber_switch

    .globl velso_fiber_trampoline
    .type velso_fiber_trampoline, @function
velso_fiber_trampoline:
    movq %r12, %rdi
    andq $-16, %rsp
    callq *%r13
    ud2
    .size velso_fiber_trampoline, .-velso_fiber_trampoline
    .section .note.GNU-stack, "", @progbits
    .text
)");
#else
#include <ucontext.h>
#endif

namespace sim {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sim: %s\n", what);
    std::abort();
}

#if !defined(__x86_64__)
struct Contexts {
    ucontext_t controller, fiber;
};
// makecontext passes int-sized arguments: the fiber's address in two halves.
void context_entry(unsigned hi, unsigned lo) {
    Fiber::start_from_context(reinterpret_cast<void*>((uintptr_t(hi) << 32) | uintptr_t(lo)));
}
#endif

} // namespace

Fiber::Fiber(Body body, void* arg, size_t stack_bytes) : body_(body), arg_(arg) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 10000 bytes become 12288. One more page is
    // mapped below as the guard.
    stack_size_ = (stack_bytes + page - 1) / page * page;
    mapped_ = stack_size_ + page;
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) fail("cannot map the firmware's stack");
    stack_ = static_cast<char*>(m);
    mprotect(stack_, page, PROT_NONE); // an overflow faults instead of writing over other memory
    stack_bottom_ = stack_ + page;
#if defined(__x86_64__)
    auto* top = reinterpret_cast<uint64_t*>(stack_bottom_ + stack_size_);
    // Nine words imitate a stack that velso_fiber_switch has already left. The first switch
    // consumes sp[0] to sp[6], and its ret takes sp[7] into the trampoline.
    uint64_t* sp = top - 9;
    uint32_t fp_words[2] = {0x1F80, 0x037F}; // MXCSR and x87 control word at reset
    // Overwrites the initial values, so the fiber starts with the rounding mode and exception
    // masks of the thread that creates it.
    asm volatile("stmxcsr %0; fnstcw %1" : "=m"(fp_words[0]), "=m"(fp_words[1]));
    // MXCSR goes in the low four bytes and the x87 word at offset 4, where the switch loads them
    // from.
    sp[0] = uint64_t(fp_words[0]) | uint64_t(fp_words[1] & 0xFFFF) << 32;
    sp[1] = 0;                                                   // r15
    sp[2] = 0;                                                   // r14
    sp[3] = reinterpret_cast<uint64_t>(&Fiber::entry);           // r13: the function
    sp[4] = reinterpret_cast<uint64_t>(this);                    // r12: its argument
    sp[5] = 0;                                                   // rbx
    sp[6] = 0;                                                   // rbp
    sp[7] = reinterpret_cast<uint64_t>(&velso_fiber_trampoline); // return address
    sp[8] = 0;
    fiber_sp_ = sp;
#else
    auto* c = new Contexts();
    context_ = c;
    if (getcontext(&c->fiber) != 0) fail("getcontext failed");
    c->fiber.uc_stack.ss_sp = stack_bottom_;
    c->fiber.uc_stack.ss_size = stack_size_;
    c->fiber.uc_link = nullptr;
    const auto p = reinterpret_cast<uintptr_t>(this);
    makecontext(&c->fiber, reinterpret_cast<void (*)()>(&context_entry), 2, unsigned(p >> 32),
                unsigned(p & 0xFFFFFFFFu));
#endif
}

// Unmaps the stack without unwinding it: destructors of objects still living on it do not run, and
// the fiber itself must not be the one running this.
Fiber::~Fiber() {
#if !defined(__x86_64__)
    delete static_cast<Contexts*>(context_);
#endif
    munmap(stack_, mapped_);
}

void Fiber::start_from_context(void* self) {
    entry(self);
}

void Fiber::entry(void* self) {
    auto* f = static_cast<Fiber*>(self);
#if VELSO_FIBER_ASAN
    // There is no earlier fake stack to restore on first entry. The controlling side's bounds are
    // learnt here because the first switch back has to announce them.
    __sanitizer_finish_switch_fiber(nullptr, &f->controller_bottom_, &f->controller_size_);
#endif
    f->body_(f->arg_);
    fail("the firmware's stack body returned");
}

void Fiber::switch_to_fiber() {
#if VELSO_FIBER_ASAN
    __sanitizer_start_switch_fiber(&controller_fake_stack_, stack_bottom_, stack_size_);
#endif
#if defined(__x86_64__)
    velso_fiber_switch(&controller_sp_, fiber_sp_);
#else
    auto* c = static_cast<Contexts*>(context_);
    swapcontext(&c->controller, &c->fiber);
#endif
#if VELSO_FIBER_ASAN
    __sanitizer_finish_switch_fiber(controller_fake_stack_, nullptr, nullptr);
#endif
}

void Fiber::switch_to_controller(bool final) {
#if VELSO_FIBER_ASAN
    // A null save slot tells AddressSanitizer that this stack is left for good, so it can release
    // the fiber's fake stack.
    __sanitizer_start_switch_fiber(final ? nullptr : &fiber_fake_stack_, controller_bottom_,
                                   controller_size_);
#endif
#if defined(__x86_64__)
    velso_fiber_switch(&fiber_sp_, controller_sp_);
#else
    auto* c = static_cast<Contexts*>(context_);
    swapcontext(&c->fiber, &c->controller);
#endif
#if VELSO_FIBER_ASAN
    // Reached at the next resume(); the bounds are taken afresh from the stack that resumed the
    // fiber.
    __sanitizer_finish_switch_fiber(fiber_fake_stack_, &controller_bottom_, &controller_size_);
#endif
    (void) final;
}

void Fiber::resume() {
    if (finished_) return;
    switch_to_fiber();
}

void Fiber::suspend() {
    switch_to_controller(false);
}

void Fiber::finish() {
    // Set before switching away, because nothing after the switch runs; a later resume() then
    // returns at once.
    finished_ = true;
    switch_to_controller(true);
    fail("a finished firmware stack was resumed");
}

} // namespace sim
