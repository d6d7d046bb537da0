// The core: SysTick counts 1000 per virtual second whatever the firmware does meanwhile; interrupts
// never run while masked and are taken once unmasked; waits cost work per event, not per cycle.
#include <gtest/gtest.h>

#include "fw_helpers.h"

namespace {

uint64_t g_ticks = 0;
bool g_masked = false;
int g_ran_while_masked = 0;
int g_mode = 0;

void tick() {
    ++g_ticks;
    if (g_masked) ++g_ran_while_masked;
}

// Waits in different ways: idle polls on a counter, busy-wait delays, a plain GPIO poll.
void ticking_firmware() {
    fwtest::clock_50mhz();
    fwtest::enable(SYSCTL_PERIPH_GPIOA);
    fwtest::tick_1ms(tick);
    IntMasterEnable();
    for (;;) {
        if (g_mode == 0)
            CPUIdlePoll();
        else if (g_mode == 1)
            SysCtlDelay(16667 * 37); // 37 ms per call
        else
            GPIOPinRead(GPIO_PORTA_BASE, GPIO_PIN_7);
    }
}

class TickCount : public ::testing::TestWithParam<int> {};

TEST_P(TickCount, ThousandPerVirtualSecond) {
    g_ticks = 0;
    g_masked = false;
    g_mode = GetParam();
    sim::SimBoard board(sim::SimOptions().with_entry(ticking_firmware));
    board.run_for(10 * sim::NS_PER_MS);
    uint64_t start = g_ticks;
    board.run_for(5 * sim::NS_PER_S);
    EXPECT_NEAR(double(g_ticks - start), 5000.0, 1.0);
}

const char* const wait_style_names[] = {"IdlePoll", "BusyWait", "GpioPoll"};
std::string wait_style(const ::testing::TestParamInfo<int>& info) {
    return wait_style_names[info.param];
}
INSTANTIATE_TEST_SUITE_P(WaitStyles, TickCount, ::testing::Values(0, 1, 2), wait_style);

void masking_firmware() {
    fwtest::clock_50mhz();
    fwtest::tick_1ms(tick);
    IntMasterEnable();
    SysCtlDelay(16667 * 5);
    g_masked = true;
    bool was = IntMasterDisable();
    if (was) g_ran_while_masked = 1000; // reported wrongly as masked before
    SysCtlDelay(16667 * 20);            // 20 ticks fall due while masked
    g_masked = false;
    IntMasterEnable(); // the one pending tick is taken now
    for (;;) CPUIdlePoll();
}

TEST(Interrupts, NeverRunWhileMaskedAndPendingOneIsTakenAfter) {
    g_ticks = 0;
    g_masked = false;
    g_ran_while_masked = 0;
    sim::SimBoard board(sim::SimOptions().with_entry(masking_firmware));
    board.run_until([] { return g_masked; }, sim::NS_PER_S, 1000);
    uint64_t at_mask = g_ticks;
    board.run_until([] { return !g_masked; }, sim::NS_PER_S, 1000);
    EXPECT_EQ(g_ran_while_masked, 0);
    EXPECT_EQ(g_ticks, at_mask);
    board.run_for(100 * sim::NS_PER_US);
    EXPECT_EQ(g_ticks, at_mask + 1); // SysTick's pending bit holds one event, as on the chip
    board.run_for(10 * sim::NS_PER_MS);
    EXPECT_NEAR(double(g_ticks - at_mask), 11.0, 1.0);
}

int g_polls = 0;
void poll_counter_firmware() {
    fwtest::clock_50mhz();
    fwtest::tick_1ms(tick);
    IntMasterEnable();
    for (;;) {
        ++g_polls;
        CPUIdlePoll();
    }
}

TEST(IdlePolls, RunToTheNextEventInsteadOfSpinning) {
    g_ticks = 0;
    g_polls = 0;
    sim::SimBoard board(sim::SimOptions().with_entry(poll_counter_firmware));
    board.run_for(sim::NS_PER_S);
    // Two polls per tick: the first after the handler, the second finds nothing new and idles.
    EXPECT_LT(g_polls, 3 * 1000 + 100);
    EXPECT_NEAR(double(g_ticks), 1000.0, 1.0);
}

void no_handler_firmware() {
    fwtest::clock_50mhz();
    IntMasterEnable();
    for (;;) CPUIdlePoll();
}

TEST(Time, NothingEnabledStillLetsTimePass) {
    sim::SimBoard board(sim::SimOptions().with_entry(no_handler_firmware));
    board.run_for(3 * sim::NS_PER_S);
    EXPECT_GE(board.now_ns(), 3 * sim::NS_PER_S);
}

TEST(SystemController, IdentityAndResetCause) {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    uint32_t did0 = SysCtlDeviceId0Get();
    EXPECT_EQ((did0 >> 28) & 7, 1u);
    EXPECT_EQ((did0 >> 16) & 0xFF, board.board().config.tm4c129 ? 0x0Au : 0x05u);
    if (!board.board().config.tm4c129) {
        EXPECT_EQ(did0 & 0xFFFF, 0x0101u);
    }
    EXPECT_EQ(SysCtlClockGet(), 16000000u);
    fwtest::clock_50mhz();
    EXPECT_EQ(SysCtlClockGet(), 50000000u);
}

} // namespace
