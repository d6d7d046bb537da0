// User I/O over the console module: formatted output with line-end fix-ups, line and key input,
// questions, time printing and the date-and-time prompt.
#include "cmd/user_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cmd/console.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "state/records.h"

int dbg_flag;
uint32_t serDbgFlg;

namespace {
constexpr size_t FORMAT_BUF_SIZE = UPRINTF_MAX + 1;
char uprintf_buf[FORMAT_BUF_SIZE];
char dbg_buf[FORMAT_BUF_SIZE];

enum LineEndMode : unsigned { LINETERM_CRLF = 0, LINETERM_CR = 1, LINETERM_LF = 2 };

unsigned lineterm_mode() {
    return sys_data.app_cfg[APPCFG_SER_LINETERM_MODE];
}

int format_into(char* buf, const char* fmt, va_list args) {
    const int n = vsnprintf(buf, FORMAT_BUF_SIZE, fmt, args);
    if (n < 0) return 0;
    return n > UPRINTF_MAX ? UPRINTF_MAX : n;
}

// CR LF mode: a text that starts or ends with a bare CR gets its LF.
int fix_crlf(char* buf, int len) {
    if (buf[len - 1] == '\r' && len < UPRINTF_MAX) buf[len++] = '\n';
    if (buf[0] == '\r' && buf[1] != '\n' && len < UPRINTF_MAX - 1) {
        memmove(buf + 2, buf + 1, static_cast<size_t>(len - 1));
        buf[1] = '\n';
        ++len;
    }
    return len;
}

// CR mode: the LF at the end and the LF of a leading CR LF go.
int fix_cr(char* buf, int len) {
    if (buf[len - 1] == '\n') --len;
    if (buf[0] == '\r' && buf[1] == '\n' && len < UPRINTF_MAX - 1) {
        memmove(buf + 1, buf + 2, static_cast<size_t>(len - 2));
        --len;
    }
    return len;
}

// Only the start and the end of a text change; texts of one or two characters never do.
int fix_line_ends(char* buf, int len, unsigned mode) {
    if (len <= 2) return len;
    if (mode == LINETERM_CRLF) return fix_crlf(buf, len);
    if (mode == LINETERM_CR) return fix_cr(buf, len);
    return len;
}

const char* line_end_text(int mode) {
    if (mode == LINETERM_CR) return "\r";
    if (mode == LINETERM_LF) return "\n";
    return "\r\n";
}

void wait_for_line() {
    while (UARTPeek('\r') < 0) console_idle();
}

void format_time(uint32_t t, char* out, size_t size) {
    systime_format(t, TimeText::mdy_short, out, size);
}

// ---- Date-and-time prompt ----

constexpr int DATE_ANSWER_MAX = 22;
constexpr int DATE_ANSWER_LEN = 17; // MM/DD/YY HH:MM:SS

struct DateField {
    int pos;
    int min;
    int max;
};
// Month, day, year (2000-2099), hour, minute, second in answer order.
constexpr DateField DATE_FIELDS[6] = {{0, 1, 12}, {3, 1, 31},  {6, 0, 99},
                                      {9, 0, 23}, {12, 0, 59}, {15, 0, 61}};

bool date_layout_ok(const char* s) {
    return s[2] == '/' && s[5] == '/' && (s[8] == ' ' || s[8] == '\t') && s[11] == ':' &&
           s[14] == ':';
}

// A two-character field that converts completely as a base-10 number within its range.
bool date_field(const char* s, const DateField& field, int* value) {
    const char text[3] = {s[field.pos], s[field.pos + 1], '\0'};
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < field.min || v > field.max) return false;
    *value = static_cast<int>(v);
    return true;
}

// System time of a valid answer. Out-of-range days and seconds roll over into the next month or
// minute; a time past the clock's wrap in February 2036 is refused like any invalid date.
bool date_answer_time(const char* s, uint32_t* out) {
    if (!date_layout_ok(s)) return false;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        if (!date_field(s, DATE_FIELDS[i], &v[i])) return false;
    }
    struct tm month_start = {};
    month_start.tm_year = 100 + v[2];
    month_start.tm_mon = v[0] - 1;
    month_start.tm_mday = 1;
    uint32_t base;
    if (!tm_to_systime(&month_start, &base)) return false;
    const int64_t t = static_cast<int64_t>(base) + static_cast<int64_t>(v[1] - 1) * 86400 +
                      v[3] * 3600 + v[4] * 60 + v[5];
    if (t > 0xFFFFFFFFLL) return false;
    *out = static_cast<uint32_t>(t);
    return true;
}
} // namespace

int uprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int len = format_into(uprintf_buf, fmt, args);
    va_end(args);
    len = fix_line_ends(uprintf_buf, len, lineterm_mode());
    return UARTwrite(uprintf_buf, static_cast<uint32_t>(len));
}

int dbg_printf(const char* fmt, ...) {
    if (dbg_flag == 0) return 0;
    va_list args;
    va_start(args, fmt);
    const int len = format_into(dbg_buf, fmt, args);
    va_end(args);
    UARTwrite(dbg_buf, static_cast<uint32_t>(len));
    return len;
}

void print_newline(int mode) {
    const char* text = line_end_text(mode);
    UARTwrite(text, static_cast<uint32_t>(strlen(text)));
}

void prn_nl(void) {
    print_newline(static_cast<int>(lineterm_mode()));
}

void prn_nls(int count) {
    for (int i = 0; i < count; ++i) prn_nl();
}

int sprintf_newline(char* buf, size_t size, size_t pos, int mode) {
    const char* text = line_end_text(mode);
    const size_t len = strlen(text);
    if (buf == nullptr || pos >= size || size - pos < len + 1) return 0;
    memcpy(buf + pos, text, len + 1);
    return static_cast<int>(len);
}

int sprn_nl(char* buf, size_t size, size_t pos) {
    return sprintf_newline(buf, size, pos, static_cast<int>(lineterm_mode()));
}

uint8_t get_key(void) {
    char line[5];
    wait_for_line();
    UARTgets(line, sizeof line);
    return static_cast<uint8_t>(line[0]);
}

int getUserInput(char* buf, int size) {
    wait_for_line();
    return static_cast<int>(UARTgets(buf, size > 0 ? static_cast<uint32_t>(size) : 0));
}

int getUserInputTimeLimit(char* buf, int size, uint32_t timeLimit) {
    const uint32_t start = read_hib_rtcc();
    uint32_t checked_ms = Timer_1ms();
    while (UARTPeek('\r') < 0) {
        console_idle();
        // The clock is read once a second of waiting: each read masks interrupts on the chip.
        const uint32_t now_ms = Timer_1ms();
        if (now_ms - checked_ms < 1000) continue;
        checked_ms = now_ms;
        if (read_hib_rtcc() - start > timeLimit) return -1;
    }
    return getUserInput(buf, size);
}

void consume_key_timed(int seconds) {
    const uint32_t start = Timer_10ms();
    const uint32_t limit = static_cast<uint32_t>(seconds) * 100u;
    while (UARTPeek('\r') < 0) {
        if (Timer_10ms() - start > limit) {
            UARTFlushRx(); // a key without its line end: nothing of a later answer is waiting
            return;
        }
        console_idle();
    }
    get_key();
}

int getchar_timed(int seconds) {
    const uint32_t start = Timer_10ms();
    const uint32_t limit = static_cast<uint32_t>(seconds) * 100u;
    for (;;) {
        if (UARTRxBytesAvail() != 0) return UARTgetc();
        if (Timer_10ms() - start > limit) return -1;
        console_idle();
    }
}

uint8_t getChar(void) {
    return UARTgetc();
}

int kbhit(void) {
    if (UARTRxBytesAvail() == 0) return 0;
    UARTFlushRx();
    return 1;
}

int yesOrNoMenuChoice(const char* prompt, int default_response) {
    uprintf("%s", prompt);
    switch (get_key()) {
    case 'Y':
    case 'y':
        return 1;
    case 'N':
    case 'n':
        return 0;
    default:
        return default_response;
    }
}

int yesOrNoMenuChoiceEcho(const char* prompt, int default_response) {
    uprintf("%s", prompt);
    const uint8_t key = get_key();
    if (key == 'Y' || key == 'y' || key == 'N' || key == 'n') {
        const bool yes = key == 'Y' || key == 'y';
        uprintf("%s", yes ? "Y" : "N");
        prn_nl();
        return yes ? 1 : 0;
    }
    return default_response;
}

void print_time_t_Time(uint32_t t) {
    char text[32];
    format_time(t, text, sizeof text);
    uprintf("%s", text);
    prn_nl();
}

void printCurrentTime(void) {
    char text[32];
    format_time(read_hib_rtcc(), text, sizeof text);
    uprintf("%s", text);
}

namespace {
// The date-and-time prompt; `timeLimit` 0 waits for ever, otherwise an answer that does not come
// within `timeLimit` seconds counts as an empty one.
uint32_t date_and_time_prompt(uint32_t timeLimit) {
    char answer[DATE_ANSWER_MAX + 1];
    for (;;) {
        prn_nl();
        prn_nl();
        uprintf("Enter time [");
        printCurrentTime();
        uprintf("]: ");
        const int len = timeLimit == 0 ? getUserInput(answer, sizeof answer)
                                       : getUserInputTimeLimit(answer, sizeof answer, timeLimit);
        if (len <= 0) return 0;
        if (len != DATE_ANSWER_LEN) {
            uprintf("Enter a valid time string as MM/DD/YY HH:MM:SS");
            prn_nl();
            prn_nl();
            prn_nl();
            continue;
        }
        uint32_t t;
        if (date_answer_time(answer, &t)) return t;
    }
}
} // namespace

uint32_t getDateAndTime(void) {
    return date_and_time_prompt(0);
}

uint32_t getDateAndTimeTimeLimit(uint32_t timeLimit) {
    return date_and_time_prompt(timeLimit == 0 ? 1 : timeLimit);
}
