// The command table and the line dispatch.
#include "cmd/commands.h"

#include <cstring>

#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "cmd/handlers.h"
#include "cmd/vtable.h"
// --- defaults and the DS3231 clock ---
#include "board/ds3231_clock.h"
#include "board/i2c_ds3231.h"
#include "core/text.h"
#include "state/init_defaults.h"
// --- end defaults and the DS3231 clock ---
// --- card: file commands ---
#include "files/file_cmds.h"
// --- end card ---
// --- configuration: calibration printers and the pump set-up ---
#include "config/calibration.h"
#include "config/dialogues.h"
// --- end configuration ---
// --- measurement chain: data records and channel tests ---
#include "qa/test_cmds.h"
#include "records/record_cmds.h"
// --- end measurement chain ---
// --- board QA ---
#include "qa/board_qa.h"
// --- end board QA ---
// --- deployment and the main menu ---
#include "core/deploy.h"
#include "core/main_menu.h"
// --- end deployment ---
#if defined(VELSO_BOARD_LUMBO)
#include "adv/adv_cmds.h"
#endif

namespace {
constexpr uint8_t CODE_VARIABLE = 82; // a bare variable line that was shown or set

// --- help on variables ---
// "help <word>": a command's own help; a word that names no command but a variable gets what the
// variable does and whether a change is kept.
void help_with_variables(void) {
    const char* p = rx0.buf;
    while (*p != '\0' && *p != ',' && *p != ' ') ++p; // the command word
    while (*p == ',' || *p == ' ') ++p;
    char word[16];
    size_t n = 0;
    for (; p[n] != '\0' && p[n] != ',' && p[n] != ' ' && n + 1 < sizeof word; ++n) word[n] = p[n];
    word[n] = '\0';
    bool command = false;
    for (const tSerialCmdRec* e = serCmd; e->kwdLen != 0; ++e)
        if (strncmp(word, e->keyword, e->kwdLen) == 0) command = true;
    if (n > 0 && !command && var_help(word)) return;
    commandHelp();
}
// --- end help on variables ---
} // namespace

// One line per command. Rows are sorted by first letter; where one keyword's compared part begins
// another's, the longer keyword stands first ("hh" and "h2m" before "h"). The checks below refuse a
// table that breaks either rule. Commands of the other areas join here with their handlers.
// clang-format off
constexpr tSerialCmdRec serCmd[] = {
    // keyword  len  opts  codes          handlers                     help text
    {"ack",     3,   "",   {156, 0, 0},   {cmdAckHandler},             "useless ACK command sent by APF11"},
#if defined(VELSO_BOARD_LUMBO)
    {"advburst", 8,  "*",  {190, 0, 0},   {cmd_adv_burst},             "velocimeter burst to the card, advburst,<seconds> or advburst,<records>r"},
    {"adv",     3,   "",   {191, 0, 0},   {cmd_adv_info},              "velocimeter clock, battery, mode and configuration"},
#endif
    {"baud",    4,   "?h*", {178, 178, 178}, {cmd_baud_get, cmd_baud_help, cmd_baud_set}, "set baud rate"},
    {"cat",     3,   "*",  {140, 0, 0},   {cmdCatHandler},             "cat a file"},
    {"cd",      2,   "*",  {138, 0, 0},   {cmdCdHandler},              "change dir"},
    {"chkdsk",  6,   "",   {162, 0, 0},   {cmdChkdskHandler},          ""},
    {"config",  6,   "?h*", {81, 77, 82}, {print_config, cmd_config_help, cmd_config_set}, ""}, // measurement chain
    {"cp",      2,   "*",  {165, 0, 0},   {cmdCpHandler},              "copy file"},
    {"def",     3,   "",   {172, 0, 0},   {base_defaults},             "set defaults"},
    {"deploy",  6,   "*",  {188, 0, 0},   {cmdDeployHandler},          "start a deployment, deploy,<note>"},
    {"ec",      2,   "",   {7, 0, 0},     {export_pH_sensor_cal_coeff}, "export calibration coefficients in cal file format"}, // configuration
    {"exit",    4,   "",   {10, 0, 0},    {cmdSleepHandler},           ""},
    {"format",  6,   "",   {163, 0, 0},   {cmdFormatHandler},          ""},
    {"gc",      2,   "",   {6, 0, 0},     {get_pH_sensor_cal_coeff},   "get calibration coefficients"}, // configuration
    {"getfil",  6,   "",   {18, 0, 0},    {cmd_get_filename},          ""},
    {"getper",  6,   "",   {14, 0, 0},    {cmd_period_get},            ""},
    {"get",     3,   "*",  {81, 0, 0},    {cmd_get_var},               "get <symbol>"},
    {"gh",      2,   "",   {8, 0, 0},     {cmd_get_header},            "get old header"},      // measurement chain
    {"gm",      2,   "",   {9, 0, 0},     {getMetaHeaderHandler},      "get metadata header"}, // measurement chain
    {"help",    4,   "*",  {13, 0, 0},    {help_with_variables},       "help,<cmd> for specific help"},
    {"hh",      2,   "*",  {132, 0, 0},   {cmdHHHandler},              ""},
    {"h2m",     2,   "",   {132, 0, 0},   {cmdH2mHandler},             ""},
    {"h",       1,   "",   {132, 0, 0},   {cmdHHHandler},              ""},
    {"logt",    4,   "",   {1, 0, 0},     {cmdNotImplemented},         ""},
    {"ls",      2,   "*",  {136, 0, 0},   {cmdLsHandler},              ""},
    {"m2m",     3,   "*",  {133, 0, 0},   {cmdM2mHandler},             "machine mode, m2m,<1-9> x 250 ms line time-out"},
    {"menu",    4,   "*",  {189, 0, 0},   {cmdMenuHandler},            "main menu, menu,<key> runs one key"},
    {"microsd", 7,   "?*", {84, 85, 0},   {cmd_store_get, cmd_store_set}, "store (microsd or spi flash)"},
    {"mkdir",   5,   "*",  {137, 0, 0},   {cmdMkdirHandler},           ""},
    {"mv",      2,   "*",  {142, 0, 0},   {cmdMvHandler},              ""},
    {"nap",     3,   "",   {10, 0, 0},    {cmdSleepHandler},           ""},
    {"ph,h",    4,   "",   {184, 0, 0},   {cmd_k0_help},               ""},
    {"pump",    4,   "*",  {187, 0, 0},   {cmd_pump_setup},            "pump sequence settings"}, // configuration
    {"pwd",     3,   "",   {139, 0, 0},   {cmdPwdHandler},             ""},
    {"qa",      2,   "",   {185, 0, 0},   {cmdQAHandler},              "board QA, qa1 also resets the QA and sampling records"}, // board QA
    {"quit",    4,   "",   {10, 0, 0},    {cmdSleepHandler},           "go to sleep"},
    {"rm",      2,   "*",  {141, 0, 0},   {cmdRmHandler},              ""},
#if defined(VELSO_BOARD_LUMBO)
    {"sampfast", 8,  "?h", {166, 0, 0},   {cmdNotImplemented, cmd_sampfast_help}, "fast Vesk sampling (nitrate boards only)"},
#endif
    {"set",     3,   "*",  {82, 0, 0},    {cmd_set_var},               "set <symbol>"},
    {"sleep",   5,   "",   {10, 0, 0},    {cmdSleepHandler},           "sleep command"},
    {"stop",    4,   "",   {10, 0, 0},    {cmdSleepHandler},           ""},
    {"store",   5,   "?*", {84, 85, 0},   {cmd_store_get, cmd_store_set}, ""},
    {"test",    4,   "h*", {161, 161, 0}, {cmdTestHelp, cmdTestHandler}, ""},                  // measurement chain
    {"timeds",  6,   "",   {11, 0, 0},    {cmd_ds3231_time_get},       ""},
    {"time",    4,   "?h*", {11, 11, 12}, {cmd_time_get, cmd_time_help, cmd_time_set}, ""},
    {"touch",   5,   "*",  {164, 0, 0},   {cmdTouchHandler},           "touch a file"},
    {"var",     3,   "",   {80, 0, 0},    {cmd_show_vars},             ""},
    {"ver",     3,   "",   {80, 0, 0},    {print_cmd_version},         ""},
    {"wisd",    4,   "",   {173, 0, 0},   {cmd_wisdom_get},            ""},
    {"yoos",    4,   "",   {174, 0, 0},   {cmd_yooster},               ""},
    {"yr",      2,   "",   {144, 0, 0},   {ymodemRecvHandler},         ""},
    {"ys",      2,   "*",  {143, 0, 0},   {ymodemSendHandler},         ""},
    {"y",       1,   "",   {127, 0, 0},   {cmdYHandler},               ""},
    {"zr",      2,   "",   {166, 0, 0},   {cmdNotImplemented},         ""},
    {"zs",      2,   "*",  {167, 0, 0},   {cmdNotImplemented},         ""},
    {"zz",      2,   "",   {10, 0, 0},    {cmdSleepHandler},           ""},
    {"",        0,   "",   {0, 0, 0},     {},                          "End of Table"},
};
// clang-format on

namespace {
constexpr size_t cstr_len(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// True when the first `n` characters of `prefix` begin `s`.
constexpr bool begins_with(const char* s, const char* prefix, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] != prefix[i]) return false;
    }
    return true;
}

// (Handler pointers are not compared here: sanitizer builds cannot fold a function's address. The
// dispatcher skips a missing handler, and the command tests check every slot has one.)
constexpr bool entry_well_formed(const tSerialCmdRec& e) {
    const size_t len = cstr_len(e.keyword);
    if (e.kwdLen == 0 || e.kwdLen > len) return false;
    for (size_t i = 0; i < len; ++i) {
        if (e.keyword[i] >= 'A' && e.keyword[i] <= 'Z')
            return false; // lines are folded to lower case
    }
    return cstr_len(e.opts) <= CMD_SLOTS;
}

// The walk stops early on the first letter and takes the first match, so rows must be sorted by
// first letter and no row may be hidden by an earlier one whose compared part begins it.
constexpr bool table_well_formed(const tSerialCmdRec* table, size_t count) {
    if (count == 0 || table[count - 1].kwdLen != 0) return false;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (!entry_well_formed(table[i])) return false;
        if (i > 0 && table[i].keyword[0] < table[i - 1].keyword[0]) return false;
        for (size_t j = i + 1; j + 1 < count; ++j) {
            const bool hides = table[i].kwdLen <= table[j].kwdLen &&
                               begins_with(table[j].keyword, table[i].keyword, table[i].kwdLen);
            if (hides) return false;
        }
    }
    return true;
}
static_assert(
    table_well_formed(serCmd, sizeof serCmd / sizeof serCmd[0]),
    "serCmd: sort rows by first letter, longer keywords before their prefixes, end with the "
    "terminator");
} // namespace

namespace {
bool is_option_delimiter(char c) {
    return c == ',' || c == '=' || c == '[' || c == ' ';
}

const tSerialCmdRec* find_command(const tSerialCmdRec* table, const char* line) {
    for (const tSerialCmdRec* e = table; e->kwdLen != 0; ++e) {
        const int order = strncmp(line, e->keyword, e->kwdLen);
        if (order == 0) return e;
        if (order < 0 &&
            static_cast<unsigned char>(e->keyword[0]) > static_cast<unsigned char>(line[0]))
            return nullptr; // every later row starts with a greater letter
    }
    return nullptr;
}

void run_slot(const tSerialCmdRec& e, int slot) {
    if (e.func[slot] != nullptr) e.func[slot]();
    if (rx0.cmd == 0) rx0.cmd = e.cmds[slot];
}

// The handler sees the line from position `from` on; the vacated tail is cleared so that no handler
// reading fixed positions finds the old characters.
void shift_line(size_t from, size_t len) {
    const size_t kept = len - from;
    memmove(rx0.buf, rx0.buf + from, kept + 1);
    memset(rx0.buf + kept + 1, 0, len - kept);
}

// Bare keyword, or a keyword followed by a non-delimiter: slot 0. Otherwise the first option that
// accepts the character after the delimiter picks the slot; none accepting means nothing runs.
int run_command(const tSerialCmdRec& e) {
    rx0.cmd = 0;
    const size_t len = text_len(rx0.buf, RX0_LINE_MAX);
    if (len <= e.kwdLen || !is_option_delimiter(rx0.buf[e.kwdLen])) {
        run_slot(e, 0);
        return static_cast<int>(rx0.cmd);
    }
    const char arg = rx0.buf[e.kwdLen + 1];
    for (int slot = 0; slot < CMD_SLOTS && e.opts[slot] != '\0'; ++slot) {
        const char opt = e.opts[slot];
        if (opt == '*' || opt == '[') {
            run_slot(e, slot);
            break;
        }
        if (opt == arg) {
            shift_line(e.kwdLen + 1, len);
            run_slot(e, slot);
            break;
        }
    }
    return static_cast<int>(rx0.cmd);
}

int run_variable(void) {
    const char* word = tokens.argv[0];
    switch (setDataVar()) {
    case VTABLE_OK:
        rx0.cmd = CODE_VARIABLE;
        return CODE_VARIABLE;
    case VTABLE_NOT_FOUND:
        uprintf("Command not found? %s", word);
        prn_nl();
        return 0;
    default:
        // setDataVar split the line in place: it begins with the variable's name.
        uprintf("Command %s Failed to perform.", rx0.buf);
        prn_nl();
        return 0;
    }
}
} // namespace

#if !defined(VELSO_BOARD_DRALO3)
int parse_rx0_buf(void) {
    return dispatch_line(serCmd);
}

void receiver_menu_state(void) {}
#endif

int dispatch_line(const tSerialCmdRec* table) {
    build_argc_argv(rx0.buf, &tokens);
    if (tokens.argc == 0) {
        if (serDbgFlg == 1) {
            uprintf("DBG: No input tokens");
            prn_nl();
        }
        return 0;
    }
    const tSerialCmdRec* entry = find_command(table, rx0.buf);
    return entry != nullptr ? run_command(*entry) : run_variable();
}
