#include "config/calibration.h"

#include <cfloat>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cmd/console.h"
#include "cmd/handlers.h"
#include "cmd/user_io.h"
#include "config/answers.h"
#include "config/dialogues.h"
#include "core/delay.h"
#include "files/ymodem.h"
#include "records/output.h"
#include "state/records.h"

namespace {
// One calibration value of sys_data: a text field (size > 0) or a float (size 0).
struct CalField {
    const char* name; // cal-file line name; unused by the one-line dump
    size_t offset;
    size_t size;
    bool piece_end; // the text built so far is sent after this field
    size_t keep;    // characters a cal file gives a text field
};
#define CAL_TEXT(name, field, keep, end)                                                           \
    CalField {                                                                                     \
        name, offsetof(systemData, field), sizeof(systemData::field), end, keep                    \
    }
#define CAL_REAL(name, field, i, end)                                                              \
    CalField {                                                                                     \
        name, offsetof(systemData, field) + (i) * sizeof(float), 0, end, 0                         \
    }
// A serial number keeps its first 7 characters, a date its first 10.
constexpr size_t SN_KEEP = 7, DATE_KEEP = 10;

// The cal file, in the order its readers rely on; sent in three pieces (lines 1-8, 9-15, 16-20).
constexpr CalField CAL_FILE[] = {
    CAL_TEXT("Sensor_SN", sensor_SN, SN_KEEP, false),
    CAL_TEXT("ISFET_SN", isfet_SN, SN_KEEP, false),
    CAL_TEXT("ISE_SN", ise_SN, SN_KEEP, false),
    CAL_TEXT("PT_Cal_date", PT_Cal_date, DATE_KEEP, false),
    CAL_REAL("k2_C0", K2_Cal, 0, false),
    CAL_REAL("k2_C1", K2_Cal, 1, false),
    CAL_REAL("k2_C2", K2_Cal, 2, false),
    CAL_REAL("k2_C3", K2_Cal, 3, true),
    CAL_REAL("fP_0", fP_Cal, 0, false),
    CAL_REAL("fP_1", fP_Cal, 1, false),
    CAL_REAL("fP_2", fP_Cal, 2, false),
    CAL_REAL("fP_3", fP_Cal, 3, false),
    CAL_REAL("fP_4", fP_Cal, 4, false),
    CAL_REAL("fP_5", fP_Cal, 5, false),
    CAL_REAL("fP_6", fP_Cal, 6, true),
    CAL_TEXT("k0_Cal_date", k0_Cal_date, DATE_KEEP, false),
    CAL_REAL("k0_HCl", k0_HCL, 0, false),
    CAL_REAL("k0_SW", k0_SW, 0, false),
    CAL_REAL("k0std_SW", k0std_SW, 0, false),
    CAL_TEXT("service_date", service_date, DATE_KEEP, true),
};
constexpr size_t CAL_LINES = sizeof CAL_FILE / sizeof CAL_FILE[0];
static_assert(CAL_LINES == 20);

// The one-line dump: every value tab-separated, all ten fP values; two pieces.
constexpr CalField CAL_LINE[] = {
    CAL_TEXT("", sensor_SN, 0, false),   CAL_TEXT("", isfet_SN, 0, false),
    CAL_TEXT("", ise_SN, 0, false),      CAL_TEXT("", PT_Cal_date, 0, false),
    CAL_REAL("", K2_Cal, 0, false),      CAL_REAL("", K2_Cal, 1, false),
    CAL_REAL("", K2_Cal, 2, false),      CAL_REAL("", K2_Cal, 3, true),
    CAL_REAL("", fP_Cal, 0, false),      CAL_REAL("", fP_Cal, 1, false),
    CAL_REAL("", fP_Cal, 2, false),      CAL_REAL("", fP_Cal, 3, false),
    CAL_REAL("", fP_Cal, 4, false),      CAL_REAL("", fP_Cal, 5, false),
    CAL_REAL("", fP_Cal, 6, false),      CAL_REAL("", fP_Cal, 7, false),
    CAL_REAL("", fP_Cal, 8, false),      CAL_REAL("", fP_Cal, 9, false),
    CAL_TEXT("", k0_Cal_date, 0, false), CAL_REAL("", k0_HCL, 0, false),
    CAL_REAL("", k0_SW, 0, false),       CAL_REAL("", k0std_SW, 0, false),
    CAL_TEXT("", service_date, 0, true),
};
#undef CAL_TEXT
#undef CAL_REAL

// Text assembled in prnBuf, bounded by its size.
class Piece {
public:
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len_ >= PRNBUF_SIZE - 1) return;
        va_list args;
        va_start(args, fmt);
        const int n = vsnprintf(prnBuf + len_, PRNBUF_SIZE - len_, fmt, args);
        va_end(args);
        if (n > 0) len_ = len_ + size_t(n) < PRNBUF_SIZE ? len_ + size_t(n) : PRNBUF_SIZE - 1;
    }
    // Sends the piece as it is and waits until it has left the board.
    void send(void) {
        console_write_all(prnBuf, len_);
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
    memcpy(&v, reinterpret_cast<const char*>(&sys_data) + f.offset, sizeof v);
    return double(v);
}

// "name,value\r\n" or "value<sep>".
void add_field(Piece& p, const CalField& f, const char* name_sep, const char* end) {
    if (f.size > 0)
        p.add("%s%s%.*s%s", f.name, name_sep, int(f.size), text_of(f), end);
    else
        p.add("%s%s%e%s", f.name, name_sep, real_of(f), end);
}

// ---- reading a cal file ----

constexpr size_t CAL_LINE_MAX = 32; // characters of a line the reader keeps
constexpr size_t CAL_TEXT_SIZE = 12;
constexpr bool texts_fit() {
    for (const CalField& f : CAL_FILE) {
        if (f.size > CAL_TEXT_SIZE || (f.size > 0 && f.keep >= f.size)) return false;
    }
    return true;
}
static_assert(texts_fit(), "every text field holds what a cal file gives it and a terminator");
constexpr char FILL = 0x1A; // fills the last block of a transfer
constexpr const char* EC_TITLE = "Cal filename:";

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

struct CalLine {
    char text[CAL_LINE_MAX + 1];
    bool cut; // the line was longer than CAL_LINE_MAX
    int number;
};

// The lines of a cal file: LF ends a line, CR is dropped, NUL or the fill byte ends the text. A
// line longer than CAL_LINE_MAX keeps its start; the rest is skipped up to its LF.
class CalReader {
public:
    CalReader(const char* text, size_t len) : p_(text), end_(text + len) {}
    // The next line that is not blank; false at the end of the text.
    bool next(CalLine* line) {
        while (read(line)) {
            const char* t = line->text;
            while (blank(*t)) ++t;
            if (*t != '\0') return true;
        }
        return false;
    }
    int lines_read() const { return number_; }

private:
    bool at_end() const { return p_ >= end_ || *p_ == '\0' || *p_ == FILL; }
    bool read(CalLine* line) {
        if (at_end()) return false;
        size_t n = 0;
        line->cut = false;
        while (!at_end() && *p_ != '\n') {
            const char c = *p_++;
            if (c == '\r') continue;
            if (n < CAL_LINE_MAX)
                line->text[n++] = c;
            else
                line->cut = true;
        }
        if (p_ < end_ && *p_ == '\n') ++p_;
        line->text[n] = '\0';
        line->number = ++number_;
        return true;
    }

    const char* p_;
    const char* end_;
    int number_ = 0;
};

// "name,value" for the field's name (any case): the value, else nullptr.
const char* value_of(const char* text, const char* name) {
    while (*name != '\0' && lower(*text) == lower(*name)) ++text, ++name;
    return *name == '\0' && *text == ',' ? text + 1 : nullptr;
}

// Converts a line's value for `f` into `out` (the field's bytes). A text keeps its first
// characters, the rest of the field zero; a number must be a finite float and all of the value.
bool stage_value(const CalField& f, const CalLine& line, const char* value, uint8_t* out) {
    if (f.size > 0) {
        while (blank(*value)) ++value;
        size_t len = strlen(value);
        while (len > 0 && blank(value[len - 1])) --len;
        if (len > f.keep) len = f.keep;
        memset(out, 0, f.size);
        memcpy(out, value, len);
        return true;
    }
    if (line.cut) return false; // a number cut at the line limit is not the number written
    double v = 0.0;
    if (parse_real(value, &v) != Answer::Number || v > FLT_MAX || v < -FLT_MAX) return false;
    const float stored = float(v);
    memcpy(out, &stored, sizeof stored);
    return true;
}

void apply_staged(const uint8_t (&staged)[CAL_LINES][CAL_TEXT_SIZE]) {
    auto* record = reinterpret_cast<uint8_t*>(&sys_data);
    for (size_t i = 0; i < CAL_LINES; ++i) {
        const CalField& f = CAL_FILE[i];
        memcpy(record + f.offset, staged[i], f.size > 0 ? f.size : sizeof(float));
    }
}

// ---- the calibration dialogue ----

struct RealQuestion {
    const char* label; // "Enter <label> [value]: "
    double lo, hi;
    const char* range_msg;
};

// Asks until the answer is empty, not a number, or a number in range. True (and `*value` set)
// for a number in range. A number out of range (or beyond any float) prints the message and asks
// again.
bool ask_real(const RealQuestion& q, bool eleven_places, double current, double* value) {
    for (;;) {
        if (eleven_places)
            uprintf("\r\nEnter %s [%.11lf]: ", q.label, current);
        else
            uprintf("\r\nEnter %s [%f]: ", q.label, current);
        char line[NUMBER_LINE_SIZE];
        getUserInput(line, sizeof line);
        double v = 0.0;
        const Answer a = parse_real(line, &v);
        if (a == Answer::Empty || a == Answer::NotNumber) return false;
        if (a == Answer::Number && v >= q.lo && v <= q.hi) {
            *value = v;
            return true;
        }
        uprintf("%s", q.range_msg);
        prn_nls(2);
    }
}

bool in_range(double v, double lo, double hi) {
    return v >= lo && v <= hi; // false for NaN
}

struct FloatQuestion {
    RealQuestion q;
    float systemData::*field;
};
constexpr FloatQuestion K_QUESTIONS[] = {
    {{"k0int (ex. -0.4)", -2, 2, "Enter number between -2 and 2 (ex. -0.4)"}, &systemData::k0int},
    {{"k0ext (ex. -1.3)", -2, 2, "Enter number between -2 and 2 (ex. -1.3)"}, &systemData::k0ext},
    {{"k2int (ex. -0.001455)", -2, 2, "Enter number between -2 and 2 (ex. -0.001)"},
     &systemData::k2int},
    {{"k2ext (ex. -0.001081)", -2, 2, "Enter number between -2 and 2 (ex. -0.001)"},
     &systemData::k2ext},
};
constexpr FloatQuestion TC_OFFSET_Q = {
    {"TCOffset", -400, 400, "Enter a reasonable TCOffset such as 0.0"}, &systemData::TCOffset};
constexpr FloatQuestion SALINITY_Q = {
    {"Salinity for Ext Ref pH calc (typical is 35)", 0, 100, "Enter 35.0"},
    &systemData::default_sal};
constexpr float TC_OFFSET_RESET = 0.0f, SALINITY_RESET = 35.0f;

void ask_float(const FloatQuestion& f) {
    double v = 0.0;
    if (ask_real(f.q, false, double(sys_data.*f.field), &v)) sys_data.*f.field = float(v);
}

struct ThermQuestion {
    RealQuestion q;
    double systemData::*field;
    const char* name; // in the list and the echo
};
constexpr ThermQuestion QUAD_THERM[] = {
    {{"4 Var S-H c0 (ex. 340.9819863)", 0, 500, "Enter number between 0 and 500 (ex. 340.9819863)"},
     &systemData::quadTherm_c0,
     "c0"},
    {{"4 Var S-H c1 (ex. -0.0000910257, -9.10257E-05)", -0.1, 0.1,
      "Enter number between 0.1 and -0.1 (ex. 0.0000910257)"},
     &systemData::quadTherm_c1,
     "c1"},
    {{"4 Var S-H  c2 (ex. -95.08806667)", -200, 200,
      "Enter number between -200.0 and 200.0 (ex. -95.08806667)"},
     &systemData::quadTherm_c2,
     "c2"},
    {{"4 Var S-H  c3 (ex. 0.965370274)", -2, 2,
      "Enter number between -2.0 and 2.0 (ex. 0.965370274)"},
     &systemData::quadTherm_c3,
     "c3"},
};
constexpr const char* SH_RANGE_MSG =
    "Enter number between -500 and 500, not sure what to recommend ";
constexpr ThermQuestion SH_THERM[] = {
    {{"3 Var Steinhart-Hart A ", -500, 500, SH_RANGE_MSG}, &systemData::shTherm_A, "A"},
    {{"3 Var Steinhart-Hart B ", -500, 500, SH_RANGE_MSG}, &systemData::shTherm_B, "B"},
    {{"3 Var Steinhart-Hart C ", -500, 500, SH_RANGE_MSG}, &systemData::shTherm_C, "C"},
};
constexpr uint8_t TEMPC_QUAD = 0, TEMPC_SH = 1;

// The coefficients listed ("     c0 = ..." or "      A = ..."), then asked one by one.
template <size_t N>
void ask_thermistor(const ThermQuestion (&qs)[N], const char* title, const char* indent) {
    prn_nl();
    uprintf("%s", title);
    prn_nl();
    for (const ThermQuestion& t : qs)
        uprintf("%s%s = %.11lf\r\n", indent, t.name, sys_data.*t.field);
    prn_nl();
    for (const ThermQuestion& t : qs) {
        double v = 0.0;
        if (!ask_real(t.q, true, sys_data.*t.field, &v)) continue;
        sys_data.*t.field = v;
        uprintf("%s = %.11lf", t.name, v);
        prn_nl();
    }
}

// A text field of the cal file: "<name> [value]: ", then the result under it.
void edit_cal_text(const char* name, char* field, size_t size, uint32_t max_chars,
                   const char* result_indent) {
    uprintf("%s [%.*s]: ", name, int(size), field);
    edit_string(field, max_chars + 1);
    field[size - 1] = '\0';
    uprintf("%s[%.*s]\r\n", result_indent, int(size), field);
}

// A float of the cal file: "Enter <label>  [value]: ", the new value under it when it changed.
void edit_cal_real(const char* label, float* field, const char* result_indent) {
    uprintf("Enter %s  [%e]: ", label, double(*field));
    const float before = *field;
    edit_float(field, -FLT_MAX, FLT_MAX);
    if (memcmp(&before, field, sizeof before) != 0)
        uprintf("%s[%e]\r\n", result_indent, double(*field));
}

constexpr uint32_t CAL_NAME_MAX = sizeof(systemData::cal_filename) - 1;
constexpr uint32_t SN_MAX = sizeof(systemData::sensor_SN) - 1;
constexpr uint32_t DATE_MAX = 10;
constexpr uint32_t CONSOLE_BAUD_DEFAULT = 115200;
constexpr int SLOW_BAUD_PAUSES = 8;
constexpr uint32_t SLOW_BAUD_PAUSE_MS = 2000, AFTER_IMPORT_MS = 200;

void edit_cal_file_fields(void) {
    systemData& d = sys_data;
    edit_cal_text("cal_filename", d.cal_filename, sizeof d.cal_filename, CAL_NAME_MAX,
                  "             ");
    edit_cal_text("sensor_SN", d.sensor_SN, sizeof d.sensor_SN, SN_MAX, "          ");
    edit_cal_text("isfet_SN", d.isfet_SN, sizeof d.isfet_SN, SN_MAX, "         ");
    edit_cal_text("ise_SN", d.ise_SN, sizeof d.ise_SN, SN_MAX, "       ");
    d.PT_Cal_date[DATE_MAX] = '\0';
    edit_cal_text("PT_Cal_date", d.PT_Cal_date, sizeof d.PT_Cal_date, DATE_MAX, "            ");
    char label[16];
    for (unsigned i = 0; i < sizeof d.fP_Cal / sizeof d.fP_Cal[0]; ++i) {
        snprintf(label, sizeof label, "Fp C%u", i);
        edit_cal_real(label, &d.fP_Cal[i], "             ");
    }
    for (unsigned i = 0; i < sizeof d.K2_Cal / sizeof d.K2_Cal[0]; ++i) {
        snprintf(label, sizeof label, "K2 C%u", i);
        edit_cal_real(label, &d.K2_Cal[i], "             ");
    }
    edit_cal_text("k0_Cal_date", d.k0_Cal_date, sizeof d.k0_Cal_date, DATE_MAX, "            ");
    edit_cal_real("k0_HCL", &d.k0_HCL, "          ");
    edit_cal_real("k0_SW", &d.k0_SW, "         ");
    edit_cal_real("k0std_SW", &d.k0std_SW, "             ");
    edit_cal_text("service_date", d.service_date, sizeof d.service_date, DATE_MAX, "             ");
}
} // namespace

void get_pH_sensor_cal_coeff(void) {
    Piece p;
    constexpr size_t count = sizeof CAL_LINE / sizeof CAL_LINE[0];
    for (size_t i = 0; i < count; ++i) {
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

CalParse parse_cal_packet(const char* text, size_t len) {
    CalParse result = {0, nullptr, false};
    if (text == nullptr) len = 0;
    CalReader reader(text, len);
    CalLine line;
    bool have = reader.next(&line);
    // The title "ec" prints before the lines may stand first.
    if (have && strncmp(line.text, EC_TITLE, strlen(EC_TITLE)) == 0) have = reader.next(&line);
    uint8_t staged[CAL_LINES][CAL_TEXT_SIZE];
    for (size_t i = 0; i < CAL_LINES; ++i) {
        const CalField& f = CAL_FILE[i];
        result.name = f.name;
        result.number = f.size == 0;
        if (!have) {
            result.line = reader.lines_read() + 1;
            return result;
        }
        const char* value = value_of(line.text, f.name);
        if (value == nullptr || !stage_value(f, line, value, staged[i])) {
            result.line = line.number;
            return result;
        }
        have = reader.next(&line);
    }
    apply_staged(staged);
    result.line = 0;
    return result;
}

void set_cal_filename(const char* name) {
    snprintf(sys_data.cal_filename, sizeof sys_data.cal_filename, "%s",
             name != nullptr ? name : "");
}

void import_ymodem_cal_coeff(void) {
    prn_nls(2);
    if (yesOrNoMenuChoice("Transfer Cal file via Teraterm YMODEM? (Y/N) [N]? ", 0) != 1) return;
    uprintf("OK!  Calling ymodem_receive...(Ctrl-C to cancel)");
    prn_nl();
    wait_consoleTx();
    uprintf("TeraTerm: File->Transfer->Ymodem->Send *.cal file");
    prn_nl();
    wait_consoleTx();
    const bool slow = sys_data.baud_rate != CONSOLE_BAUD_DEFAULT;
    if (slow) {
        uprintf("   Note: 15 sec delay after transfer for slow baud ymodem workaround");
        prn_nl();
        wait_consoleTx();
    }
    // The file arrives in the print buffer, which nothing else uses while a dialogue runs.
    char name[YMODEM_NAME_MAX + 1] = "";
    uint32_t len = 0;
    if (ymodem_receive_cal(prnBuf, PRNBUF_SIZE, &len, name, sizeof name)) {
        const CalParse parsed = parse_cal_packet(prnBuf, len);
        prn_nl();
        if (parsed.line == 0) {
            set_cal_filename(name);
            uprintf("Calibration coefficients taken from %s", sys_data.cal_filename);
            prn_nl();
        } else {
            uprintf("Cal file line %d: expected %s,<%s>", parsed.line, parsed.name,
                    parsed.number ? "number" : "text");
            prn_nl();
            uprintf("No calibration coefficient changed");
            prn_nl();
        }
    }
    if (slow) {
        for (int i = 0; i < SLOW_BAUD_PAUSES; ++i) {
            uprintf("   delay...");
            prn_nl();
            delay_msec(SLOW_BAUD_PAUSE_MS);
        }
        UARTFlushRx();
    }
    prn_nls(2);
}

bool enter_pH_sensor_cal_coeff(void) {
    for (const FloatQuestion& k : K_QUESTIONS) ask_float(k);
    if (!in_range(sys_data.TCOffset, TC_OFFSET_Q.q.lo, TC_OFFSET_Q.q.hi))
        sys_data.TCOffset = TC_OFFSET_RESET;
    ask_float(TC_OFFSET_Q);
    if (!in_range(sys_data.default_sal, SALINITY_Q.q.lo, SALINITY_Q.q.hi)) {
        uprintf("Salinity out of range, recommend running the test menu, qa board menu to "
                "initialize vars in eeprom");
        prn_nl();
        sys_data.default_sal = SALINITY_RESET;
    }
    ask_float(SALINITY_Q);
    switch (sys_data.app_cfg[APPCFG_TEMPC_SH_ALG]) {
    case TEMPC_QUAD:
        ask_thermistor(QUAD_THERM,
                       "4 Var S-H coefficients for Thermistor to Temperature Celsius:", "     ");
        break;
    case TEMPC_SH:
        ask_thermistor(SH_THERM,
                       "3 Var S-H coefficients for Thermistor to Temperature Celsius:", "      ");
        break;
    default:
        break;
    }
    import_ymodem_cal_coeff();
    delay_msec(AFTER_IMPORT_MS);
    UARTFlushRx();
    edit_cal_file_fields();
    if (store_sys_data_checked()) return true;
    uprintf("Error: calibration could not be saved to EEPROM");
    prn_nl();
    return false;
}
