// The variable table and its parser: one row per setting, read and changed through "get", "set",
// "var" or a bare 'name=value' line.
#include "cmd/vtable.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/cmd_line.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "cmd/handlers.h"
#include "core/text.h"
#include "core/watchdog.h"
#include "state/eeprom_store.h"
#include "state/records.h"

uint32_t tempUInt;
// Lives across calls: append_ack overwrites it for an fACKStart variable and adds to its end for
// the following fACKAdd and fACKEnd ones, so one message can collect the values of several
// assignments.
char ackAccumulatorStr[ACK_ACCUMULATOR_SIZE];

namespace {
constexpr float FLT_LIMIT = 1.0e24f; // practically unbounded
// How long acknowledge waits for the host's answer; without it in that time the new value is
// dropped and the field keeps its old one.
constexpr uint32_t ACK_WAIT_MS = 3000;

// Row builders keep each table row on one line.
// (Builders compare no addresses: sanitizer builds cannot fold them at compile time.)
constexpr tVarEntry switch8(const char* sym, uint8_t* field, int32_t hi) {
    // The limits are the only check on a switch. Keep `hi` at 127 or below: store writes the byte
    // as unsigned, but varValueStr reads it back as signed, so 200 would be shown as -56.
    return {sym, 0, eInt8, {.i32 = 0}, {.i32 = hi}, {.p = field}, 0, {.p = nullptr}, fEEPStore, 1};
}
// Setting it to 1 also sets the companion switch (a deviation column needs its value column).
constexpr tVarEntry switch8_with(const char* sym, uint8_t* field, uint8_t* companion) {
    // The companion address goes in dP2, which is a union; fSetIfHigh is what tells store to use
    // it as a byte pointer. Its limits are fixed at 0 and 1, because store reacts to exactly 1.
    return {sym,
            0,
            eInt8,
            {.i32 = 0},
            {.i32 = 1},
            {.p = field},
            0,
            {.p = companion},
            fEEPStore | fSetIfHigh,
            1};
}
// N is deduced from the array itself, so the size in the row follows the declaration of the field,
// and a plain pointer does not compile here.
template <size_t N> constexpr tVarEntry text(const char* sym, char (&field)[N], int32_t max_len) {
    return {sym,          0, eString,        {.i32 = 0}, {.i32 = max_len},
            {.p = field}, 0, {.p = nullptr}, fEEPStore,  N};
}
constexpr tVarEntry real(const char* sym, float* field) {
    return {sym,          0, eFloat,         {.f = -FLT_LIMIT}, {.f = FLT_LIMIT},
            {.p = field}, 0, {.p = nullptr}, fEEPStore,         sizeof(float)};
}
// For eFloatA the gap column holds the element count. parse_array, cmd_get_var and print_elements
// take their index limit from it, and parse_value never treats such a row as a start,end pair.
template <size_t N> constexpr tVarEntry reals(const char* sym, float (&field)[N]) {
    return {sym,          0,      eFloatA,        {.f = -FLT_LIMIT}, {.f = FLT_LIMIT},
            {.p = field}, int(N), {.p = nullptr}, fEEPStore,         sizeof field};
}

// Mend for the strings whose limit was their whole field: the limit is the field size - 1, so the
// terminator stays inside the field.
#define FIELD_TEXT(sym, f) text(sym, sys_data.f, int32_t(sizeof sys_data.f - 1))
} // namespace

// clang-format off
constexpr tVarEntry varTable[] = {
    switch8("aligned",     &sys_data.sample_aligned, 1),
    switch8("biasneg",     &sys_data.data_cfg[CFG_BIASNEG], 1),
    switch8("biaspos",     &sys_data.data_cfg[CFG_BIASPOS], 1),
    FIELD_TEXT("cal_date_pt", PT_Cal_date),
    FIELD_TEXT("cal_date_k0", k0_Cal_date),
    {"curr_sample", 0, eInt32, {.i32 = 0}, {.i32 = 0}, {.p = &sys_samp.current_sample}, 0, {.p = nullptr}, 0, 4},
    FIELD_TEXT("koltcalfile", cal_filename),
    {"filename", 0, eString, {.i32 = 0}, {.i32 = 12}, {.p = sys_data.fileName}, 0, {.fn = filenameVerify}, fEEPStore | fVerifyFn, sizeof sys_data.fileName},
    switch8("ib",          &sys_data.data_cfg[CFG_IB], 1),
    switch8("ik",          &sys_data.data_cfg[CFG_IK], 1),
    FIELD_TEXT("isfet_sn", isfet_SN),
    FIELD_TEXT("ise_sn",   ise_SN),
    real("k0_hcl",         &sys_data.k0_HCL),
    real("k0_sw",          &sys_data.k0_SW),
    real("k0_stdsw",       &sys_data.k0std_SW),
    reals("k2",            sys_data.K2_Cal),
    reals("fp",            sys_data.fP_Cal),
    switch8("logsamples",  &sys_data.app_cfg[APPCFG_LOG_SAMPLES], 1),
    // Stored like the switches: an acknowledged period survives the next sleep.
    {"period", 0, eInt32, {.i32 = 0}, {.i32 = 3600}, {.p = &sys_data.sampling_period}, 0, {.fn = periodVerify}, fEEPStore | fVerifyFn, 4},
    {"rtc", 0, eUInt32, {.u32 = 1727464426u}, {.u32 = 4000000000u}, {.p = &tempUInt}, 0, {.p = nullptr}, fACKRequired, 4},
    switch8("sampnum",     &sys_data.data_cfg[CFG_SAMPNUM], 1),
    FIELD_TEXT("sensor_sn", sensor_SN),
    switch8_with("tempc",       &sys_data.data_cfg[CFG_TEMPC], &sys_data.data_cfg[CFG_VTHERM]),
    switch8("timestamp",   &sys_data.data_cfg[CFG_TIMESTAMP], 2),
    switch8("vbat",        &sys_data.data_cfg[CFG_VBAT], 1),
#if defined(VELSO_BOARD_LUMBO)
    switch8("velburst",    &sys_data.app_cfg[APPCFG_ADV_BURST_S], 120),
    switch8("velocimeter", &sys_data.app_cfg[APPCFG_ADV_FITTED], 1),
#endif
    switch8("vk_std",      &sys_data.data_cfg[CFG_VK_STD], 1),
    switch8("vk",          &sys_data.data_cfg[CFG_VK], 1),
    switch8_with("vrse_std",    &sys_data.data_cfg[CFG_VRSE_STD], &sys_data.data_cfg[CFG_VRSE]),
    switch8("vrse",        &sys_data.data_cfg[CFG_VRSE], 1),
    switch8_with("vrsi_std",    &sys_data.data_cfg[CFG_VRSI_STD], &sys_data.data_cfg[CFG_VRSI]),
    switch8("vrsi",        &sys_data.data_cfg[CFG_VRSI], 1),
    switch8_with("vtherm_std",  &sys_data.data_cfg[CFG_VTHERM_STD], &sys_data.data_cfg[CFG_VTHERM]),
    switch8("vtherm",      &sys_data.data_cfg[CFG_VTHERM], 1),
    {nullptr, 0, eNone, {.i32 = 0}, {.i32 = 0}, {.p = nullptr}, 0, {.p = nullptr}, 0, 0},
};
// clang-format on
#undef FIELD_TEXT

// cmd_show_vars walks this until the letter or the id 0 matches, so the 0 entry must stay last: it
// ends the walk and supplies the name for an unlisted letter.
constexpr tFieldNameRec fieldNames[] = {
    {'E', "Time"}, {'T', "Temp"}, {'S', "Salinity"}, {'P', "Depth"}, {0, "unk"},
};

// Indexed directly by the eVarType number, so the order must follow the enum: eInt8 = 1 gives
// "Int8", eString = 8 gives "Str". A new type needs its name at the same position.
constexpr const char* typeNameStrs[] = {"Nope", "Int8", "I16", "I32", "U32",
                                        "Flt",  "FltA", "Dbl", "Str"};

namespace {
#if defined(VELSO_BOARD_LUMBO)
// Adding or removing a table row means changing these counts too, or the static_assert below stops
// the build.
constexpr int VAR_ROWS = 35; // and the velocimeter's two settings
#else
constexpr int VAR_ROWS = 33;
#endif
// Runs at compile time over the table up to its eNone row. The comparison with size is strict
// because the terminator needs a byte of its own: a limit of 12 characters needs a field of at
// least 13 bytes.
constexpr bool table_well_formed(const tVarEntry* t) {
    int n = 0;
    for (; t->type != eNone; ++t, ++n) {
        // A string's longest value and its terminator fit its field.
        if (t->type == eString && !(t->max.i32 >= 0 && t->max.i32 < t->size)) return false;
    }
    return n == VAR_ROWS;
}
static_assert(table_well_formed(varTable),
              "varTable: 33 rows (Lumbo: 35), strings shorter than their fields");

// ---- tokens: strtok-like, on one cursor per line ----
char* s_rest; // the rest of the line after the last token

// Skips leading delimiters, cuts the token at the next one (whose character goes to `ended_by`).
char* take_token(char** rest, const char* delims, char* ended_by = nullptr) {
    // Works in place: the token is a piece of the caller's buffer with its closing delimiter
    // overwritten by a terminator. With ", =[" as delimiters, "period=60" gives "period", reports
    // '=' and leaves "60" as the rest. Only one closing delimiter is consumed; further ones are
    // skipped by the next call, if they are in its set.
    char* p = *rest;
    if (ended_by != nullptr) *ended_by = '\0';
    if (p == nullptr) return nullptr;
    while (*p != '\0' && strchr(delims, *p) != nullptr) ++p;
    // Nothing but delimiters was left. The cursor stays on the terminator, so later calls on the
    // same line return nullptr as well.
    if (*p == '\0') {
        *rest = p;
        return nullptr;
    }
    char* tok = p;
    while (*p != '\0' && strchr(delims, *p) == nullptr) ++p;
    if (*p != '\0') {
        // The delimiter has to be saved before the terminator replaces it. A token that runs to
        // the end of the line leaves '\0' here, which var_assign_line uses to tell "period" from
        // "period=".
        if (ended_by != nullptr) *ended_by = *p;
        *p++ = '\0';
    }
    *rest = p;
    return tok;
}

// ---- conversions ----
enum class Conv { Ok, Overflow, Invalid };

Conv to_int(const char* s, int64_t* out) {
    // `out` is written only on Ok. The whole text must be a decimal number: "12a" is Invalid, and
    // "010" is ten, since base 10 is forced.
    if (s == nullptr || *s == '\0') return Conv::Invalid;
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // ERANGE would make a good value look like an overflow.
    errno = 0;
    const long long v = strtoll(s, &end, 10);
    // Format comes before overflow: a number too long for 64 bits that is followed by a letter
    // counts as Invalid.
    if (end == s || *end != '\0') return Conv::Invalid;
    if (errno == ERANGE) return Conv::Overflow;
    *out = v;
    return Conv::Ok;
}

Conv to_float(const char* s, float* out) {
    if (s == nullptr || *s == '\0') return Conv::Invalid;
    char* end = nullptr;
    errno = 0;
    const float v = strtof(s, &end);
    if (end == s || *end != '\0') return Conv::Invalid;
    // strtof may also set ERANGE for a result too small to represent. That is accepted as the tiny
    // or zero value returned, and only a result that became infinite is an overflow. The typed
    // word "inf" sets no ERANGE and passes here, but then fails the limits in within.
    if (errno == ERANGE && std::isinf(v)) return Conv::Overflow;
    *out = v;
    return Conv::Ok;
}

bool is_float(eVarType t) {
    return t == eFloat || t == eFloatA;
}

// One parsed number of any scalar type.
struct Number {
    // to_number fills just one of the two, chosen by is_float of the row's type, and the other
    // stays zero. Later steps must ask is_float or the type before reading either.
    int64_t i = 0;
    float f = 0.0f;
};

// Integers are read as the chip's 32-bit conversion reads them: a value that does not fit 32 bits
// overflows; a negative value for an unsigned variable is a range error.
Conv to_number(eVarType t, const char* s, Number* n) {
    if (is_float(t)) return to_float(s, &n->f);
    const Conv c = to_int(s, &n->i);
    if (c != Conv::Ok) return c;
    // The lower bound is the signed one even for eUInt32, so that -5 gets through to within and is
    // refused there with the limits printed. For the upper bound, 3000000000 overflows an eInt32
    // but is a valid eUInt32 number.
    const int64_t lo = INT32_MIN;
    const int64_t hi = t == eUInt32 ? int64_t(UINT32_MAX) : INT32_MAX;
    return n->i < lo || n->i > hi ? Conv::Overflow : Conv::Ok;
}

bool within(const tVarEntry* v, const Number& n) {
    // min and max are unions without a tag: the type decides which member holds the limit. The
    // integer comparisons use 64 bits, so a negative number is not turned into a large unsigned
    // one.
    if (is_float(v->type)) return n.f >= v->min.f && n.f <= v->max.f; // NaN fails
    if (v->type == eUInt32) return n.i >= int64_t(v->min.u32) && n.i <= int64_t(v->max.u32);
    return n.i >= v->min.i32 && n.i <= v->max.i32;
}

const char* field_letter(const tVarEntry* v) {
    // A static buffer, overwritten by the next call. A fieldVar of 0 gives an empty string, so the
    // same message format prints "RangeErr" for a row without a letter and "TRangeErr" for one
    // with 'T'.
    static char letter[2];
    letter[0] = static_cast<char>(v->fieldVar);
    letter[1] = '\0';
    return letter;
}

// Called after a value or string length outside its limits and after a pair whose values do not
// fit together. Conversion, overflow and format errors leave the receive buffer alone.
void flush_after_limit_error() {
    if (serRxFlushAfterCmdFlg == 1) UARTFlushRx();
}

void nak(const tVarEntry* v, const char* what) {
    uprintf("NAK,%s,%s", v->symbol, what);
    prn_nl();
}

// `prefix` is put before "RangeErr": the field letter for single values and array elements, "S" or
// "E" for the two ends of a pair. `value` is the text as typed, not the converted number.
void range_error(const tVarEntry* v, const char* prefix, const char* value) {
    if (is_float(v->type))
        uprintf("NAK,%s,%sRangeErr [%.1f,%.1f]: %s", v->symbol, prefix, double(v->min.f),
                double(v->max.f), value);
    else if (v->type == eUInt32)
        uprintf("NAK,%s,%sRangeErr [%u,%u]: %s", v->symbol, prefix, unsigned(v->min.u32),
                unsigned(v->max.u32), value);
    else
        uprintf("NAK,%s,%sRangeErr [%d,%d]: %s", v->symbol, prefix, int(v->min.i32),
                int(v->max.i32), value);
    prn_nl();
    flush_after_limit_error();
}

// ---- the value being set ----
struct NewValue {
    Number s, e; // the value (start of a pair) and a pair's end
    bool pair = false;
    int index = 0; // array element
    char* text = nullptr;
};

int parse_array(const tVarEntry* v, char* index_text, NewValue* nv) {
    // `index_text` is what stood before the ']'; the value is still on the line. For "k2[1]=0.5"
    // the index is "1", s_rest then holds "=0.5", and taking a token with "=" skips the sign and
    // gives "0.5".
    Number idx;
    const Conv c = to_int(index_text, &idx.i);
    if (c == Conv::Invalid) {
        uprintf("NAK,%s,ConvertErr: %s", v->symbol, index_text);
        prn_nl();
        return VAR_CONVERT_ERR;
    }
    // Tested while the index is still 64 bits wide, so a huge number cannot wrap into the valid
    // range when it is narrowed to int below.
    if (c == Conv::Overflow || idx.i < 0 || idx.i >= v->gap) {
        // to_int leaves its output unset on overflow, so the message shows the nearest 32-bit
        // limit by sign: "99999999999999999999" appears as 2147483647.
        const long long shown =
            c == Conv::Overflow ? (index_text[0] == '-' ? INT32_MIN : INT32_MAX) : idx.i;
        uprintf("Array index out of bounds [0-%d] %lld is invalid!", v->gap - 1, shown);
        prn_nl();
        return VAR_FORMAT_ERR;
    }
    nv->index = int(idx.i);
    char* value = take_token(&s_rest, "=");
    if (value == nullptr) {
        nak(v, "FormatErr");
        return VAR_FORMAT_ERR;
    }
    while (*value == ' ') ++value;
    // Replaces the index text that parse_value had put here.
    nv->text = value;
    switch (to_float(value, &nv->s.f)) {
    case Conv::Ok:
        break;
    case Conv::Overflow:
        uprintf("NAK,%s,%sOverflowErr: %s", v->symbol, field_letter(v), value);
        prn_nl();
        return VAR_OVERFLOW;
    case Conv::Invalid:
        uprintf("NAK,%s,ConvertErr: %s", v->symbol, value);
        prn_nl();
        return VAR_CONVERT_ERR;
    }
    if (!within(v, nv->s)) {
        range_error(v, field_letter(v), value);
        return VAR_RANGE_ERR;
    }
    return VAR_STORED;
}

int parse_single(const tVarEntry* v, char* text, NewValue* nv) {
    switch (to_number(v->type, text, &nv->s)) {
    case Conv::Ok:
        break;
    case Conv::Overflow:
        uprintf("NAK,%s,%sOverflowErr: %s", v->symbol, field_letter(v), text);
        prn_nl();
        return VAR_OVERFLOW;
    case Conv::Invalid:
        uprintf("NAK,%s,%sConvertErr: %s", v->symbol, field_letter(v), text);
        prn_nl();
        return VAR_CONVERT_ERR;
    }
    if (!within(v, nv->s)) {
        range_error(v, field_letter(v), text);
        return VAR_RANGE_ERR;
    }
    return VAR_STORED;
}

void print_pair_values(const tVarEntry* v, const char* fmt_int, const char* fmt_float,
                       const NewValue& nv, int gap) {
    // The formats take the name, optionally the gap, then the two values.
    if (is_float(v->type)) {
        // A gap below zero means that the format has no place for one. The arguments must match
        // the format exactly, hence a separate call for each form.
        if (gap >= 0)
            uprintf(fmt_float, v->symbol, gap, double(nv.s.f), double(nv.e.f));
        else
            uprintf(fmt_float, v->symbol, double(nv.s.f), double(nv.e.f));
    } else {
        if (gap >= 0)
            uprintf(fmt_int, v->symbol, gap, int(nv.s.i), int(nv.e.i));
        else
            uprintf(fmt_int, v->symbol, int(nv.s.i), int(nv.e.i));
    }
    prn_nl();
}

// A start,end pair: "S,E" in one token, or S and the next token of the line.
int parse_pair(const tVarEntry* v, char* text, NewValue* nv) {
    nv->pair = true;
    // take_value cuts at spaces only, so "10,20" arrives as one token and is split here, while for
    // "10 20" the end is still on the line and is taken from s_rest.
    char* end_text = strchr(text, ',');
    if (end_text != nullptr)
        *end_text++ = '\0';
    else
        end_text = take_token(&s_rest, ", ");
    if (end_text == nullptr || *end_text == '\0') {
        const bool lettered = v->type == eUInt32 || v->type == eFloat;
        uprintf("NAK,%s,%sFormatErr", v->symbol, lettered ? field_letter(v) : "");
        prn_nl();
        return VAR_FORMAT_ERR;
    }
    // Both ends are converted before either is judged, because the checks below report an overflow
    // of either end ahead of a conversion error of the other.
    const Conv cs = to_number(v->type, text, &nv->s);
    const Conv ce = to_number(v->type, end_text, &nv->e);
    struct Check {
        bool failed;
        const char* fmt;
        const char* value;
        int result;
    };
    const Check checks[] = {
        {cs == Conv::Overflow, "NAK,%s,SOverflowErr: %s", text, VAR_OVERFLOW},
        {ce == Conv::Overflow, "NAK,%s,EOverflowErr: %s", end_text, VAR_OVERFLOW},
        {cs == Conv::Invalid, "NAK,%s,SConvertErr: %s", text, VAR_CONVERT_ERR},
        {ce == Conv::Invalid, "NAK,%s,EConvertErr: %s", end_text, VAR_CONVERT_ERR},
    };
    // The first failed check in table order decides the message and the result. For
    // "abc,99999999999" the E overflow is reported, not the S conversion error.
    for (const Check& c : checks) {
        if (!c.failed) continue;
        uprintf(c.fmt, v->symbol, c.value);
        prn_nl();
        return c.result;
    }
    if (!within(v, nv->s)) {
        range_error(v, "S", text);
        return VAR_RANGE_ERR;
    }
    if (v->type == eUInt32) return VAR_STORED; // unsigned pairs check the start only
    if (!within(v, nv->e)) {
        range_error(v, "E", end_text);
        return VAR_END_RANGE;
    }
    const bool fl = is_float(v->type);
    // Equal ends are refused too: "10,10" gives this error.
    if (fl ? !(nv->e.f > nv->s.f) : nv->e.i <= nv->s.i) {
        print_pair_values(v, "NAK,%s,EVal<SVal: %d, %d", "NAK,%s,EVal<SVal: %.1f, %.1f", *nv, -1);
        flush_after_limit_error();
        return VAR_END_NOT_ABOVE;
    }
    // The distance must exceed the gap. With a gap of 5, "10,15" is refused and "10,16" accepted.
    // The integer difference is taken in 64 bits, so ends far apart cannot overflow it.
    if (fl ? !(nv->e.f - nv->s.f > float(v->gap)) : nv->e.i - nv->s.i <= v->gap) {
        print_pair_values(v, "NAK,%s,EVal-SVal!>%d: %d, %d", "NAK,%s,EVal-SVal!>%d: %.1f, %.1f",
                          *nv, v->gap);
        flush_after_limit_error();
        return VAR_GAP_ERR;
    }
    return VAR_STORED;
}

int parse_string(const tVarEntry* v, char* text, NewValue* nv) {
    nv->text = text;
    const size_t len = strlen(text);
    if (len > size_t(v->max.i32)) {
        uprintf("NAK,%s,String exceeds max length [%d > %d]: %s", v->symbol, int(len),
                int(v->max.i32), text);
        prn_nl();
        flush_after_limit_error();
        return VAR_RANGE_ERR;
    }
    // Texts go into the data file's header and the calibration export: a control character
    // (escape, bell, tab, delete ...) would corrupt them, so it is refused like a bad number.
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            uprintf("NAK,%s,Invalid: control character at %d", v->symbol, int(i));
            prn_nl();
            return VAR_CONVERT_ERR;
        }
    }
    return VAR_STORED;
}

int parse_value(const tVarEntry* v, char* text, NewValue* nv) {
    nv->text = text;
    switch (v->type) {
    case eFloatA:
        return parse_array(v, text, nv);
    case eString:
        return parse_string(v, text, nv);
    case eDouble:
        uprintf("Range check not implemented for type %d", int(v->type));
        prn_nl();
        return VAR_STORED;
    default:
        // For these types a gap other than zero is the mark of a pair, so a pair cannot be
        // declared with a gap of 0.
        return v->gap != 0 ? parse_pair(v, text, nv) : parse_single(v, text, nv);
    }
}

int verify(const tVarEntry* v, NewValue* nv) {
    // dP2 is a union that may hold a data pointer instead. The flag must be tested first, or a
    // companion byte's address would be called as a function.
    if ((v->flag & fVerifyFn) == 0 || v->dP2.fn == nullptr) return VAR_STORED;
    int32_t as_int = int32_t(nv->s.i);
    // A string is passed as the token itself and the function may edit it: filenameVerify shortens
    // "data.text" to "data.tex". As this runs before acknowledge and store, both of them see the
    // shortened text. An integer is passed as a copy, so changing it has no effect.
    void* arg = v->type == eString ? static_cast<void*>(nv->text) : static_cast<void*>(&as_int);
    if (v->dP2.fn(arg) == 1) return VAR_STORED;
    uprintf("VerifyFn failed!");
    prn_nl();
    return VAR_VERIFY_ERR;
}

// ---- acknowledgement ----
void append_ack(const char* fmt_int, const char* fmt_uint, const char* fmt_float,
                const char* fmt_other, const tVarEntry* v, const NewValue& nv, bool with_name) {
    char part[ACK_ACCUMULATOR_SIZE];
    // The name is always passed, empty for a continuation, so that every format takes the same
    // arguments. After "ACK,a,1", a second value of 2 is formatted as ",2" and the buffer becomes
    // "ACK,a,1,2".
    const char* name = with_name ? v->symbol : "";
    if (v->type == eInt32)
        snprintf(part, sizeof part, fmt_int, name, int(nv.s.i));
    else if (v->type == eUInt32)
        snprintf(part, sizeof part, fmt_uint, name, unsigned(nv.s.i));
    else if (v->type == eFloat)
        snprintf(part, sizeof part, fmt_float, name, double(nv.s.f));
    else
        snprintf(part, sizeof part, fmt_other, name, int(v->type));
    // A named part starts the buffer afresh; the others go after what is there. The size passed to
    // snprintf shrinks by the same amount, so a long message is cut at the end of the buffer.
    const size_t have = with_name ? 0 : text_len(ackAccumulatorStr, sizeof ackAccumulatorStr);
    snprintf(ackAccumulatorStr + have, sizeof ackAccumulatorStr - have, "%s", part);
}

void print_required_ack(const tVarEntry* v, const NewValue& nv) {
    const char* s = v->symbol;
    if (nv.pair) {
        if (v->type == eInt32)
            uprintf("ACK,%s,%d,%d", s, int(nv.s.i), int(nv.e.i));
        else if (v->type == eUInt32)
            uprintf("ACK,%s,%u,%u", s, unsigned(nv.s.i), unsigned(nv.e.i));
        else if (v->type == eFloat)
            uprintf("ACK,%s,%.1f,%.1f", s, double(nv.s.f), double(nv.e.f));
    } else if (v->type == eInt32) {
        uprintf("ACK,%s,%d", s, int(nv.s.i));
    } else if (v->type == eUInt32) {
        uprintf("ACK,%s,%u", s, unsigned(nv.s.i));
    } else if (v->type == eFloat) {
        uprintf("ACK,%s,%.1f", s, double(nv.s.f));
    } else {
        uprintf("ACK,%s,UNK", s);
    }
    prn_nl();
}

void echo_value(const tVarEntry* v, const NewValue& nv) {
    switch (v->type) {
    case eInt8:
    case eInt16:
    case eInt32:
        uprintf("%s=%d", v->symbol, int(nv.s.i));
        break;
    case eUInt32:
        uprintf("%s=%u", v->symbol, unsigned(nv.s.i));
        break;
    case eFloat:
        uprintf("%s=%.5f", v->symbol, double(nv.s.f));
        break;
    case eFloatA:
        uprintf("%s[%d]=%.5f", v->symbol, nv.index, double(nv.s.f));
        break;
    case eString:
        uprintf("%s=%s", v->symbol, nv.text);
        break;
    default:
        uprintf("ACK,%s,UNK", v->symbol);
        break;
    }
}

int acknowledge(const tVarEntry* v, const NewValue& nv) {
    // Runs before store, so a value the host does not acknowledge never reaches the field or the
    // EEPROM. The first matching flag chooses the output; a row with none of them just echoes the
    // value.
    if (v->flag & fACKRequired) {
        print_required_ack(v, nv);
    } else if (v->flag & fACKStart) {
        append_ack("ACK,%s,%d", "ACK,%s,%u", "ACK,%s,%.1f", "ACK,%s,UNK-%d", v, nv, true);
    } else if (v->flag & (fACKAdd | fACKEnd)) {
        append_ack("%s,%d", "%s,%u", "%s,%.1f", "%s,UNK-%d", v, nv, false);
        if (v->flag & fACKEnd) {
            uprintf("%s", ackAccumulatorStr);
            prn_nl();
        }
    } else {
        echo_value(v, nv);
    }
    // fACKStart and fACKAdd rows do not wait: their values are stored at once. A failed wait at
    // the fACKEnd row therefore rejects that last value only, and the earlier ones stay changed.
    if ((v->flag & (fACKRequired | fACKEnd)) && waitACK(ACK_WAIT_MS) != 1) {
        nak(v, "ACK Failure");
        return VAR_ACK_FAILURE;
    }
    return VAR_STORED;
}

// ---- storing ----
void store(const tVarEntry* v, const NewValue& nv) {
    switch (v->type) {
    case eInt8: {
        auto* p = static_cast<uint8_t*>(v->dP.p);
        *p = static_cast<uint8_t>(nv.s.i);
        // One-way: tempc=1 also turns vtherm on, but tempc=0 leaves vtherm as it is. Without the
        // flag, dP2 may hold a function, so it must not be written through.
        if ((v->flag & fSetIfHigh) && v->dP2.p != nullptr && nv.s.i == 1)
            *static_cast<uint8_t*>(v->dP2.p) = 1;
        break;
    }
    case eInt16:
        *static_cast<int16_t*>(v->dP.p) = static_cast<int16_t>(nv.s.i);
        break;
    case eInt32:
        *static_cast<int32_t*>(v->dP.p) = static_cast<int32_t>(nv.s.i);
        // Only the eInt32 case writes a pair's end value to memory.
        if (nv.pair && v->dP2.p != nullptr)
            *static_cast<int32_t*>(v->dP2.p) = static_cast<int32_t>(nv.e.i);
        break;
    case eUInt32:
        *static_cast<uint32_t*>(v->dP.p) = static_cast<uint32_t>(nv.s.i);
        break;
    case eFloat:
        *static_cast<float*>(v->dP.p) = nv.s.f;
        break;
    case eFloatA:
        // The index has been checked against the element count by parse_array; nothing checks it
        // again here.
        static_cast<float*>(v->dP.p)[nv.index] = nv.s.f;
        break;
    case eString: {
        auto* field = static_cast<char*>(v->dP.p);
        const size_t n = text_len(nv.text, size_t(v->size) - 1);
        memcpy(field, nv.text, n);
        // Clears the rest of the field, which both terminates the text and removes what remains of
        // a longer old value. At least one byte is left for this, as the limit is below the field
        // size.
        memset(field + n, 0, v->size - n);
        break;
    }
    default:
        uprintf("NYI %d!", int(v->type));
        prn_nl();
        break;
    }
}

// Tells "period=" from "period": after '=' or ',' a missing value is an error, while after a
// space, a '[' or the end of the line it is a request to show the variable.
bool explicit_assignment(char delimiter) {
    return delimiter == '=' || delimiter == ',';
}

const tVarEntry* find_in(const tVarEntry* table, const char* name) {
    // Each lookup also pets the watchdog, including one that finds nothing.
    wdog_pet();
    if (name == nullptr) return nullptr;
    for (const tVarEntry* v = table; v->type != eNone; ++v) {
        if (strcmp(v->symbol, name) == 0) return v;
    }
    return nullptr;
}

// The value token of a name: up to ']' for an array (its index), else up to the next space.
char* take_value(const tVarEntry* v) {
    return take_token(&s_rest, v->type == eFloatA ? "]" : " ");
}

void print_element(const tVarEntry* v, int i) {
    const float x = static_cast<const float*>(v->dP.p)[i];
    if (x > 1999.9f)
        uprintf("%s[%d]=%.3e", v->symbol, i, double(x));
    else
        uprintf("%s[%d]=%.5f", v->symbol, i, double(x));
}

void print_elements(const tVarEntry* v) {
    const auto* a = static_cast<const float*>(v->dP.p);
    for (int i = 0; i < v->gap; ++i) {
        // Starts a new indented row before elements 0, 5, 10 and so on, so the list begins below
        // whatever the caller has already printed.
        if (i % 5 == 0) {
            prn_nl();
            uprintf("            ");
        }
        uprintf("[%d]=%.5f,  ", i, double(a[i]));
    }
}

// The name after the command word of "get" and "set".
const tVarEntry* command_variable(const char** name) {
    // Both tokens are cut out of rx0.buf in place: the first is the command word, which is
    // dropped, the second the name. s_rest is left just after the name, where take_value or the
    // index lookup of cmd_get_var continues.
    s_rest = rx0.buf;
    take_token(&s_rest, ", =");
    char ended = '\0';
    *name = take_token(&s_rest, ", =[", &ended);
    return find_in(varTable, *name);
}
} // namespace

const tVarEntry* findVar(const char* name) {
    return find_in(varTable, name);
}

int varValueSet(const tVarEntry* v, char* text) {
    // Parsing, verifying, acknowledging and storing follow in this order and the first failure
    // ends the call, so a refused value changes neither the field nor the EEPROM. Every refusal
    // has printed its reason by then.
    if (text == nullptr || *text == '\0') {
        nak(v, "FormatErr");
        return VAR_FORMAT_ERR;
    }
    NewValue nv;
    if (int r = parse_value(v, text, &nv); r != VAR_STORED) return r;
    if (int r = verify(v, &nv); r != VAR_STORED) return r;
    if (int r = acknowledge(v, nv); r != VAR_STORED) return r;
    store(v, nv);
    // The field, and a companion byte if there is one, must be written first, because the EEPROM
    // write takes its data from sys_data.
    if (v->flag & fEEPStore) eeprom_sys_data_store();
    return VAR_STORED;
}

int var_assign_line(const tVarEntry* table, char* line) {
    s_rest = line;
    char ended = '\0';
    // Traced for "k2[1]=0.5": the name is "k2" and `ended` is '[', take_value returns "1", and
    // parse_array later takes "0.5". A bare "k2" has no value and no '=', so varValueStr shows its
    // first element.
    const char* name = take_token(&s_rest, ", =[", &ended);
    const tVarEntry* v = find_in(table, name);
    // Nothing is printed for an unknown name, but the line has already been cut at the first
    // delimiter after it.
    if (v == nullptr) return VTABLE_NOT_FOUND;
    char* value = take_value(v);
    if (value == nullptr && !explicit_assignment(ended)) {
        uprintf("%s=%s", v->symbol, varValueStr(v));
        prn_nl();
        return VTABLE_OK;
    }
    return varValueSet(v, value) == VAR_STORED ? VTABLE_OK : VTABLE_REJECTED;
}

int setDataVar(void) {
    return var_assign_line(varTable, rx0.buf);
}

void cmd_set_var(void) {
    const char* name = nullptr;
    const tVarEntry* v = command_variable(&name);
    if (name == nullptr) {
        uprintf("Var not found!");
        prn_nl();
        return;
    }
    if (v == nullptr) {
        uprintf("Var %s not found!", name);
        prn_nl();
        return;
    }
    // "set" always assigns: a missing value is a format error, not a display.
    if (varValueSet(v, take_value(v)) != VAR_STORED) return;
    uprintf("confirmed modified %s", v->symbol);
    prn_nl();
}

void cmd_get_var(void) {
    const char* name = nullptr;
    const tVarEntry* v = command_variable(&name);
    if (v == nullptr) {
        uprintf("Var %s not found!", name != nullptr ? name : "");
        prn_nl();
        return;
    }
    // An array without an index lists all its elements: for "get k2" the line has ended, so there
    // is no index token, while "get k2[1]" leaves "1" before the ']'.
    if (v->type != eFloatA) {
        uprintf("%s=%s", v->symbol, varValueStr(v));
    } else if (const char* index = take_token(&s_rest, "]"); index == nullptr) {
        print_elements(v);
    } else {
        int64_t i = -1;
        const bool ok = to_int(index, &i) == Conv::Ok && i >= 0 && i < v->gap;
        if (ok)
            print_element(v, int(i));
        else
            uprintf("Index %s is out of bounds for %s [0-%d]!", index, v->symbol, v->gap);
    }
    prn_nl();
}

void cmd_show_vars(void) {
    for (const tVarEntry* v = varTable; v->type != eNone; ++v) {
        const char* type = typeNameStrs[v->type];
        if (v->type == eFloatA) {
            // Both text helpers may be used in one print because each has its own static buffer;
            // two calls of the same one would show the second result twice.
            uprintf("%12s  %5s Range:%s", v->symbol, type, varMinMaxStr(v));
            print_elements(v);
        } else if (v->type == eString) {
            uprintf("%12s=%-8s %5s MaxLen:%d", v->symbol, varValueStr(v), type, int(v->max.i32));
        } else if (v->fieldVar == 0) {
            uprintf("%12s=%-8s %5s Range:%s", v->symbol, varValueStr(v), type, varMinMaxStr(v));
        } else {
            const tFieldNameRec* f = fieldNames;
            while (f->id != 0 && f->id != v->fieldVar) ++f;
            uprintf("%12s-%s=%-8s %5s Range:%s", v->symbol, f->name, varValueStr(v), type,
                    varMinMaxStr(v));
        }
        prn_nl();
        wait_consoleTx();
    }
}

const char* varValueStr(const tVarEntry* v) {
    static char text[64];
    // A side effect: a row with a verify function gets its own "Valid" or "InValid" line, printed
    // before the caller's line since arguments are evaluated first. It tests the stored value,
    // which can become invalid later: a period of 7 set with aligned=0 is "InValid" once aligned
    // is 1.
    if ((v->flag & fVerifyFn) && v->dP2.fn != nullptr) {
        uprintf("%s", v->dP2.fn(v->dP.p) == 1 ? "Valid" : "InValid");
        prn_nl();
    }
    const void* p = v->dP.p;
    switch (v->type) {
    case eInt8:
        snprintf(text, sizeof text, "%d", int(*static_cast<const int8_t*>(p)));
        break;
    case eInt16:
        snprintf(text, sizeof text, "%d", int(*static_cast<const int16_t*>(p)));
        break;
    case eInt32:
        // For an eInt32 a second pointer means a pair, shown as "start, end". With fVerifyFn the
        // same union holds a function, which must not be read as data.
        if (v->dP2.p != nullptr && !(v->flag & fVerifyFn))
            snprintf(text, sizeof text, "%d, %d", int(*static_cast<const int32_t*>(p)),
                     int(*static_cast<const int32_t*>(v->dP2.p)));
        else
            snprintf(text, sizeof text, "%d", int(*static_cast<const int32_t*>(p)));
        break;
    case eUInt32:
        snprintf(text, sizeof text, "%u", unsigned(*static_cast<const uint32_t*>(p)));
        break;
    case eFloat:
    case eFloatA: {
        const float f = *static_cast<const float*>(p);
        // NaN fails both comparisons and so takes the exponent form, like values beyond 1999 in
        // either direction.
        snprintf(text, sizeof text, f >= -1999.0f && f <= 1999.0f ? "%.2f" : "%.5e", double(f));
        break;
    }
    case eString:
        // The field size limits how far the string is read, so a field without a terminator does
        // not run into its neighbour.
        snprintf(text, sizeof text, "%.*s", int(v->size), static_cast<const char*>(p));
        break;
    default:
        snprintf(text, sizeof text, "*Val-%d", int(v->type));
        break;
    }
    return text;
}

const char* varMinMaxStr(const tVarEntry* v) {
    static char text[64];
    switch (v->type) {
    case eInt8:
    case eInt16:
    case eInt32:
        snprintf(text, sizeof text, "[%d, %d]", int(v->min.i32), int(v->max.i32));
        break;
    case eUInt32:
        snprintf(text, sizeof text, "[%u, %u]", unsigned(v->min.u32), unsigned(v->max.u32));
        break;
    case eFloat:
    case eFloatA:
        // Both limits must be within 1999 for the short form. The table's float rows use 1.0e24
        // and so print as "[-1.00000e+24, 1.00000e+24]".
        snprintf(text, sizeof text,
                 v->min.f >= -1999.0f && v->max.f <= 1999.0f ? "[%.2f, %.2f]" : "[%.5e, %.5e]",
                 double(v->min.f), double(v->max.f));
        break;
    case eString:
        snprintf(text, sizeof text, "[L %d]", int(v->max.i32));
        break;
    default:
        snprintf(text, sizeof text, "*Unk-%d", int(v->type));
        break;
    }
    return text;
}

namespace {
// What a variable does, where its name does not say it.
struct VarHelp {
    // Must match a table symbol exactly, as var_help compares with strcmp; the text of a row that
    // matches none is never printed.
    const char* symbol;
    const char* text;
};
constexpr VarHelp VAR_HELP[] = {
    {"period", "Seconds between the samples of a deployment (0: polled, samples on ts only)."},
    {"aligned", "1: samples fall on the hour plus whole periods; 0: a period after the start."},
    {"logsamples", "1: every sample line of a deployment is also appended to the data file, and "
                   "gdata fetches the lines not fetched yet. 0: the file gets the headers only."},
    {"curr_sample", "Only 0 is accepted: restarts the sample numbers."},
    {"rtc", "A scratch value the host acknowledges with ACK; nothing uses it."},
#if defined(VELSO_BOARD_LUMBO)
    {"velocimeter", "1: a velocimeter is fitted on the aux port; its summary goes into the data "
                    "file header of every deployment."},
    {"velburst", "Seconds of velocity data recorded into vMMDDYY.txt at the start of each "
                 "deployment sample (0: none). Needs velocimeter=1 and card logging."},
#endif
};
} // namespace

int var_help(const char* name) {
    const tVarEntry* v = findVar(name);
    if (v == nullptr) return 0;
    if (v->type == eString)
        uprintf("%s: %s MaxLen:%d", v->symbol, typeNameStrs[v->type], int(v->max.i32));
    else
        uprintf("%s: %s Range:%s", v->symbol, typeNameStrs[v->type], varMinMaxStr(v));
    prn_nl();
    for (const VarHelp& h : VAR_HELP) {
        if (std::strcmp(h.symbol, v->symbol) != 0) continue;
        uprintf(" %s", h.text);
        prn_nl();
    }
    // The storage line is derived from the row's flag, so it follows a change of the table by
    // itself. The sample counter has no flag and is recognised by the address of its field.
    if (v->flag & fEEPStore)
        uprintf(" Stored in EEPROM when set: kept through sleep, power loss and battery changes.");
    else if (v->dP.p == &sys_samp.current_sample)
        uprintf(" Not stored when set: kept from the next sleep on (FRAM).");
    else
        uprintf(" Not stored: lost at the next sleep.");
    prn_nl();
    return 1;
}

int periodVerify(void* value) {
    const int32_t period = *static_cast<const int32_t*>(value);
    // The test for zero or less has to come before the division: 0 is a permitted period and would
    // otherwise divide by zero. With aligned sampling, 900 passes (3600 / 900 = 4) and 7 fails
    // (remainder 2).
    if (sys_data.sample_aligned == 0 || period <= 0 || 3600 % period == 0) return 1;
    prn_nl();
    uprintf("sample period %d is not aligned with hour [%d] - must evenly divide into hour ",
            int(period), int(3600 / period));
    prn_nl();
    return 0;
}

int filenameVerify(void* text) {
    char* s = static_cast<char*>(text);
    for (size_t i = 0; s[i] != '\0'; ++i) {
        if (s[i] == '.') {
            if (text_len(s + i + 1, 4) > 3) s[i + 4] = '\0'; // the extension keeps three characters
            // An extension the card cannot hold in a file name would leave a deployment without
            // its data file: printable ASCII only, and none of the characters FAT refuses.
            for (const char* e = s + i + 1; *e != '\0'; ++e) {
                const auto c = static_cast<unsigned char>(*e);
                if (c <= ' ' || c >= 0x7F || strchr("\"*/:<>?\\|", c) != nullptr) return 0;
            }
            return 1;
        }
        if (s[i] < 'a' || s[i] > 'z') return 0;
    }
    return 1;
}
