// Hibernation: the request powers the core down until its wake; the wake is a reset that gives
// every firmware global its start-up value while EEPROM, FRAM, the data words and the RTC keep
// theirs.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fw_helpers.h"

namespace {

// Firmware globals: restored at every reset.
SIM_FW_GLOBAL uint32_t fw_marker = 0x1234;
SIM_FW_GLOBAL uint32_t fw_boots = 0;

struct Boot {
    uint64_t t;
    uint32_t marker, boots, cause, ris, rtc;
    bool active;
    uint32_t eeprom_word, data_word;
    uint8_t fram[4];
};
std::vector<Boot> g_boots;
uint32_t g_wake = HIBERNATE_WAKE_RTC;
std::string g_console;

void hib_init_power_on() {
    HibernateEnableExpClk(SysCtlClockGet());
    HibernateRTCEnable();
    HibernateRTCSet(1000);
    uint32_t words[16] = {};
    words[3] = 0xC0FFEE;
    HibernateDataSet(words, 16);
    uint32_t w = 0xA5A55A5A;
    EEPROMProgram(&w, 64, 4);
    const uint8_t f[4] = {1, 2, 3, 4};
    fwtest::fram_write(0x1FC, f, 4);
}

// Records each boot, stores to every memory at the first, then hibernates with an RTC match 10 s
// on.
void sleeper_firmware() {
    Boot b{};
    b.t = fwtest::now();
    b.marker = fw_marker;
    b.boots = fw_boots;
    fw_marker = 0xDEAD;
    fw_boots = fw_boots + 1;
    fwtest::clock_50mhz();
    b.cause = SysCtlResetCauseGet();
    SysCtlResetCauseClear(b.cause);
    fwtest::enable(SYSCTL_PERIPH_HIBERNATE);
    fwtest::enable(SYSCTL_PERIPH_EEPROM0);
    EEPROMInit();
    fwtest::i2c_init();
    b.active = HibernateIsActive();
    if (!b.active) hib_init_power_on();
    b.ris = HibernateIntStatus(false);
    HibernateIntClear(b.ris);
    b.rtc = HibernateRTCGet();
    EEPROMRead(&b.eeprom_word, 64, 4);
    uint32_t words[16];
    HibernateDataGet(words, 16);
    b.data_word = words[3];
    fwtest::fram_read(0x1FC, b.fram, 4);
    fwtest::console_init(115200);
    g_boots.push_back(b);
    if (g_wake & HIBERNATE_WAKE_RTC) {
        HibernateRTCMatchSet(0, HibernateRTCGet() + 10);
        HibernateRTCSSMatchSet(0, HibernateRTCSSGet());
    }
    HibernateWakeSet(g_wake);
    IntMasterDisable();
    HibernateRequest();
    for (;;) { // only the pin-wake test gets here: hibernation needs a wake source
        int32_t c = UARTCharGetNonBlocking(UART0_BASE);
        if (c >= 0) g_console.push_back(static_cast<char>(c));
    }
}

class Hibernation : public ::testing::Test {
protected:
    void SetUp() override {
        g_boots.clear();
        g_console.clear();
    }
};

TEST_F(Hibernation, RtcMatchResetsTenSecondsLaterWithGlobalsRestoredAndMemoriesKept) {
    g_wake = HIBERNATE_WAKE_RTC;
    sim::SimBoard board(
        sim::SimOptions().with_board(sim::BoardKind::fenwo).with_entry(sleeper_firmware));
    board.run_for(5 * sim::NS_PER_S);
    ASSERT_EQ(g_boots.size(), 1u);
    EXPECT_TRUE(board.hibernating());
    board.run_for(6 * sim::NS_PER_S);
    ASSERT_EQ(g_boots.size(), 2u);
    const Boot &first = g_boots[0], &second = g_boots[1];
    EXPECT_FALSE(first.active);
    EXPECT_TRUE(second.active); // the module kept running: a wake, not a power-on
    EXPECT_EQ(second.cause, board.board().config.tm4c129 ? SYSCTL_CAUSE_HIB : SYSCTL_CAUSE_POR);
    EXPECT_EQ(second.ris & HIBERNATE_INT_RTC_MATCH_0, HIBERNATE_INT_RTC_MATCH_0);
    EXPECT_EQ(second.ris & HIBERNATE_INT_PIN_WAKE, 0u);
    // Ten virtual seconds between the match being set (just after the first boot) and the reset.
    EXPECT_NEAR((second.t - first.t) / 1e9, 10.0, 0.01);
    EXPECT_EQ(second.marker, 0x1234u);
    EXPECT_EQ(second.boots, 0u);
    EXPECT_EQ(second.eeprom_word, 0xA5A55A5Au);
    EXPECT_EQ(second.data_word, 0xC0FFEEu);
    EXPECT_EQ(std::vector<uint8_t>(second.fram, second.fram + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(second.rtc, 1010u);
    EXPECT_EQ(board.resets(), 1u);
}

TEST_F(Hibernation, ConsoleByteWakesThroughThePinAndIsLost) {
    g_wake = HIBERNATE_WAKE_PIN;
    sim::SimBoard board(
        sim::SimOptions().with_board(sim::BoardKind::fenwo).with_entry(sleeper_firmware));
    board.run_for(2 * sim::NS_PER_S);
    ASSERT_EQ(g_boots.size(), 1u);
    ASSERT_TRUE(board.hibernating());
    board.run_for(60 * sim::NS_PER_S);
    EXPECT_EQ(g_boots.size(), 1u); // no RTC wake enabled: it sleeps on
    uint64_t sent = board.now_ns();
    board.console().send("a");
    board.run_for(10 * sim::NS_PER_MS);
    ASSERT_EQ(g_boots.size(), 2u);
    EXPECT_EQ(g_boots[1].ris & HIBERNATE_INT_PIN_WAKE, HIBERNATE_INT_PIN_WAKE);
    EXPECT_LT(g_boots[1].t - sent, 50 * sim::NS_PER_US); // at the start bit
    // Second boot: pin wake again, so it hibernates again and wakes on the next byte.
    board.run_for(100 * sim::NS_PER_MS);
    EXPECT_EQ(g_console, "");
}

TEST_F(Hibernation, RequestWithoutWakeSourceReturns) {
    g_wake = 0;
    sim::SimBoard board(
        sim::SimOptions().with_board(sim::BoardKind::fenwo).with_entry(sleeper_firmware));
    board.run_for(sim::NS_PER_S);
    EXPECT_FALSE(board.hibernating());
    board.console().send("q");
    board.run_for(10 * sim::NS_PER_MS);
    EXPECT_EQ(g_console, "q"); // still running, reading the console
}

std::string temp_dir(const char* tag) {
    std::string d = std::filesystem::temp_directory_path() /
                    ("velso-sim-" + std::string(tag) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    return d;
}

TEST_F(Hibernation, RestartKeepsHibernatingAndTheRtcAdvances) {
    std::string dir = temp_dir("restart");
    g_wake = HIBERNATE_WAKE_PIN;
    {
        sim::SimBoard board(sim::SimOptions()
                                .with_board(sim::BoardKind::fenwo)
                                .with_board_dir(dir)
                                .with_entry(sleeper_firmware));
        board.run_for(sim::NS_PER_S);
        ASSERT_TRUE(board.hibernating());
    }
    {
        sim::SimBoard board(sim::SimOptions()
                                .with_board(sim::BoardKind::fenwo)
                                .with_board_dir(dir)
                                .with_entry(sleeper_firmware));
        board.run_for(sim::NS_PER_S);
        EXPECT_EQ(g_boots.size(), 1u); // still asleep: no firmware ran
        EXPECT_TRUE(board.hibernating());
        EXPECT_GE(board.hib().rtc_seconds(), 1000u);
        board.console().send("x");
        board.run_for(10 * sim::NS_PER_MS);
        ASSERT_EQ(g_boots.size(), 2u);
        EXPECT_TRUE(g_boots[1].active);
        EXPECT_EQ(g_boots[1].data_word, 0xC0FFEEu);
    }
    {
        sim::SimBoard board(sim::SimOptions()
                                .with_board(sim::BoardKind::fenwo)
                                .with_board_dir(dir)
                                .with_power_on(true)
                                .with_entry(sleeper_firmware));
        board.run_for(sim::NS_PER_S);
        ASSERT_EQ(g_boots.size(), 3u);
        EXPECT_FALSE(g_boots[2].active); // battery changed: the module starts afresh
        EXPECT_EQ(g_boots[2].eeprom_word, 0xA5A55A5Au);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
