// The clock and baud-rate commands, and the host acknowledgement they and the variable table wait
// for.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/ds3231_clock.h"
#include "board/i2c_ds3231.h"
#include "cmd/cmd_line.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "cmd/handlers.h"
#include "core/delay.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/text.h"
#include "core/ticks.h"
#include "platform/platform.h"
#include "state/records.h"

// Parses the text after a command in rx0.buf and either sets the clock or moves the console UART
// to another rate. Time text passes through scan_date_time and then date_to_systime, and no clock
// is touched until both succeed. A rate must parse and appear in this table before switch_console
// runs; the host then has to answer at the new rate through waitACK. Until that answer arrives
// sys_data.baud_rate keeps the old rate, which makes it the value to fall back to, and only an
// acknowledged rate is stored.
const int BaudRateList[BAUD_RATE_COUNT] = {9600,  4800,   9600,   19200, 38400,
                                           57600, 115200, 230400, 460800};

namespace {
constexpr uint32_t CONSOLE_UART_CLOCK_HZ = 16000000; // the precision oscillator
constexpr uint32_t BAUD_ACK_WINDOW_MS = 4000;
constexpr int BAUD_ACK_TRIES = 8;
constexpr size_t TIME_ARG_POS = 4; // the delimiter after "time" is searched from here
constexpr long FIRST_YEAR = 25;    // two-digit years from 2025 on
constexpr long LAST_YEAR = 99;     // years beyond fall past the clock's wrap anyway

// strchr also matches the terminating zero of its string, so without the first test a zero byte
// from the line would count as a letter.
bool is_ack_letter(uint8_t c) {
    return c != 0 && strchr("ACKack", c) != nullptr;
}

// Reads "%d/%d/%d %d:%d:%d" as scanf would: numbers may follow white space, '/' and ':' must
// follow the numbers directly, the blank stands for any white space. Trailing text is ignored.
bool scan_date_time(const char* s, long f[6]) {
    static constexpr char SEPARATOR[5] = {'/', '/', ' ', ':', ':'};
    for (int i = 0; i < 6; ++i) {
        while (isspace(static_cast<unsigned char>(*s))) ++s;
        char* end = nullptr;
        // strtol reports overflow through errno but never clears it; a stale ERANGE would reject a
        // good number.
        errno = 0;
        f[i] = strtol(s, &end, 10);
        if (end == s || errno == ERANGE) return false;
        s = end;
        // Nothing has to follow the seconds, and SEPARATOR has no sixth entry to compare with.
        if (i == 5) break;
        if (SEPARATOR[i] == ' ') {
            while (isspace(static_cast<unsigned char>(*s))) ++s;
        } else if (*s++ != SEPARATOR[i]) {
            return false;
        }
    }
    return true;
}

// System time of month/day/year hour:minute:second; an overlong day rolls into the next month as
// the C library's normalisation does (02/31 is 03/03). False past the clock's 32-bit range.
bool date_to_systime(const long f[6], uint32_t* out) {
    const long month = f[0], day = f[1], year = f[2], hour = f[3], minute = f[4], second = f[5];
    const bool valid = month > 0 && month < 13 && day > 0 && day < 32 && year >= FIRST_YEAR &&
                       year <= LAST_YEAR && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 &&
                       second >= 0 && second < 60;
    if (!valid) return false;
    struct tm t {};
    t.tm_year = static_cast<int>(100 + year);
    t.tm_mon = static_cast<int>(month - 1);
    // The month is converted from its first day, which exists in every month, and the day is added
    // afterwards as seconds: 02/30/25 is 1 February plus 29 days, 2 March.
    t.tm_mday = 1;
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_sec = static_cast<int>(second);
    uint32_t first_of_month = 0;
    if (!tm_to_systime(&t, &first_of_month)) return false;
    // The sum is formed in 64 bits so that passing the 32-bit limit shows up in the next test
    // instead of wrapping to an early date.
    const uint64_t when = uint64_t(first_of_month) + uint64_t(day - 1) * 86400u;
    if (when > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(when);
    return true;
}

// The number after "baud" and its delimiter: digits only, at most 32 bits.
enum class BaudArg { Ok, OutOfRange, NoConversion };
BaudArg parse_baud(const char* s, uint32_t* rate) {
    while (*s == ' ') ++s;
    // strtoull would accept a sign and turn "-1" into a huge value, so the first character must be
    // a digit.
    if (!isdigit(static_cast<unsigned char>(*s))) return BaudArg::NoConversion;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(s, &end, 10);
    while (*end == ' ') ++end;
    // Trailing text is tested before the range, so an oversized number followed by letters is
    // NoConversion, not OutOfRange.
    if (*end != '\0') return BaudArg::NoConversion;
    // Without the 32-bit limit 4294976896 would be cut down to 9600 and pass as a valid rate.
    if (errno == ERANGE || v > 0xFFFFFFFFull) return BaudArg::OutOfRange;
    *rate = static_cast<uint32_t>(v);
    return BaudArg::Ok;
}

bool is_valid_rate(uint32_t rate) {
    // Starts at 1 because entry 0 repeats the 9600 found at index 2; no rate is lost.
    for (int i = 1; i < BAUD_RATE_COUNT; ++i) {
        if (uint32_t(BaudRateList[i]) == rate) return true;
    }
    return false;
}

// Input typed at the old rate is noise at the new one: it is discarded on both sides of the switch.
void switch_console(uint32_t rate) {
    UARTFlushRx();
    UARTStdioConfig(0, rate, CONSOLE_UART_CLOCK_HZ);
    delay_msec(10);
    UARTFlushRx();
}

bool host_acknowledges(uint32_t rate) {
    for (int attempt = 0; attempt < BAUD_ACK_TRIES; ++attempt) {
        if (waitACK(BAUD_ACK_WINDOW_MS) == 1) return true;
        uprintf("Try again %u, type ACK for baud = %u", unsigned(BAUD_ACK_TRIES - attempt),
                unsigned(rate));
        prn_nl();
    }
    return false;
}
} // namespace

int waitACK(uint32_t timeout_ms) {
    char got[3] = {};
    int n = 0;
    uint32_t t0 = Timer_1ms();
    while (n < 3) {
        if (UARTRxBytesAvail() > 0) {
            const uint8_t c = UARTgetc();
            // Line ends are skipped only ahead of the first letter, so an Enter left over from
            // earlier input does not spoil the answer. They do not restart the timeout.
            if (n == 0 && (c == '\r' || c == '\n')) continue;
            // A wrong character ends this wait at once but is already consumed, so for "BACK" the
            // B fails one attempt and the next one reads ACK.
            if (!is_ack_letter(c)) return 0;
            got[n++] = static_cast<char>(c);
            // The timeout applies to each gap between letters, so a slowly typed answer may take
            // longer than timeout_ms in total.
            t0 = Timer_1ms();
            continue;
        }
        // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
        if (Timer_1ms() - t0 >= timeout_ms) return 0;
        console_idle();
    }
    // Mixed case such as "Ack" passes the letter test but is refused here. got has no terminator,
    // hence memcmp.
    return memcmp(got, "ACK", 3) == 0 || memcmp(got, "ack", 3) == 0 ? 1 : 0;
}

void cmd_time_get(void) {
    print_time_t_Time(read_hib_rtcc());
}

void cmd_time_help(void) {
    static constexpr const char* LINES[] = {
        "  Set:  time MM/DD/YY HH:MM:SS",
        "  Set:  time 11/07/23 13:45:30",
        " Read:  time",
        " Read:  time,?",
        " Help:  time,h",
    };
    prn_nl();
    for (const char* line : LINES) {
        uprintf("%s", line);
        prn_nl();
    }
}

void cmd_time_set(void) {
    // In "time 11/07/23 13:45:30" the search finds the blank at index 4 and scanning starts at
    // index 5. The length test keeps the search from starting beyond the end of a shorter text.
    const char* arg = text_len(rx0.buf, TIME_ARG_POS) < TIME_ARG_POS
                          ? nullptr
                          : strpbrk(rx0.buf + TIME_ARG_POS, " ,");
    long f[6];
    uint32_t t = 0;
    // The order matters: arg is checked before it is used, and f is filled before date_to_systime
    // reads it.
    if (arg == nullptr || !scan_date_time(arg + 1, f) || !date_to_systime(f, &t)) {
        print_NAK();
        return;
    }
    HibernateRTCSet(t);
    printCurrentTime();
    prn_nl();
    ds3231_set_time();
}

void cmd_baud_get(void) {
    uprintf("%u", unsigned(sys_data.baud_rate));
    prn_nl();
    wait_consoleTx();
}

void cmd_baud_help(void) {
    uprintf("Valid baud rate options:   (Note: 230k, 460k are experimental, 921k does not wake on "
            "serial");
    prn_nl();
    for (int i = 1; i < BAUD_RATE_COUNT; ++i) {
        uprintf("baud,%u", unsigned(BaudRateList[i]));
        prn_nl();
    }
}

void cmd_baud_set(void) {
    uint32_t rate = 0;
    const char* arg = text_len(rx0.buf, 5) < 5 ? "" : rx0.buf + 5; // after "baud" and its delimiter
    switch (parse_baud(arg, &rate)) {
    case BaudArg::OutOfRange:
        uprintf("Error: Baud value out of range");
        prn_nl();
        return;
    case BaudArg::NoConversion:
        uprintf("Error: No conversion possible");
        prn_nl();
        return;
    case BaudArg::Ok:
        break;
    }
    if (!is_valid_rate(rate)) {
        uprintf("NAK,BAUD,%u", unsigned(rate));
        prn_nl();
        return;
    }
    uprintf("Change serial terminal baud rate (minicom, TeraTerm, etc), then type ACK");
    prn_nl();
    uprintf("If ACK is not received in 10 sec at the new rate, Velso reverts to previous baud");
    prn_nl();
    // The prompts have to leave at the old rate, before the UART is reconfigured.
    wait_consoleTx();
    switch_console(rate);
    if (!host_acknowledges(rate)) {
        wait_consoleTx();
        switch_console(sys_data.baud_rate);
        uprintf("Baud restored to %u", unsigned(sys_data.baud_rate));
        prn_nl();
        wait_consoleTx();
        return;
    }
    // Set before storing, so the new rate stays in use for this session even when the store
    // reports an error.
    sys_data.baud_rate = rate;
    uprintf("baudrate = %u", unsigned(rate));
    prn_nl();
    const bool stored = store_sys_data_checked();
    prn_nl();
    uprintf("%s", stored ? "System data stored..." : "Error storing system data.");
    prn_nl();
}
