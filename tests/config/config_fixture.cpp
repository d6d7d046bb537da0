#include "config_fixture.h"

#include <cstdlib>
#include <unistd.h>

#include "board/i2c0.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "platform/platform.h"
#include "state/eeprom_store.h"
#include "state/fram_store.h"
#include "state/i2c_fram.h"
#include "tests/common/bring_up.h"
#include "tests/common/factory_records.h"

namespace cfgtest {
namespace {
constexpr uint64_t RESCUE_AFTER_NS = 2000 * S;

void bring_up_firmware() {
    testboot::clock_pins_tick_rtc();
    ASSERT_EQ(EEPROMInit(), EEPROM_INIT_OK);
    HibernateRTCSet(JAN_2025);
    i2c0_init(1);
    ASSERT_EQ(fram_init(), 1);
}

std::string g_card_dir;

void remove_card() {
    if (g_card_dir.empty()) return;
    unlink((g_card_dir + "/card.img").c_str());
    rmdir(g_card_dir.c_str());
}

// One new card for the whole program (only mounted, never written).
std::string card_image() {
    if (g_card_dir.empty()) {
        char dir[] = "/tmp/velso-config-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        g_card_dir = dir;
        std::atexit(remove_card);
        EXPECT_TRUE(sim::SdCard::create_new_card(g_card_dir + "/card.img", 64ull << 20));
    }
    return g_card_dir + "/card.img";
}
} // namespace

void ConfigBoard::SetUp() {
    board_ = std::make_unique<sim::SimBoard>(sim::SimOptions().without_firmware());
    sim::Kernel::restore_firmware_image();
    rescue_ = std::make_unique<sim::Timer>(board_->kernel(), &ConfigBoard::on_rescue, this);
    bring_up_firmware();
    UARTEchoSet(0);
    testboot::factory_records();
    eeprom_sys_data_store();
    output();
}

void ConfigBoard::TearDown() {
    EXPECT_FALSE(rescued_) << "a dialogue waited for more answers than the test gave";
    rescue_.reset();
    card_.close();
    board_.reset();
}

void ConfigBoard::on_rescue(void* self) {
    auto* t = static_cast<ConfigBoard*>(self);
    t->rescued_ = true;
    t->board_->console().send(std::string(64, '\r'));
    t->rescue_->at(t->board_->now_ns() + RESCUE_AFTER_NS);
}

std::string ConfigBoard::answer(const std::string& keys, const std::function<void()>& dialogue) {
    output();
    board_->console().send(keys);
    rescue_->at(now() + RESCUE_AFTER_NS);
    dialogue();
    rescue_->cancel();
    return output();
}

std::string ConfigBoard::output() {
    wait_consoleTx();
    return board_->console().take_output();
}

systemData ConfigBoard::eeprom_sys_data() {
    systemData d;
    std::memcpy(&d, board_->eeprom().bytes().data() + EEPROM_ADDR_SYS_DATA, sizeof d);
    return d;
}

systemSamplingData ConfigBoard::fram_sys_samp() {
    systemSamplingData s;
    std::memcpy(&s, board_->fram().bytes().data() + FRAM_ADDR_SYS_SAMP, sizeof s);
    return s;
}

void ConfigBoard::insert_card(bool fail_mount) {
    ASSERT_TRUE(card_.open(card_image()));
    card_.faults.stuck_idle = fail_mount;
    card_.attach(board_->ssi(0), board_->gpio());
}

} // namespace cfgtest
