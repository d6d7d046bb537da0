// The pump sequencer on the simulated board: single-pump runs and their early end from the console,
// the two-pump sequence across sample opportunities, test mode, the cases that take no sample, the
// delayed-start message, and the solenoid PWM on PG3.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../measure/measure_fixture.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "measure/pump.h"
#include "measure/pwm.h"
#include "platform/platform.h"
#include "records/output.h"
#include "records/presets.h"
#include "state/records.h"

namespace {

using sim::NS_PER_MS;

constexpr uint32_t PUMP1_PORT = GPIO_PORTD_BASE;
constexpr uint8_t PUMP1_PIN = GPIO_PIN_1, PUMP2_PIN = GPIO_PIN_2;

// Level changes of one pin with their virtual time.
struct Edge {
    uint64_t t_ns;
    bool high;
};
struct PinLog {
    std::vector<Edge> edges;
    static void on_change(void* self, bool level) {
        static_cast<PinLog*>(self)->edges.push_back({sim::current_board().kernel.now(), level});
    }
    // Length of the single high pulse in ms; -1 unless the log is exactly one rise and one fall.
    double pulse_ms() const {
        if (edges.size() != 2 || !edges[0].high || edges[1].high) return -1;
        return double(edges[1].t_ns - edges[0].t_ns) / double(NS_PER_MS);
    }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class PumpBoard : public mtest::MeasureBoard {
protected:
    void SetUp() override {
        MeasureBoard::SetUp();
        config_data_fields_none();
        sys_data.data_cfg[CFG_TIMESTAMP] = 1;
        board().gpio().observe(PUMP1_PORT, PUMP1_PIN, &PinLog::on_change, &pump1_);
        board().gpio().observe(PUMP1_PORT, PUMP2_PIN, &PinLog::on_change, &pump2_);
        key_timer_ = std::make_unique<sim::Timer>(board().kernel(), &PumpBoard::on_key, this);
        pump_var_init();
    }
    void TearDown() override {
        key_timer_.reset();
        MeasureBoard::TearDown();
    }
    void type_after(uint64_t delay_ns, std::string keys) {
        keys_ = std::move(keys);
        key_timer_->at(now() + delay_ns);
    }
    static void on_key(void* self) {
        auto* t = static_cast<PumpBoard*>(self);
        t->board().console().send(t->keys_);
    }
    // One sample opportunity; the pin logs and the sample line start empty.
    int opportunity() {
        pump1_.edges.clear();
        pump2_.edges.clear();
        prnBuf[0] = '\0';
        start_ns_ = now();
        return pump_and_sample(1);
    }
    bool pumps_off() const {
        return !board_->gpio().level(PUMP1_PORT, PUMP1_PIN) &&
               !board_->gpio().level(PUMP1_PORT, PUMP2_PIN);
    }
    // Console output since the last call, and the virtual time at which the sample line of the
    // last opportunity began to leave the board (0 when it is not in the output).
    std::string output_and_sample_time(uint64_t& sample_ns) {
        wait_consoleTx();
        const std::string& out = board().console().output();
        const size_t at = prnBuf[0] ? out.find(prnBuf) : std::string::npos;
        sample_ns = at == std::string::npos ? 0 : board().console().output_times()[at];
        return board().console().take_output();
    }
    // The sample line of the last opportunity appears exactly once in `out`.
    void expect_one_sample(const std::string& out) const {
        ASSERT_NE(prnBuf[0], '\0') << "no sample taken";
        EXPECT_EQ(count(out, prnBuf), 1u);
    }

    PinLog pump1_, pump2_;
    std::unique_ptr<sim::Timer> key_timer_;
    std::string keys_;
    uint64_t start_ns_ = 0;
};

// --- a pump run and keys typed while it runs ---

struct KeyCase {
    const char* name;
    uint32_t seq_type;
    output_mode mode;
    const char* key; // typed 1 s into the run; nullptr: none
    bool ends_early;
    std::vector<std::string> shown, not_shown;
    bool near_wrap = false; // the 1 ms tick wraps 1 s into the run
};

const char* const SINGLE_NOTICE =
    "Pump cycle active, hit Ctrl-X then <Enter> to terminate cycle\r\n";
const char* const VERBOSE_NOTICE = "\r\nPumping before sample, please wait...";

TEST_F(PumpBoard, RunOfPumpOneAndKeysTypedDuringIt) {
    const std::vector<KeyCase> cases = {
        {"single, no key", 1, NORMAL, nullptr, false, {}, {"early", "active"}},
        {"single, CR",
         1,
         NORMAL,
         "\r",
         true,
         {"Pump cycle ended early due to 0x0d / 13 key\r\n"},
         {"active"}},
        {"single, Ctrl-X",
         1,
         NORMAL,
         "\x18",
         true,
         {"Pump cycle ended early due to 0x18 / 24 key\r\n"},
         {"active"}},
        {"single, other key", 1, NORMAL, "a", false, {SINGLE_NOTICE}, {"early", "Pumping"}},
        {"single, other key, verbose",
         1,
         VERBOSE,
         "a",
         false,
         {SINGLE_NOTICE, VERBOSE_NOTICE},
         {"early"}},
        {"two pumps, CR",
         2,
         NORMAL,
         "\r",
         true,
         {"Pump1 cycle ended early due to 0x0d / 13 key\r\n"},
         {"Pumping"}},
        {"two pumps, Ctrl-X",
         3,
         NORMAL,
         "\x18",
         true,
         {"Pump1 cycle ended early due to 0x18 / 24 key\r\n"},
         {}},
        {"two pumps, other key, verbose", 2, VERBOSE, "a", false, {VERBOSE_NOTICE}, {"early"}},
        {"single, tick wraps", 1, NORMAL, nullptr, false, {}, {"early"}, true},
        {"two pumps, tick wraps", 2, NORMAL, nullptr, false, {}, {"early"}, true},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        sys_data.pump_seq_type = c.seq_type;
        sys_data.output = c.mode;
        sys_data.pump1_ontime = 5;
        sys_data.pump1_cycles = 2;
        sys_samp.pump_seq_state = c.seq_type == 1 ? PUMP_ST_IDLE : PUMP_ST_P1_START;
        if (c.key) type_after(1000 * NS_PER_MS, c.key);
        if (c.near_wrap) ticks_set_1ms(UINT32_MAX - 1000);

        sys_samp.pump1_cnt = 0;
        EXPECT_EQ(opportunity(), 0);
        uint64_t sample_ns = 0;
        const std::string out = output_and_sample_time(sample_ns);

        // The pump ran from the start of the call; a key ends it at once (a 100 ms poll for one
        // pump, a 250 ms step for two), otherwise it runs its whole on-time.
        ASSERT_EQ(pump1_.edges.size(), 2u);
        EXPECT_LT(pump1_.edges[0].t_ns - start_ns_, 5 * NS_PER_MS);
        const double on_ms = pump1_.pulse_ms();
        const double want_ms = c.ends_early ? 1000 : 5000;
        EXPECT_GE(on_ms, want_ms) << on_ms;
        EXPECT_LE(on_ms, want_ms + 300) << on_ms;
        EXPECT_TRUE(pump2_.edges.empty());
        EXPECT_TRUE(pumps_off());

        expect_one_sample(out);
        EXPECT_GT(sample_ns, pump1_.edges[1].t_ns); // the sample follows the run
        for (const std::string& s : c.shown) EXPECT_EQ(count(out, s), 1u) << s;
        for (const std::string& s : c.not_shown) EXPECT_EQ(out.find(s), std::string::npos) << s;
        EXPECT_EQ(sys_samp.pump_seq_state, c.seq_type == 1 ? PUMP_ST_IDLE : PUMP_ST_P1_START);
        EXPECT_EQ(UARTRxBytesAvail(), 0); // the key was taken, not left for the command loop
    }
}

// --- the two-pump sequence across sample opportunities ---

struct SeqStepWant {
    uint8_t pin; // the pump that runs
    uint32_t ontime_s;
    const char* text; // pump text of the sample line
    uint32_t next_state, pump1_cnt, pump2_cnt;
};

TEST_F(PumpBoard, TwoPumpsAlternateAcrossOpportunities) {
    const SeqStepWant walk[] = {
        {PUMP1_PIN, 2, "P1 01/02\t", PUMP_ST_P1_START, 1, 0},
        {PUMP1_PIN, 2, "P1 02/02\t", PUMP_ST_P2_START, 0, 0},
        {PUMP2_PIN, 3, "P2 01/01\t", PUMP_ST_P1_START, 0, 0},
        {PUMP1_PIN, 2, "P1 01/02\t", PUMP_ST_P1_START, 1, 0},
        {PUMP1_PIN, 2, "P1 02/02\t", PUMP_ST_P2_START, 0, 0},
    };
    for (uint32_t type : {2u, 3u}) {
        SCOPED_TRACE(type);
        sys_data.pump_seq_type = type;
        sys_data.pump1_ontime = 2;
        sys_data.pump2_ontime = 3;
        sys_data.pump1_cycles = 2;
        sys_data.pump2_cycles = 1;
        sys_samp.pump1_cnt = 7; // left over from an earlier deployment
        sys_samp.pump2_cnt = 7;
        pump_var_init();
        pump_and_sample_start();
        EXPECT_EQ(sys_samp.pump_seq_state, PUMP_ST_DEPLOY_START);
        for (const SeqStepWant& w : walk) {
            SCOPED_TRACE(w.text);
            EXPECT_EQ(opportunity(), 0);
            const std::string out = output();
            const PinLog& ran = w.pin == PUMP1_PIN ? pump1_ : pump2_;
            const PinLog& idle = w.pin == PUMP1_PIN ? pump2_ : pump1_;
            EXPECT_GE(ran.pulse_ms(), w.ontime_s * 1000.0);
            EXPECT_LE(ran.pulse_ms(), w.ontime_s * 1000.0 + 300);
            EXPECT_TRUE(idle.edges.empty());
            EXPECT_TRUE(pumps_off());
            EXPECT_STREQ(pumpBuf, w.text);
            EXPECT_EQ(sys_samp.pump_seq_state, w.next_state);
            EXPECT_EQ(sys_samp.pump1_cnt, w.pump1_cnt);
            EXPECT_EQ(sys_samp.pump2_cnt, w.pump2_cnt);
            expect_one_sample(out);
            // Only type 2 carries the pump text as the last column (its tab became the CR).
            const std::string line = prnBuf;
            const std::string tail = std::string(w.text) + "\r\n";
            if (type == 2) {
                ASSERT_GE(line.size(), tail.size());
                EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
            } else {
                EXPECT_EQ(line.find(w.text), std::string::npos);
            }
        }
    }
}

TEST_F(PumpBoard, PumpTextAtStartUp) {
    for (uint32_t type : {0u, 2u, 4u}) {
        sys_data.pump_seq_type = type;
        pump_var_init();
        char want[PUMPBUF_SIZE];
        std::snprintf(want, sizeof want, "PumpSeq=%02u\t", type);
        EXPECT_STREQ(pumpBuf, want);
    }
}

// --- opportunities that run no pump ---

struct NoPumpCase {
    const char* name;
    uint32_t seq_type, pump1_ontime, state;
    bool samples;
    uint32_t state_after;
};

TEST_F(PumpBoard, OpportunitiesWithoutAPumpRun) {
    const NoPumpCase cases[] = {
        {"two pumps, sequencer idle", 2, 5, PUMP_ST_IDLE, false, PUMP_ST_IDLE},
        {"self calibration", 4, 5, PUMP_ST_DEPLOY_START, false, PUMP_ST_DEPLOY_START},
        {"disabled", 0, 5, PUMP_ST_P1_START, false, PUMP_ST_P1_START},
        {"no pump fitted, single", 1, 0, PUMP_ST_IDLE, true, PUMP_ST_IDLE},
        {"no pump fitted, two pumps mid-sequence", 2, 0, PUMP_ST_P2_START, true, PUMP_ST_IDLE},
    };
    for (const NoPumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        sys_data.pump_seq_type = c.seq_type;
        sys_data.pump1_ontime = c.pump1_ontime;
        sys_samp.pump_seq_state = c.state;
        EXPECT_EQ(opportunity(), 0);
        const std::string out = output();
        EXPECT_TRUE(pump1_.edges.empty());
        EXPECT_TRUE(pump2_.edges.empty());
        EXPECT_EQ(sys_samp.pump_seq_state, c.state_after);
        if (c.samples) {
            expect_one_sample(out);
        } else {
            EXPECT_EQ(prnBuf[0], '\0');
            EXPECT_EQ(out, "");
        }
        // No pump run: one sequencer step, well under the shortest pump cycle.
        EXPECT_LT(now() - start_ns_, 1000 * NS_PER_MS);
    }
}

TEST_F(PumpBoard, UnknownStateEndsTheOpportunityWithoutASample) {
    sys_data.pump_seq_type = 2;
    sys_data.pump1_ontime = 5;
    sys_samp.pump_seq_state = 9;
    EXPECT_EQ(opportunity(), 0);
    EXPECT_EQ(output(), "ERROR: ST_SEQ hit the default switch statement\r\n");
    EXPECT_EQ(prnBuf[0], '\0');
    EXPECT_TRUE(pump1_.edges.empty());
}

// --- test mode: messages stand in for the pumps ---

struct TestModeCase {
    uint32_t seq_type, state;
    std::vector<std::string> shown;
};

TEST_F(PumpBoard, TestModeSwitchesNoPumps) {
    const TestModeCase cases[] = {
        {1,
         PUMP_ST_IDLE,
         {"\r\nPump on (test mode)\r\n", "\r\nPump off (test mode)\r\nPump off\r\n",
          "\r\nPump is finished\r\n"}},
        {2,
         PUMP_ST_DEPLOY_START,
         {"\r\nPump1 on (test mode)\r\n", "\r\nPump off (test mode)\r\n",
          "\r\nPump is finished\r\n"}},
        {3,
         PUMP_ST_P2_START,
         {"\r\nPump2 on (test mode)\r\n", "\r\nPump off (test mode)\r\n",
          "\r\nPump is finished\r\n"}},
    };
    sys_data.test_mode = 1;
    sys_data.pump1_ontime = 1;
    sys_data.pump2_ontime = 1;
    sys_data.pump1_cycles = sys_data.pump2_cycles = 1;
    for (const TestModeCase& c : cases) {
        SCOPED_TRACE(c.seq_type);
        sys_data.pump_seq_type = c.seq_type;
        sys_samp.pump_seq_state = c.state;
        EXPECT_EQ(opportunity(), 0);
        const std::string out = output();
        EXPECT_TRUE(pump1_.edges.empty());
        EXPECT_TRUE(pump2_.edges.empty());
        for (const std::string& s : c.shown) EXPECT_EQ(count(out, s), 1u) << s;
        expect_one_sample(out);
        // The messages stand in for the pump; the on-time still passes before the sample.
        EXPECT_GE(now() - start_ns_, 1000 * NS_PER_MS);
    }
}

// --- the deployment-start step ---

struct DelayCase {
    const char* name;
    int64_t start_offset_s; // start_pump_time relative to the clock; INT64_MIN: 0 (none)
    bool message;
};

TEST_F(PumpBoard, DeploymentStartReportsAPassedDelayedStart) {
    const uint32_t clock = 3900000000u;
    const DelayCase cases[] = {
        {"no delayed start", INT64_MIN, false},
        {"start passed", -600, true},
        {"start now", 0, true},
        {"start ahead", 600, false},
    };
    sys_data.pump_seq_type = 2;
    sys_data.pump1_ontime = 5;
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        HibernateRTCSet(clock);
        sys_data.start_pump_time =
            c.start_offset_s == INT64_MIN ? 0 : uint32_t(int64_t(clock) + c.start_offset_s);
        sys_samp.pump1_cnt = sys_samp.pump2_cnt = 3;
        pump1_.edges.clear();
        EXPECT_EQ(pump_stateMachine(PUMP_ST_DEPLOY_START, 1), PUMP_ST_P1_START);
        EXPECT_EQ(sys_samp.pump_seq_state, PUMP_ST_P1_START);
        EXPECT_EQ(sys_samp.pump1_cnt, 0u);
        EXPECT_EQ(sys_samp.pump2_cnt, 0u);
        EXPECT_TRUE(pump1_.edges.empty()); // the pump starts in the next step
        struct tm t;
        systime_to_tm(clock, &t);
        char want[64];
        const size_t n = strftime(want, sizeof want, "%m/%d/%y %H:%M:%S", &t);
        std::snprintf(want + n, sizeof want - n, "  ticks: %u\r\n", clock);
        EXPECT_EQ(output(), c.message ? std::string(want) : std::string());
    }
}

TEST_F(PumpBoard, StartAndResetOfTheSequencer) {
    sys_samp.pump_seq_state = PUMP_ST_P2_RUNNING;
    pump_and_sample_start();
    EXPECT_EQ(sys_samp.pump_seq_state, PUMP_ST_DEPLOY_START);
    pump_stateMachine_init();
    EXPECT_EQ(sys_samp.pump_seq_state, PUMP_ST_IDLE);
}

// --- the pump and solenoid records and the solenoid PWM ---

TEST_F(PumpBoard, PowerSwitchesKeepTheRecords) {
    struct {
        void (*on)(void);
        void (*off)(void);
        tPwmRec& rec;
    } const switches[] = {{pump_on, pump_off, pwmPump}, {pwr_soln_on, pwr_soln_off, pwmSoln}};
    for (const auto& s : switches) {
        s.on();
        EXPECT_EQ(s.rec.gpio, 1u);
        s.off();
        EXPECT_EQ(s.rec.gpio, 0u);
    }
}

constexpr uint32_t SOLN_PORT = GPIO_PORTG_BASE;
constexpr uint8_t SOLN_PIN = GPIO_PIN_3;

TEST_F(PumpBoard, SolenoidPwmDutyAndWidth) {
    struct {
        uint32_t percent, width, duty;
    } const settings[] = {{150, 617, 99}, {50, 312, 50}, {99, 617, 99}, {0, 0, 0}, {1, 6, 1}};
    pwm_init();
    sim::PwmModel& pwm = board().pwm(1);
    for (const auto& s : settings) {
        SCOPED_TRACE(s.percent);
        pwmSoln_set(s.percent);
        EXPECT_EQ(pwmSoln_initFlg, 1);
        EXPECT_EQ(pwm.divider(), 8u); // 50 MHz / 8 = 6.25 MHz
        EXPECT_EQ(pwm.generator(1, 0).period, 624u);
        EXPECT_EQ(pwm.generator(1, 0).config, PWM_GEN_MODE_DOWN | PWM_GEN_MODE_NO_SYNC);
        EXPECT_TRUE(pwm.generator(1, 0).enabled);
        EXPECT_TRUE(pwm.output_enabled(1, 1));
        EXPECT_EQ(pwm.width(1, 1), s.width);
        EXPECT_EQ(pwmSoln.duty, s.duty);
        EXPECT_EQ(board().gpio().mode(SOLN_PORT, SOLN_PIN), sim::PinMode::pwm);
        EXPECT_EQ(board().gpio().function(SOLN_PORT, SOLN_PIN), 5u);
    }
}

TEST_F(PumpBoard, SolenoidStopLeavesAGpioOutput) {
    struct {
        const char* name;
        void (*stop)(void);
        bool high;
    } const stops[] = {
        {"stop(1)", [] { pwmSoln_stop(1); }, true}, {"stop(0)", [] { pwmSoln_stop(0); }, false},
        {"solenoid_on", solenoid_on, true},         {"solenoid_off", solenoid_off, false},
        {"solenoid_hit", solenoid_hit, true},
    };
    pwm_init();
    sim::PwmModel& pwm = board().pwm(1);
    for (const auto& s : stops) {
        SCOPED_TRACE(s.name);
        pwmSoln_set(40);
        ASSERT_TRUE(pwm.generator(1, 0).enabled);
        s.stop();
        EXPECT_EQ(pwmSoln_initFlg, 0);
        EXPECT_FALSE(pwm.generator(1, 0).enabled);
        EXPECT_FALSE(pwm.output_enabled(1, 1));
        EXPECT_EQ(board().gpio().mode(SOLN_PORT, SOLN_PIN), sim::PinMode::output);
        EXPECT_EQ(board().gpio().level(SOLN_PORT, SOLN_PIN), s.high);
        EXPECT_EQ(pwmSoln.gpio, s.high ? 1u : 0u);
        EXPECT_EQ(pwmSoln.duty, 0u);
        // Stopping again (generator already off) only drives the pin.
        s.stop();
        EXPECT_EQ(board().gpio().level(SOLN_PORT, SOLN_PIN), s.high);
    }
}

} // namespace
