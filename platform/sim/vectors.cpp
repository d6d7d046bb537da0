// The interrupt vectors of the simulated board: the firmware's handlers where it defines them, else
// weak defaults that report the unexpected interrupt and stop the program.
#include "platform/memmap.h"
#include "platform/vectors.h"

#include <cstdio>
#include <cstdlib>

#include "sim/kernel.h"

namespace {

// Ends the whole process through abort(), so a stray interrupt cannot pass unnoticed and no caller
// has to deal with a return.
[[noreturn]] void unhandled(uint32_t irq) {
    std::fprintf(stderr, "sim: unhandled interrupt %u (no handler defined or registered)\n", irq);
    std::abort();
}

// Vector entries take no arguments, so this shared fallback cannot know which interrupt arrived.
// Its message shows 0 instead of the real number.
void unhandled_other() {
    unhandled(0);
}

} // namespace

extern "C" {
// A normal definition of the same name in the firmware replaces this one at link time. C linkage
// keeps the names unmangled so that they match. Each handler passes its own constant, which lets
// the message name the interrupt.
__attribute__((weak)) void faultISR_handler(void) {
    unhandled(FAULT_HARD);
}
__attribute__((weak)) void SysTickIntHandler(void) {
    unhandled(FAULT_SYSTICK);
}
__attribute__((weak)) void UART0IntHandler(void) {
    unhandled(INT_UART0);
}
__attribute__((weak)) void UART1IntHandler(void) {
    unhandled(INT_UART1);
}
__attribute__((weak)) void UART2IntHandler(void) {
    unhandled(INT_UART2);
}
__attribute__((weak)) void UART3IntHandler(void) {
    unhandled(INT_UART3);
}
__attribute__((weak)) void UART4IntHandler(void) {
    unhandled(INT_UART4);
}
__attribute__((weak)) void UART5IntHandler(void) {
    unhandled(INT_UART5);
}
__attribute__((weak)) void UART6IntHandler(void) {
    unhandled(INT_UART6);
}
__attribute__((weak)) void UART7IntHandler(void) {
    unhandled(INT_UART7);
}
}

namespace sim {

// Yields the address of whichever definition the linker kept, so firmware handlers need no
// registration to be found here.
void (*default_vector(uint32_t irq))() {
    switch (irq) {
    case FAULT_HARD:
        return faultISR_handler;
    case FAULT_SYSTICK:
        return SysTickIntHandler;
    case INT_UART0:
        return UART0IntHandler;
    case INT_UART1:
        return UART1IntHandler;
    case INT_UART2:
        return UART2IntHandler;
    case INT_UART3:
        return UART3IntHandler;
    case INT_UART4:
        return UART4IntHandler;
    case INT_UART5:
        return UART5IntHandler;
    case INT_UART6:
        return UART6IntHandler;
    case INT_UART7:
        return UART7IntHandler;
    // Numbers without a named handler still get a callable function, never null.
    default:
        return unhandled_other;
    }
}

} // namespace sim
