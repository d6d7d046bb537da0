/*
 * Runs one firmware job on a simulated board while the test thread drives it over the console.
 * start() builds the board over a temporary directory and waits for the marker job_firmware prints
 * once bring-up is done; until() then advances virtual time and hands over the output. The card
 * helpers save the board before reading its image. start() must come first, as the other helpers
 * dereference board_.
 */
#include "tests/common/bring_up.h"
#include "dev_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "board/i2c0.h"
#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "board/i2c_pcal64xx.h"
#include "card_fixture.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "files/microsd.h"
#include "platform/platform.h"

namespace devtest {
namespace {
Job g_job = nullptr; // read by the firmware entry

void job_firmware() {
    testboot::clock_pins_tick_rtc();
    UARTEchoSet(0);
    EEPROMInit();
    i2c0_init(1);
    microSD_flg = init_uSDCard();
    bme280_init();
    ina260_init(INA260_LAMP_I2C_ADDR);
    ina260_init(INA260_SYS_I2C_ADDR);
    pcal6416_init(PCAL6416_I2C_ADDR);
    uprintf("%s", JOB_START);
    wait_consoleTx();
    // With a null job the end marker follows at once, so a test can examine the bring-up alone.
    if (g_job) g_job();
    uprintf("%s", JOB_DONE);
    for (;;) CPUIdlePoll();
}
} // namespace

void DevBoard::start(Job job, void (*before)(sim::SimBoard&)) {
    g_job = job;
    // mkdtemp writes the generated name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/velso-devices-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    board_ =
        std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir_).without_firmware());
    ASSERT_NE(board_->board().devices, nullptr) << "the board has no baseboard devices";
    send_timer_ = std::make_unique<sim::Timer>(board_->kernel(), &DevBoard::on_send_timer, this);
    if (before != nullptr) before(*board_);
    board_->board().start(job_firmware);
    until(JOB_START, 5 * S); // brought up: the job runs from here
}

void DevBoard::TearDown() {
    // The timer was built on the board's kernel, so it goes before the board.
    send_timer_.reset();
    board_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string DevBoard::until(std::string_view text, uint64_t timeout_ns) {
    // The search covers all output not yet taken, so text printed across several polls is still
    // found. A timeout takes the output too.
    const bool seen = board_->run_until(
        [&] { return board_->console().output().find(text) != std::string::npos; }, timeout_ns,
        sim::NS_PER_MS);
    EXPECT_TRUE(seen) << "no \"" << text << "\" in:\n" << board_->console().output();
    return board_->console().take_output();
}

void DevBoard::send(std::string_view keys) {
    board_->console().send(keys);
}

void DevBoard::send_after(uint64_t delay_ns, std::string keys) {
    // There is one slot, read when the timer fires: a second call before then replaces the keys.
    pending_ = std::move(keys);
    send_timer_->at(now() + delay_ns);
}

void DevBoard::on_send_timer(void* self) {
    auto* t = static_cast<DevBoard*>(self);
    t->board_->console().send(t->pending_);
}

std::string DevBoard::card_volume() {
    board_->save();
    return cardtest::bare_volume(dir_ + "/card.img");
}

std::string DevBoard::mdir(const std::string& options, const std::string& card_path) {
    std::string out;
    cardtest::run("MTOOLS_SKIP_CHECK=1 mdir " + options + " -i '" + card_volume() +
                      "' '::" + card_path + "' 2>&1",
                  &out);
    return out;
}

bool DevBoard::card_file(const std::string& card_path, std::string* data) {
    return cardtest::mcopy_out(card_volume(), card_path, data);
}

} // namespace devtest
