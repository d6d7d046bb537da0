// Reset entry and vector table. The table lies at address 0 of flash: the initial stack pointer
// (top of the 4 KiB stack), the reset entry, then one handler per exception and interrupt. Entries
// the firmware does not provide go to a handler that spins for ever.
#include <cstdint>
#include "platform/memmap.h"
#include "platform/vectors.h"
#include "chip.h"

using namespace tm4c;

using Handler = void (*)(void);

// Linker-script symbols.
extern "C" {
extern uint32_t __stack_top[];
extern uint32_t __data_start[], __data_end[], __data_load[];
extern uint32_t __bss_start[], __bss_end[];
extern Handler __preinit_array_start[], __preinit_array_end[];
extern Handler __init_array_start[], __init_array_end[];
[[noreturn]] void Reset_Handler(void);
void DefaultHandler(void);
[[noreturn]] void NmiHandler(void);
}

int main(void);

extern "C" void DefaultHandler(void) {
    for (;;) {
    }
}

extern "C" [[noreturn]] void NmiHandler(void) {
    for (;;) {
    }
}

// Handlers the firmware leaves out fall back to the spinning default.
#define VELSO_WEAK_DEFAULT(name)                                                                   \
    extern "C" void name(void) __attribute__((weak, alias("DefaultHandler")))
VELSO_WEAK_DEFAULT(faultISR_handler);
VELSO_WEAK_DEFAULT(SysTickIntHandler);
VELSO_WEAK_DEFAULT(UART0IntHandler);
VELSO_WEAK_DEFAULT(UART1IntHandler);
VELSO_WEAK_DEFAULT(UART2IntHandler);
VELSO_WEAK_DEFAULT(UART3IntHandler);
VELSO_WEAK_DEFAULT(UART4IntHandler);
VELSO_WEAK_DEFAULT(UART5IntHandler);
VELSO_WEAK_DEFAULT(UART6IntHandler);
VELSO_WEAK_DEFAULT(UART7IntHandler);
#undef VELSO_WEAK_DEFAULT

namespace {

struct VectorTable {
    uint32_t* initial_sp;
    Handler entry[kVectorCount - 1]; // entry[n - 1] is vector n
};

struct Slot {
    uint32_t vector;
    Handler handler;
};

// The firmware's handlers at their vector numbers; memory-management, bus and usage faults stay on
// the default handler.
constexpr Slot kSlots[] = {
    {1, Reset_Handler},
    {2, NmiHandler},
    {FAULT_HARD, faultISR_handler},
    {FAULT_SYSTICK, SysTickIntHandler},
    {INT_UART0, UART0IntHandler},
    {INT_UART1, UART1IntHandler},
    {INT_UART2, UART2IntHandler},
    {INT_UART3, UART3IntHandler},
    {INT_UART4, UART4IntHandler},
    {INT_UART5, UART5IntHandler},
    {INT_UART6, UART6IntHandler},
    {INT_UART7, UART7IntHandler},
};

consteval VectorTable make_vector_table() {
    VectorTable table{__stack_top, {}};
    for (Handler& h : table.entry) h = DefaultHandler;
    for (const Slot& s : kSlots) table.entry[s.vector - 1] = s.handler;
    return table;
}

} // namespace

static_assert(INT_UART7 < kVectorCount, "vector table too short for the UART interrupts");

extern "C"
    __attribute__((section(".isr_vector"), used)) constinit const VectorTable g_vector_table =
        make_vector_table();

// The loops stay plain loops: nothing may be called before the data and bss are in place.
extern "C" [[noreturn]] __attribute__((optimize("no-tree-loop-distribute-patterns"))) void
Reset_Handler(void) {
    // Floating point first: the compiler may use the FPU registers anywhere after this point.
    reg(SCB_CPACR) = reg(SCB_CPACR) | 0x00F00000;
    __asm volatile("dsb\n isb" ::: "memory");
    for (uint32_t *dst = __data_start, *src = __data_load; dst < __data_end;) *dst++ = *src++;
    for (uint32_t* dst = __bss_start; dst < __bss_end;) *dst++ = 0;
    for (Handler* f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
    for (Handler* f = __init_array_start; f < __init_array_end; ++f) (*f)();
    main();
    for (;;) {
    }
}
