// Tick counters and timers across the counter wrap, busy-wait delays in virtual time, and the
// board's pins: LEDs, markers, power switches and the start-up levels.
#include "fixture.h"

#include "files/microsd.h"

#include "core/board_util.h"
#include "core/delay.h"
#include "core/watchdog.h"
#include "state/dump.h"
#include "state/records.h"

namespace {

using TicksTest = BoardTest;

TEST_F(TicksTest, OneMsTimerExpiresOnlyAfterItsIntervalAlsoAcrossTheWrap) {
    // The second pair of starts makes the count wrap. From 0xFFFFFFFF - 500, 1000 ticks end at
    // 499, and from 0xFFFFFFFF the first tick already gives 0. The elapsed time must therefore
    // come from an unsigned difference, not from comparing two absolute counts.
    for (uint32_t start : {0u, 1000u, 0xFFFFFFFFu - 500u, 0xFFFFFFFFu}) {
        for (uint32_t dt : {0u, 1u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "start " << start << " dt " << dt);
            ticks_set_1ms(start);
            const uint32_t t0 = Timer_1ms();
            for (uint32_t i = 0; i < dt; ++i) SysTickIntHandler();
            EXPECT_EQ(is_timer_1ms_expired(t0, dt), 0) << "exactly dt has passed";
            // Expiry needs more than dt ticks. t0 may be read just before a tick, so dt ticks
            // guarantee only a little over dt - 1 ms, and one further tick makes the interval
            // full. With dt 0 the timer still waits for one tick.
            SysTickIntHandler();
            EXPECT_EQ(is_timer_1ms_expired(t0, dt), 1);
        }
    }
}

TEST_F(TicksTest, TenMsCounterFollowsEveryTenthTickAndItsTimerWraps) {
    // The 1 ms count starts at zero so that the 10 ms steps fall on ticks 10, 20 and 30.
    ticks_set_1ms(0);
    ticks_set_10ms(0xFFFFFFFFu);
    const uint32_t t0 = Timer_10ms();
    // Tick 10 takes the 10 ms count from 0xFFFFFFFF to 0 and tick 20 to 1. That is two steps since
    // t0, which is not yet more than 2. Tick 30 makes the third step and expires the timer.
    for (int i = 0; i < 29; ++i) SysTickIntHandler();
    EXPECT_EQ(Timer_10ms(), 1u); // ticks 10 and 20 passed, across the wrap
    EXPECT_EQ(is_timer_10ms_expired(t0, 2), 0);
    SysTickIntHandler();
    EXPECT_EQ(is_timer_10ms_expired(t0, 2), 1);
}

TEST_F(TicksTest, TimerStateStartsNowAndExpiresAfterItsInterval) {
    // Sixteen ticks before the wrap: after 50 ticks the count is 34, and 34 - 0xFFFFFFF0 is 50 in
    // unsigned arithmetic, so the timer is still running. Tick 51 ends it.
    ticks_set_1ms(0xFFFFFFF0u);
    TimerState t;
    init_timer(&t, 50);
    EXPECT_EQ(t.t0_ms, 0xFFFFFFF0u);
    EXPECT_EQ(t.dt_ms, 50u);
    for (int i = 0; i < 50; ++i) SysTickIntHandler();
    EXPECT_EQ(is_timer_expired(&t), 0);
    SysTickIntHandler();
    EXPECT_EQ(is_timer_expired(&t), 1);
}

TEST_F(TicksTest, TickHookRunsEveryTenMilliseconds) {
    // Static, so the lambda can count without a capture. It keeps its value when the test is
    // repeated in one process, hence the reset below.
    static int calls;
    calls = 0;
    ticks_set_10ms_hook([] { ++calls; });
    ticks_set_1ms(0);
    // Ticks 10, 20 and 30 call the hook; the last five do not complete another period.
    for (int i = 0; i < 35; ++i) SysTickIntHandler();
    ticks_set_10ms_hook(nullptr);
    EXPECT_EQ(calls, 3);
}

TEST_F(TicksTest, DelaysTakeTheirTimeAtTheSystemClock) {
    struct Case {
        const char* name;
        void (*wait)();
        uint64_t ns;
    };
    const Case cases[] = {
        {"delay_usec(250)", [] { delay_usec(250); }, 250 * sim::NS_PER_US},
        {"delay_msec(20)", [] { delay_msec(20); }, 20 * sim::NS_PER_MS},
        {"delay_msec_noDog(20)", [] { delay_msec_noDog(20); }, 20 * sim::NS_PER_MS},
        {"delay_sec(2)", [] { delay_sec(2); }, 2 * sim::NS_PER_S},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t t0 = board().now_ns();
        c.wait();
        const uint64_t took = board().now_ns() - t0;
        EXPECT_GE(took, c.ns) << "never shorter";
        // The fixed 5 us covers call overhead, which matters most for the shortest wait: 250 us
        // may take up to 267.5 us, while 20 ms may take up to 21.005 ms.
        EXPECT_LE(took, c.ns + c.ns / 20 + 5 * sim::NS_PER_US) << "at most 5 % longer";
    }
}

TEST_F(TicksTest, DelaysFollowAFasterClock) {
    // Cycle counts come from g_ui32SysClock: claiming twice the real clock doubles the wait.
    const uint32_t saved = g_ui32SysClock;
    g_ui32SysClock = saved * 2;
    const uint64_t t0 = board().now_ns();
    delay_msec(10);
    const uint64_t took = board().now_ns() - t0;
    // Restored before the check, because every later delay in the process derives its cycle count
    // from this global.
    g_ui32SysClock = saved;
    EXPECT_NEAR(static_cast<double>(took), 20.0 * sim::NS_PER_MS, 0.5 * sim::NS_PER_MS)
        << "cycle counts are derived from g_ui32SysClock";
}

using BoardPinsTest = BoardTest;

TEST_F(BoardPinsTest, StartUpLeavesEverySwitchOffAndTheConsoleOn) {
#if !defined(VELSO_BOARD_DRALO3)
    for (const char* name :
         {"ctd_power", "aux_power_1", "aux_power_2", "aux_power_3", "solenoid_power_a",
          "solenoid_power_b", "iso_power", "vbat_monitor", "env_power"}) {
        EXPECT_FALSE(board().pin(name)) << name;
    }
#endif
    // The console enables are active low, so a low level here means the console is on.
    EXPECT_FALSE(board().pin("console_enable_a"));
    EXPECT_FALSE(board().pin("console_enable_b"));
    EXPECT_FALSE(board().pin("led_green")) << "green (active low) on";
    EXPECT_TRUE(board().pin("led_red")) << "red off";
    // The state variables hold 1 for lit, the inverse of the pin level: green is 1 with its pin
    // low, red is 0 with its pin high.
    EXPECT_EQ(ledGreenState, 1);
    EXPECT_EQ(ledRedState, 0);
}

#if !defined(VELSO_BOARD_DRALO3)
TEST_F(BoardPinsTest, EachSwitchDrivesItsPins) {
    struct Case {
        const char* pin;
        void (*on)();
        void (*off)();
        // The pin level that means "on": false for the active-low console enables, which share one
        // pair of functions but are checked pin by pin.
        bool on_level;
    };
    const Case cases[] = {
        {"ctd_power", pwr_ctd_on, pwr_ctd_off, true},
        {"aux_power_1", pump_on, pump_off, true},
        {"aux_power_2", pump2_on, pump2_off, true},
        {"aux_power_3", pwr_aux_pwr3_on, pwr_aux_pwr3_off, true},
        {"solenoid_power_a", pwr_soln_on, pwr_soln_off, true},
        {"solenoid_power_b", pump4_on, pump4_off, true},
        {"iso_power", pwr_iso_on, pwr_iso_off, true},
        {"console_enable_a", console_on, console_off, false},
        {"console_enable_b", console_on, console_off, false},
        {"spare_port", PORTXXX_on, PORTXXX_off, true},
        {"pressure_power", pressure_on, pressure_off, true},
        {"vbat_monitor", pwr_vbat_mon_on, pwr_vbat_mon_off, true},
        {"env_power", pwr_env_mon_on, pwr_env_mon_off, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        c.on();
        EXPECT_EQ(board().pin(c.pin), c.on_level);
        c.off();
        // The check after off is what proves the function acts on a pin that was already at its
        // "on" level, as the console enables are after start-up.
        EXPECT_EQ(board().pin(c.pin), !c.on_level);
    }
}
#endif

TEST_F(BoardPinsTest, ProfileMarkersActOnlyForTheirTarget) {
    profileTarget = 3;
    profile2Target = 4;
    led_red_off();
    led_green_off();
    // None of these numbers matches the target of its own family. 4 and 3 are each the other
    // family's target, so the calls also show that the two families do not react to each other's
    // numbers.
    profile_toggle(2);
    profile_on(4);
    profile2_on(3);
    EXPECT_EQ(ledRedState, 0);
    EXPECT_EQ(ledGreenState, 0);
    EXPECT_TRUE(board().pin("led_red"));
    // 3 equals profileTarget, so red toggles from off to on and its active-low pin goes low.
    profile_toggle(3);
    EXPECT_EQ(ledRedState, 1);
    EXPECT_FALSE(board().pin("led_red"));
    profile2_toggle(4);
    EXPECT_EQ(ledGreenState, 1);
    profile_off(3);
    profile2_off(4);
    EXPECT_EQ(ledRedState, 0);
    EXPECT_EQ(ledGreenState, 0);
}

TEST_F(BoardPinsTest, CardDetectIsActiveLow) {
    EXPECT_EQ(uSD_present(), 0); // input idles high: no card
    EXPECT_NE(output().find("uSD_present - Board checking...\r\n"), std::string::npos);
    // A low level on the detect input stands for an inserted card. Releasing it afterwards lets
    // the input idle high again.
    board().gpio().drive(GPIO_PORTL_BASE, GPIO_PIN_5, false);
    EXPECT_EQ(uSD_present(), 1);
    board().gpio().release(GPIO_PORTL_BASE, GPIO_PIN_5);
}

#if defined(VELSO_BOARD_DRALO3)
TEST_F(BoardPinsTest, WatchdogMonitorAndPetPulses) {
    wdog_init();
    EXPECT_EQ(wdog_readMon(), 0);
    board().gpio().drive(GPIO_PORTM_BASE, GPIO_PIN_7, true);
    EXPECT_EQ(wdog_readMon(), 1);
    board().gpio().release(GPIO_PORTM_BASE, GPIO_PIN_7);
    // Moves the count 40 ms past the start recorded by wdog_init, so the pet measures an interval
    // of 40 without any ticks being run.
    ticks_set_1ms(wdog.tickStart + 40);
    EXPECT_EQ(wdog_pet(), 1);
    EXPECT_EQ(wdog.tickLongest, 40u);
    EXPECT_TRUE(board().pin("wdog_pet")) << "the pulse ends high";
}
#else
TEST_F(BoardPinsTest, WatchdogHooksArePlaceholders) {
    // A count other than zero shows that wdog_init really copies the current tick into tickStart.
    ticks_set_1ms(1234);
    wdog_init();
    EXPECT_EQ(wdog.tickStart, 1234u);
    EXPECT_EQ(wdog_pet(), 1);
    EXPECT_EQ(wdog_readMon(), 0);
    EXPECT_EQ(wdog_resetMon(), 1);
}
#endif

using DumpTest = BoardTest;

TEST_F(DumpTest, SysSampDumpLabelsEveryField) {
    // Zeroed first, so fields not set below print known values, such as 0.0000 for spare4.
    sys_samp = {};
    sys_samp.initNumBeg = RECORD_MARKER;
    sys_samp.initNumEnd = 0xFFFFFFFF;
    // Above 2147483647, so a signed conversion would print -394967296 instead.
    sys_samp.nextWakeUp = 3900000000u;
    // 0.5 and 35.25 are exact in binary, so the expected decimals do not depend on rounding.
    sys_samp.AD24_std = 0.5f;
    sys_samp.sensor_sal = 35.25f;
    sys_samp.start_pump_cntdown = 7;
    print_sys_samp_data_structure();
    const std::string text = output();
    for (const char* line : {
             "// ------ sys_samp FRAM volatile data structure, size = 72 ---- \r\n",
             "// initNumBeg:      55aa55aa    \r\n",
             "// nextWakeUp:      3900000000    \r\n",
             "// AD24_std:        0.500000    \r\n",
             "// sensor_sal:       35.2500    \r\n",
             "// spare4:            0.0000    \r\n",
             "// start_pump_cntdown: 7    \r\n",
             "// initNumEmd:      ffffffff    \r\n",
         }) {
        // Each line is searched for on its own, so the order of the fields is not checked, but
        // labels, padding and line ends must match exactly.
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(DumpTest, SysDataDumpBoundsEveryText) {
    // The fill also reaches the numeric fields, so only those assigned below have a predictable
    // printout.
    std::memset(&sys_data, 'z', sizeof sys_data); // no terminator anywhere
    sys_data.sampling_period = 600;
    // The same instant is 1704067200 in Unix time. The difference, 2208967200 s, puts this count's
    // zero at 06:00 UTC on 1 January 1900.
    sys_data.start_pump_time = 3913034400u; // 2024-01-01 00:00:00 UTC
    // A float keeps about seven significant digits, so the eleven decimals expected below hold
    // only if the value stays a double up to the output.
    sys_data.quadTherm_c0 = 340.9819863;
    print_sys_data_structure();
    const std::string text = output();
    // rfind with position 0 can match only at the very start, so the heading must be the first
    // output.
    EXPECT_EQ(text.rfind("// ------ sys_data EEPROM structure, size = 1216 ---- \r\n", 0), 0u);
    // The line end directly after the 31st character shows that the text stops at its bound
    // instead of running into the next field.
    EXPECT_NE(text.find("// firmware_version: " + std::string(31, 'z') + "\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("// user: zzzzzzz\r\n"), std::string::npos);
    EXPECT_NE(text.find("// sampling_period: 600\r\n"), std::string::npos);
    EXPECT_NE(text.find("// quadTherm_c0: 340.98198630000\r\n"), std::string::npos);
    EXPECT_NE(text.find("// start_pump_time: 01/01/2024 00:00:00\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "//\r\n");
}

} // namespace
