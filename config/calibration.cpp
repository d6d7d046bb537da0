/*
 * Prints the calibration values held in sys_data, either as one tab-separated line or as
 * "name,value" lines. Two constant tables describe what is printed and in which order, each entry
 * locating its value by byte offset in sys_data. The two public functions walk their table,
 * add_field formats an entry into a Piece, and the piece is sent wherever the table marks a break.
 * All text passes through the shared prnBuf, so a piece has to be finished before anything else
 * writes there.
 */
#include "config/calibration.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cmd/user_io.h"
#include "records/output.h"
#include "state/records.h"

namespace {
// One calibration value of sys_data: a text field (size > 0) or a float (size 0).
struct CalField {
    const char* name; // cal-file line name; unused by the one-line dump
    size_t offset;
    size_t size;
    // The last entry of a table must set this: Piece sends nothing on its own when it is
    // destroyed, so a tail without the mark would be lost.
    bool piece_end; // the text built so far is sent after this field
};
#define CAL_TEXT(name, field, end)                                                                 \
    CalField {                                                                                     \
        name, offsetof(systemData, field), sizeof(systemData::field), end                          \
    }
// `i` counts floats from the start of the field, so K2_Cal with index 3 lies 12 bytes into it.
// Size 0 is what makes add_field treat the entry as a float.
#define CAL_REAL(name, field, i, end)                                                              \
    CalField {                                                                                     \
        name, offsetof(systemData, field) + (i) * sizeof(float), 0, end                            \
    }

// The cal file, in the order its readers rely on; sent in three pieces (lines 1-8, 9-15, 16-20).
constexpr CalField CAL_FILE[] = {
    CAL_TEXT("Sensor_SN", sensor_SN, false),  CAL_TEXT("ISFET_SN", isfet_SN, false),
    CAL_TEXT("ISE_SN", ise_SN, false),        CAL_TEXT("PT_Cal_date", PT_Cal_date, false),
    CAL_REAL("k2_C0", K2_Cal, 0, false),      CAL_REAL("k2_C1", K2_Cal, 1, false),
    CAL_REAL("k2_C2", K2_Cal, 2, false),      CAL_REAL("k2_C3", K2_Cal, 3, true),
    CAL_REAL("fP_0", fP_Cal, 0, false),       CAL_REAL("fP_1", fP_Cal, 1, false),
    CAL_REAL("fP_2", fP_Cal, 2, false),       CAL_REAL("fP_3", fP_Cal, 3, false),
    CAL_REAL("fP_4", fP_Cal, 4, false),       CAL_REAL("fP_5", fP_Cal, 5, false),
    CAL_REAL("fP_6", fP_Cal, 6, true),        CAL_TEXT("k0_Cal_date", k0_Cal_date, false),
    CAL_REAL("k0_HCl", k0_HCL, 0, false),     CAL_REAL("k0_SW", k0_SW, 0, false),
    CAL_REAL("k0std_SW", k0std_SW, 0, false), CAL_TEXT("service_date", service_date, true),
};
static_assert(sizeof CAL_FILE / sizeof CAL_FILE[0] == 20);

// The one-line dump: every value tab-separated, all ten fP values; two pieces.
constexpr CalField CAL_LINE[] = {
    CAL_TEXT("", sensor_SN, false),   CAL_TEXT("", isfet_SN, false),
    CAL_TEXT("", ise_SN, false),      CAL_TEXT("", PT_Cal_date, false),
    CAL_REAL("", K2_Cal, 0, false),   CAL_REAL("", K2_Cal, 1, false),
    CAL_REAL("", K2_Cal, 2, false),   CAL_REAL("", K2_Cal, 3, true),
    CAL_REAL("", fP_Cal, 0, false),   CAL_REAL("", fP_Cal, 1, false),
    CAL_REAL("", fP_Cal, 2, false),   CAL_REAL("", fP_Cal, 3, false),
    CAL_REAL("", fP_Cal, 4, false),   CAL_REAL("", fP_Cal, 5, false),
    CAL_REAL("", fP_Cal, 6, false),   CAL_REAL("", fP_Cal, 7, false),
    CAL_REAL("", fP_Cal, 8, false),   CAL_REAL("", fP_Cal, 9, false),
    CAL_TEXT("", k0_Cal_date, false), CAL_REAL("", k0_HCL, 0, false),
    CAL_REAL("", k0_SW, 0, false),    CAL_REAL("", k0std_SW, 0, false),
    CAL_TEXT("", service_date, true),
};
#undef CAL_TEXT
#undef CAL_REAL

// Text assembled in prnBuf, bounded by its size.
class Piece {
public:
    // Appends at len_ and cuts what does not fit. The format attribute counts the hidden `this` as
    // argument 1, hence 2 and 3.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len_ >= PRNBUF_SIZE - 1) return;
        va_list args;
        va_start(args, fmt);
        const int n = vsnprintf(prnBuf + len_, PRNBUF_SIZE - len_, fmt, args);
        va_end(args);
        // vsnprintf returns the length the whole text needed, not what it stored. With 10 bytes
        // left, a 15-character text stores 9 and a terminator, and len_ stops at PRNBUF_SIZE - 1.
        if (n > 0) len_ = len_ + size_t(n) < PRNBUF_SIZE ? len_ + size_t(n) : PRNBUF_SIZE - 1;
    }
    // Sends the piece as it is and waits until it has left the board.
    void send(void) {
        console_write_all(prnBuf, len_);
        // The wait comes before len_ is reset because the next add writes from the start of prnBuf
        // again.
        wait_consoleTx();
        len_ = 0;
    }

private:
    size_t len_ = 0;
};

const char* text_of(const CalField& f) {
    return reinterpret_cast<const char*>(&sys_data) + f.offset;
}

double real_of(const CalField& f) {
    float v;
    // Copied bytewise because the offset is only known as a number; this avoids reading a float
    // through a char pointer cast.
    memcpy(&v, reinterpret_cast<const char*>(&sys_data) + f.offset, sizeof v);
    return double(v);
}

// "name,value\r\n" or "value<sep>".
void add_field(Piece& p, const CalField& f, const char* name_sep, const char* end) {
    // The precision limits the read to the field, so a text that fills it without a terminator
    // does not run into the next one.
    if (f.size > 0)
        p.add("%s%s%.*s%s", f.name, name_sep, int(f.size), text_of(f), end);
    else
        p.add("%s%s%e%s", f.name, name_sep, real_of(f), end);
}
} // namespace

void get_pH_sensor_cal_coeff(void) {
    Piece p;
    constexpr size_t count = sizeof CAL_LINE / sizeof CAL_LINE[0];
    for (size_t i = 0; i < count; ++i) {
        // Only the last value gets the line end, so both pieces together form a single line.
        add_field(p, CAL_LINE[i], "", i + 1 < count ? "\t" : "\r\n");
        if (CAL_LINE[i].piece_end) p.send();
    }
}

void export_pH_sensor_cal_coeff(void) {
    Piece p;
    p.add("\r\nCal filename: %.*s\r\n\r\n", int(sizeof sys_data.cal_filename),
          sys_data.cal_filename);
    for (const CalField& f : CAL_FILE) {
        add_field(p, f, ",", "\r\n");
        if (f.piece_end) p.send();
    }
    prn_nl();
}
