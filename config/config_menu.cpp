/*
 * Runs the configuration menu and its sub-menus on the console and stores sys_data when the user
 * leaves with unsaved changes. Each menu is a table of keys and actions that run_menu prints,
 * reads and dispatches; a sub-menu is an action that calls run_menu again. An action returns true
 * to stay in the menu, while false, which comes from an idle timeout, passes up through every
 * level. Most dialogues change sys_data in RAM only, and a hash taken at entry shows at the end
 * whether it differs. Actions that write the record themselves must refresh that hash with
 * mark_stored.
 */
#include "config/config_menu.h"

#include <cstddef>
#include <cstring>

#include "board/ds3231_clock.h"
#include "board/i2c_ds3231.h"
#include "cmd/user_io.h"
#include "cmd/handlers.h"
#include "cmd/vtable.h"
#include "config/answers.h"
#include "config/dialogues.h"
#include "platform/platform.h"
#include "records/choose_list.h"
#include "records/presets.h"
#include "state/eeprom_store.h"
#include "state/init_defaults.h"
#include "state/records.h"
#include "state/version.h"

namespace {
constexpr float LOW_BATTERY_MAX_V = 30.0f;
constexpr long PERIOD_MAX_SEC = 3600;
constexpr long PUMP_ON_MAX_SEC = 3600;

// Fingerprint of `sys_data` at menu entry or after the last dialogue that stored it, to tell on
// leaving whether anything is left to store: a 32-bit FNV-1a hash instead of a 1216-byte copy.
uint32_t g_stored_hash;

// Covers every byte of sys_data, but not sys_samp. A value that is changed and then set back gives
// the same hash again, so no write follows.
uint32_t sys_data_hash(void) {
    const auto* p = reinterpret_cast<const uint8_t*>(&sys_data);
    uint32_t h = 2166136261u;
    // The multiplication wraps at 32 bits by design, and because the byte is mixed in before it,
    // the order of the bytes matters as well as their values.
    for (size_t i = 0; i < sizeof sys_data; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

void mark_stored(void) {
    g_stored_hash = sys_data_hash();
}

void say(const char* text) {
    prn_nl();
    uprintf("%s", text);
    prn_nl();
}

// ---- the menu loop ----

// An action returns false when the user let a sub-menu idle out: every menu then closes.
using Action = bool (*)(void);
// The labels are printed with "%s", so they may contain any character. `run` takes no argument,
// which is why the templates below wrap functions that need one or return nothing.
struct MenuItem {
    char key; // upper case; letters are taken in either case
    const char* label;
    Action run;
};
constexpr char EXIT_KEY = '9';
constexpr char EXIT_KEY_ALT = 'X';

// The first character of the next line in upper case, 0 for an empty line, -1 when no line came
// within the menu's idle limit.
int read_menu_key(void) {
    char line[8];
    const int n = getUserInputTimeLimit(line, sizeof line, CONFIG_MENU_TIMEOUT_SEC);
    if (n < 0) return -1;
    // Only the first character counts: "12" selects item 1.
    const char c = n == 0 ? '\0' : line[0];
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

void print_menu(const char* title, const MenuItem* items, size_t count, const char* exit_label) {
    prn_nl();
    prn_nl();
    uprintf("%s", title);
    prn_nl();
    for (size_t i = 0; i < count; ++i) {
        uprintf("%c -- %s", items[i].key, items[i].label);
        prn_nl();
    }
    uprintf("%c -- %s (or X)", EXIT_KEY, exit_label);
    prn_nl();
    uprintf("Enter Selection: ");
}

// Shows the menu and runs the chosen items until the exit key; false when it idled out.
bool run_menu(const char* title, const MenuItem* items, size_t count, const char* exit_label) {
    // The menu is printed again after each action, after an empty line and after an unknown key.
    // The three ways out are the exit key, the idle limit and an action that returns false.
    for (;;) {
        print_menu(title, items, count, exit_label);
        const int key = read_menu_key();
        if (key < 0) {
            prn_nl();
            uprintf("No selection for %u seconds, leaving the configuration menu",
                    unsigned(CONFIG_MENU_TIMEOUT_SEC));
            prn_nl();
            return false;
        }
        // Tested before the table is searched, so an item using one of these keys could never run;
        // keys_unique rules that out.
        if (key == EXIT_KEY || key == EXIT_KEY_ALT) return true;
        if (key == 0) continue;
        const MenuItem* item = nullptr;
        for (size_t i = 0; i < count && item == nullptr; ++i) {
            if (items[i].key == key) item = &items[i];
        }
        if (item == nullptr) {
            say("Unknown selection");
            continue;
        }
        // A sub-menu left with its exit key returns true and this menu is shown again; one that
        // idled out returns false and closes this menu too.
        if (!item->run()) return false;
    }
}

// ---- 1: clock ----

bool set_clock(void) {
    const uint32_t t = getDateAndTime();
    // 0 stands for "no time entered", so neither clock is touched. The result is still true
    // because false would close the menus.
    if (t == 0) {
        say("Clock not changed");
        return true;
    }
    HibernateRTCSet(t); // the system clock, then its copy in the DS3231 (as the "time" command)
    prn_nl();
    uprintf("Clock set to ");
    printCurrentTime();
    prn_nl();
    // Called after HibernateRTCSet because it is given no time of its own.
    ds3231_set_time();
    return true;
}

// ---- 2: file name ----

bool change_file_name(void) {
    enter_file_name();
    return true;
}

// ---- 3: deployment parameters ----

constexpr IntQuestion ALIGNED_Q = {
    true, "Align samples to the hour (0 = no, 1 = yes)", ": ", 0, 1, "Enter 0 or 1"};
constexpr IntQuestion PERIOD_Q = {true,           "Sample period in seconds (0 - 3600)",  ": ", 0,
                                  PERIOD_MAX_SEC, "Enter a period from 0 to 3600 seconds"};
constexpr IntQuestion PUMP_ON_Q = {true,
                                   "Pump on time in seconds (0 = no pump, up to 3600)",
                                   ": ",
                                   0,
                                   PUMP_ON_MAX_SEC,
                                   "Enter time less than 3600 sec"};

void ask_period(void) {
    long v = 0;
    // ask_long handles the range and this loop the alignment rule. An empty or non-numeric answer
    // ends the loop with the old period kept.
    while (ask_long(PERIOD_Q, long(sys_data.sampling_period), &v)) {
        int32_t period = int32_t(v);
        // For example, 900 s divides 3600 s into four and 700 s does not divide it. A refused
        // period leaves sys_data alone, so the next prompt shows the old value again.
        if (periodVerify(&period) == 1) { // an aligned period must divide the hour
            sys_data.sampling_period = uint32_t(period);
            return;
        }
    }
}

void ask_low_battery(void) {
    for (;;) {
        prn_nl();
        uprintf("Low battery voltage, volts (0 - 30) [%.2f]: ", double(sys_data.kolt_vin_min_volt));
        // Starts as the present setting because edit_float leaves it alone on an empty or
        // unreadable answer; pressing Enter thus keeps a setting that is in range.
        float v = sys_data.kolt_vin_min_volt;
        edit_float(&v, 0.0f, LOW_BATTERY_MAX_V);
        // edit_float does not apply the limits it is given, so they are checked here. A stored
        // value outside them, or a NaN, fails as well, and the question repeats until a valid
        // voltage is typed.
        if (v >= 0.0f && v <= LOW_BATTERY_MAX_V) {
            sys_data.kolt_vin_min_volt = v;
            return;
        }
        say("Enter a voltage from 0 to 30");
    }
}

bool set_deployment_parameters(void) {
    long v = 0;
    // Alignment is settled before the period is asked, since it decides whether the period has to
    // divide the hour. `v` is used only after ask_long returned true.
    if (ask_long(ALIGNED_Q, sys_data.sample_aligned, &v)) sys_data.sample_aligned = uint8_t(v);
    ask_period();
    if (ask_long(PUMP_ON_Q, long(sys_data.pump1_ontime), &v)) sys_data.pump1_ontime = uint32_t(v);
    ask_low_battery();
    prn_nl();
    uprintf("Aligned %u, period %u s, pump on %u s, low battery %.2f V",
            unsigned(sys_data.sample_aligned), unsigned(sys_data.sampling_period),
            unsigned(sys_data.pump1_ontime), double(sys_data.kolt_vin_min_volt));
    prn_nl();
    return true;
}

// ---- 5, 6: metadata, pump ----

bool metadata(void) {
    enter_metadata();
    return true;
}

bool pump_sequence(void) {
    pump_sequencer_setup();
    return true;
}

// ---- 7: data fields ----

template <void (*preset)(int)> bool run_preset(void) {
    // The preset is a template argument, so every instantiation is a separate function without
    // parameters that fits Action, and the table needs no extra column.
    preset(1);
    return true;
}

bool no_fields(void) {
    config_data_fields_none();
    say("Every data field is off");
    return true;
}

template <void (*select)(void)> bool run_select(void) {
    select();
    return true;
}

constexpr MenuItem DATA_FIELD_ITEMS[] = {
    {'1', "Glider", run_preset<config_data_fields_glider>},
    {'2', "Wirewalker", run_preset<config_data_fields_wirewalker>},
    {'3', "KFET", run_preset<config_data_fields_kfet>},
    {'4', "Fenwo", run_preset<config_data_fields_fenwo>},
    {'5', "Fenwo, machine host (m2m)", run_preset<config_data_fields_m2m_fenwo>},
    {'6', "Lumbo", run_preset<config_data_fields_lumbo>},
    {'7', "All fields", run_preset<config_data_fields_all>},
    {'8', "No fields", no_fields},
    {'T', "Timestamp type", run_select<user_select_timestamp>},
    {'O', "Optode port instrument", run_select<user_select_optode>},
    {'C', "CTD port instrument", run_select<user_select_ctd>},
};

bool data_fields(void) {
    // The result is passed on unchanged, so an idle timeout here also closes the configuration
    // menu.
    return run_menu("Config Data Fields", DATA_FIELD_ITEMS,
                    sizeof DATA_FIELD_ITEMS / sizeof DATA_FIELD_ITEMS[0], "Back");
}

// ---- 8: output mode ----

constexpr IntQuestion OUTPUT_Q = {
    true, "Output mode (1 = NORMAL, 2 = VERBOSE)", ": ", NORMAL, VERBOSE, "Enter 1 or 2"};

bool output_mode_item(void) {
    long v = 0;
    // The cast relies on the bounds of OUTPUT_Q, which admit nothing but NORMAL and VERBOSE. The
    // line below reports the mode whether or not it changed.
    if (ask_long(OUTPUT_Q, sys_data.output, &v)) sys_data.output = static_cast<output_mode>(v);
    say(sys_data.output == VERBOSE ? "Output mode VERBOSE" : "Output mode NORMAL");
    return true;
}

// ---- Y: advanced ----

bool app_config(void) {
    edit_appcfg_fields(); // stores sys_data after each question
    // The record has just been written, so the present contents become the new reference; without
    // this, leaving the menu would write them a second time.
    mark_stored();
    return true;
}

bool assign_defaults(void) {
    prn_nl();
    // Only an explicit yes goes on, because this replaces the settings in both records.
    if (yesOrNoMenuChoice("Assign defaults to sys_data and sys_samp? (Y/N) [N]? ", 0) != 1) {
        say("Defaults not assigned");
        return true;
    }
    prn_nl();
    base_defaults(); // stores both records and reports
    mark_stored();
    return true;
}

// Reads `size` bytes (a multiple of 4) of the stored sys_data image from `offset`.
void read_stored(void* out, size_t offset, size_t size) {
    // EEPROMRead fills whole 32-bit words, so the data lands in an aligned word array first and is
    // then copied to `out`, which may be a plain char array. A larger request is cut to the size
    // of the version field, the longest item read here.
    uint32_t words[sizeof(systemData::firmware_version) / 4];
    if (size > sizeof words) size = sizeof words;
    EEPROMRead(words, EEPROM_ADDR_SYS_DATA + uint32_t(offset), uint32_t(size));
    memcpy(out, words, size);
}

// After a firmware change the stored record may carry another version. The stored version and
// markers are shown against this firmware's; on request the RAM record (valid markers, this
// firmware's version) is written over it and read back.
bool edit_copy_eeprom(void) {
    uint32_t begin = 0, end = 0;
    char version[sizeof(systemData::firmware_version)];
    read_stored(&begin, offsetof(systemData, initNumBeg), sizeof begin);
    read_stored(&end, offsetof(systemData, initNumEnd), sizeof end);
    read_stored(version, offsetof(systemData, firmware_version), sizeof version);
    // The stored bytes can be anything, so the text is closed before it is printed with "%s".
    version[sizeof version - 1] = '\0';
    char firmware[sizeof version];
    version_to_field(firmware, sizeof firmware);
    const bool markers = begin == RECORD_MARKER && end == RECORD_MARKER;
    prn_nl();
    uprintf("EEPROM sys_data: markers %s, version: %s", markers ? "valid" : "INVALID", version);
    prn_nl();
    uprintf("Firmware version:                     %s", firmware);
    prn_nl();
    // The verdict only informs the user: the copy is offered whether the record matches or not.
    say(markers && version_field_matches(version, sizeof version) == 1
            ? "The stored record matches this firmware"
            : "The stored record does not match this firmware");
    if (yesOrNoMenuChoice("Copy sys_data from RAM to EEPROM? (Y/N) [N]? ", 0) != 1) {
        say("EEPROM not changed");
        return true;
    }
    // Markers and version are set in RAM before the store, so that the written record is one this
    // firmware recognises.
    sys_data.initNumBeg = sys_data.initNumEnd = RECORD_MARKER;
    version_to_field(sys_data.firmware_version, sizeof sys_data.firmware_version);
    const bool ok = store_sys_data_checked();
    // After a failed store the old hash stays, so changes that were still pending are tried again
    // on leaving the menu.
    if (ok) mark_stored();
    say(ok ? "sys_data copied to EEPROM" : "Error: EEPROM copy of sys_data failed");
    return true;
}

constexpr MenuItem ADVANCED_ITEMS[] = {
    {'A', "App Config Fields", app_config},
    {'D', "assign Defaults to sys_data and sys_samp", assign_defaults},
    {'E', "Edit/Copy EEPROM sys_data", edit_copy_eeprom},
};

bool advanced(void) {
    return run_menu("Advanced Setup", ADVANCED_ITEMS,
                    sizeof ADVANCED_ITEMS / sizeof ADVANCED_ITEMS[0], "Back");
}

constexpr MenuItem CONFIG_ITEMS[] = {
    {'1', "Set Clock", set_clock},
    {'2', "Change File Name", change_file_name},
    {'3', "Set Deployment Parameters", set_deployment_parameters},
    {'5', "Enter Metadata", metadata},
    {'6', "Pump Sequence", pump_sequence},
    {'7', "Config Data Fields", data_fields},
    {'8', "Output mode (NORMAL/VERBOSE)", output_mode_item},
    {'Y', "Advanced", advanced},
};

// Keys are unique within each menu and never the exit keys.
constexpr bool keys_unique(const MenuItem* items, size_t count) {
    // Evaluated at compile time by the assertions below, so a clash of keys stops the build.
    // run_menu takes the first match, which would leave the second item with the same key out of
    // reach.
    for (size_t i = 0; i < count; ++i) {
        if (items[i].key == EXIT_KEY || items[i].key == EXIT_KEY_ALT) return false;
        // read_menu_key returns letters in upper case, so a lower-case key in a table would never
        // match.
        if (items[i].key >= 'a' && items[i].key <= 'z') return false;
        for (size_t j = i + 1; j < count; ++j) {
            if (items[i].key == items[j].key) return false;
        }
    }
    return true;
}
static_assert(keys_unique(CONFIG_ITEMS, sizeof CONFIG_ITEMS / sizeof CONFIG_ITEMS[0]));
static_assert(keys_unique(ADVANCED_ITEMS, sizeof ADVANCED_ITEMS / sizeof ADVANCED_ITEMS[0]));
static_assert(keys_unique(DATA_FIELD_ITEMS, sizeof DATA_FIELD_ITEMS / sizeof DATA_FIELD_ITEMS[0]));

void save_if_changed(void) {
    if (sys_data_hash() == g_stored_hash) {
        say("No configuration changes to save");
        return;
    }
    say(store_sys_data_checked() ? "Configuration saved to EEPROM"
                                 : "Error: configuration could not be saved to EEPROM");
}
} // namespace

void config_menu(void) {
    // Taken before the first action so that changes made in this session are told apart from what
    // was there on entry.
    mark_stored();
    run_menu("Configuration Menu", CONFIG_ITEMS, sizeof CONFIG_ITEMS / sizeof CONFIG_ITEMS[0],
             "Exit");
    // The result of run_menu is not needed: changes are saved after an idle timeout just as after
    // the exit key.
    save_if_changed();
}
