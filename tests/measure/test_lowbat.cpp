// Low battery during a deployed sample: five messages, the error-log line, the front end powered
// down before the log and the sleep, the deployment ended; with the timing diagnostics on the
// sample completes instead.
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "board/i2c0.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "files/microsd.h"
#include "measure/sample.h"
#include "sim/analog_front_end.h"
#include "sim/harness.h"
#include "sim/sd_card.h"
#include "state/records.h"
#include "tests/common/bring_up.h"
#include "tests/common/factory_records.h"

namespace {

// Test-side switch (outside the firmware image, so a reset leaves it as the test set it).
bool diag_on = false;

void deployed_sample_entry() {
    testboot::clock_pins_tick_rtc();
    i2c0_init(0);
    testboot::factory_records();
    sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = diag_on ? 1 : 0;
    sys_samp.state = DEPLOYED;
    microSD_flg = init_uSDCard() > 0 ? 1 : 0;
    get_sample(1);
    uprintf("SAMPLE COMPLETE");
    prn_nl();
    for (;;) console_idle();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class LowBattery : public ::testing::Test {
protected:
    void start(bool diag) {
        image_ = std::string("/tmp/velso-lowbat-") + std::to_string(::getpid()) + ".img";
        std::remove(image_.c_str());
        ASSERT_TRUE(sim::SdCard::create_new_card(image_, 64ull << 20));
        diag_on = diag;
        board_ = std::make_unique<sim::SimBoard>(
            sim::SimOptions().with_entry(&deployed_sample_entry).with_power_on());
        ASSERT_TRUE(card_.open(image_));
        card_.attach(board_->ssi(0), board_->gpio());
        sim::Scenario s;
        s.battery_v = 9.0; // limit 10.0 V
        board_->board().analog->set_scenario(s);
    }
    void TearDown() override {
        board_.reset();
        card_.close();
        std::remove(image_.c_str());
    }
    std::string image_bytes() {
        std::ifstream in(image_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::unique_ptr<sim::SimBoard> board_;
    sim::SdCard card_;
    std::string image_;
};

TEST_F(LowBattery, FiveMessagesLogAndEndOfDeployment) {
    start(false);
    ASSERT_TRUE(board_->run_until_output("Exiting deploy mode...", 30 * sim::NS_PER_S));
    // The front end is switched off before the error log and the hibernation.
    ASSERT_TRUE(board_->run_until([&] { return !board_->board().analog->iso().powered(); },
                                  5 * sim::NS_PER_S, sim::NS_PER_MS));
    EXPECT_FALSE(board_->hibernating());
    ASSERT_TRUE(board_->run_until([&] { return board_->hibernating(); }, 10 * sim::NS_PER_S));
    const std::string out = board_->console().output();
    EXPECT_EQ(count(out, "\r\nLow battery voltage (9.00 < 10.00) !\r\n"), 4u) << out;
    EXPECT_EQ(count(out, "\r\nLow battery voltage (9.00 < 10.00) ! Exiting deploy mode...\r\n"),
              1u);
    EXPECT_EQ(out.find("SAMPLE COMPLETE"), std::string::npos);
    // The stored sampling state is IDLE: the deployment is over.
    const auto& fram = board_->fram().bytes();
    int32_t state = -1;
    std::memcpy(&state, fram.data() + 0x40 + 4, sizeof state);
    EXPECT_EQ(state, IDLE);
    card_.close();
    EXPECT_NE(image_bytes().find("Low battery! Exiting deploy mode"), std::string::npos);
}

TEST_F(LowBattery, WithDiagnosticsTheSampleCompletes) {
    start(true);
    ASSERT_TRUE(board_->run_until_output("SAMPLE COMPLETE", 30 * sim::NS_PER_S))
        << board_->console().output();
    const std::string out = board_->console().output();
    EXPECT_EQ(count(out, "Low battery voltage (9.00 < 10.00) !"), 5u);
    EXPECT_NE(out.find("(9.00 < 10.00) ! Exiting deploy mode..."), std::string::npos);
    EXPECT_NE(out.find("    9.00\t"), std::string::npos); // the line carries the low battery
    EXPECT_FALSE(board_->hibernating());
}

} // namespace
