/*
 * Runs a console loop that prints the menu, reads one line, looks up its first character in a
 * table of keys and functions, and calls the match. Control comes back to the loop when a test
 * returns, so tests can be run one after another. The printed text and the table are separate, and
 * a new test needs a line in each.
 */
#include "qa/dev_menu.h"

#include "board/bus_scan.h"
#include "board/spi_flash.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "config/config_menu.h"
#include "core/sleep.h"
#include "qa/dev_card.h"
#include "qa/dev_clock.h"
#include "qa/dev_expander.h"
#include "qa/dev_fram.h"
#include "qa/dev_monitors.h"
#include "qa/dev_nand.h"
#include "state/records.h"

namespace {
constexpr const char* MENU_LINES[] = {
    "Test Menu:",
    "1 -- Nitrate sample, apf_take_sample_nitrate()",
    "2 -- i2c0 probe",
    "3 -- pcal6416 test",
    "4 -- pH sample, apf_take_sample_pH()",
    "5 -- mms bake 10 sec",
    "6 -- spi flash test",
    "7 -- fram soak test",
    "8 -- bme280 soak test",
    "A -- ina260 soak test",
    "B -- nand test",
    "C -- ds3231 test",
    "D -- timebase led blink test",
    "E -- FatFS LFN test",
    "F -- RTCC time test",
    "G -- Reset EEPROM and FRAM",
    "9 -- Exit to Main Menu",
};

#if defined(VELSO_BOARD_DRALO3)
// The float's sample and bake operations arrive with the float configuration's own modules.
void float_operation_missing(const char* name) {
    uprintf("%s is not part of this firmware yet", name);
    prn_nl();
}
#endif

// One entry: the key (a letter also answers in lower case) and what it runs.
struct Entry {
    char key;
    void (*run)(void);
};
// clang-format off
constexpr Entry ENTRIES[] = {
#if defined(VELSO_BOARD_DRALO3)
    {'1', [] { float_operation_missing("apf_take_sample_nitrate"); }},
#endif
    {'2', [] { i2c0_probe(); }},
    {'3', pcal6416_test_menu},
#if defined(VELSO_BOARD_DRALO3)
    {'4', [] { float_operation_missing("apf_take_sample_pH"); }},
    {'5', [] { float_operation_missing("mms_bake_handler"); }},
#endif
    {'6', [] { spi_flash_test(0); }},
#if defined(VELSO_BOARD_DRALO3)
    {'7', [] { fram_soak_test(); }},
#endif
    {'8', bme280_soak_test},
    {'A', [] { ina260_soak_test(); }},
    {'B', braxzone_nand_test},
    {'C', braxzone_ds3231_test},
    {'D', timebase_test},
    {'E', braxzone_fatfs_lfn_test},
    {'F', braxzone_read_rtcc},
    {'G', braxzone_reset_fram_eeprom},
};
// clang-format on

const Entry* find_entry(char key) {
    // Folds a letter to upper case, because the table holds only capitals: 'g' becomes 'G', while
    // digits pass through unchanged.
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
    for (const Entry& e : ENTRIES)
        if (e.key == key) return &e;
    // Key 9 has no entry either, so the menu's exit and an unknown key both take this path.
    return nullptr;
}

void print_menu() {
    prn_nls(2);
    for (const char* l : MENU_LINES) {
        uprintf("%s", l);
        prn_nl();
    }
    prn_nl();
    uprintf("Enter Selection [9]: ");
}
} // namespace

void brax_zone_menu(void) {
    for (;;) {
        print_menu();
        // Drops keys left over from the previous test, which would otherwise be taken as the
        // answer to the new prompt.
        UARTFlushRx();
        char line[8];
        // A negative result means the time limit ran out with no answer, and the instrument then
        // goes to sleep instead of idling at the prompt.
        if (getUserInputTimeLimit(line, sizeof line, MENU_TIMEOUT_SEC) < 0) sleep(IDLE, 0);
        const Entry* e = find_entry(line[0]);
        if (e == nullptr) {
            prn_nl();
            uprintf("Press enter to bring up main menu");
            prn_nl();
            return;
        }
        e->run();
    }
}
