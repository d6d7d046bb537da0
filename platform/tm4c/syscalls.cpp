// The C library's system interface. The firmware talks to its devices through its own drivers, so
// the stream calls fail. Memory: the firmware allocates nothing, but the library's number
// formatting (printf's %f, %e, %g) keeps big-number buffers on the heap and stops the program when
// it cannot get them. They come from a fixed pool reserved by the linker script, sized for any
// double (a double of the float range takes under 1 KiB, DBL_MAX with %f about 2.2 KiB); requests
// beyond it are refused.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

extern "C" {
extern uint8_t __heap_start[], __heap_end[];

int _write(int, const void*, size_t);
int _read(int, void*, size_t);
int _open(const char*, int, ...);
int _close(int);
int _lseek(int, int, int);
int _fstat(int, struct stat*);
int _isatty(int);
int _kill(int, int);
int _getpid(void);
int _gettimeofday(void*, void*);
void* _sbrk(ptrdiff_t);
[[noreturn]] void _exit(int);
[[noreturn]] void __assert_func(const char*, int, const char*, const char*);
}

namespace {
uint8_t* g_break = nullptr; // start of the pool's unused part; null until the first request

int fail(int code) {
    errno = code;
    return -1;
}
} // namespace

extern "C" int _write(int, const void*, size_t) {
    return fail(ENOSYS);
}
extern "C" int _read(int, void*, size_t) {
    return fail(ENOSYS);
}
extern "C" int _open(const char*, int, ...) {
    return fail(ENOSYS);
}
extern "C" int _close(int) {
    return fail(EBADF);
}
extern "C" int _lseek(int, int, int) {
    return fail(ESPIPE);
}
extern "C" int _fstat(int, struct stat* st) {
    st->st_mode = S_IFCHR;
    return 0;
}
extern "C" int _isatty(int) {
    return 0;
}
extern "C" int _kill(int, int) {
    return fail(EINVAL);
}
extern "C" int _getpid(void) {
    return 1;
}
extern "C" int _gettimeofday(void*, void*) {
    return fail(ENOSYS);
}

extern "C" void* _sbrk(ptrdiff_t increment) {
    if (g_break == nullptr) g_break = __heap_start;
    const ptrdiff_t used = g_break - __heap_start;
    const ptrdiff_t left = __heap_end - g_break;
    if (increment > left || increment < -used) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    uint8_t* const previous = g_break;
    g_break += increment;
    return previous;
}

extern "C" [[noreturn]] void _exit(int) {
    for (;;) {
    }
}

// A failed assertion inside the C library (its big-number code asserts that it got its buffer)
// stops the program. The library's own version would first format a message for stderr, which goes
// nowhere here, and bring the whole stream machinery into the image and 600 bytes onto the stack.
extern "C" [[noreturn]] void __assert_func(const char*, int, const char*, const char*) {
    _exit(1);
}
