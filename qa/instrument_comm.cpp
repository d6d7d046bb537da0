/*
 * Offers a console menu of instrument communication tests and serial analyzers. One table holds
 * the key, the label and the function of each choice; the menu text and the lookup both use it, so
 * a new row is all that another test needs. The menu comes back after each test until the exit
 * key, Enter or a timeout.
 */
#include "qa/instrument_comm.h"

#include "cmd/user_io.h"
#include "instruments/ctd_aand5860.h"
#include "instruments/ctd_sbe37.h"
#include "instruments/lumbo.h"
#include "instruments/ocr.h"
#include "instruments/optode.h"
#include "instruments/picoph.h"
#if defined(VELSO_BOARD_LUMBO)
#include "adv/adv_cmds.h"
#endif

namespace {
constexpr int MENU_TIMEOUT_SEC = 300;
constexpr char EXIT_KEY = '9';

struct Row {
    char key; // upper case; the lower-case letter selects it too
    const char* label;
    void (*run)(void);
};

// clang-format off
constexpr Row ROWS[] = {
    {'1', "Aanderaa Optode (Optode port)", optode_comm_test},
    {'2', "Seabird OCR-504 (Optode port)", ocr_comm_test},
    {'3', "Lumbo (Optode port)", lumbo_comm_test},
    {'4', "Pico pH (Optode port)", picoph_comm_test},
    {'5', "SBE37 MicroCat (CTD port)", ctd_sbe37_comm_test},
    {'6', "Aanderaa 5860 (CTD port)", ctd_aand5860_comm_test},
#if defined(VELSO_BOARD_LUMBO)
    {'7', "Vector velocimeter (aux port)", adv_comm_check},
#endif
    {'A', "Optode serial analyzer", optode_serial_analyzer},
    {'B', "SBE37 serial analyzer", ctd_sbe37_serial_analyzer},
    {'C', "Aanderaa 5860 serial analyzer", ctd_aand5860_serial_analyzer},
};
// clang-format on

void print_menu() {
    prn_nls(2);
    uprintf("Communicate with Instrument");
    prn_nl();
    for (const Row& r : ROWS) {
        uprintf("%c -- %s", r.key, r.label);
        prn_nl();
    }
    uprintf("%c -- Back to the Test Menu", EXIT_KEY);
    prn_nls(2);
    uprintf("Enter Selection [%c]: ", EXIT_KEY);
}

const Row* find_row(int key) {
    // The table holds capitals, so a lower-case letter is moved down by 32: 'b' (98) becomes 'B'
    // (66).
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    for (const Row& r : ROWS)
        if (r.key == key) return &r;
    return nullptr;
}
} // namespace

void instrument_comm_menu(void) {
    for (;;) {
        print_menu();
        kbhit(); // a key typed before the menu showed is not an answer
        const int key = getchar_timed(MENU_TIMEOUT_SEC);
        // A negative key means that no key came within the 300 seconds. Enter takes the default
        // shown in the prompt's brackets, which is the exit.
        if (key < 0 || key == EXIT_KEY || key == '\r' || key == '\n') {
            prn_nl();
            return;
        }
        const Row* r = find_row(key);
        // An unknown key just shows the menu again, with a fresh time limit.
        if (r == nullptr) continue;
        prn_nl();
        uprintf("%s", r->label);
        prn_nl();
        r->run();
    }
}
