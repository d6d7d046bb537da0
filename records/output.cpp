#include "records/output.h"

#include <cstring>

#include "cmd/console.h"

char prnBuf[PRNBUF_SIZE];
char pumpBuf[PUMPBUF_SIZE];

int console_write_all(const char* text, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        sent += static_cast<size_t>(UARTwrite(text + sent, static_cast<uint32_t>(len - sent)));
        if (sent < len) console_idle(); // ring full: let the UART drain it
    }
    return static_cast<int>(sent);
}

int print_sampBuf(void) {
    return console_write_all(prnBuf, text_len(prnBuf, PRNBUF_SIZE - 1));
}
