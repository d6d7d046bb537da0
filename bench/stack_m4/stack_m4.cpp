// Cortex-M4F side of the stack benchmark, run under QEMU (mps2-an386): each case calls a C library
// function the firmware uses, with the arguments that take it deepest, on a stack painted with a
// pattern, and prints how many bytes below the caller's stack pointer the pattern was overwritten.
// Each case's wrapper is a function of its own, so that tools/stack_use.py can give its bound for
// the same call from this program's call-graph files and code (run.sh compares the two).
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
extern uint32_t __data_load, __data_start, __data_end, __bss_start, __bss_end, __stack_top;
extern uint32_t __stack_limit;
void Reset_Handler();
[[noreturn]] void Fault_Handler();
[[noreturn]] void __assert_func(const char*, int, const char*, const char*);
}

namespace {

constexpr uint32_t kCpacr = 0xE000ED88;
constexpr uint32_t kPaint = 0xC5AC5AC5u;

volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

int semihost(int op, const void* arg) {
    register int r0 asm("r0") = op;
    register const void* r1 asm("r1") = arg;
    asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void put(const char* text) {
    semihost(0x04, text); // SYS_WRITE0
}

void put_uint(uint32_t v) {
    char buf[12];
    char* p = buf + sizeof buf - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    put(p);
}

// Results land here, and arguments come from here, so that the compiler keeps every call.
volatile double g_sink_d;
volatile double g_x[] = {1.0000001, 1e9, -8.0, 1e-300, 123456.0, 700.0, 2.0};
volatile float g_xf = 3.0f;
volatile long long g_sink_i;
char g_text[400];

// The bytes of stack a call of `fn` uses below the stack pointer it is called with: the stack below
// is painted first, and after the call the lowest word no longer painted marks its depth.
[[gnu::noinline]] uint32_t measure(void (*fn)()) {
    uint32_t sp;
    asm volatile("mov %0, sp" : "=r"(sp));
    volatile uint32_t* const limit = &__stack_limit;
    volatile uint32_t* const below = reinterpret_cast<volatile uint32_t*>(sp) - 1;
    for (volatile uint32_t* p = limit; p <= below; ++p) *p = kPaint;
    fn();
    volatile uint32_t* p = limit;
    while (p <= below && *p == kPaint) ++p;
    return sp - reinterpret_cast<uint32_t>(p);
}

int vformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(g_text, sizeof g_text, fmt, ap);
    va_end(ap);
    return n;
}

// ---- the cases: one wrapper each ----
extern "C" {
[[gnu::noinline]] void case_snprintf_f_max() {
    g_sink_i = snprintf(g_text, sizeof g_text, "%f", -1.7976931348623157e308);
}
[[gnu::noinline]] void case_snprintf_f_tiny() {
    g_sink_i = snprintf(g_text, sizeof g_text, "%.17f", 4.9406564584124654e-324);
}
[[gnu::noinline]] void case_snprintf_e() {
    g_sink_i = snprintf(g_text, sizeof g_text, "%.17e %e", 2.2250738585072014e-308, 1e300);
}
[[gnu::noinline]] void case_snprintf_g() {
    g_sink_i = snprintf(g_text, sizeof g_text, "%.17g %g", 1.7976931348623157e308, 1e-5);
}
[[gnu::noinline]] void case_snprintf_int() {
    g_sink_i = snprintf(g_text, sizeof g_text, "%-12s|%08lx|%+lld|%5u", "text", 0xdeadbeefUL,
                        -9223372036854775807LL, 42u);
}
[[gnu::noinline]] void case_vsnprintf_f() {
    g_sink_i = vformat("%.3f %f %e", 123.456, 1e200, 5e-300);
}
[[gnu::noinline]] void case_strtod_long() {
    g_sink_d = strtod("123456789012345678901234567890123456789012345678901234567890e-350", nullptr);
}
[[gnu::noinline]] void case_strtod_max() {
    g_sink_d = strtod("1.7976931348623157e308", nullptr);
}
[[gnu::noinline]] void case_strtod_hex() {
    g_sink_d = strtod("0x1.fffffffffffffp+1023", nullptr);
}
[[gnu::noinline]] void case_strtof() {
    g_sink_d = strtof("3.40282346638528859811704183484516925440e+38", nullptr);
}
[[gnu::noinline]] void case_strtoll() {
    g_sink_i =
        strtoll("-9223372036854775808", nullptr, 0) + strtoull("0xffffffffffffffff", nullptr, 0);
}
[[gnu::noinline]] void case_sscanf() {
    int a = 0;
    char word[16];
    g_sink_i = sscanf("  -12345 token", "%d %15s", &a, word) + a;
}
[[gnu::noinline]] void case_pow() {
    g_sink_d = pow(g_x[0], g_x[1]) + pow(g_x[2], 1.0 / 3.0);
}
[[gnu::noinline]] void case_log_exp() {
    g_sink_d = log(g_x[3]) + log10(g_x[4]) + exp(g_x[5]) + sqrt(g_x[6]) + sqrtf(g_xf);
}
}

struct Case {
    const char* name;
    void (*fn)();
};

const Case kCases[] = {
    {"case_snprintf_f_max", case_snprintf_f_max},
    {"case_snprintf_f_tiny", case_snprintf_f_tiny},
    {"case_snprintf_e", case_snprintf_e},
    {"case_snprintf_g", case_snprintf_g},
    {"case_snprintf_int", case_snprintf_int},
    {"case_vsnprintf_f", case_vsnprintf_f},
    {"case_strtod_long", case_strtod_long},
    {"case_strtod_max", case_strtod_max},
    {"case_strtod_hex", case_strtod_hex},
    {"case_strtof", case_strtof},
    {"case_strtoll", case_strtoll},
    {"case_sscanf", case_sscanf},
    {"case_pow", case_pow},
    {"case_log_exp", case_log_exp},
};

void run() {
    for (const Case& c : kCases) {
        const uint32_t used = measure(c.fn);
        put("m4 case=");
        put(c.name);
        put(" used=");
        put_uint(used);
        put("\n");
    }
}

} // namespace

// As in the chip images (platform/tm4c/syscalls.cpp): a failed assertion in the library stops at
// once.
extern "C" void __assert_func(const char*, int, const char*, const char*) {
    Fault_Handler();
}

extern "C" void Fault_Handler() {
    put("fault\n");
    semihost(0x18, reinterpret_cast<const void*>(0x20024)); // ADP_Stopped_InternalError
    for (;;) {
    }
}

extern "C" void Reset_Handler() {
    reg(kCpacr) = reg(kCpacr) | (0xFu << 20); // full access to CP10, CP11 before any FP instruction
    asm volatile("dsb\n isb" ::: "memory");
    const uint32_t* src = &__data_load;
    for (uint32_t* dst = &__data_start; dst < &__data_end;) *dst++ = *src++;
    for (uint32_t* dst = &__bss_start; dst < &__bss_end;) *dst++ = 0;
    run();
    semihost(0x18, reinterpret_cast<const void*>(0x20026)); // ADP_Stopped_ApplicationExit
    for (;;) {
    }
}

using Handler = void (*)();
extern "C" __attribute__((section(".isr_vector"), used)) const Handler g_vectors[16] = {
    reinterpret_cast<Handler>(&__stack_top),
    Reset_Handler,
    Fault_Handler, // NMI
    Fault_Handler, // hard fault
    Fault_Handler, // memory management
    Fault_Handler, // bus fault
    Fault_Handler, // usage fault
};
