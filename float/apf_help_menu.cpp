// Help menu of the Dralo3 main menu.
#include "float/apf_help_menu.h"

#include <cstdlib>
#include <cstring>

#include "cmd/handlers.h"
#include "cmd/user_io.h"
#include "config/config_menu.h"
#include "core/hib.h"
#include "core/sleep.h"
#include "state/eeprom_store.h"
#include "state/records.h"
#include "state/version.h"

namespace {
// Each entry is one console line without its line end, which print_lines adds. The comma after
// each entry matters, because two adjacent literals without one would silently join into a single
// line.
constexpr const char* CONFIG_TEXT[] = {
    "--------- Configuration --------------",
    "1 -- Configure from the main menu:",
    "  set the clock (UTC), the data file name and the sampling period,",
    "  choose the data fields (or a preset), enter the metadata and serial numbers,",
    "  under Y -- Advanced: application settings, defaults, the stored-record check.",
    "On the float link: mode,1 for float operation, sernum,<name>,<value> for serial numbers,",
    "spectra, tint, fit and vinmin for the instruments, then init to start a deployment.",
};
constexpr const char* TEST_TEXT[] = {
    "--------- Test Mode commands ---------",
    "test,h          the test sub-commands",
    "vrsi vrse vk ik ib vtherm tempc vbat  one reading of a channel",
    "dev             the devices; wdog  the watchdog; status  the error counters",
    "ftst            card write and read-back test",
    "2 -- Test, 7 -- BraxZone from the main menu: channel tests, developer tests",
};
constexpr const char* DEPLOY_TEXT[] = {
    "------ Deployment Mode commands ------",
    "A deployed instrument woken on the console waits 5 s for one of:",
    "ts  take and print a sample     ss  take a sample silently, then sl sends it",
    "gh  data header                 gm  metadata header",
    "gc  calibration coefficients    gdata  data not fetched yet",
    "stop  end the deployment        go  resume the schedule",
};
constexpr const char* WISDOM_TEXT[] = {
    "------ pH and KoltFET Voltage Wisdom ------",
    "Vrsi, Vrse (reference voltages)   -1.2 V to -0.6 V in sea water",
    "Vk (counter electrode)            -1.5 V to +1.5 V",
    "Ik (counter-electrode current)    below 20 nA",
    "Ib (substrate current)            below 10 nA",
    "Vtherm (thermistor)               0.2 V to 2.3 V (about 1.3 V at 20 C)",
    "Bias batteries                    above 5.5 V each",
};

// The pointers refer to the live sys_data fields, so a row shows the settings in force when it is
// printed, not a copy.
struct Channel {
    const char* name;
    const uint32_t* trials;
    const uint32_t* sps;
};

// Waits on the console after each line, so a long text goes out line by line instead of being
// queued in one piece. The text passes through "%s", so a percent sign in it would print as it
// stands.
void print_lines(const char* const* lines, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uprintf("%s", lines[i]);
        prn_nl();
        wait_consoleTx();
    }
}
// Takes the line count from the array type, so a text can gain or lose lines with no count to
// maintain. It accepts real arrays; a plain pointer has to go to print_lines with its length.
template <size_t N> void print_text(const char* const (&lines)[N]) {
    print_lines(lines, N);
}

void print_sample_times(void) {
    const Channel channels[] = {
        {"VTherm", &sys_data.Vtherm_trials, &sys_data.Vtherm_sps},
        {"Vrsi", &sys_data.Vrsi_trials, &sys_data.Vrsi_sps},
        {"Vrse", &sys_data.Vrse_trials, &sys_data.Vrse_sps},
        {"Ik", &sys_data.Ik_trials, &sys_data.Ik_sps},
        {"Vk", &sys_data.Vk_trials, &sys_data.Vk_sps},
        {"Ib", &sys_data.Ib_trials, &sys_data.Ib_sps},
        {"Vb", &sys_data.Vb_trials, &sys_data.Vb_sps},
        {"Vbias", &sys_data.Vbias_trials, &sys_data.Vbias_sps},
    };
    uprintf("--------- ADC24 Sample Times ---------------");
    prn_nl();
    uprintf("User variables for trials and sps:\r\n");
    for (const Channel& c : channels) {
        const unsigned sps = *c.sps;
        const unsigned trials = *c.trials;
        // The time is a whole number of milliseconds, rounded down: 3 trials at 7 sps give 3000 /
        // 7 = 428 ms. An sps of 0 shows 0 ms instead of dividing by zero.
        uprintf("%s=%4u ms,   trials=%2u, sps=%u\r\n", c.name, sps ? trials * 1000 / sps : 0,
                trials, sps);
    }
    wait_consoleTx();
}

// Sayings until a key other than 'n'; a saying stays for a time that grows with its length.
void sayings(void) {
    // Seeding from the clock lets the order of the sayings differ from one visit to the next.
    srand(read_hib_rtcc());
    for (;;) {
        // The remainder keeps the index below WISDOM_CHOSEN, so that constant must not exceed the
        // number of entries in wisdom_arr.
        const char* s = wisdom_arr[rand() % WISDOM_CHOSEN];
        uprintf("  %s\r\n", s);
        // Integer division makes the wait grow in steps of 2 for every 15 characters: a
        // 40-character saying gives 40 / 15 * 2 + 8 = 12, and one under 15 characters gives 8.
        const int key = getchar_timed(static_cast<int>(strlen(s) / 15 * 2 + 8));
        uprintf("%*s\r", static_cast<int>(strlen(s) + 2), "");
        wait_consoleTx();
        // A negative result means no key came in time, so the next saying follows by itself; 'n'
        // merely brings it sooner.
        if (key >= 0 && key != 'n') return;
    }
}

void banner(void) {
    static constexpr const char* ART[] = {
        "   ____             _       _____ ",  "  |  _ \\ _ __ __ _| | ___ |___ / ",
        "  | | | | '__/ _` | |/ _ \\  |_ \\ ", "  | |_| | | | (_| | | (_) |___) |",
        "  |____/|_|  \\__,_|_|\\___/|____/ ", "                                  ",
        "    nitrate and pH on the float   ",
    };
    print_text(ART);
}

// The advanced level is exactly 1; another value counts as the normal level. The flag both shows
// the extra menu lines and unlocks the M and Z keys.
bool advanced(void) {
    return sys_data.app_cfg[APPCFG_MENU_LEVEL] == 1;
}

// Acts on one key; false when the key leaves the help menu.
bool act(char key) {
    switch (key) {
    case 'C':
    case 'c':
        print_text(CONFIG_TEXT);
        return true;
    case 'T':
    case 't':
        print_text(TEST_TEXT);
        return true;
    case 'D':
    case 'd':
        print_text(DEPLOY_TEXT);
        return true;
    case 'P':
    case 'p':
        print_text(WISDOM_TEXT);
        return true;
    case 'S':
    case 's':
        print_sample_times();
        return true;
    // Does nothing but return true, which makes help_menu draw the menu again. Upper and lower
    // case differ here: 'H' starts the sayings.
    case 'h':
        return true;
    case 'H':
        sayings();
        return true;
    case 'b':
        banner();
        return true;
    case 'M':
    case 'm':
        // At the normal level this key behaves like an unlisted one: it leaves the help menu and
        // changes nothing.
        if (!advanced()) return false;
        sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = key == 'M' ? 1 : 0;
        uprintf(key == 'M' ? "MicroSD card Enabled for Logging"
                           : "MicroSD card DISabled, no Logging");
        prn_nls(2);
        // Stores the logging choice at once. The Q and Z switches below change the values in RAM
        // without a store of their own.
        eeprom_sys_data_store();
        return true;
    case 'Q':
    case 'q': {
        // Not guarded by advanced(), since this key is what raises the level in the first place; a
        // guard would make it impossible to switch on from here.
        const uint8_t on = key == 'Q' ? 1 : 0;
        prn_nl();
        uprintf(on ? "Experimental menus enabled, sys_data.app_cfg[APPCFG_MENU_LEVEL] = 1"
                   : "Experimental menus disabled");
        prn_nl();
        sys_data.diag = on;
        sys_data.app_cfg[APPCFG_MENU_LEVEL] = on;
        return true;
    }
    case 'Z':
    case 'z':
        if (!advanced()) return false;
        prn_nl();
        uprintf(key == 'Z' ? "Debug Printf statements are enabled"
                           : "Debug Printf statements are disabled");
        prn_nl();
        sys_data.debug_flag = key == 'Z' ? 1 : 0;
        // dbg_flag is a separate copy of the setting, so both have to change together.
        dbg_flag = static_cast<int>(sys_data.debug_flag);
        return true;
    default:
        // '9' has no case of its own and arrives here with the other unlisted keys. A new command
        // must therefore return true, or it would close the menu after running.
        return false;
    }
}
} // namespace

void print_help_menu(void) {
    prn_nls(3);
    static constexpr const char* LINES[] = {
        "Help Menu",
        "C -- Configuration help",
        "T -- Test help",
        "D -- Deployment help",
        "P -- pH and KoltFET Voltage Wisdom",
        "S -- Sampling info",
    };
    print_text(LINES);
    if (advanced()) prn_nl();
    static constexpr const char* ADVANCED[] = {
        "M/m -MicroSD Logging Enable / disable",
        "Q/q -Advanced menus Enable / disable",
        "Z/z -dbg_printf statements Enable / disable",
    };
    for (const char* line : ADVANCED) {
        // At the normal level the text is left out but the line end is still printed, so these
        // entries become three blank lines. The Q key works even while its line is hidden.
        if (advanced()) uprintf("%s", line);
        prn_nl();
    }
    prn_nl();
    uprintf("9 -- Exit to Main Menu");
    prn_nls(2);
    uprintf("Enter Selection [9]: ");
}

// Each round draws the menu, reads a line and hands its first character to act, until act returns
// false. The version line stands outside the loop and appears once per visit.
void help_menu(void) {
    prn_nls(2);
    uprintf("Version -- %s, %s \r\n ", FIRMWARE_VERSION, "Nonvol mem: i2c Ferroelectric RAM");
    for (;;) {
        print_help_menu();
        // Drops keys typed while the menu was being printed, so they are not taken as the
        // selection.
        UARTFlushRx();
        // Only the first character selects. A negative result from the read puts the unit to
        // sleep, and the read then starts again without redrawing the menu.
        char line[8];
        while (getUserInputTimeLimit(line, sizeof line, MENU_TIMEOUT_SEC) < 0) sleep(IDLE, 0);
        if (!act(line[0])) return;
        wait_consoleTx();
    }
}
