// Starting a deployment from the main menu with its questions, the main menu itself, pump
// sequences across wake-ups and the execution modes.
#include <cstddef>
#include <cstring>

#include "deploy_fixture.h"

namespace dtest {
namespace {

// These tests configure the instrument over the console, start a deployment from the menu or with
// the host's one-line command, and then follow its wake-ups. The helpers walk through the question
// dialogues in step with the prompts, so a missing or reordered question fails at that point.
// Results are checked in the settings record in EEPROM, the sampling record in FRAM, the pump
// supply pins and the printed sample lines. Pump settings must be entered before the start,
// because they decide which questions the start asks and what each wake-up does before its sample.
class Start : public Deployment {
protected:
    // Answers each question once its prompt has appeared.
    void answer(const std::vector<std::pair<std::string, std::string>>& dialogue) {
        for (const auto& [line, next_prompt] : dialogue) say(line, next_prompt, 40 * S);
    }
    // This only stores a one-pump sequence with its run time; the pump itself runs later, in the
    // wake-ups of the deployment.
    void single_pump(int seconds) {
        answer({{"pump", "[1]: "},
                {"1", "run time [0] sec: "},
                {std::to_string(seconds), "Duty Cycle feature is not yet implemented..."}});
    }
    // Needs a pump sequence set beforehand: without one, key 4 goes straight to the note question.
    // The returned text includes the warning printed before the pump question.
    std::string menu_deploy_until_pump_question() {
        say("menu", "Enter Selection: ");
        return say("4", "Pump Test Mode ([Y] allows testing without activating pump)? (Y/N) [N]? ");
    }
};

TEST_F(Start, MenuKeyFourAsksThePumpQuestionsAndTheNote) {
    provision("12/16/26 10:00:00", 60, 0);
    single_pump(5);
    const std::string intro = menu_deploy_until_pump_question();
    EXPECT_NE(intro.find("SBE pump will run and must be immersed at start time!"),
              std::string::npos);
    const uint32_t asked_at = systime_of(2026, 12, 16, 10, 0, 0);
    answer({{"y", "Enter pump delayed start? (Y/N) [N]? "},
            {"y", "Pump start delay entry in Minutes (Y) or DateTime (N)? (Y/N) [Y]? "},
            {"", "Enter delay [0] min: "},
            {"10", "Enter Deployment Note [ ]: "}});
    const std::string started = say("pump test", "Ctrl-X <Enter> to terminate pump cycle");
    run_until_asleep();

    const systemData d = stored_sys_data();
    EXPECT_EQ(d.test_mode, 1u) << "the pump-test answer is stored for the wake-ups";
    // The delay counts from the moment it is answered, a little after the clock was set to
    // 10:00:00. Ten minutes therefore give a start between 10:10:00 and 10:11:00, which leaves a
    // minute for the dialogue.
    EXPECT_GE(d.start_pump_time, asked_at + 600);
    EXPECT_LE(d.start_pump_time, asked_at + 660);
    // The countdown is kept in seconds: 10 minutes are 600.
    EXPECT_EQ(stored_sys_samp().start_pump_cntdown, 600u);
    EXPECT_STREQ(d.deploy_note, "pump test");
    EXPECT_EQ(stored_sys_samp().state, DEPLOYED);

    // The first wake-up runs the pump in test mode: messages instead of the supply.
    board->run_until([&] { return !board->hibernating(); }, 10 * S, 10 * MS);
    // Two seconds into the wake-up lies within the 5 s run, when a real run would hold the pin on.
    board->run_for(2 * S);
    EXPECT_FALSE(board->pin("aux_power_1")) << "test mode switches nothing";
    run_until_asleep();
    const std::string woke = take();
    EXPECT_NE(woke.find("Pump on (test mode)"), std::string::npos) << woke;
    EXPECT_NE(woke.find("Pump off (test mode)"), std::string::npos) << woke;
    EXPECT_EQ(sample_lines(woke).size(), 1u) << woke;
}

TEST_F(Start, PumpDelayAsADateInThePastGivesANegativeCountdown) {
    provision("12/16/26 10:00:00", 60, 0);
    single_pump(5);
    menu_deploy_until_pump_question();
    answer({{"", "Enter pump delayed start? (Y/N) [N]? "},
            {"y", "Pump start delay entry in Minutes (Y) or DateTime (N)? (Y/N) [Y]? "},
            {"n", "]: "}});
    // The clock stands just past 10:00:00, so 09:30:00 comes out as -30 minutes. The past date is
    // accepted and stored as entered, and the deployment still starts.
    const std::string past = say("12/16/26 09:30:00", "Enter Deployment Note [ ]: ");
    EXPECT_NE(past.find("Pump will start at: "), std::string::npos) << past;
    EXPECT_NE(past.find("Pump delay -30 minutes"), std::string::npos) << past;
    say("", "Starting deployment");
    run_until_asleep();
    const systemData d = stored_sys_data();
    EXPECT_EQ(d.test_mode, 0u);
    EXPECT_EQ(d.start_pump_time, systime_of(2026, 12, 16, 9, 30, 0));
    EXPECT_STREQ(d.deploy_note, " ");
}

TEST_F(Start, BadAnswersToTheStartQuestionsChangeNothing) {
    provision("12/16/26 10:00:00", 60, 0);
    single_pump(5);
    menu_deploy_until_pump_question();
    // Neither "maybe" nor "ten" brings its question back: the dialogue moves on with the default,
    // so the start cannot get stuck on a bad answer.
    answer({{"maybe", "Enter pump delayed start? (Y/N) [N]? "},
            {"y", "Pump start delay entry in Minutes (Y) or DateTime (N)? (Y/N) [Y]? "},
            {"", "Enter delay [0] min: "},
            {"ten", "Enter Deployment Note [ ]: "}});
    const std::string note(200, 'n');
    say(note, "Starting deployment");
    run_until_asleep();
    const systemData d = stored_sys_data();
    EXPECT_EQ(d.test_mode, 0u) << "an unclear answer takes the default";
    EXPECT_EQ(d.start_pump_time, 0u) << "letters for minutes set no delay";
    // The comparison also needs a terminator right behind the 75th character, as the rest of the
    // 200 must not reach the record.
    EXPECT_EQ(std::string(d.deploy_note), std::string(75, 'n'))
        << "the note is cut at 75 characters";
    EXPECT_EQ(stored_sys_samp().state, DEPLOYED);
}

TEST_F(Start, NoteQuestionGivesUpAfterThirtySeconds) {
    provision("12/16/26 10:00:00", 60, 0);
    say("menu", "Enter Selection: ");
    // No pump is set here, so the note is the first question.
    say("4", "Enter Deployment Note [ ]: ");
    // Nothing is sent for 32 s, just past the limit, and the start goes on with the default note.
    board->run_for(32 * S);
    EXPECT_NE(take().find("Starting deployment"), std::string::npos);
    run_until_asleep();
    EXPECT_STREQ(stored_sys_data().deploy_note, " ");
    EXPECT_EQ(stored_sys_samp().state, DEPLOYED);
}

TEST_F(Start, SinglePumpRunsBeforeEverySampleAcrossWakeUps) {
    provision("12/16/26 10:00:00", 60, 0);
    single_pump(5);
    deploy_from_host();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The limit of 70 s covers a full 60 s period; the first wake-up comes much sooner, 2 s
        // after the start.
        ASSERT_TRUE(board->run_until([&] { return !board->hibernating(); }, 70 * S, 10 * MS));
        board->run_for(1 * S);
        EXPECT_TRUE(board->pin("aux_power_1")) << "pump 1 runs before the sample";
        // This check is 6 s into the wake-up: a 5 s run that was already on at 1 s has ended by
        // then.
        board->run_for(5 * S);
        EXPECT_FALSE(board->pin("aux_power_1"));
        run_until_asleep();
        EXPECT_EQ(sample_lines(take()).size(), 1u);
    }
}

TEST_F(Start, CtrlXEndsThePumpRunAndTheSampleIsStillTaken) {
    provision("12/16/26 10:00:00", 60, 0);
    // A run of 30 s is long enough that the pin going low about 3 s into the wake-up can only come
    // from the key.
    single_pump(30);
    deploy_from_host();
    ASSERT_TRUE(board->run_until([&] { return !board->hibernating(); }, 10 * S, 10 * MS));
    board->run_for(2 * S);
    ASSERT_TRUE(board->pin("aux_power_1"));
    board->console().send("\x18\r");
    board->run_for(1 * S);
    EXPECT_FALSE(board->pin("aux_power_1")) << "the run ends at once";
    // About 27 s of the run would still be left, so sleeping within 20 s shows that the rest is
    // not waited out.
    run_until_asleep(20 * S);
    const std::string out = take();
    EXPECT_NE(out.find("Pump cycle ended early due to 0x18 / 24 key"), std::string::npos) << out;
    EXPECT_EQ(sample_lines(out).size(), 1u);
}

struct TwoPumpCase {
    const char* name;
    const char* type;
    bool pump_text; // the sample line carries the pump text column
};

// Both pump types must switch the supplies in the same order; they differ only in whether the
// sample line ends with the pump text.
class TwoPumps : public Start, public ::testing::WithParamInterface<TwoPumpCase> {};

TEST_P(TwoPumps, AlternateAcrossWakeUps) {
    provision("12/16/26 10:00:00", 60, 0);
    answer({{"pump", "[1]: "},
            {GetParam().type, "Enter Pump1 run time [0] sec: "},
            {"3", "Enter Pump2 run time [0] sec: "},
            {"2", "Enter number of sampling cycles for Pump1 [1]: "},
            {"2", "Enter number of sampling cycles for Pump2 [0]: "},
            {"1", "Sampling cycles Pump2 = 1"}});
    deploy_from_host();
    const char* expected_text[] = {"P1 01/02", "P1 02/02", "P2 01/01",
                                   "P1 01/02", "P1 02/02", "P2 01/01"};
    // Two cycles for pump 1 and one for pump 2 make a round of three wake-ups, and six wake-ups
    // cover two rounds, including the change back to pump 1.
    const bool pump2_runs[] = {false, false, true, false, false, true};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected_text[i]);
        ASSERT_TRUE(board->run_until([&] { return !board->hibernating(); }, 70 * S, 10 * MS));
        // At 1.5 s either pump is still running, since the shorter run lasts 2 s.
        board->run_for(1500 * MS);
        EXPECT_EQ(board->pin("aux_power_1"), !pump2_runs[i]);
        EXPECT_EQ(board->pin("aux_power_2"), pump2_runs[i]);
        run_until_asleep();
        EXPECT_FALSE(board->pin("aux_power_1"));
        EXPECT_FALSE(board->pin("aux_power_2"));
        const std::vector<std::string> lines = sample_lines(take());
        ASSERT_EQ(lines.size(), 1u);
        // The text is the last column and has its own closing tab, so the tail of the line is
        // compared rather than searched for anywhere in it.
        const std::string tail = std::string(expected_text[i]) + "\t";
        const bool ends_with_text =
            lines[0].size() >= tail.size() &&
            lines[0].compare(lines[0].size() - tail.size(), tail.size(), tail) == 0;
        EXPECT_EQ(ends_with_text, GetParam().pump_text) << lines[0];
    }
    const systemSamplingData s = stored_sys_samp();
    EXPECT_EQ(s.pump_seq_state, 2u) << "after pump 2's round, pump 1 is next";
}

const TwoPumpCase TWO_PUMP_CASES[] = {{"beams_v1", "2", true}, {"beams_v2", "3", false}};
INSTANTIATE_TEST_SUITE_P(Start, TwoPumps, ::testing::ValuesIn(TWO_PUMP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Start, MainMenuKeys) {
    provision("12/16/26 10:00:00", 60, 0);
    const std::string menu = say("menu", "Enter Selection: ");
    const std::string title =
        std::string("Main Menu -- ") + FIRMWARE_VERSION + " -- Will sleep in 30 seconds";
    for (const std::string& line :
         {title, std::string("1 -- Configure"), std::string("4 -- Deploy"),
          std::string("6 -- Commandline"), std::string("H -- Help")})
        EXPECT_NE(menu.find(line), std::string::npos) << line;
    // Keys 7 and h print their text and come back to the menu, so the next key can follow
    // directly.
    EXPECT_NE(say("7", "Enter Selection: ").find("BraxZone"), std::string::npos);
    EXPECT_NE(say("h", "Enter Selection: ").find("commands are:"), std::string::npos);
    say("5", "> ");
    say("exit", "Enter Selection: ");
    say("2", "Test Menu");
    say("9", "Enter Selection: ");
    say("6", ">");
    // A ">" alone could belong to a submenu; the answer to ver shows that the command line is
    // reached.
    say("ver", VERSION_WORD);
    // An unknown key also returns to the command line.
    say("menu", "Enter Selection: ");
    say("q", ">");
    say("ver", VERSION_WORD);
    // Silence sleeps.
    say("menu", "Enter Selection: ");
    // The menu's title announces sleep after 30 s, and 35 s leaves a margin.
    board->run_for(35 * S);
    EXPECT_TRUE(board->hibernating());
    EXPECT_EQ(stored_sys_samp().state, IDLE);
}

TEST_F(Start, MainMenuWarnsWhenTheStoredRecordsAreOfAnotherFirmware) {
    provision("12/16/26 10:00:00", 60, 0);
    say("sleep", "*");
    // The record is changed during sleep because the next wake-up reads it again from EEPROM.
    run_until_asleep(5 * S);
    // Flipping one bit of the first character is enough to make the stored version differ, and
    // leaves the other settings as they were.
    board->eeprom().bytes()[offsetof(systemData, firmware_version)] ^= 0x20; // another version
    console_wake();
    say("h", "term time");
    const std::string menu = say("menu", "Enter Selection: ");
    EXPECT_NE(menu.find("ERROR: EEPROM data check failed (firmware upgrade)"), std::string::npos)
        << menu;
    EXPECT_NE(menu.find("1-Config Menu -> Y -- Advanced -> E -- Edit/Copy EEPROM sys_data"),
              std::string::npos);
}

TEST_F(Start, ContinuousSamplingModeRunsUntilStop) {
    provision("12/16/26 10:00:00", 60, 0);
    board->console().send("config,wirewalker\r"); // continuous sampling, period 2 s, logging off
    board->run_for(2 * S);
    EXPECT_EQ(stored_sys_data().app_cfg[APPCFG_EXEC_SWITCHERONI], EXEC_FASTSAMP);
    deploy_from_host();
    ASSERT_TRUE(board->run_until([&] { return !board->hibernating(); }, 10 * S, 10 * MS));
    board->run_for(20 * S);
    // The wirewalker fields: epoch milliseconds first, no sample number.
    const auto epoch_lines = [](const std::string& text) {
        // A line counts when exactly 13 digits, the length of present-day epoch milliseconds, are
        // followed by a tab and further text. Numbered sample lines start with '#' and do not
        // match.
        size_t n = 0;
        for (const std::string& l : split_lines(text))
            if (l.size() > 14 && l.find_first_not_of("0123456789") == 13 && l[13] == '\t') ++n;
        return n;
    };
    const std::string barf = take();
    EXPECT_GE(epoch_lines(barf), 15u) << "samples back to back, about one a second\n" << barf;
    board->console().send(" ");
    board->run_for(2 * S);
    board->console().send("stop\r");
    board->run_for(3 * S);
    EXPECT_EQ(stored_sys_samp().state, IDLE);
    // Lines printed before the stop took effect are dropped, so the last count covers only what
    // follows.
    take();
    say("h", "term time");
    say("ver", VERSION_WORD);
    // At about one sample a second, sampling that still ran would show several lines here.
    board->run_for(5 * S);
    EXPECT_EQ(epoch_lines(take()), 0u) << "sampling ended";
}

TEST_F(Start, EddyCovarianceModeWakesIntoTheCommandLoopStillDeployed) {
    provision("12/16/26 10:00:00", 60, 0);
    deploy_from_host();
    // The mode is written straight into the sleeping board's EEPROM, after a normal start, and
    // takes effect at the next wake-up.
    board->eeprom().bytes()[offsetof(systemData, app_cfg) + APPCFG_EXEC_SWITCHERONI] =
        EXEC_EDDY_COVARIANCE;
    ASSERT_TRUE(board->run_until([&] { return !board->hibernating(); }, 10 * S, 10 * MS));
    board->run_for(1 * S);
    EXPECT_TRUE(sample_lines(take()).empty());
    say("h", "term time");
    say("ver", VERSION_WORD);
    // Working at the command line does not end the deployment; the stored state stays as the start
    // left it.
    EXPECT_EQ(stored_sys_samp().state, DEPLOYED);
}

} // namespace
} // namespace dtest
