/*
 * Holds the console dialogues that edit sys_data, and the line editors beneath them. The editors
 * read one line and change the caller's variable only when the answer is usable, so an empty line
 * keeps the present value. Metadata and two-pump questions are driven by tables that name the
 * target field, while the application settings and the pump type have functions of their own. The
 * application switches store sys_data in EEPROM after each answer; metadata, notes and pump
 * settings change it in RAM only. Choosing a pump type also resets the sequence state in sys_samp
 * and stores that in FRAM.
 */
#include "config/dialogues.h"

#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "config/answers.h"
#include "core/board_util.h"
#include "files/microsd.h"
#include "measure/pump.h"
#include "state/eeprom_store.h"
#include "state/fram_store.h"
#include "state/records.h"

namespace {
constexpr uint32_t EDIT_LINE_SIZE = 128;

// ---- metadata ----

struct MetaField {
    const char* prompt;  // "\r\n%s [current]: "
    const char* confirm; // "\r\n%s: new\r\n"
    size_t offset;       // text field of sys_data
    size_t size;
    // Does not count the terminator, so the field needs at least one byte more.
    uint32_t max_chars; // characters kept
};
// Offset and size come from systemData itself, so a field that moves or changes size is followed
// here without editing the table.
#define META(prompt, field, max, confirm)                                                          \
    MetaField {                                                                                    \
        prompt, confirm, offsetof(systemData, field), sizeof(systemData::field), max               \
    }
// Asked in this order. The file name has to stay first because enter_file_name uses entry 0; its
// limit of 12 is 8 characters, the point and 3 more.
constexpr MetaField METADATA[] = {
    META("Enter data file name (no spaces, 8.3 format)", fileName, 12, "File name now"),
    META("Enter user initials", user, 6, "User initials now"),
    META("Enter FENWO Serial #", board_SN, 22, "Board Serial #"),
    META("Enter DARI Serial #", dari_SN, 22, "DARI Serial #"),
    META("Enter Package Fabrication notes", package_fab_note, 78, "Board Fab notes"),
    META("Enter Package name", package_name, 30, "Package name"),
    META("Enter Sensor/Koltfet Serial #", sensor_SN, 11, "Sensor Serial #"),
    META("Enter ISFET Serial #", isfet_SN, 11, "ISFET Serial #"),
    META("Enter ISE Serial #", ise_SN, 11, "ISE Serial #"),
    META("Enter Optode Serial #", optode_SN, 22, "Optode Serial #"),
    META("Enter Conductivity Serial #", ctd_SN, 22, "Conductivity Serial #"),
    META("Enter Pump1 Serial # ", pump_SN, 22, "Pump Serial #"),
    META("Enter Pump2 Serial # ", pump2_SN, 22, "Pump Serial #"),
};
#undef META

constexpr bool metadata_fits() {
    for (const MetaField& m : METADATA) {
        // An answer passes through the line buffer of edit_string before it reaches the field, so
        // it must fit both. A limit of 78 needs 79 bytes in each.
        if (m.max_chars + 1 > m.size || m.max_chars + 1 > EDIT_LINE_SIZE) return false;
    }
    return true;
}
static_assert(metadata_fits(), "METADATA: every answer and its terminator fit the field");

char* text_field(const MetaField& m) {
    return reinterpret_cast<char*>(&sys_data) + m.offset;
}

void ask_metadata(const MetaField& m) {
    char* field = text_field(m);
    uprintf("\r\n%s [%.*s]: ", m.prompt, int(m.size), field);
    // 0 means nothing was typed: the old text stays and no confirmation is printed.
    if (edit_string(field, m.max_chars + 1) == 0) return;
    // edit_string ends the new text but leaves the bytes behind it as they were, so the last byte
    // of the field is closed as well.
    field[m.size - 1] = '\0';
    uprintf("\r\n%s: %.*s\r\n", m.confirm, int(m.size), field);
}

// ---- deployment note ----

constexpr int NOTE_LINE_SIZE = 76; // 75 characters
// enter_deployment_note copies the whole line buffer into the field, not just the text typed.
static_assert(NOTE_LINE_SIZE <= int(sizeof(systemData::deploy_note)));

// ---- application settings ----

struct AppSwitch {
    // The texts may be null, as in SW_LINETERM; such a switch must not be given to print_status.
    uint8_t index; // into app_cfg
    const char* question;
    const char* on_text;
    const char* off_text;
};
constexpr AppSwitch SW_MICROSD = {APPCFG_MICROSD_ENABLE, "Enable MicroSD logging",
                                  "MicroSD logging is Enabled",
                                  "MicroSD card DISabled, no Logging"};
constexpr AppSwitch SW_ECHO = {APPCFG_DEPLOY_UARTECHO,
                               "Enable character echo for deployment commands",
                               "Deployment command character echo is Enabled (typical case)",
                               "Deployment command character echo Disabled for m2m"};
constexpr AppSwitch SW_FLOAT = {APPCFG_FLOATMODE, "Enable Argo Profiling Float Mode",
                                "Argo Profiling Float Mode Enabled",
                                "Argo Profiling Float Mode Disabled"};
constexpr AppSwitch SW_LINETERM = {APPCFG_SER_LINETERM_MODE, "Enable cr (not cr-lf) newline mode",
                                   nullptr, nullptr};

void print_status(const AppSwitch& s) {
    // Any value other than 1 is shown as off.
    uprintf("%s", sys_data.app_cfg[s.index] == 1 ? s.on_text : s.off_text);
}

// Asks the yes/no question with the stored setting as default and stores the answer. Any answer
// other than Y or N keeps the setting as it is (a line-end mode of 2 stays 2).
void ask_switch(const AppSwitch& s) {
    prn_nls(2);
    // The longest question has 45 characters and the rest of the prompt 13, so 59 bytes with the
    // terminator are enough; snprintf would cut a longer one.
    char prompt[96];
    const bool on = sys_data.app_cfg[s.index] == 1;
    snprintf(prompt, sizeof prompt, "%s? (Y/N) [%c]? ", s.question, on ? 'Y' : 'N');
    const int answer = yesOrNoMenuChoice(prompt, -1);
    if (answer >= 0) sys_data.app_cfg[s.index] = static_cast<uint8_t>(answer);
    // Stores the whole record even when the answer kept the setting, and so also carries changes
    // that an earlier dialogue made in RAM.
    eeprom_sys_data_store(); // its result is not reported
}

// Logging just switched on: the card is mounted now, and `microSD_flg` says whether that worked.
void card_switched_on(void) {
    prn_nl();
    // Checked before mounting so that the user can tell an absent card from one that fails to
    // initialise. In both cases the logging setting itself stays enabled.
    if (!uSD_present()) {
        uprintf("Error: MicroSD card is not detected");
        prn_nl();
        microSD_flg = 0;
        return;
    }
    microSD_flg = init_uSDCard() == 1 ? 1 : 0;
    uprintf("%s",
            microSD_flg == 1 ? "MicroSD card is Initialized...." : "Error: MicroSD init failed");
    prn_nl();
}

void ask_microsd(void) {
    // Read before the question because ask_switch overwrites it. The card is mounted only on a
    // change from 0 to 1, so confirming a setting that is already on does not mount it again.
    const uint8_t before = sys_data.app_cfg[APPCFG_MICROSD_ENABLE];
    ask_switch(SW_MICROSD);
    print_status(SW_MICROSD);
    if (before == 0 && sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 1) card_switched_on();
    prn_nls(2);
}

// The status text may come from another switch than the one asked, which lets SW_LINETERM be asked
// although it has no texts of its own.
void ask_plain_switch(const AppSwitch& s, const AppSwitch& status) {
    ask_switch(s);
    print_status(status);
    prn_nls(2);
}

void print_exec_prompt(unsigned mode) {
    uprintf("app_cfg[APPCFG_EXEC_SWITCHERONI] [%u]: ", mode);
}

// The number is read as 32 bits, so "258" is refused as 258 rather than taken as its low byte.
void ask_exec_mode(void) {
    uint8_t& mode = sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI];
    for (;;) {
        uprintf("EXEC_DEPLOY is 0");
        prn_nl();
        uprintf("EXEC_EDDY_COVARIANCE is 1");
        prn_nl();
        uprintf("EXEC_FASTSAMP is 2");
        prn_nls(2);
        print_exec_prompt(mode);
        // Preset with the present mode because edit_uint leaves it alone on an empty or unreadable
        // line, which then keeps the mode.
        uint32_t entry = mode;
        edit_uint(&entry, 0, EXEC_FASTSAMP);
        prn_nl();
        // edit_uint ignores the limits it is given, so the check is made here, before the value is
        // narrowed to 8 bits.
        if (entry <= EXEC_FASTSAMP) {
            mode = static_cast<uint8_t>(entry);
            break;
        }
        uprintf("\r\nEntry out of bounds, %u   Try again\r\n", unsigned(entry));
        // The refused entry also resets the mode: after 258 the prompt shows EXEC_DEPLOY, and an
        // empty answer now keeps that instead of the earlier mode.
        mode = EXEC_DEPLOY;
        print_exec_prompt(mode);
    }
    // Fast sampling replaces whatever period was set before with 2 s. Both this and the mode reach
    // EEPROM with the store made by the next ask_switch.
    if (mode == EXEC_FASTSAMP) sys_data.sampling_period = 2;
    uprintf("\r\n\r\n");
}

// ---- pump set-up ----

constexpr long SINGLE_PUMP_MAX_SEC = 3600;
// 18000 s is 5 hours, against 1 hour for the single pump.
constexpr long TWO_PUMP_MAX_SEC = 18000;
constexpr long PUMP_CYCLES_MAX = 1000;

// One row of the two-pump dialogue: the question with its limits, the member of systemData it sets
// and the wording of the confirmation.
struct PumpQuestion {
    IntQuestion q;
    uint32_t systemData::*field;
    bool nl_before_confirm;
    const char* confirm; // "%s = value%s"
    const char* unit;
};
constexpr PumpQuestion TWO_PUMP_QUESTIONS[] = {
    {{true, "Enter Pump1 run time", " sec: ", 0, TWO_PUMP_MAX_SEC,
      "Enter a number less than or equal to 18000 seconds"},
     &systemData::pump1_ontime,
     false,
     "Pump1 run time",
     " sec"},
    {{true, "Enter Pump2 run time", " sec: ", 0, TWO_PUMP_MAX_SEC,
      "Enter a number less than or equal to 18000 seconds"},
     &systemData::pump2_ontime,
     true,
     "Pump2 run time",
     " sec"},
    {{true, "Enter number of sampling cycles for Pump1", ": ", 0, PUMP_CYCLES_MAX,
      "Enter a number less than 1000 cycles"},
     &systemData::pump1_cycles,
     true,
     "Sampling cycles Pump1",
     ""},
    {{true, "Enter number of sampling cycles for Pump2", ": ", 0, PUMP_CYCLES_MAX,
      "Enter a number less than 1000 cycles"},
     &systemData::pump2_cycles,
     true,
     "Sampling cycles Pump2",
     ""},
};

constexpr IntQuestion SINGLE_PUMP_TIME = {
    false, "Enter Pump1 run time", " sec: ",
    0,     SINGLE_PUMP_MAX_SEC,    "Enter time less than 3600 sec"};

// The sequence starts over: state and both cycle counters 0, in RAM and in FRAM.
void restart_sequence(void) {
    // The values are set in RAM first because the store below takes them from sys_samp.
    sys_samp.pump_seq_state = PUMP_ST_IDLE;
    sys_samp.pump1_cnt = 0;
    sys_samp.pump2_cnt = 0;
    fram_sys_samp_store();
}

// Asks the type until the answer is kept, valid or 0. True when the sequencer was disabled.
bool ask_pump_type(void) {
    uint32_t& type = sys_data.pump_seq_type;
    for (;;) {
        // A disabled sequencer is offered as PUMP_SINGLE. The change is made before the question,
        // so an empty answer leaves that type in place.
        if (type == PUMP_SEQ_DISABLED) type = PUMP_SINGLE;
        // Done in every round, so the sequence starts over even when the user keeps the type.
        restart_sequence();
        prn_nl();
        uprintf("Enter Pump Sequence Type (1=Single, 2=Two Pump Alt BEAMSv1, 3=Two Pump BEAMSv2, "
                "4=Self Cal [%d]: ",
                int(type));
        long v = 0;
        // An empty or non-numeric line keeps the type and counts as not disabled, so the caller
        // goes on to the questions for that type.
        if (read_long(&v) != Answer::Number) return false;
        // 0 has its own branch because it lies outside the range of valid types tested below.
        if (v == long(PUMP_SEQ_DISABLED)) {
            type = PUMP_SEQ_DISABLED;
            prn_nl();
            uprintf("Pump Sequence Type = %d, Disabled", 0);
            prn_nls(2);
            return true;
        }
        if (v >= long(PUMP_SINGLE) && v <= long(PUMP_2PUMP_SELFCAL)) {
            type = static_cast<uint32_t>(v);
            prn_nl();
            uprintf("Pump Sequence Type = %d", int(type));
            prn_nls(2);
            return false;
        }
        prn_nl();
        uprintf("Enter 1,2,3,4 to select pump sequencer, 0 to disable");
    }
}

void ask_single_pump_time(void) {
    long v = 0;
    if (!ask_long(SINGLE_PUMP_TIME, long(sys_data.pump1_ontime), &v)) return;
    sys_data.pump1_ontime = static_cast<uint32_t>(v);
    uprintf("Pump on time now %u sec.", unsigned(sys_data.pump1_ontime));
    prn_nls(2);
}

void print_not_implemented(void) {
    prn_nl();
    uprintf("Enter Experiment Delay Start feature is not yet implemented...");
    prn_nls(2);
    uprintf("Enter Experiment Duty Cycle feature is not yet implemented...");
    prn_nl();
}
} // namespace

// ---- editors ----

uint32_t edit_string(char* char_data, uint32_t max_chars) {
    char line[EDIT_LINE_SIZE];
    // The size includes the terminator: max_chars of 13 keeps 12 characters. `char_data` must have
    // room for max_chars bytes.
    uint32_t size = max_chars < EDIT_LINE_SIZE ? max_chars : EDIT_LINE_SIZE;
    if (size == 0) size = 1; // still takes the line, keeps nothing
    const int n = getUserInput(line, int(size));
    if (n <= 0) return 0;
    // One byte more than the text, to take the terminator along; bytes of an older, longer text
    // remain behind it.
    memcpy(char_data, line, size_t(n) + 1);
    return uint32_t(n);
}

// The two limits are not applied, so callers check the result. A return of 0 can mean a typed 0 or
// a refused line; only the variable, which a refused line leaves alone, tells them apart.
uint32_t edit_uint(uint32_t* uint_data, uint32_t, uint32_t) {
    char line[NUMBER_LINE_SIZE];
    getUserInput(line, sizeof line);
    uint32_t v = 0;
    if (parse_u32(line, &v) != Answer::Number) return 0;
    *uint_data = v;
    return v;
}

uint8_t edit_uc(uint8_t* uint_data, int, int) {
    char line[NUMBER_LINE_SIZE];
    getUserInput(line, sizeof line);
    uint32_t v = 0;
    // 256 is refused here; the cast below would turn it into 0.
    if (parse_u32(line, &v) != Answer::Number || v > 0xFF) return 0;
    *uint_data = static_cast<uint8_t>(v);
    return *uint_data;
}

float edit_float(float* float_data, float, float) {
    char line[NUMBER_LINE_SIZE];
    getUserInput(line, sizeof line);
    double v = 0.0;
    // Compared while still a double: 1e39 is finite there but beyond the range of float, so it is
    // refused before the cast.
    if (parse_real(line, &v) != Answer::Number || v > FLT_MAX || v < -FLT_MAX) return 0.0f;
    *float_data = static_cast<float>(v);
    return *float_data;
}

double edit_double(double* double_data, double, double) {
    char line[NUMBER_LINE_SIZE];
    getUserInput(line, sizeof line);
    double v = 0.0;
    if (parse_real(line, &v) != Answer::Number) return 0.0;
    *double_data = v;
    return v;
}

// ---- dialogues ----

void enter_metadata(void) {
    for (const MetaField& m : METADATA) ask_metadata(m);
}

void enter_file_name(void) {
    ask_metadata(METADATA[0]);
}

int enter_deployment_note(uint32_t timeout) {
    char* note = sys_data.deploy_note;
    // The initialiser also fills the rest of the buffer with zeros, which matters because all of
    // it is copied into the record.
    char line[NOTE_LINE_SIZE] = " ";
    // The previous note is dropped before the question, so an empty answer leaves a single blank,
    // which is the length of 1 returned for it.
    strcpy(note, " ");
    uprintf("\r\nEnter Deployment Note [ ]: ");
    const int n = getUserInputTimeLimit(line, sizeof line, timeout);
    if (n == 0) return 1;
    // Half-typed text of an abandoned note must not become the start of the next answer.
    if (n < 0) UARTFlushRx();
    memcpy(note, line, sizeof line);
    uprintf("\r\n%.*s\r\n", NOTE_LINE_SIZE, note);
    return int(strlen(note));
}

void edit_appcfg_fields(void) {
    // The execution mode is asked between switches because ask_exec_mode does not store anything
    // itself; the switch after it writes the mode to EEPROM.
    ask_microsd();
    ask_plain_switch(SW_ECHO, SW_ECHO);
    ask_exec_mode();
    ask_plain_switch(SW_FLOAT, SW_FLOAT);
    ask_plain_switch(SW_LINETERM, SW_FLOAT); // the float-mode status once more
}

void pump_sequencer_setup(void) {
    const bool disabled = ask_pump_type();
    if (!disabled && sys_data.pump_seq_type == PUMP_SINGLE) ask_single_pump_time();
    print_not_implemented();
    // Both BEAMS types use the same four questions. PUMP_2PUMP_SELFCAL is accepted as a type but
    // asks for no times or cycles.
    if (sys_data.pump_seq_type == PUMP_2PUMP_BEAMSV1 ||
        sys_data.pump_seq_type == PUMP_2PUMP_BEAMSV2)
        config_two_pump_beams_v1();
}

void cmd_pump_setup(void) {
    if (sys_data.echo_flag == 1) UARTEchoSet(1);
    pump_sequencer_setup();
    // Echo is turned off after the dialogue whatever echo_flag says.
    UARTEchoSet(0);
}

void config_two_pump_beams_v1(void) {
    for (const PumpQuestion& p : TWO_PUMP_QUESTIONS) {
        uint32_t& field = sys_data.*p.field;
        long v = 0;
        // False keeps this field and moves on to the next question, so a single value can be
        // changed by pressing Enter at the others. Numbers out of range are asked again inside
        // ask_long.
        if (!ask_long(p.q, long(field), &v)) continue;
        field = static_cast<uint32_t>(v);
        if (p.nl_before_confirm) prn_nl();
        uprintf("%s = %d%s", p.confirm, int(field), p.unit);
        prn_nls(2);
    }
}
