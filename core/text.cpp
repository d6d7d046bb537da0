#include "core/text.h"

#include <cstdarg>
#include <cstdio>

void TextAppender::put(const char* fmt, ...) {
    if (size == 0 || len >= size - 1) return;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, args);
    va_end(args);
    if (n <= 0) return;
    const size_t room = size - 1 - len;
    len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
}
