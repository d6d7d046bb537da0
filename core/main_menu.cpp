/*
 * Takes a person's key from the console to an action. The menu loop prints the choices, waits for
 * a line and looks its first character up in a table; the action's result decides between another
 * round and the command line. The command handler can also run one key without the loop, using the
 * same table but discarding that result. Silence is an answer too: it resumes a running deployment
 * or puts the board to sleep.
 */
#include "core/main_menu.h"

#include "cmd/cmd_line.h"
#include "cmd/console.h"
#include "cmd/handlers.h"
#include "cmd/user_io.h"
#include "config/config_menu.h"
#include "core/deploy.h"
#include "core/deployed_prompt.h"
#include "core/sleep.h"
#include "files/file_viewer.h"
#include "files/microsd.h"
#include "measure/sample.h"
#include "qa/dev_menu.h"
#include "qa/test_menu.h"
#include "state/eeprom_store.h"
#include "state/records.h"
#include "state/version.h"
#if defined(VELSO_BOARD_DRALO3)
#include "float/apf_help_menu.h"
#endif

namespace {
// With a limit of 7.00 V, a reading of 7.003 V still warns and 7.010 V does not.
constexpr double LOW_VIN_MARGIN_V = 0.005;

#if !defined(VELSO_BOARD_DRALO3)
void warn_card_disabled(void) {
    if (sys_data.app_cfg[APPCFG_MICROSD_ENABLE] != 0) return;
    prn_nl();
    uprintf("MicroSD card is disabled, use 1-Config -> Y-Advanced Setup -> A-App Config Fields to "
            "edit app_cfg[APPCFG_MICROSD_ENABLE]=1 to enable");
    prn_nl();
}

void warn_low_input(void) {
    const double vin = read_vbat();
    const double limit = sys_data.kolt_vin_min_volt;
    if (vin >= limit + LOW_VIN_MARGIN_V) return;
    prn_nls(2);
    uprintf("Voltage input is low (%.2fv < threshold %.2fv, avoid file operations", vin, limit);
    prn_nl();
}
#endif

// Whether the caller's menu goes on after a key.
enum class After { stay, leave };

After configure(void) {
    config_menu();
    return After::stay;
}

After test(void) {
    test_menu();
    return After::stay;
}

// Needs no result, because sleep never returns: the next key press starts the board from reset.
After sleep_idle(void) {
    sleep(IDLE, 0);
}

// Gives no result either, so it relies on deploy_start not coming back.
After start_deployment(void) {
    deploy_start();
}

After files(void) {
    if (microSD_flg == 1) {
        viewFiles();
    } else {
        prn_nl();
        uprintf("MicroSD card not detected, file commands are not available");
    }
    return After::stay;
}

After command_line(void) {
    return After::leave;
}

// The developer menu is built on every board; only Dralo3 opens it from here.
After developer_menu(void) {
#if defined(VELSO_BOARD_DRALO3)
    brax_zone_menu();
#else
    prn_nl();
    uprintf("BraxZone developer menu is not part of this firmware");
    prn_nl();
#endif
    return After::stay;
}

After help(void) {
#if defined(VELSO_BOARD_DRALO3)
    help_menu();
#else
    print_command_list();
#endif
    return After::stay;
}

// Has no entry in MENU_KEYS; new_exec_main reaches it with '8'.
After deployed_prompt(void) {
    exec_command(5);
    return After::stay;
}

struct MenuKey {
    char key;
    After (*action)(void);
};

constexpr MenuKey MENU_KEYS[] = {
    {'1', configure},      {'2', test},         {'3', sleep_idle},   {'4', start_deployment},
    {'5', files},          {'6', command_line}, {'C', command_line}, {'c', command_line},
    {'7', developer_menu}, {'H', help},         {'h', help},
};

// Returns a pointer into the constant table, or null for an unknown key, which callers must rule
// out before using it.
const MenuKey* find_key(char key) {
    for (const MenuKey& k : MENU_KEYS)
        if (k.key == key) return &k;
    return nullptr;
}

// Waits for a line; after DEPLOY_DELAY_SEC of silence the instrument goes back to sleep, or on with
// its deployment.
char wait_menu_key(void) {
    char line[8];
    for (;;) {
        // Zero or more counts as an answer, and just the first character of the line is used.
        if (getUserInputTimeLimit(line, sizeof line, DEPLOY_DELAY_SEC) >= 0) return line[0];
        // This test must come before the sleep below, which would store IDLE as the state and so
        // end the deployment.
        if (sys_samp.state == DEPLOYED) {
            dbg_printf("EMM: DEPLOYED, calling deploy(DEPLOYED)");
            deploy(DEPLOYED, 1);
        }
        dbg_printf("exec_main_menu:***** SLEEP *****");
        sleep(IDLE, 0);
    }
}
} // namespace

void print_main_menu(void) {
    eeprom_firmware_qa_check();
#if !defined(VELSO_BOARD_DRALO3)
    warn_card_disabled();
    warn_low_input();
#endif
    prn_nls(3);
    uprintf("Main Menu -- %s -- Will sleep in %u seconds", FIRMWARE_VERSION, DEPLOY_DELAY_SEC);
    prn_nl();
    static constexpr const char* LINES[] = {"1 -- Configure", "2 -- Test",  "3 -- Sleep",
                                            "4 -- Deploy",    "5 -- Files", "6 -- Commandline",
                                            "7 -- BraxZone",  "H -- Help"};
    for (const char* line : LINES) {
        uprintf("%s", line);
        prn_nl();
    }
    uprintf("Enter Selection: ");
}

void exec_main_menu(void) {
    UARTEchoSet(1);
    for (;;) {
        print_main_menu();
        // Drops what was typed before the menu was complete, so that old input is not taken for a
        // selection.
        UARTFlushRx();
        const MenuKey* k = find_key(wait_menu_key());
        // An unknown key leaves the menu just as '6' does.
        if (k == nullptr) {
            prn_nl();
            return;
        }
        if (k->action() == After::leave) return;
    }
}

// Does not wait for input: '5' does nothing, and keys without a case, such as '6' or '7', print
// the menu and return.
void new_exec_main(char key) {
    switch (key) {
    case '1':
    case '2':
    case '3':
    case '4':
    case 'H':
    case 'h':
        // Used without a null check, so each key listed above must keep its entry in MENU_KEYS.
        find_key(key)->action();
        return;
    case '8':
        deployed_prompt();
        return;
    case '5':
        return;
    default:
        print_main_menu();
        return;
    }
}

void cmdMenuHandler(void) {
    // "menu,<key>" runs one key; "menu" opens the menu.
    const char* p = rx0.buf;
    while (*p != '\0' && *p != ',') ++p;
    // "menu,3" runs '3', while "menu," opens the menu. Reading p[1] stays inside the string
    // because p is at a comma, not at the terminator.
    if (*p == ',' && p[1] != '\0') {
        new_exec_main(p[1]);
        return;
    }
    exec_main_menu();
}
