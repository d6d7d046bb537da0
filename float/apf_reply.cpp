// Reply lines of the float commands.
#include "float/apf_reply.h"

#include <cstdio>
#include <cstring>

#include "cmd/user_io.h"
#include "float/apf_args.h"
#include "records/output.h"
#include "state/records.h"

namespace {
// Turns command results into console replies, worded by `sys_data.terminal_mode`: 0 gives readable
// lines, other values the machine form. One-line replies are built piece by piece in a single
// static buffer and then sent with a line end, so one reply must be finished before the next is
// begun. The human form of a query bypasses that buffer and prints field by field.
constexpr size_t REPLY_SIZE = 512;
char g_reply[REPLY_SIZE];

bool human(void) {
    return sys_data.terminal_mode == 0;
}

int format_value(char* out, size_t size, const ApfField& f) {
    switch (f.kind) {
    case ApfField::u:
        return snprintf(out, size, "%u", unsigned(f.uval));
    case ApfField::i:
        return snprintf(out, size, "%d", int(f.ival));
    case ApfField::f:
        return snprintf(out, size, "%.*f", f.prec, f.fval);
    case ApfField::hex:
        return snprintf(out, size, "0x%08X", unsigned(f.uval));
    case ApfField::s:
        break;
    }
    return snprintf(out, size, "%s", f.sval != nullptr ? f.sval : "");
}

// Appends to g_reply at `*len`, bounded.
void append(size_t* len, const char* text) {
    // The last byte is kept for the NUL, so `*len` stops at 511 and further pieces of a full line
    // are dropped.
    if (*len >= REPLY_SIZE - 1) return;
    const int n = snprintf(g_reply + *len, REPLY_SIZE - *len, "%s", text);
    // snprintf returns the length it wanted, not the length it wrote. With `*len` at 500 and a
    // 20-character text, 12 bytes remain, so 11 characters are kept and `*len` becomes 511.
    if (n > 0)
        *len += static_cast<size_t>(n) < REPLY_SIZE - *len ? size_t(n) : REPLY_SIZE - 1 - *len;
}

void send_reply(size_t len) {
    console_write_all(g_reply, len);
    prn_nl();
}
} // namespace

void apf_print_fields(const char* tag, const ApfField* fields, size_t n) {
    char value[96];
    if (human()) {
        uprintf("%s:", tag);
        prn_nl();
        for (size_t k = 0; k < n; ++k) {
            // The size of `value` cuts a longer text field to 95 characters.
            format_value(value, sizeof value, fields[k]);
            uprintf("  %-16s %s", fields[k].key, value);
            prn_nl();
            wait_consoleTx();
        }
        return;
    }
    size_t len = 0;
    append(&len, tag);
    for (size_t k = 0; k < n; ++k) {
        append(&len, ",");
        append(&len, fields[k].key);
        append(&len, "=");
        format_value(value, sizeof value, fields[k]);
        append(&len, value);
    }
    send_reply(len);
}

void apf_ack(const char* tag, const char* value) {
    size_t len = 0;
    if (human()) {
        append(&len, tag);
        // The first character is read without a null test, so a change that has no value passes ""
        // and not null.
        append(&len, value[0] != '\0' ? " set to " : " done");
        append(&len, value);
    } else {
        append(&len, "ACK,");
        append(&len, tag);
        if (value[0] != '\0') {
            append(&len, ",");
            append(&len, value);
        }
    }
    send_reply(len);
}

void apf_nak(const char* tag, const char* reason, const char* value) {
    size_t len = 0;
    append(&len, "NAK,");
    append(&len, tag);
    append(&len, ",");
    append(&len, reason);
    // Null leaves out the colon as well; an empty text still prints it.
    if (value != nullptr) {
        append(&len, ": ");
        append(&len, value);
    }
    send_reply(len);
}

void apf_not_fitted(const char* tag, const char*) {
    apf_nak(tag, "NotFitted", nullptr);
}

void apf_line(const char* text) {
    size_t len = 0;
    append(&len, text);
    send_reply(len);
}

bool apf_print_columns(const char* tag, const char* line, int count, const ApfColumn* columns,
                       size_t n) {
    constexpr int MAX_FIELDS = 24;
    constexpr size_t MAX_COLUMNS = 12;
    char copy[REPLY_SIZE];
    std::snprintf(copy, sizeof copy, "%s", line);
    const char* fields[MAX_FIELDS] = {};
    if (count > MAX_FIELDS || n > MAX_COLUMNS || apf_split_line(copy, fields, MAX_FIELDS) != count)
        return false;
    ApfField shown[MAX_COLUMNS] = {};
    for (size_t k = 0; k < n; ++k) {
        if (columns[k].place < 0 || columns[k].place >= count) return false;
        shown[k] = field_s(columns[k].key, fields[columns[k].place]);
    }
    apf_print_fields(tag, shown, n);
    return true;
}

void apf_send_kept(const char* last) {
    if (last[0] == '\0') return apf_nak("SL", "NoSample", nullptr);
    apf_line(last);
}

void apf_query_kept(const char* tag, const char* last, int count, const ApfColumn* columns,
                    size_t n) {
    if (std::strncmp(last, "NAK,", 4) == 0) return apf_line(last);
    if (last[0] == '\0' || !apf_print_columns(tag, last, count, columns, n))
        apf_nak(tag, "NoSample", nullptr);
}
