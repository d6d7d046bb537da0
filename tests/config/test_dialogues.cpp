// The metadata dialogue, the deployment note, the application settings and the pump set-up: what
// they accept, keep and refuse, what they print, and what reaches EEPROM and FRAM.
#include <string>

#include "config/dialogues.h"
#include "config_fixture.h"
#include "files/microsd.h"
#include "measure/pump.h"

namespace cfgtest {
namespace {

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& out, const std::string& text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

// ---- metadata ----

class Metadata : public ConfigBoard {};

// The answers are consumed in a fixed prompt order, so a carriage return too many or too few in
// `keys` shifts the later answers to the wrong fields. The surplus of a cut answer must not spill
// over either: "abcdefgh.txtXYZ" keeps its first 12 characters, and XYZ does not turn up in the
// user initials, which stay "ab".
TEST_F(Metadata, CutsEachAnswerToItsLengthAndKeepsOnEmpty) {
    std::strcpy(sys_data.user, "ab");
    // Snapshot of the stored record before the dialogue, compared byte for byte at the end.
    const systemData stored = eeprom_sys_data();
    const std::string keys = "abcdefgh.txtXYZ\r" // file name: cut at 12
                             "\r"                // user: kept
                             "FW-0123\r"         // board_SN
                             "\r\r\r\r"          // dari, fab note, package name, sensor: kept
                             "123456789012345\r" // isfet_SN: cut at 11
                             "\r\r\r\r"          // ise, optode, ctd, pump1: kept
                             "P2\r";             // pump2_SN
    const std::string out = answer(keys, [] { enter_metadata(); });

    EXPECT_EQ(text(sys_data.fileName), "abcdefgh.txt");
    EXPECT_EQ(text(sys_data.user), "ab");
    EXPECT_EQ(text(sys_data.board_SN), "FW-0123");
    EXPECT_EQ(text(sys_data.isfet_SN), "12345678901");
    EXPECT_EQ(text(sys_data.pump2_SN), "P2");
    EXPECT_EQ(text(sys_data.pump_SN), " ");
    EXPECT_TRUE(has(out, "\r\nEnter data file name (no spaces, 8.3 format) [noname.txt]: "));
    EXPECT_TRUE(has(out, "\r\nFile name now: abcdefgh.txt\r\n"));
    EXPECT_TRUE(has(out, "\r\nEnter user initials [ab]: "));
    // A kept answer prints no confirmation, unlike the new file name above.
    EXPECT_FALSE(has(out, "User initials now"));
    EXPECT_TRUE(has(out, "\r\nISFET Serial #: 12345678901\r\n"));
    EXPECT_TRUE(has(out, "\r\nEnter Pump2 Serial #  [ ]: "));
    // One prompt per answer in `keys`: 1 + 1 + 1 + 4 + 1 + 4 + 1 = 13, so no question is dropped
    // or repeated.
    EXPECT_EQ(count(out, "Enter "), 13u);
    // RAM only: the record reaches EEPROM with the next store by someone else.
    const systemData after = eeprom_sys_data();
    EXPECT_EQ(std::memcmp(&stored, &after, sizeof stored), 0);
}

// ---- deployment note ----

class DeploymentNote : public ConfigBoard {};

// Unlike the metadata fields, the note is not kept on an empty answer: an empty line or silence
// leaves a single space.
TEST_F(DeploymentNote, EmptySilenceOrText) {
    struct Case {
        const char* name;
        std::string keys;
        // nullptr stands for 75 times 'n', built in the loop: the 100 typed characters are cut to
        // that length.
        const char* note;
        // Length of the note left behind, so the single space of an empty answer gives 1.
        int result;
    } cases[] = {
        {"empty line", "\r", " ", 1},
        {"a note", "Mooring 7, 20 m\r", "Mooring 7, 20 m", 15},
        {"overlong", std::string(100, 'n') + "\r", nullptr, 75},
        {"silence", "", " ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Old text makes the clearing visible: the prompt must already show [ ], so the note is
        // reset before the question is printed.
        std::strcpy(sys_data.deploy_note, "old note");
        int result = 0;
        const uint64_t t0 = now();
        const std::string out = answer(c.keys, [&] { result = enter_deployment_note(30); });
        const std::string expect = c.note ? c.note : std::string(75, 'n');
        EXPECT_EQ(text(sys_data.deploy_note), expect);
        EXPECT_EQ(result, c.result);
        // rfind with position 0 can match only at the start, so nothing may be printed ahead of
        // the prompt.
        EXPECT_EQ(out.rfind("\r\nEnter Deployment Note [ ]: ", 0), 0u) << out;
        if (c.keys.empty()) {
            // The argument 30 is a wait in seconds: with no key typed the call must not give up
            // early, and may overrun by less than 3 s.
            EXPECT_GE(now() - t0, 30 * S);
            EXPECT_LT(now() - t0, 33 * S);
            EXPECT_TRUE(has(out, "\r\n \r\n"));
        }
    }
}

// ---- application settings ----

class AppConfig : public ConfigBoard {
protected:
    // These values are the defaults the prompts show in brackets, so the expected transcripts
    // below depend on them. They are written after the base set-up so that it cannot replace them.
    void SetUp() override {
        ConfigBoard::SetUp();
        sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
        sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] = 1;
        sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = 0;
        sys_data.app_cfg[APPCFG_FLOATMODE] = 0;
        sys_data.app_cfg[APPCFG_SER_LINETERM_MODE] = 0;
        sys_data.sampling_period = 60;
    }
};

// The five answers go, in order, to MicroSD logging, command echo, execution mode, float mode and
// line-end mode. Three of them change a setting and two repeat the current one, and the whole
// array must then be in EEPROM as well as in RAM.
TEST_F(AppConfig, StoresEveryAnswerAndPrintsItsStatus) {
    const std::string out = answer("N\rN\r1\rY\rN\r", [] { edit_appcfg_fields(); });
    const uint8_t* cfg = sys_data.app_cfg;
    EXPECT_EQ(cfg[APPCFG_MICROSD_ENABLE], 0);
    EXPECT_EQ(cfg[APPCFG_DEPLOY_UARTECHO], 0);
    EXPECT_EQ(cfg[APPCFG_EXEC_SWITCHERONI], 1);
    EXPECT_EQ(cfg[APPCFG_FLOATMODE], 1);
    EXPECT_EQ(cfg[APPCFG_SER_LINETERM_MODE], 0);
    // Mode 1 leaves the sampling period alone; mode 2 changes it, as ExecutionModeRange shows.
    EXPECT_EQ(sys_data.sampling_period, 60u);
    const systemData stored = eeprom_sys_data();
    EXPECT_EQ(std::memcmp(stored.app_cfg, cfg, sizeof stored.app_cfg), 0);
    // Each text runs from the prompt straight into its status, which pins the bracketed default,
    // the line ends and the absence of the typed key between them.
    for (const char* line : {
             "\r\n\r\nEnable MicroSD logging? (Y/N) [N]? MicroSD card DISabled, no Logging\r\n\r\n",
             "\r\n\r\nEnable character echo for deployment commands? (Y/N) [Y]? "
             "Deployment command character echo Disabled for m2m\r\n\r\n",
             "EXEC_DEPLOY is 0\r\nEXEC_EDDY_COVARIANCE is 1\r\nEXEC_FASTSAMP is 2\r\n\r\n"
             "app_cfg[APPCFG_EXEC_SWITCHERONI] [0]: \r\n\r\n\r\n",
             "Enable Argo Profiling Float Mode? (Y/N) [N]? Argo Profiling Float Mode Enabled",
             "Enable cr (not cr-lf) newline mode? (Y/N) [N]? Argo Profiling Float Mode Enabled",
         }) {
        EXPECT_TRUE(has(out, line)) << line << "\n---\n" << out;
    }
    EXPECT_FALSE(has(out, "MicroSD card is Initialized"));
}

// An empty answer and a letter other than Y or N both mean "keep". The line-end value 2 is the
// telling case: a yes/no question that wrote back its own default would turn it into 0 or 1.
TEST_F(AppConfig, OtherKeysKeepEachSetting) {
    sys_data.app_cfg[APPCFG_SER_LINETERM_MODE] = 2; // LF only: not a yes/no setting
    sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] = 1;
    answer("\rq\r\r\r\r", [] { edit_appcfg_fields(); });
    EXPECT_EQ(sys_data.app_cfg[APPCFG_MICROSD_ENABLE], 0);
    EXPECT_EQ(sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO], 1);
    EXPECT_EQ(sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI], 0);
    EXPECT_EQ(sys_data.app_cfg[APPCFG_SER_LINETERM_MODE], 2);
}

// The mode is already 1 when the dialogue starts, so the first prompt is held to the lone CR as
// well. Four empty answers lead to the line-end question.
TEST_F(AppConfig, CrOnlyModeTakesEffect) {
    sys_data.app_cfg[APPCFG_SER_LINETERM_MODE] = 1;
    const std::string out = answer("\r\r\r\rY\r", [] { edit_appcfg_fields(); });
    EXPECT_TRUE(has(out, "Enable cr (not cr-lf) newline mode? (Y/N) [Y]? "));
    EXPECT_EQ(sys_data.app_cfg[APPCFG_SER_LINETERM_MODE], 1);
    EXPECT_EQ(eeprom_sys_data().app_cfg[APPCFG_SER_LINETERM_MODE], 1);
    EXPECT_FALSE(has(out, "\r\n")); // every line end is a lone CR
}

// The highest mode accepted is 2, and choosing it also sets the sampling period to 2. A number
// above the range is refused and asked again, while text or a negative number keeps the current
// mode without a refusal.
TEST_F(AppConfig, ExecutionModeRange) {
    struct Case {
        const char* mode_keys;
        uint8_t mode;
        uint32_t period;
        // For 258 only this text proves the refusal: its low byte is 258 - 256 = 2, the same mode
        // that the second answer then stores.
        const char* refused; // "Entry out of bounds" text expected, or nullptr
    } cases[] = {
        {"2\r", 2, 2, nullptr},
        {"1\r", 1, 60, nullptr},
        {"3\r1\r", 1, 60,
         "\r\nEntry out of bounds, 3   Try again\r\napp_cfg[APPCFG_EXEC_SWITCHERONI] [0]: "},
        {"3\r\r", 0, 60, "Entry out of bounds, 3"},     // left at 0 until a valid entry
        {"258\r2\r", 2, 2, "Entry out of bounds, 258"}, // not taken as its low byte
        {"abc\r", 0, 60, nullptr},
        {"-1\r", 0, 60, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode_keys);
        // Reset for each case, because an earlier one may have left mode 2 and period 2 behind.
        sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = 0;
        sys_data.sampling_period = 60;
        // Two empty answers pass the questions before the mode, and two more pass those after it.
        const std::string out =
            answer(std::string("\r\r") + c.mode_keys + "\r\r", [] { edit_appcfg_fields(); });
        EXPECT_EQ(sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI], c.mode);
        EXPECT_EQ(sys_data.sampling_period, c.period);
        EXPECT_EQ(eeprom_sys_data().app_cfg[APPCFG_EXEC_SWITCHERONI], c.mode);
        if (c.refused)
            EXPECT_TRUE(has(out, c.refused)) << out;
        else
            EXPECT_FALSE(has(out, "out of bounds"));
    }
}

// The order matters: slot_name() uses the value as an index into its name list, so a new state
// needs a name at the same position.
enum class Slot { empty, card, bad_card };
struct CardCase {
    Slot slot;
    // Expected microSD_flg after the dialogue: 1 only when the card mounts.
    int flag;
    const char* message;
};

// Deriving from AppConfig starts each case with logging off, so the answer Y is a real change from
// off to on.
class CardSwitch : public AppConfig, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardSwitch, SwitchingLoggingOnMountsTheCard) {
    const CardCase& c = GetParam();
    if (c.slot != Slot::empty) insert_card(c.slot == Slot::bad_card);
    // Starts at the opposite of the expected value, so the check passes only if the dialogue
    // writes the flag itself.
    microSD_flg = 1 - c.flag;
    const std::string out = answer("Y\r\r\r\r\r", [] { edit_appcfg_fields(); });
    EXPECT_EQ(microSD_flg, c.flag);
    const size_t status = out.find("MicroSD logging is Enabled\r\n");
    // Must stop the test here: the next search starts at `status`, which has no meaning if the
    // status line is absent.
    ASSERT_NE(status, std::string::npos) << out;
    // Searching from `status` also proves the order: the card's result comes after the logging
    // status.
    EXPECT_NE(out.find(std::string(c.message) + "\r\n", status), std::string::npos) << out;
    EXPECT_EQ(sys_data.app_cfg[APPCFG_MICROSD_ENABLE], 1); // logging stays enabled
    EXPECT_EQ(eeprom_sys_data().app_cfg[APPCFG_MICROSD_ENABLE], 1);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
std::string slot_name(const ::testing::TestParamInfo<CardCase>& info) {
    static const char* const NAMES[] = {"NoCard", "Card", "CardFailsToMount"};
    return NAMES[int(info.param.slot)];
}

INSTANTIATE_TEST_SUITE_P(
    Slots, CardSwitch,
    ::testing::Values(CardCase{Slot::empty, 0, "Error: MicroSD card is not detected"},
                      CardCase{Slot::card, 1, "MicroSD card is Initialized...."},
                      CardCase{Slot::bad_card, 0, "Error: MicroSD init failed"}),
    slot_name);

// The card is touched only on a change from off to on. Answering Y with logging already on does
// not mount it again, and switching logging off leaves microSD_flg at 1.
TEST_F(AppConfig, LoggingAlreadyOnOrSwitchedOffLeavesTheCardAlone) {
    struct Case {
        uint8_t before;
        const char* keys;
        uint8_t after;
    } cases[] = {{1, "Y\r", 1}, {1, "N\r", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = c.before;
        microSD_flg = 1;
        const std::string out =
            answer(std::string(c.keys) + "\r\r\r\r", [] { edit_appcfg_fields(); });
        EXPECT_EQ(sys_data.app_cfg[APPCFG_MICROSD_ENABLE], c.after);
        EXPECT_EQ(microSD_flg, 1);
        EXPECT_FALSE(has(out, "uSD_present"));
    }
}

// ---- pump set-up ----

class PumpSetup : public ConfigBoard {
protected:
    // The sequence is put in mid-run with non-zero counters so that a restart shows. The run times
    // and cycles all differ (5, 6, 2, 3), so a value shown or stored for the wrong pump is
    // noticed.
    void SetUp() override {
        ConfigBoard::SetUp();
        sys_data.pump_seq_type = PUMP_SINGLE;
        sys_data.pump1_ontime = 5;
        sys_data.pump2_ontime = 6;
        sys_data.pump1_cycles = 2;
        sys_data.pump2_cycles = 3;
        sys_samp.pump_seq_state = PUMP_ST_P2_RUNNING;
        sys_samp.pump1_cnt = 4;
        sys_samp.pump2_cnt = 9;
    }
    // The restart has to reach both copies, RAM and FRAM.
    void expect_sequence_restarted() {
        const systemSamplingData f = fram_sys_samp();
        // The cast gives both pointers the same type, which a braced list in a range-for requires.
        for (const systemSamplingData* s : {const_cast<const systemSamplingData*>(&sys_samp), &f}) {
            EXPECT_EQ(s->pump_seq_state, 0u);
            EXPECT_EQ(s->pump1_cnt, 0u);
            EXPECT_EQ(s->pump2_cnt, 0u);
        }
    }
};

// Ends before the bracketed default, so that a test can append the type it expects to be offered,
// such as "4]: ".
constexpr const char* TYPE_PROMPT =
    "Enter Pump Sequence Type (1=Single, 2=Two Pump Alt BEAMSv1, 3=Two Pump BEAMSv2, 4=Self Cal [";
constexpr const char* NOT_YET =
    "\r\nEnter Experiment Delay Start feature is not yet implemented...\r\n\r\n"
    "Enter Experiment Duty Cycle feature is not yet implemented...\r\n";

// The single-pump limit is 3600 s inclusive: 3601 is refused and asked again. Negative and
// oversized numbers are refused too, whereas an empty or non-numeric answer keeps the 5 s without
// a refusal. Zero is a valid run time.
TEST_F(PumpSetup, SinglePumpRunTime) {
    struct Case {
        const char* keys; // type, then run times
        uint32_t ontime;
        size_t refusals;
    } cases[] = {
        {"1\r3600\r", 3600, 0}, {"1\r3601\r20\r", 20, 1}, {"1\r-5\r0\r", 0, 1},
        {"1\r\r", 5, 0},        {"\rabc\r", 5, 0},        {"1\r99999999999999999999\r\r", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        sys_data.pump1_ontime = 5;
        const std::string out = answer(c.keys, [] { pump_sequencer_setup(); });
        EXPECT_EQ(sys_data.pump_seq_type, uint32_t(PUMP_SINGLE));
        EXPECT_EQ(sys_data.pump1_ontime, c.ontime);
        EXPECT_EQ(count(out, "\r\nEnter time less than 3600 sec"), c.refusals) << out;
        EXPECT_TRUE(has(out, "Enter Pump1 run time [5] sec: "));
        // No case types 5, so a result other than 5 means a new value was stored, and only then is
        // the confirmation printed.
        EXPECT_EQ(has(out, "Pump on time now "), c.ontime != 5);
        EXPECT_TRUE(has(out, NOT_YET));
        EXPECT_FALSE(has(out, "Pump2 run time"));
    }
    expect_sequence_restarted();
}

// The refused 7 is not stored, since the second prompt still offers 4. The 1 then leads to the
// single-pump question, answered with the largest allowed time.
TEST_F(PumpSetup, TypeOutOfRangeAsksAgainAndRestartsTheSequenceEachTime) {
    sys_data.pump_seq_type = PUMP_2PUMP_SELFCAL;
    // The sequence moves on between the two passes; the second pass restarts it again.
    const std::string out = answer("7\r1\r3600\r", [] { pump_sequencer_setup(); });
    EXPECT_TRUE(has(out, "\r\nEnter 1,2,3,4 to select pump sequencer, 0 to disable\r\n" +
                             std::string(TYPE_PROMPT) + "4]: "));
    EXPECT_EQ(count(out, TYPE_PROMPT), 2u);
    EXPECT_EQ(sys_data.pump_seq_type, uint32_t(PUMP_SINGLE));
    EXPECT_EQ(sys_data.pump1_ontime, 3600u);
    expect_sequence_restarted();
}

// With type 0 stored, the next set-up offers 1, and an empty answer accepts that offer instead of
// keeping 0. The second carriage return keeps the run time.
TEST_F(PumpSetup, ZeroDisablesAndAsksNothingMore) {
    const std::string out = answer("0\r", [] { pump_sequencer_setup(); });
    EXPECT_EQ(sys_data.pump_seq_type, uint32_t(PUMP_SEQ_DISABLED));
    EXPECT_TRUE(has(out, "\r\nPump Sequence Type = 0, Disabled\r\n\r\n" + std::string(NOT_YET)));
    EXPECT_FALSE(has(out, "run time"));
    // Disabled, then the set-up again: the prompt offers single pump.
    const std::string again = answer("\r\r", [] { pump_sequencer_setup(); });
    EXPECT_TRUE(has(again, std::string(TYPE_PROMPT) + "1]: "));
    EXPECT_EQ(sys_data.pump_seq_type, uint32_t(PUMP_SINGLE));
}

// Two-pump types allow up to 18000 s per run, five times the single-pump limit, and up to 1000
// cycles. Refusals repeat the same question with the old default, so 18001 then 18000 answers the
// Pump1 question twice and moves on to Pump2 only afterwards.
TEST_F(PumpSetup, TwoPumpQuestions) {
    const std::string keys = "2\r"
                             "18001\r18000\r" // pump1: refused, accepted
                             "\r"             // pump2: kept
                             "1000\r"         // cycles pump1
                             "-1\r1001\rx\r"; // cycles pump2: refused twice, then kept
    const std::string out = answer(keys, [] { pump_sequencer_setup(); });
    EXPECT_EQ(sys_data.pump_seq_type, uint32_t(PUMP_2PUMP_BEAMSV1));
    EXPECT_EQ(sys_data.pump1_ontime, 18000u);
    EXPECT_EQ(sys_data.pump2_ontime, 6u);
    EXPECT_EQ(sys_data.pump1_cycles, 1000u);
    EXPECT_EQ(sys_data.pump2_cycles, 3u);
    // The refusal of 18001 accounts for the second prompt; a third would be the single-pump
    // question.
    EXPECT_EQ(count(out, "Enter Pump1 run time [5] sec: "), 2u); // no single-pump question
    for (const char* text : {
             "\r\nEnter Pump1 run time [5] sec: \r\n"
             "Enter a number less than or equal to 18000 seconds\r\n"
             "Enter Pump1 run time [5] sec: Pump1 run time = 18000 sec\r\n\r\n",
             "\r\nEnter Pump2 run time [6] sec: \r\nEnter number of sampling cycles for Pump1 [2]: "
             "\r\nSampling cycles Pump1 = 1000\r\n\r\n",
             "\r\nEnter number of sampling cycles for Pump2 [3]: \r\n"
             "Enter a number less than 1000 cycles\r\n",
         }) {
        EXPECT_TRUE(has(out, text)) << text << "\n---\n" << out;
    }
    EXPECT_EQ(count(out, "Enter a number less than 1000 cycles"), 2u);
    EXPECT_FALSE(has(out, "Pump2 run time ="));
    // The two-pump questions come after the "not yet implemented" lines.
    EXPECT_LT(out.find(NOT_YET), out.find("Enter Pump1 run time"));
}

// Five empty answers cover the type, two run times and two cycle counts, so type 3 asks the same
// questions as type 2. Type 4 ends after the type question.
TEST_F(PumpSetup, TypesThreeAndFour) {
    sys_data.pump_seq_type = PUMP_2PUMP_BEAMSV2;
    std::string out = answer("\r\r\r\r\r", [] { pump_sequencer_setup(); }); // kept: 3
    EXPECT_EQ(sys_data.pump_seq_type, uint32_t(PUMP_2PUMP_BEAMSV2));
    EXPECT_TRUE(has(out, "Enter number of sampling cycles for Pump2 [3]: "));
    out = answer("4\r", [] { pump_sequencer_setup(); });
    EXPECT_EQ(sys_data.pump_seq_type, uint32_t(PUMP_2PUMP_SELFCAL));
    EXPECT_TRUE(has(out, "Pump Sequence Type = 4\r\n\r\n" + std::string(NOT_YET)));
    EXPECT_FALSE(has(out, "run time"));
}

} // namespace
} // namespace cfgtest
