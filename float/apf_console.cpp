// Timed console input of the float link.
#include "float/apf_console.h"

#include <cstring>

#include "cmd/console.h"
#include "core/ticks.h"

// The length test comes before the searches, so a match can only be the whole line: "ack\r\n"
// becomes "ACK" and gives 6, while "ACK1" gives -1.
int MatchACK(char* line) {
    if (line == nullptr) return -1;
    char* cr = strchr(line, '\r');
    if (cr) *cr = '\0';
    char* lf = strchr(line, '\n');
    if (lf) *lf = '\0';
    for (char* p = line; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (strlen(line) != 3) return -1;
    if (strstr(line, "ACK") != nullptr) return APF_MATCH_ACK;
    if (strstr(line, "NAK") != nullptr) return APF_MATCH_NAK;
    return -1;
}

int UART_rx_byte_timeout(uint32_t ms) {
    const uint32_t t0 = Timer_1ms();
    for (;;) {
        // The byte is looked for before the time, so one already waiting is returned even with a
        // limit of 0.
        if (UARTrdy()) return UARTgetc();
        if (ms == 0 || is_timer_1ms_expired(t0, ms)) return APF_RX_TIMEOUT;
        console_idle(); // pets the watchdog
    }
}

int UART_GetStr_timeout(char* buf, uint32_t len, uint32_t ms) {
    if (buf == nullptr || len == 0) return -1;
    uint32_t n = 0;
    buf[0] = '\0';
    for (;;) {
        // The limit starts afresh for each byte, so a slow line may take longer than `ms` in
        // total. "ok" with CR returns 4.
        const int c = UART_rx_byte_timeout(ms);
        if (c == APF_RX_TIMEOUT) return -1;
        const bool end = c == '\r' || c == '\n' || c == '\0';
        if (n + 1 < len) {
            buf[n++] = static_cast<char>(c);
            buf[n] = '\0';
        }
        if (end) return static_cast<int>(n) + 1;
    }
}
