// Console input routines of the float configuration.
#include "float/apf_input.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/hib.h"
#include "core/systime.h"
#include "float/apf_console.h"

namespace {
constexpr char BS = '\b', CTRL_C = 0x03, CTRL_R = 0x12, CTRL_U = 0x15;
constexpr size_t NUM_LINE = 20;  // 19 characters
constexpr size_t TIME_LINE = 40; // 39 characters

// Printing through "%s" keeps a typed percent sign from being read as a format.
void echo(char c) {
    const char s[2] = {c, '\0'};
    uprintf("%s", s);
}

// The folding an allowed set asks for: 1 upper, -1 lower, 0 none.
int folding(const char* allowed) {
    if (allowed == nullptr) return 0;
    bool upper = false, lower = false;
    for (const char* p = allowed; *p != '\0'; ++p) {
        // The cast is needed because isupper and islower are undefined for negative values, which
        // a plain char may hold.
        upper |= std::isupper(static_cast<unsigned char>(*p)) != 0;
        lower |= std::islower(static_cast<unsigned char>(*p)) != 0;
    }
    // Folding applies when the letters of the set share one case: "YN" gives 1, "yn" gives -1,
    // while "Yn" and "123" give 0.
    return upper && !lower ? 1 : (lower && !upper ? -1 : 0);
}
} // namespace

// Returns 1 when a line end arrives, even for an empty line, and 0 on a timeout, a NUL or Ctrl-C.
// The text stays terminated after each change. On a timeout the part already typed remains in buf,
// so callers must check the result first.
int InputLine(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    size_t n = 0;
    buf[0] = '\0';
    for (;;) {
        wait_consoleTx();
        // The timeout applies to each character, so a slow typist is not cut off in the middle of
        // a line.
        const int c = UART_rx_byte_timeout(APF_INPUT_TIMEOUT_MS);
        if (c == APF_RX_TIMEOUT) {
            prn_nl();
            uprintf("Input Timeout!");
            prn_nl();
            return 0;
        }
        const char ch = static_cast<char>(c);
        if (ch == '\0' || ch == CTRL_C) {
            buf[0] = '\0';
            return 0;
        }
        if (ch == '\r' || ch == '\n') return 1;
        if (ch == BS || ch == 0x7F) {
            // On an empty line a backspace is ignored, which keeps the cursor from moving back
            // into the prompt.
            if (n > 0) {
                buf[--n] = '\0';
                echo(BS);
            }
        } else if (ch == CTRL_R) {
            prn_nl();
            uprintf("%s", buf);
        } else if (ch == CTRL_U) {
            for (; n > 0; --n) echo(BS);
            buf[0] = '\0';
        } else if (n + 1 < size) {
            // One place is reserved for the terminator: with size 2 the first character goes to
            // buf[0] and the terminator to buf[1], and a further character takes the branch below.
            buf[n++] = ch;
            buf[n] = '\0';
            echo(ch);
        } else if (n > 0) {
            buf[n - 1] = ch; // full: the new character takes the last place
            echo(BS);
            echo(ch);
        }
    }
}

int QueryChar(const char* prompt, char def, const char* allowed, char* out) {
    const int fold = folding(allowed);
    for (;;) {
        uprintf("%s", prompt);
        if (def != '\0') {
            uprintf(" [%c]", def);
            *out = def;
        }
        // Room for one character. As InputLine overwrites the last place when full, the latest key
        // counts: 'N' followed by 'Y' answers 'Y'.
        char line[2];
        if (InputLine(line, sizeof line) == 0) return 0;
        // Enter accepts the default exactly as given, without folding it or checking it against
        // the allowed set.
        if (line[0] == '\0' && def != '\0') return 1;
        char c = line[0];
        if (fold > 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (fold < 0) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        *out = c;
        // strchr also finds the terminator of the set, so without the test for '\0' an empty
        // answer would pass as allowed.
        if (allowed == nullptr || (c != '\0' && std::strchr(allowed, c) != nullptr)) return 1;
        if (prompt[0] != '\r' && prompt[0] != '\n') prn_nl();
    }
}

// A timeout or Ctrl-C returns 0 just like "No", whatever the default, so a caller cannot tell them
// apart.
int QueryYesNo(const char* prompt, bool def_yes) {
    char text[128];
    std::snprintf(text, sizeof text, "%s (Yes/No)", prompt);
    char answer = 0;
    if (QueryChar(text, def_yes ? 'Y' : 'N', "YN", &answer) == 0) return 0;
    return answer == 'Y' ? 1 : 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The formats must suit T: a long needs "%ld" in both, while a float is shown through a double
// format such as "%.2f" and scanned with "%f". Enter keeps the value, and *value changes only
// after a successful scan; otherwise the prompt is repeated.
template <typename T>
int query_value(const char* prompt, const char* value_fmt, const char* scan_fmt, T* value) {
    for (;;) {
        uprintf("%s", prompt);
        if (value_fmt != nullptr) {
            char shown[48];
            if constexpr (std::is_floating_point_v<T>)
                std::snprintf(shown, sizeof shown, value_fmt, double(*value));
            else
                std::snprintf(shown, sizeof shown, value_fmt, *value);
            uprintf(" [%s]", shown);
        }
        uprintf(" ? ");
        char line[NUM_LINE];
        if (InputLine(line, sizeof line) == 0) return 0;
        if (line[0] == '\0') return 1;
        T got{};
        if (std::sscanf(line, scan_fmt, &got) == 1) {
            *value = got;
            return 1;
        }
        prn_nl();
    }
}
#pragma GCC diagnostic pop

int QueryNum(const char* prompt, const char* value_fmt, const char* scan_fmt, long* value) {
    return query_value(prompt, value_fmt, scan_fmt, value);
}

int QueryFloat(const char* prompt, const char* value_fmt, const char* scan_fmt, float* value) {
    return query_value(prompt, value_fmt, scan_fmt, value);
}

int QueryDateTime(const char* prompt, int use_clock, struct tm* t) {
    // Works on a copy, so *t stays unchanged when the input is abandoned.
    struct tm proposal = *t;
    if (use_clock == 1) systime_to_tm(read_hib_rtcc(), &proposal);
    for (;;) {
        char shown[80];
        // struct tm counts months from 0 and years from 1900: 5 March 2024 is tm_mon 2 and tm_year
        // 124, shown as 03/05/2024.
        std::snprintf(shown, sizeof shown, "%02d/%02d/%04d %02d:%02d:%02d", proposal.tm_mon + 1,
                      proposal.tm_mday, proposal.tm_year + 1900, proposal.tm_hour, proposal.tm_min,
                      proposal.tm_sec);
        uprintf("%s [%s] ? ", prompt, shown);
        char line[TIME_LINE];
        if (InputLine(line, sizeof line) == 0) return 0;
        if (line[0] == '\0') {
            *t = proposal;
            return 1;
        }
        int mon = 0, day = 0, year = 0, hour = 0, min = 0, sec = 0;
        // Each "%*c" skips one separator of whatever kind, so 3/5/2024 7:08:09 and 3-5-2024
        // 7:08:09 read alike. Six numbers are required; with fewer the question is asked again.
        if (std::sscanf(line, "%d%*c%d%*c%d%*c%d%*c%d%*c%d", &mon, &day, &year, &hour, &min,
                        &sec) == 6) {
            *t = proposal;
            // Fields that are not typed, such as tm_wday, keep the values of the proposal.
            t->tm_mon = mon - 1;
            t->tm_mday = day;
            t->tm_year = year - 1900;
            t->tm_hour = hour;
            t->tm_min = min;
            t->tm_sec = sec;
            return 1;
        }
        prn_nl();
    }
}

// Returns true when bytes are waiting again right after the flush, which means the other side is
// still sending.
bool kbflush(void) {
    UARTFlushRx();
    return UARTRxBytesAvail() > 0;
}
