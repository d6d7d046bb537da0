/*
 * Boots a simulated board into one chosen menu and lets a test drive its console. start() stores
 * the choice in g_menu and builds the board on a fresh directory with menu_firmware as its entry,
 * which runs the menu, prints a marker and then idles. Tests alternate send(), which queues keys,
 * with until(), which runs the board; both need start() first, since board_ is null before it.
 */
#include "viewer_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "files/fat.h"
#include "files/file_viewer.h"
#include "files/microsd.h"
#include "platform/platform.h"
#include "qa/test_menu.h"
#include "records/presets.h"
#include "sim/analog_front_end.h"
#include "state/records.h"
#include "tests/common/bring_up.h"

extern int microSD_flg;

namespace vtest {
namespace {

Menu g_menu = Menu::viewer; // read by the firmware entry

void write_notes() {
    static FIL f;
    UINT written = 0;
    if (f_open(&f, NOTES_FILE, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return;
    f_write(&f, NOTES_TEXT, static_cast<UINT>(std::strlen(NOTES_TEXT)), &written);
    f_close(&f);
}

// Human console mode (records zeroed at reset), no echo: the output is the firmware's own text.
void menu_firmware() {
    testboot::clock_pins_tick_rtc();
    UARTEchoSet(0);
    ads1248_sampling_defaults();
    if (g_menu == Menu::test_menu) {
        test_menu();
        uprintf("%s", TEST_MENU_LEFT);
    } else {
        // The unmounted case skips both calls and goes straight to viewFiles. The card has to be
        // set up before the notes file can be written.
        if (g_menu == Menu::viewer) {
            microSD_flg = init_uSDCard();
            write_notes();
        }
        const int result = viewFiles();
        uprintf("%s%d]", VIEWER_LEFT, result);
    }
    for (;;) CPUIdlePoll();
}

} // namespace

void MenuBoard::start(Menu menu) {
    g_menu = menu;
    // mkdtemp writes the final name into this array, so it cannot be a literal.
    char tmpl[] = "/tmp/velso-viewer-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    board_ = std::make_unique<sim::SimBoard>(
        sim::SimOptions().with_board_dir(dir_).with_entry(menu_firmware));
    board_->board().analog->set_scenario(sim::Scenario{}); // no noise, factory calibration
}

void MenuBoard::TearDown() {
    // The board goes first, so nothing is using the directory when it is deleted.
    board_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string MenuBoard::until(std::string_view text, uint64_t timeout_ns, uint64_t step_ns) {
    const bool seen = board_->run_until(
        [&] { return board_->console().output().find(text) != std::string::npos; }, timeout_ns,
        step_ns);
    EXPECT_TRUE(seen) << "no \"" << text << "\" in:\n" << board_->console().output();
    // This also takes whatever was printed after the text within the same step.
    return board_->console().take_output();
}

void MenuBoard::send(std::string_view keys) {
    board_->console().send(keys);
}

} // namespace vtest
