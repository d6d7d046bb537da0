// The float dispatcher: the chain of keyword tests, in the order the float link fixes.
#include "float/apf_dispatch.h"

#include <cstdlib>
#include <cstring>

#include "cmd/commands.h"
#include "cmd/handlers.h"
#include "cmd/user_io.h"
#include "float/apf_cmd_cal.h"
#include "float/apf_cmd_config.h"
#include "float/apf_cmd_fields.h"
#include "float/apf_cmd_log.h"
#include "float/apf_cmd_modes.h"
#include "float/apf_cmd_shared.h"
#include "float/apf_cmd_test.h"
#include "float/apf_init.h"
#include "float/apf_nitrate.h"
#include "float/apf_ph.h"

namespace {
// The line with bounded access to fixed positions.
struct Line {
    const char* s;
    size_t len;
    // Reading past the end gives NUL, so the selectors can test fixed positions on a short line
    // without checking its length first.
    char at(size_t i) const { return i < len ? s[i] : '\0'; }
    // Past the end this points at the terminator, so a handler gets an empty string and not an
    // address outside the line.
    const char* from(size_t i) const { return i < len ? s + i : s + len; }
};

// How accepts() compares a row: the first n characters, a line of just that one letter, the first
// word as split by the tokenizer, or the whole line.
enum class Test : uint8_t { prefix, letter, token, exact };
constexpr Test P = Test::prefix, L = Test::letter, T = Test::token, E = Test::exact;

// Declared ahead because Select takes a Row and Row in turn holds a Select.
struct Row;
using Select = void (*)(const Row& row, const Line& line, ApfCall* out);

// One link of the chain. A row either names its call directly through code, fn, name and text, or
// leaves those empty and has a selector work it out from the line.
struct Row {
    const char* keyword;
    Test test;
    // May be shorter than the keyword, which admits abbreviations: "defaults" compares 3
    // characters, so "def" is enough. Token and exact rows leave it 0.
    uint8_t n; // characters compared by a prefix test
    int code;  // the call of a row without a selector
    ApfHandler fn;
    // Reported through apf_last_handler; it need not be the name of the function in fn.
    const char* name;
    const char* text; // what the handler is given (a reply tag, a file command's word)
    // When this is set, apf_route ignores code, fn, name and text of the row, so the selector has
    // to fill the call itself.
    Select select;    // chooses the call by what follows the keyword
};

// Writes all five members, so a selector needs just one call of it. The text is kept as a pointer,
// either to a constant or into the line, and no copy is made.
void call(ApfCall* c, int code, ApfHandler fn, const char* name, int arg = 0,
          const char* text = nullptr) {
    c->code = code;
    c->fn = fn;
    c->name = name;
    c->arg = arg;
    c->text = text;
}
// Takes the reported name from the spelling of the function. Where the name differs, or an
// argument or text is needed, the selectors use call() directly.
#define CALL(out, code, fn) call(out, code, fn, #fn)

bool delim(char c) {
    return c == ',' || c == '=';
}

// ---- selectors ----
void sel_baud(const Row&, const Line& l, ApfCall* c) {
    const char p4 = l.at(4), p5 = l.at(5);
    // The tests for '?' and 'h' have to come before the setter: both characters are greater than
    // '0', so "baud,h" would otherwise pass as a number.
    if (p4 == ',' && p5 == '?') return CALL(c, 178, apf_baud_get);
    if (p4 == ',' && p5 == 'h') return CALL(c, 178, apf_baud_help);
    // This is only a rough filter. Position 8 is NUL for a short number, which is below ':' and
    // passes, and letters pass at position 5, so the setter has to check the value itself.
    if (delim(p4) && p5 >= '0' && l.at(8) < ':') return CALL(c, 178, apf_baud_set);
    CALL(c, 178, apf_baud_get);
}

// Data fields: "<kw>,set,c", "<kw>,get", anything else measures.
struct Field {
    const char* keyword;
    const char* set_name;
    const char* get_name;
    // The three codes end up in rx0.cmd and do not follow one order across the table, so each is
    // written out.
    int test_code, get_code, set_code;
    ApfHandler test;
    const char* test_name;
};
// Joins the keyword to "cmd_set_" and "cmd_get_" to form the reported names. The numbers are given
// as measure, get, set: for "biasneg" 28, 26, 27. The timestamp and sampnum entries have names of
// another pattern and are spelled out.
#define FIELD(kw, t, g, s, test)                                                                   \
    Field {                                                                                        \
        kw, "cmd_set_" kw, "cmd_get_" kw, t, g, s, test, #test                                     \
    }
// Searched by the exact keyword of the chain row, so the order here does not matter, unlike that
// of the chain, where "vk_std" has to stand before "vk".
const Field FIELDS[] = {
    FIELD("biasneg", 28, 26, 27, cmd_test_biasneg),
    FIELD("biaspos", 31, 29, 30, cmd_test_biaspos),
    FIELD("ib", 34, 32, 33, cmd_test_ib),
    FIELD("ik", 37, 35, 36, cmd_test_ik),
    FIELD("vk", 42, 40, 41, cmd_test_vk),
    FIELD("vk_std", 91, 43, 44, cmd_test_vk_std),
    FIELD("vtherm", 47, 45, 46, cmd_test_vtherm),
    FIELD("vtherm_std", 92, 48, 49, cmd_test_vtherm_std),
    FIELD("tempc", 52, 50, 51, cmd_test_tempc),
    FIELD("vrsi", 55, 53, 54, cmd_test_vrsi),
    FIELD("vrsi_std", 87, 56, 57, cmd_test_vrsi_std),
    FIELD("vrse", 63, 61, 62, cmd_test_vrse),
    FIELD("vrse_std", 88, 64, 65, cmd_test_vrse_std),
    FIELD("vbat", 71, 69, 70, cmd_test_vbat),
    Field{"timestamp", "cmd_timestamp_set", "cmd_timestamp_get", 89, 24, 25, cmd_timestamp_test,
          "cmd_timestamp_test"},
    Field{"sampnum", "cmd_cfg_sampnum_set", "cmd_cfg_sampnum_get", 90, 22, 23, cmd_sampnum_test,
          "cmd_sampnum_test"},
};
#undef FIELD

// One selector serves all the data fields: it finds the entry by the keyword of the row, then
// decides on the first letter after the delimiter. The delimiter itself is not checked, and
// "vbat,g" works like "vbat,get".
void sel_field(const Row& row, const Line& l, ApfCall* c) {
    const Field* f = nullptr;
    for (const Field& x : FIELDS)
        if (std::strcmp(x.keyword, row.keyword) == 0) f = &x;
    // Each row that uses this selector has an entry in FIELDS. A new row without one would leave
    // the call as apf_route reset it.
    if (f == nullptr) return;
    // For "vbat,set,1" this is 5, the 's'; the character handed to the setter is then at 9. It is
    // passed as its character code, so '1' arrives as 49.
    const size_t pos = std::strlen(f->keyword) + 1;
    const char s = l.at(pos);
    if (s == 's')
        return call(c, f->set_code, apf_field_set, f->set_name, l.at(pos + 4), f->keyword);
    if (s == 'g') return call(c, f->get_code, apf_field_get, f->get_name, 0, f->keyword);
    // This field alone takes a count and has its own help. The low four bits of the character give
    // the number: "vrse_std,5" gives 5, and a missing digit or '0' becomes 1.
    if (f->test == cmd_test_vrse_std) {
        if (s == 'h') return CALL(c, f->test_code, cmd_vrse_std_help);
        const int count = s & 0x0F;
        return call(c, f->test_code, f->test, f->test_name, count == 0 ? 1 : count);
    }
    // The bare word has 7 characters, so anything longer that is not a set or get form, such as
    // "sampnum=12", goes to the setter and not to the measurement.
    if (f->test == cmd_sampnum_test && l.len > 7)
        return call(c, f->test_code, cmd_sampnum_set, "cmd_sampnum_set", 0);
    call(c, f->test_code, f->test, f->test_name, 1);
}

// "<kw>=value" or "<kw>,value" at `pos`: the setter with the text after it, else the printer.
void show_or_set(const Line& l, size_t pos, ApfCall* c, int code, ApfHandler fn, const char* name,
                 ApfHandler show, const char* show_name) {
    // "isfet_sn=123" hands over "123". A delimiter with nothing after it still picks the setter,
    // with an empty string and not nullptr.
    if (delim(l.at(pos))) return call(c, code, fn, name, 0, l.from(pos + 1));
    // The printer gets nullptr as text. That lets one function serve as both setter and printer,
    // as the serial number commands do.
    call(c, code, show, show_name);
}
// Uses l and c by name, so it works only inside a selector with those parameter names. The
// position has to equal the length of the keyword.
#define SHOW_OR_SET(pos, code, fn, show) show_or_set(l, pos, c, code, fn, #fn, show, #show)

void sel_cal_date_vesk(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(13, 186, cmd_cal_date_vesk, apf_cal_date_vesk_get);
}
void sel_cal_date_k0(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(11, 186, cmd_cal_date_k0, apf_cal_date_k0_get);
}
void sel_cal_date_pt(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(11, 186, cmd_cal_date_pt, apf_cal_date_pt_get);
}
// The same handler stands in both places: text means store, nullptr means print.
void sel_isfet_sn(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(8, 177, cmd_isfet_sn, cmd_isfet_sn);
}
void sel_ise_sn(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(6, 177, cmd_ise_sn, cmd_ise_sn);
}
void sel_sensor_sn(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(9, 177, cmd_sensor_sn, cmd_sensor_sn);
}
void sel_ph_calfile(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(10, 177, cmd_kolt_cal_file, cmd_kolt_cal_file);
}
void sel_k0_hcl(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(6, 184, cmd_k0_hcl, cmd_k0_hcl);
}
void sel_k0_sw(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(5, 184, cmd_k0_sw, cmd_k0_sw);
}
void sel_k0std_sw(const Row&, const Line& l, ApfCall* c) {
    SHOW_OR_SET(8, 184, cmd_k0std_sw, cmd_k0std_sw);
}
// The text starts at the index, so for "k2[1]=0.5" the handler gets "1]=0.5" and has to take the
// index, bracket and value apart itself.
void sel_k2(const Row&, const Line& l, ApfCall* c) {
    call(c, 184, cmd_k2, "cmd_k2", 0, l.from(3));
}
void sel_fp(const Row&, const Line& l, ApfCall* c) {
    call(c, 184, cmd_fp, "cmd_fp", 0, l.from(3));
}

// A query form (",?") never changes a setting.
bool is_query(const Line& l, size_t kw_len) {
    // The length test keeps longer text out: "config,?" is a query, "config,?x" is not.
    return l.at(kw_len) == ',' && l.at(kw_len + 1) == '?' && l.len == kw_len + 2;
}

// "cal,ph" the pH calibration listing, "cal,kolt" the Kolt thermistor coefficients, anything else
// the calibration summary.
void sel_cal(const Row&, const Line& l, ApfCall* c) {
    if (l.at(3) == ',' && l.at(4) == 'p' && l.at(5) == 'h') return CALL(c, 104, apf_ph_cal_print);
    if (l.at(3) == ',' && std::strncmp(l.from(4), "kolt", 4) == 0)
        return CALL(c, 104, apf_kolt_coef_get);
    CALL(c, 104, apf_cal_get);
}

// The row matched six characters, so a length of 6 is the bare word. Whatever is neither that, a
// query nor an 'h' at position 7 is treated as a setting.
void sel_config(const Row&, const Line& l, ApfCall* c) {
    if (l.len <= 6 || is_query(l, 6)) return CALL(c, 81, cmd_config_get);
    if (l.at(7) == 'h') return call(c, 77, apf_config_help, "cmd_config_help");
    call(c, 82, apf_config_set, "cmd_config_set");
}

// Only the character after the delimiter counts, in either case. Anything unknown reads the state
// and changes nothing.
void sel_diag(const Row&, const Line& l, ApfCall* c) {
    const char p5 = l.at(5);
    if (p5 == 'h' || p5 == 'H') return CALL(c, 175, apf_diag_help);
    if (p5 == 't' || p5 == 'T') return CALL(c, 175, apf_diag_toggle);
    CALL(c, 175, apf_diag_get);
}

void sel_dbg(const Row&, const Line& l, ApfCall* c) {
    // Only a '1' at position 4 switches on: "dbg,1" passes 1, while "dbg,0" and a bare "dbg" both
    // pass 0.
    call(c, 151, apf_dbg, "apf_dbg", l.at(4) == '1' ? 1 : 0);
}

void sel_echo(const Row&, const Line& l, ApfCall* c) {
    // "on" and "off" start with the same letter, so the second one decides: 'n' gives 1, 'f' gives
    // 0, and -1 tells the handler that neither was given.
    const char p6 = l.at(6);
    call(c, 157, apf_serial_term_echo, "apf_serial_term_echo", p6 == 'n' ? 1 : p6 == 'f' ? 0 : -1);
}

// A row has no member for a number, so even a fixed argument needs a selector.
void sel_e1(const Row&, const Line&, ApfCall* c) {
    call(c, 107, apf_err_get, "apf_err_get", 1);
}
void sel_e2(const Row&, const Line&, ApfCall* c) {
    call(c, 107, apf_err_get, "apf_err_get", 2);
}

// "filename", "getfilename", "filename,?" read the name; any other line beginning "file" sets it
// from the text after "filename" and its delimiter (none: refused).
void sel_filename(const Row&, const Line& l, ApfCall* c) {
    const bool get =
        std::strcmp(l.s, "filename") == 0 || std::strcmp(l.s, "getfilename") == 0 || is_query(l, 8);
    if (get) return call(c, 18, apf_get_filename, "cmd_get_filename");
    // Position 8 has to be a delimiter or a space, so "filename=a.txt" passes "a.txt", while
    // "filenames" passes nullptr and not a name cut from its middle.
    const bool named = std::strncmp(l.s, "filename", 8) == 0 && (delim(l.at(8)) || l.at(8) == ' ');
    call(c, 19, cmd_set_filename, "cmd_set_filename", 0, named ? l.from(9) : nullptr);
}

// The row compares only six characters, so shortened words arrive here too. Without a delimiter at
// position 11 there is no name, and nullptr is passed.
void sel_setfilename(const Row&, const Line& l, ApfCall* c) {
    const bool named = delim(l.at(11)) || l.at(11) == ' ';
    call(c, 19, cmd_set_filename, "cmd_set_filename", 0, named ? l.from(12) : nullptr);
}

void sel_hh(const Row&, const Line& l, ApfCall* c) {
    // Counts the letters up to four: "hh" gives 2, "hhh" 3, "hhhh" 4, and further ones add
    // nothing.
    const int more = l.at(2) == 'h' ? (l.at(3) == 'h' ? 2 : 1) : 0;
    call(c, 149, apf_cmd_hh, "apf_cmd_hh", 2 + more);
}

void sel_help(const Row&, const Line& l, ApfCall* c) {
    // "help,all" does not reach this point because its own row stands earlier in the chain.
    if (l.at(5) == 'f') return CALL(c, 13, print_cmd_file_help);
    CALL(c, 13, print_cmd_help);
}

// Shared by "microsd" and "store", which differ only in the length of the keyword. The bare word
// or a query reads; any other line is a setting.
void sel_store_get_set(const Line& l, size_t kw_len, ApfCall* c) {
    if (l.len <= kw_len || is_query(l, kw_len)) return call(c, 84, apf_store_get, "cmd_store_get");
    call(c, 85, apf_store_set, "cmd_store_set");
}
void sel_microsd(const Row&, const Line& l, ApfCall* c) {
    sel_store_get_set(l, 7, c);
}
void sel_store(const Row&, const Line& l, ApfCall* c) {
    sel_store_get_set(l, 5, c);
}

void sel_m2m(const Row&, const Line& l, ApfCall* c) {
    const char d = l.at(4);
    // "m2m,3" passes 3. A missing digit, a '0' or a letter passes 1, so the handler receives 1 to
    // 9.
    call(c, 133, apf_cmd_m2m, "apf_m2m_mode_set", d >= '1' && d <= '9' ? d - '0' : 1);
}

void sel_period(const Row&, const Line& l, ApfCall* c) {
    const char p6 = l.at(6);
    if (p6 == ' ' || delim(p6)) return CALL(c, 15, cmd_period_set);
    CALL(c, 14, cmd_period_get);
}

// One letter after the comma decides, so "profile,i" is enough to count up. A number falls to the
// default case and sets the count.
void sel_profile(const Row&, const Line& l, ApfCall* c) {
    if (l.at(7) != ',') return CALL(c, 159, apf_profileCount_get);
    switch (l.at(8)) {
    case '?':
        return CALL(c, 159, apf_profileCount_get);
    case 'd':
        return CALL(c, 158, apf_profileCount_dec);
    case 'h':
        return CALL(c, 159, apf_profileCount_help);
    case 'i':
        return CALL(c, 158, apf_profileCount_inc);
    default:
        return CALL(c, 158, apf_profileCount_set);
    }
}

void sel_qconfig(const Row&, const Line& l, ApfCall* c) {
    // Keeps the low four bits: "qconfig,1" passes 1 and a bare "qconfig" passes 0. Other
    // characters can give up to 15, so the handler has to expect values that are not a type.
    call(c, 115, apf_sensor_type_set, "apf_sensor_type_set", l.at(8) & 0x0F);
}

void sel_rtc(const Row&, const Line& l, ApfCall* c) {
    // The clock is read only for the bare word or a '?', and 'h' asks for help. Every other line
    // that starts with "rtc" goes to the setter.
    if (l.len == 3 || (l.at(3) == ',' && l.at(4) == '?')) return CALL(c, 117, apf_rtc_get);
    if (l.at(3) == ',' && l.at(4) == 'h') return CALL(c, 117, apf_rtc_help);
    CALL(c, 116, apf_rtc_set);
}

// "sample,<s>": 4..29999 s accepted; a number outside falls back to 5 s with a message; no number:
// 5 s.
constexpr int SAMPLE_DEFAULT_S = 5;
void sel_sample(const Row&, const Line& l, ApfCall* c) {
    int interval = SAMPLE_DEFAULT_S;
    const char* out_of_range = nullptr;
    // A digit has to come first because strtoul also takes a sign and would turn a negative number
    // into a huge positive one.
    if (l.at(6) == ',' && l.at(7) >= '0' && l.at(7) <= '9') {
        // A number too long for the type comes back as the largest value, so it fails the range
        // test below like any other: "sample,3" and a string of twenty nines both fall back to 5
        // s.
        const unsigned long n = std::strtoul(l.from(7), nullptr, 10);
        if (n >= 4 && n <= 29999)
            interval = static_cast<int>(n);
        else
            out_of_range = l.from(7);
    }
    // The text pointer doubles as a flag: nullptr means that the interval was accepted or none was
    // given, otherwise it shows the refused number.
    call(c, 93, apf_cmd_sample, "cmd_test_sample", interval, out_of_range);
}

void sel_spectra(const Row&, const Line& l, ApfCall* c) {
    // "spectra,?" and "spectra,h" have rows of their own ahead of this one, so a longer line is a
    // setting.
    if (l.len > 7) return CALL(c, 122, apf_spectra_set);
    CALL(c, 123, apf_spectra_get);
}

void sel_status(const Row&, const Line& l, ApfCall* c) {
    if (l.at(6) == ',' && l.at(7) == 'h') return CALL(c, 180, apf_status_help);
    // Two letters are required for the reset, so "status,r" only reads the status.
    if (l.at(6) == ',' && l.at(7) == 'r' && l.at(8) == 'e') return CALL(c, 180, apf_status_reset);
    CALL(c, 180, apf_status_get);
}

// "time", "time,?", "gettime" read the clock; a longer line sets it.
void sel_time(const Row&, const Line& l, ApfCall* c) {
    // A length up to 6 covers "time" and "time,?", and also lines as short as "time,1". "gettime"
    // has 7 characters and needs its own test.
    if (l.len <= 6 || std::strncmp(l.s, "gettime", 7) == 0)
        return call(c, 11, apf_time_get, "cmd_time_get");
    call(c, 12, apf_time_set, "cmd_time_set");
}

void sel_vinmin(const Row&, const Line& l, ApfCall* c) {
    if (l.at(6) != ',') return CALL(c, 181, apf_vinmin_get);
    if (l.at(7) == '?') return CALL(c, 181, apf_vinmin_get);
    if (l.at(7) == 'h') return CALL(c, 181, apf_vinmin_help);
    // Both names have four letters, so the number starts at 12 in either case: "vinmin,vesk,7"
    // sets. Without a digit there the line only reads the limits.
    const bool digit = l.at(12) >= '0' && l.at(12) <= '9';
    if (digit && std::strncmp(l.from(7), "vesk", 4) == 0) return CALL(c, 181, apf_vinmin_vesk_set);
    if (digit && std::strncmp(l.from(7), "kolt", 4) == 0) return CALL(c, 181, apf_vinmin_kolt_set);
    CALL(c, 181, apf_vinmin_get);
}

// "test,<name>...": the sub-commands, compared from position 5 in this order.
bool log_text(char first) {
    // The cast matters where char is signed: bytes from 128 up would be negative and fail. NUL is
    // below a space, so an empty text is refused.
    return static_cast<unsigned char>(first) >= ' ';
}
bool file_name(char first) {
    // Stricter than log_text: it also refuses a space and every byte from 127 up. Only the first
    // character is tested.
    return first > ' ' && first < 127;
}

// Finds the sub-command by trying names in order and returns at the first match. All of the calls
// carry code 161. A bare "test" leaves an empty name, matches nothing and ends at the help.
void sel_test(const Row&, const Line& l, ApfCall* c) {
    if (l.at(4) == ',' && l.at(5) == 'h') return CALL(c, 161, apf_test_print_help);
    const char* sub = l.from(5);
    // Compares only the beginning, so a longer name that starts with a shorter one has to be tried
    // first.
    auto is = [sub](const char* name, size_t n) { return std::strncmp(sub, name, n) == 0; };
    if (is("arr", 3)) {
        if (l.at(10) == ',' && l.at(11) == 'd') return CALL(c, 161, apf_test_arr_destroy);
        if (l.at(10) == ',' && l.at(11) == 'r') return CALL(c, 161, apf_test_arr_restore);
        return CALL(c, 161, apf_apfArray_debug);
    }
    if (is("kolt", 4))
        return call(c, 161, apf_cmd_not_fitted, "apf_test_kolt", l.at(10) & 0x0F, "TEST,KOLT");
    if (is("fram", 4)) {
        if (l.at(10) == '1') return call(c, 161, apf_test_fram_size, "fram_size_check");
        return call(c, 161, apf_test_fram_soak, "fram_soak_test");
    }
    if (is("file", 4)) {
        // One digit at most: "test,file,3" passes 3, and a missing or other character passes 0.
        const char d = l.at(10);
        return call(c, 161, apf_test_file, "microsd_fatfs_hammer_test",
                    d >= '0' && d <= '9' ? d - '0' : 0);
    }
    // Has to stand before "error", which is the beginning of both words and would take them.
    if (is("errork", 6) || is("errorv", 6)) {
        if (l.at(11) != ',' || !log_text(l.at(12)))
            return call(c, 161, apf_cmd_no_text, "none", 0, "ERROR");
        // Character 5 of the name is the only one that differs between the two. The entry text
        // starts after the comma: "test,errork,pump" passes "pump".
        if (sub[5] == 'k')
            return call(c, 161, apf_error_log_kolt_add, "apf_error_log_kolt_add", 0, l.from(12));
        return call(c, 161, apf_error_log_vesk_add, "apf_error_log_vesk_add", 0, l.from(12));
    }
    if (is("error", 5)) {
        // With any character other than a comma at position 10, or no text after it, the NAK is
        // sent and nothing is logged.
        if (l.at(10) != ',' || !log_text(l.at(11)))
            return call(c, 161, apf_cmd_no_text, "none", 0, "ERROR");
        return call(c, 161, apf_error_log_add, "apf_error_log_add", 0, l.from(11));
    }
    if (is("iv", 2)) {
        const bool env = l.at(7) == 't';
        // The extra 't' moves the name by one: it starts at 8 in "test,iv,run1" and at 9 in
        // "test,ivt,run1".
        const size_t at = env ? 9 : 8;
        if (file_name(l.at(at)))
            return call(c, 161, apf_test_iv, "log_current_voltage", env ? 1 : 0, l.from(at));
        return call(c, 161, apf_test_iv_no_name, "print", env ? 1 : 0);
    }
    if (is("probe", 5)) return call(c, 161, apf_cmd_not_fitted, "apf_test_probe", 0, "TEST,PROBE");
    if (is("spec", 4))
        return call(c, 161, apf_cmd_not_fitted, "apf_test_spec", std::atoi(l.from(10)),
                    "TEST,SPEC");
    if (is("lamp", 4)) return CALL(c, 161, apf_test_lamp);
    if (is("log", 3)) return call(c, 161, apf_test_log, "apf_test_log", l.at(10) & 0x0F);
    if (is("var", 3)) return CALL(c, 161, apf_apf_vars_debug);
    if (is("wdog", 4)) return CALL(c, 161, apf_test_wdog);
    // Unknown names list the sub-commands, so a mistyped test starts nothing.
    CALL(c, 161, apf_test_print_help);
}
#undef CALL
#undef SHOW_OR_SET

// ---- the chain ----
#define R(kw, test, n, code, fn)                                                                   \
    Row {                                                                                          \
        kw, test, n, code, fn, #fn, nullptr, nullptr                                               \
    }
// As R, but with the reported name given separately from the handler.
#define RN(kw, test, n, code, name, fn)                                                            \
    Row {                                                                                          \
        kw, test, n, code, fn, name, nullptr, nullptr                                              \
    }
// The tag travels as the text of the row, so one handler can answer for every command of this kind
// with its own NAK.
#define NOTFIT(kw, test, n, code, name, tag)                                                       \
    Row {                                                                                          \
        kw, test, n, code, apf_cmd_not_fitted, name, tag, nullptr                                  \
    }
// The keyword is stored a second time as text because one handler serves all the file commands and
// needs the word for its messages.
#define FILECMD(kw, test, n, code, name)                                                           \
    Row {                                                                                          \
        kw, test, n, code, apf_file_cmd, name, kw, nullptr                                         \
    }
// The code, handler and name are left empty because the selector supplies them.
#define S(kw, test, n, sel)                                                                        \
    Row {                                                                                          \
        kw, test, n, 0, nullptr, "", nullptr, sel                                                  \
    }
#define ACCEPTED(kw, test, n, code, tag)                                                           \
    Row {                                                                                          \
        kw, test, n, code, apf_cmd_accepted, "none", tag, nullptr                                  \
    }
// The words of this group share the code 10 and one handler, so only the keyword and the compared
// length differ.
#define SLEEP(kw, n)                                                                               \
    Row {                                                                                          \
        kw, P, n, 10, apf_sleep_group, "apf_sleep_group", nullptr, nullptr                         \
    }

// clang-format off
const Row CHAIN[] = {
    RN("ack", P, 3, 156, "none", apf_cmd_none),                              // 1
    R("bake", P, 4, 100, apf_bake_uv_lamp),
    S("baud", P, 4, sel_baud),
    S("biasneg", P, 7, sel_field),
    S("biaspos", P, 7, sel_field),                                           // 5
    R("c", L, 1, 101, apf_cfg_get),
    R("c1", P, 2, 103, apf_vesk_cfg_get),
    R("c2", P, 2, 102, apf_kolt_cfg_get),
    S("cal_date,vesk", P, 13, sel_cal_date_vesk),
    S("cal_date,k0", P, 11, sel_cal_date_k0),                                // 10
    S("cal_date,pt", P, 11, sel_cal_date_pt),
    R("cal_date", P, 8, 186, apf_cal_date_get),
    S("cal", P, 3, sel_cal),
    S("config", P, 6, sel_config),
    FILECMD("cat", T, 0, 140, "Cmd_cat"),                                    // 15
    FILECMD("cd", T, 0, 138, "Cmd_cd"),
    FILECMD("chkdsk", T, 0, 162, "Cmd_chkdsk"),
    FILECMD("cp", T, 0, 165, "Cmd_cp"),
    R("ctd,?", P, 5, 106, apf_ctd_get),
    R("ctd,h", P, 5, 106, apf_ctd_help),                                     // 20
    R("ctd", P, 3, 105, apf_ctd_set),
    S("diag", P, 4, sel_diag),
    R("dev", P, 3, 148, apf_print_devStatus),
    S("dbg", P, 3, sel_dbg),
    R("defaults", P, 3, 172, apf_defaults),                                  // 25
    R("e", L, 1, 107, apf_err_get),
    S("e1", P, 2, sel_e1),
    S("e2", P, 2, sel_e2),
    S("echo", P, 4, sel_echo),
    R("ecoef", P, 5, 171, apf_ecoef_print),                                 // 30
    RN("ec", E, 0, 7, "export_pH_sensor_cal_coeff", apf_ec),
    RN("error", P, 5, 182, "print", apf_error_cmd),
    S("filename", P, 4, sel_filename),
    S("getfilename", P, 6, sel_filename),
    R("ftst", P, 4, 160, apf_file_test),
    R("fit,?", P, 5, 109, apf_fit_get),                                      // 35
    R("fit", P, 3, 108, apf_fit_set),
    RN("format", T, 0, 163, "Cmd_format", apf_format),
    S("fp[", P, 3, sel_fp),
    RN("gc", P, 2, 6, "get_pH_sensor_cal_coeff", apf_gc),
    R("getperiod", P, 6, 14, cmd_period_get),                                // 40
    R("gh1", P, 3, 154, apf_print_vesk_header),
    R("gh2", P, 3, 155, apf_print_kolt_header),
    RN("gh", P, 2, 8, "get_header", apf_gh),
    RN("gm", P, 2, 9, "print_metadata_header", apf_gm),
    S("hh", P, 2, sel_hh),                                                   // 45
    R("help,all", P, 8, 13, cmd_help_all),
    S("help", P, 4, sel_help),
    RN("h2m", P, 2, 132, "apf_h2m_mode_set", apf_cmd_h2m),
    RN("h", L, 1, 132, "apf_print_help", apf_cmd_h),
    S("ik", P, 2, sel_field),                                                // 50
    S("ib", P, 2, sel_field),
    R("init", P, 4, 110, apf_init_persistent_vars),
    S("isfet_sn", P, 8, sel_isfet_sn),
    S("ise_sn", P, 6, sel_ise_sn),
    RN("k0,h", P, 4, 184, "cmd_k0_help", apf_k0_help),                       // 55
    RN("ph,h", P, 4, 184, "cmd_k0_help", apf_k0_help),
    S("k0_hcl", P, 6, sel_k0_hcl),
    S("k0_sw", P, 5, sel_k0_sw),
    S("k0std_sw", P, 8, sel_k0std_sw),
    S("k2[", P, 3, sel_k2),
    FILECMD("ls", T, 0, 136, "Cmd_ls"),                                      // 60
    S("microsd", P, 7, sel_microsd),
    FILECMD("mkdir", T, 0, 137, "Cmd_mkdir"),
    R("mode,?", P, 6, 112, apf_mode_get),
    R("mode", P, 4, 111, apf_mode_set),
    S("m2m", P, 2, sel_m2m),                                                 // 65
    FILECMD("mv", P, 2, 142, "Cmd_mv"),
    RN("m", L, 1, 83, "exec_main_menu", apf_cmd_m),
    R("nitrate", P, 5, 176, apf_nitrate),
    R("no3", E, 0, 176, apf_nitrate),
    RN("off", P, 3, 113, "apf_off", apf_off),
    RN("p", L, 1, 114, "apf_pc_get", apf_pc_get),                            // 70
    S("period", P, 6, sel_period),
    S("profile", P, 7, sel_profile),
    FILECMD("pwd", T, 0, 139, "Cmd_pwd"),
    S("ph_calfile", P, 10, sel_ph_calfile),
    R("ph", P, 2, 177, apf_pH),                                              // 75
    NOTFIT("qa", P, 2, 185, "board_qa_and_init", "QA"),
    R("qconfig,h", P, 9, 115, apf_sensor_type_help),
    S("qconfig", P, 7, sel_qconfig),
    R("q", L, 1, 115, apf_sensor_type_get),
    R("readzcoef", P, 5, 168, apf_zcoef_read),                              // 80
    R("readecoef", P, 5, 170, apf_ecoef_read),
    FILECMD("rm", P, 2, 141, "Cmd_rm"),
    S("rtc", P, 3, sel_rtc),
    S("sample", P, 6, sel_sample),
    RN("sampfast", P, 7, 93, "cmd_scan_spectra", apf_cmd_sampfast),         // 85
    S("sampnum", P, 7, sel_field),
    R("s", L, 1, 118, apf_sc_get),
    RN("scanspectra", P, 8, 183, "cmd_scan_spectra", apf_cmd_scanspectra),
    R("sernum", P, 6, 179, apf_sernum_handler),
    S("setfilename", P, 6, sel_setfilename),                                 // 90
    RN("settime", P, 7, 12, "cmd_time_set", apf_time_set),
    R("settings", P, 8, 187, cmd_print_settings),
    R("se,?", P, 4, 120, apf_se_get),
    R("se?", P, 3, 120, apf_se_get),
    R("se", E, 0, 119, apf_se_xfer),
    SLEEP("sleep", 5), SLEEP("nap", 3), SLEEP("zz", 2), SLEEP("zzz", 3),     // 95
    SLEEP("quit", 4), SLEEP("stop", 4), SLEEP("exit", 4), SLEEP("off", 3),
    RN("slp", P, 3, 10, "apf_slp_sleep", apf_slp_sleep),
    RN("sl", P, 2, 5, "send_last", apf_cmd_sl),
    R("spectra,?", P, 9, 123, apf_spectra_get),
    R("spectra,h", P, 9, 123, apf_spectra_help),
    S("spectra", P, 7, sel_spectra),                                         // 100
    S("status", P, 6, sel_status),
    RN("stat", P, 4, 148, "apf_print_devStatus", apf_print_devStatus),
    S("sensor_sn", P, 9, sel_sensor_sn),
    RN("ss", P, 2, 4, "sample_silent", apf_cmd_ss),
    RN("s1", P, 2, 152, "apf_take_sample_nitrate", apf_cmd_s1),             // 105
    RN("s2", P, 2, 153, "apf_take_sample_pH", apf_cmd_s2),
    S("store", P, 5, sel_store),
    RN("sys", P, 3, 134, "none", apf_sys),
    R("t", L, 1, 124, apf_acq_time_get),
    S("tempc", P, 5, sel_field),                                             // 110
    S("timestamp", P, 9, sel_field),
    RN("timeds", P, 6, 11, "cmd_ds3231_time_get", apf_timeds),
    RN("time,h", P, 6, 11, "cmd_time_help", apf_time_help),
    S("time", P, 4, sel_time),
    S("gettime", P, 5, sel_time),
    R("tint,?", P, 6, 126, apf_int_time_get),                                // 115
    R("tint", P, 4, 125, apf_int_time_set),
    S("test", P, 4, sel_test),
    FILECMD("touch", T, 0, 164, "Cmd_touch"),
    RN("ts", P, 2, 3, "sample_by_mode", apf_cmd_ts),
    RN("t0", P, 2, 145, "pump_and_sample", apf_cmd_t0),                      // 120
    RN("t1", P, 2, 128, "apf_take_sample_nitrate", apf_cmd_t1),
    RN("t2", P, 2, 129, "apf_take_sample_pH", apf_cmd_t2),
    S("vbat", P, 4, sel_field),
    RN("version", P, 3, 80, "print_cmd_version", apf_version),
    S("vinmin", P, 6, sel_vinmin),                                           // 125
    S("vk_std", P, 6, sel_field),
    S("vk", P, 2, sel_field),
    S("vrsi_std", P, 6, sel_field),
    S("vrse_std", P, 6, sel_field),
    S("vrsi", P, 4, sel_field),                                              // 130
    S("vrse", P, 4, sel_field),
    S("vtherm_std", P, 9, sel_field),
    S("vtherm", P, 6, sel_field),
    R("w", L, 1, 127, apf_print_ping_response),
    R("wdog", P, 4, 146, apf_wdog_status),                                   // 135
    RN("wisd", P, 4, 173, "cmd_wisdom_get", apf_wisdom),
    RN("yooster", P, 4, 174, "cmd_yooster", apf_yooster),
    RN("y", L, 1, 127, "term_time", apf_cmd_y),
    Row{"ys", T, 0, 143, apf_ymodem, "ymodem_send", "ys", nullptr},
    Row{"yr", T, 0, 144, apf_ymodem, "ymodem_receive", "yr", nullptr},                        // 140
    R("zcoef", P, 5, 169, apf_zcoef_print),
    ACCEPTED("zr", P, 2, 166, "ZR"),
    ACCEPTED("zs", T, 0, 167, "ZS"),
};
// clang-format on
#undef R
#undef RN
#undef NOTFIT
#undef FILECMD
#undef S
#undef SLEEP
#undef ACCEPTED

// Decides whether a row takes the line. Only a token row looks at the tokenizer's word, so "cat"
// accepts "cat" as a first word but not "catalog"; the other tests read the raw line.
bool accepts(const Row& r, const Line& l, const char* first_word) {
    switch (r.test) {
    case Test::prefix:
        return std::strncmp(l.s, r.keyword, r.n) == 0;
    case Test::letter:
        // The length test lets "c" stand in the chain before "c1" and "cal" without taking their
        // lines.
        return l.len == 1 && l.s[0] == r.keyword[0];
    case Test::token:
        // A caller without a first word may pass nullptr; token rows then do not match.
        return first_word != nullptr && std::strcmp(first_word, r.keyword) == 0;
    case Test::exact:
        return std::strcmp(l.s, r.keyword) == 0;
    }
    return false;
}

// Holds the name of the last command that was routed. A line that matches no row leaves it
// unchanged, and it is empty until the first match.
const char* g_last_handler = "";
} // namespace

bool apf_route(const char* line, const char* first_word, ApfCall* out) {
    if (line == nullptr) return false;
    const Line l{line, std::strlen(line)};
    // The first match wins, so the order of the chain is part of the command set. A longer keyword
    // has to stand before a prefix row that it begins with: "cal_date,vesk" before "cal_date",
    // that before "cal", and "slp" before "sl". A new row placed too late is not reached.
    for (const Row& r : CHAIN) {
        if (!accepts(r, l, first_word)) continue;
        *out = ApfCall{};
        // `out` is reset just before this and is left untouched when no row matches. A text chosen
        // by a selector may point into the line, so the line has to outlive the call.
        if (r.select != nullptr)
            r.select(r, l, out);
        else
            call(out, r.code, r.fn, r.name, 0, r.text);
        return true;
    }
    return false;
}

const char* apf_last_handler(void) {
    return g_last_handler;
}

const char* apf_command_word(size_t index) {
    // The nullptr after the last row is what ends the loop in print_cmd_help.
    return index < sizeof CHAIN / sizeof CHAIN[0] ? CHAIN[index].keyword : nullptr;
}

void print_cmd_help(int, const char*) {
    uprintf("commands are:");
    prn_nl();
    for (size_t i = 0; apf_command_word(i) != nullptr; ++i) {
        uprintf("%-14s", apf_command_word(i));
        // Ends the row after every fifth word, at index 4, 9, 14 and so on, and lets the console
        // catch up there. The line feed after the loop closes a row that was not full.
        if (i % 5 == 4) {
            prn_nl();
            wait_consoleTx();
        }
    }
    prn_nl();
    uprintf("help,all for what they do, help,f for the file commands");
    prn_nl();
}

// Splits the received line, routes it, records the command and runs it. It returns 0 when the line
// could not be split, was empty or matched no row, so the caller cannot tell these apart;
// otherwise it returns the command code.
int parse_rx0_buf(void) {
    if (build_argc_argv(rx0.buf, &tokens) == 0) {
        if (serDbgFlg == 1) {
            uprintf("DBG: build_argc_argv failed");
            prn_nl();
        }
        return 0;
    }
    if (tokens.argc == 0) {
        if (serDbgFlg == 1) {
            uprintf("DBG: No input tokens");
            prn_nl();
        }
        return 0;
    }
    ApfCall c;
    // The whole line is read again after the splitting, since most tests look at commas and
    // positions. This relies on rx0.buf still holding the line uncut.
    if (!apf_route(rx0.buf, tokens.argv[0], &c)) return 0;
    // Set before the handler runs, so that the handler can already see its own code.
    rx0.cmd = static_cast<uint32_t>(c.code);
    g_last_handler = c.name;
    // The handler runs to its end here, before the next line can be parsed, so a long command such
    // as a soak test holds up this function.
    if (c.fn != nullptr) c.fn(c.arg, c.text);
    // Read back from rx0.cmd and not from the call, so a handler that changes rx0.cmd also changes
    // the returned code.
    return static_cast<int>(rx0.cmd);
}

void receiver_menu_state(void) {
    apf_enter_main_menu();
}
