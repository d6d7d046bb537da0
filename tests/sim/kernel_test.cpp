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

// A period of no whole number of nanoseconds (16001 cycles of the 16 MHz oscillator): tick n falls
// at n periods exactly, while interrupts are masked (the ticks in between leave one pending
// exception) as while they are taken, whatever slices the controlling side runs the core in.
void masked_delay_firmware() {
    IntRegister(FAULT_SYSTICK, tick);
    SysTickPeriodSet(16001);
    SysTickIntEnable();
    SysTickEnable();
    IntMasterEnable();
    SysCtlDelay(16000000 / 3 / 2); // half a second with interrupts taken
    g_masked = true;
    IntMasterDisable();
    SysCtlDelay(16000000 / 3 * 2); // two seconds masked
    g_masked = false;
    IntMasterEnable();
    for (;;) CPUIdlePoll();
}

TEST(Ticks, OfAFractionalPeriodFallOnTheirInstants) {
    g_ticks = 0;
    g_masked = false;
    g_ran_while_masked = 0;
    sim::SimBoard board(sim::SimOptions().with_entry(masked_delay_firmware));
    const sim::SysTickModel& st = board.board().systick;
    const sim::Kernel& k = board.kernel();
    auto tick_time = [](uint64_t n) { return n * 1000062 + n / 2; }; // 1000062.5 ns a period
    board.run_for(100 * sim::NS_PER_US);
    const uint64_t origin = k.tick_at() - tick_time(st.ticks() + 1);
    // Counted up to now, the next one exactly n + 1 periods after the start.
    auto on_time = [&] {
        const uint64_t n = st.ticks();
        return k.tick_at() == origin + tick_time(n + 1) && origin + tick_time(n) <= k.now() &&
               k.now() < k.tick_at();
    };
    board.run_until([] { return g_masked; }, sim::NS_PER_S, 1000);
    const uint64_t at_mask = g_ticks;
    EXPECT_TRUE(on_time());
    for (uint64_t slice :
         {7 * sim::NS_PER_MS + 333, 500 * sim::NS_PER_MS + 1, 3 * sim::NS_PER_US}) {
        board.run_for(slice);
        EXPECT_TRUE(on_time()) << slice;
    }
    board.run_until([] { return !g_masked; }, 3 * sim::NS_PER_S, 1000);
    EXPECT_EQ(g_ran_while_masked, 0);
    board.run_for(sim::NS_PER_US);
    EXPECT_EQ(g_ticks, at_mask + 1); // two seconds of ticks left one exception
    EXPECT_NEAR(double(st.ticks() - g_ticks), 1998.5, 1.0);
    board.run_for(10 * sim::NS_PER_S + 12345);
    EXPECT_TRUE(on_time());
    EXPECT_NEAR(double(st.ticks() - g_ticks), 1998.5, 1.0); // each taken since
}

// A timer due at a tick's instant: the tick is counted first, and the exception is taken after
// both (an interrupt never runs between two events of one instant).
uint64_t g_systick_seen = 0, g_handler_seen = 0;
void on_timer(void* board) {
    g_systick_seen = static_cast<sim::SimBoard*>(board)->board().systick.ticks();
    g_handler_seen = g_ticks;
}

TEST(Ticks, ComeBeforeATimerOfTheSameInstant) {
    g_ticks = 0;
    sim::SimBoard board(sim::SimOptions().with_entry(poll_counter_firmware));
    board.run_for(20 * sim::NS_PER_MS + 17);
    sim::Timer timer(board.kernel(), on_timer, &board);
    const uint64_t tick = board.kernel().tick_at();
    const uint64_t counted = board.board().systick.ticks(), handled = g_ticks;
    timer.at(tick);
    board.run_for(2 * sim::NS_PER_MS);
    EXPECT_EQ(g_systick_seen, counted + 1);
    EXPECT_EQ(g_handler_seen, handled);
    EXPECT_GT(g_ticks, handled);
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
