#include "qa/test_menu.h"

#include <cstdint>

#include "cmd/user_io.h"
#include "qa/board_qa.h"
#include "qa/instrument_comm.h"
#include "qa/test_cmds.h"

namespace {
// Idle limit of the menu: long, because a test can keep the operator reading for a while.
constexpr int CONFIG_MENU_TIMEOUT_SEC = 300;
constexpr char EXIT_KEY = '9';

// Each channel test: five readings with their standard deviation, the configured trials and rate,
// no pause between readings.
constexpr uint32_t READINGS = 5;
constexpr uint32_t WITH_STD = 1;
constexpr uint32_t CONFIGURED = 0;
constexpr uint32_t NO_PAUSE_MS = 0;

struct TestMenuRow {
    char key; // upper case; the lower-case letter selects it too
    const char* label;
    void (*run)(void);
};

// clang-format off
constexpr TestMenuRow testMenu[] = {
    {'1', "Thermistor voltage (Vtherm)",
     [] { test_vtherm(READINGS, WITH_STD, CONFIGURED, CONFIGURED, NO_PAUSE_MS); }},
    {'2', "Thermistor temperature (TempC)",
     [] { test_tempc(READINGS, WITH_STD, CONFIGURED, CONFIGURED, NO_PAUSE_MS); }},
    {'3', "Internal reference voltage (Vrsi)",
     [] { test_vrsi(READINGS, WITH_STD, CONFIGURED, CONFIGURED, NO_PAUSE_MS); }},
    {'4', "External reference voltage (Vrse)",
     [] { test_vrse(READINGS, WITH_STD, CONFIGURED, CONFIGURED, NO_PAUSE_MS); }},
    {'5', "Counter electrode voltage (Vk)",
     [] { test_vk(READINGS, WITH_STD, CONFIGURED, CONFIGURED, NO_PAUSE_MS); }},
    {'6', "Counter electrode current (Ik)",
     [] { test_ik(READINGS, WITH_STD, CONFIGURED, CONFIGURED, NO_PAUSE_MS); }},
    {'7', "Substrate current (Ib)",
     [] { test_ib(READINGS, WITH_STD, CONFIGURED, CONFIGURED, NO_PAUSE_MS); }},
    {'8', "Bias batteries (-, +)",
     [] { test_bias_bat(READINGS, 1, 1, NO_PAUSE_MS); }},
    {'A', "Battery, board sensors and bias batteries (Enter stops)",
     display_battery_boardSensors},
    {'I', "Communicate with Instrument", instrument_comm_menu},
    {'Q', "QA report (stored by the last qa)", print_stored_qa_report},
};
// clang-format on

void print_menu() {
    prn_nl();
    prn_nl();
    uprintf("Test Menu");
    prn_nl();
    for (const TestMenuRow& r : testMenu) {
        uprintf("%c -- %s", r.key, r.label);
        prn_nl();
    }
    uprintf("%c -- Exit to Main Menu", EXIT_KEY);
    prn_nl();
    prn_nl();
    uprintf("Enter Selection [%c]: ", EXIT_KEY);
}

const TestMenuRow* find_row(int key) {
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    for (const TestMenuRow& r : testMenu) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

// Enter takes the default shown in the prompt.
bool leaves(int key) {
    return key == EXIT_KEY || key == '\r' || key == '\n';
}
} // namespace

void test_menu(void) {
    for (;;) {
        print_menu();
        kbhit(); // a key typed before the menu showed is not an answer
        const int key = getchar_timed(CONFIG_MENU_TIMEOUT_SEC);
        if (key < 0 || leaves(key)) {
            prn_nl();
            return;
        }
        const TestMenuRow* r = find_row(key);
        if (r == nullptr) continue;
        prn_nl();
        uprintf("%s", r->label);
        prn_nl();
        r->run();
    }
}
