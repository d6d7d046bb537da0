// The prompt of a deployed instrument woken from the console.
#include <cstddef>

#include "deploy_fixture.h"

namespace dtest {
namespace {

// Each test starts from a running 60 s deployment that SetUp leaves asleep, wakes it from the
// console, sends lines at the prompt and checks both what is printed and whether the board sleeps
// again. Text sent goes through the console model, while outcomes are also read from pins, the
// wake-up log and the stored records. Commands either resume the deployment at once or keep the
// prompt open, and silence for five seconds resumes it too. A test must therefore put the board
// back to sleep before it can wake it again.
class Prompt : public Deployment {
protected:
    // A deployment at 60 s, unaligned, started at 10:00:00, between its second and third sample.
    void SetUp() override {
        Deployment::SetUp();
        provision("12/16/26 09:59:58", 60, 0);
        deploy_from_host("prompt");
        // Wake-ups come at start + 2 and start + 60, so about 90 s after the start the board
        // sleeps until start + 120.
        board->run_for(90 * S);
        take();
    }
    bool aux_power_1() { return board->pin("aux_power_1"); }
    // Sends a line at the prompt and runs `ns` further.
    std::string at_prompt(const std::string& line, uint64_t ns = 3 * S) {
        // Unlike say, this waits for no particular text, so it also suits commands whose reply is
        // in question. The default 3 s stays below the five-second silence limit, so a board found
        // asleep afterwards was sent there by the command.
        board->console().send(line + "\r");
        board->run_for(ns);
        return take();
    }
};

TEST_F(Prompt, SilenceResumesWithoutASampleAndTheScheduleSkipsAPeriod) {
    const size_t before = wakes.size();
    const uint32_t next = stored_sys_samp().nextWakeUp;
    console_wake();
    board->run_for(7 * S);
    EXPECT_TRUE(board->hibernating());
    EXPECT_TRUE(sample_lines(take()).empty());
    // The console wake counted as the scheduled one: the next comes a period after it.
    EXPECT_EQ(stored_sys_samp().nextWakeUp, next + 60);
    // Two more entries are expected in the log: the console wake itself, then the scheduled one at
    // next + 60.
    board->run_until([&] { return wakes.size() == before + 2; }, 3 * 60 * S, S);
    EXPECT_EQ(wake_seconds().back(), next + 60);
}

TEST_F(Prompt, SampleCommandsPrintOrHoldTheLine) {
    // The stored count is the number the next sample will get: samples 0 and 1 are taken, so ts
    // prints number 2 and the ss and sl pair prints number 3.
    const long taken = long(stored_sys_samp().current_sample);
    console_wake();
    std::vector<std::string> ts = sample_lines(at_prompt("ts", 5 * S));
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(sample_number(ts[0]), taken);
    EXPECT_TRUE(board->hibernating()) << "ts resumes the deployment";

    console_wake();
    board->console().send("ss\r");
    board->run_for(4 * S);
    EXPECT_TRUE(sample_lines(take()).empty()) << "ss prints nothing";
    const std::vector<std::string> sl = sample_lines(at_prompt("sl"));
    ASSERT_EQ(sl.size(), 1u);
    EXPECT_EQ(sample_number(sl[0]), taken + 1);
    EXPECT_TRUE(board->hibernating());

    console_wake();
    board->console().send("ss\r");
    board->run_for(4 * S);
    const std::string wrong = at_prompt("xx");
    EXPECT_NE(wrong.find("expected sl, received xx"), std::string::npos) << wrong;
    EXPECT_FALSE(board->hibernating()) << "the prompt goes on after a wrong second line";
    at_prompt("go");
    EXPECT_TRUE(board->hibernating());
}

struct PromptCase {
    const char* line;
    const char* expect; // in the reply
    bool resumes;       // the instrument sleeps again at once
};

const PromptCase PROMPT_CASES[] = {
    {"gh", " SampNum\t", true},
    {"gm", "// Deploy note:   \tprompt", true},
    {"gc", "\t", true},
    {"ec", "k0_Cal_date,", true},
    {"dump", "sampling period 60", false},
    {"gdata", "", false}, // the header writers left nothing unfetched
    {"hello", "NAK", false},
    {"go", "", true},
    {"resume", "", true},
};

TEST_F(Prompt, CommandsAnswerAsTheTableSays) {
    // The rows share one deployment and run in order.
    for (const PromptCase& c : PROMPT_CASES) {
        SCOPED_TRACE(c.line);
        console_wake();
        const std::string out = at_prompt(c.line);
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        EXPECT_TRUE(sample_lines(out).empty()) << out;
        EXPECT_EQ(board->hibernating(), c.resumes) << out;
        // The next row's console wake needs a sleeping board, so a prompt left open is closed
        // here.
        if (!c.resumes) at_prompt("go");
        ASSERT_TRUE(board->hibernating());
    }
}

TEST_F(Prompt, GdataWithLoggingOffIsAnsweredNak) {
    // Every wake-up reloads the settings from EEPROM: switch logging off there while it sleeps.
    board->eeprom().bytes()[offsetof(systemData, app_cfg) + APPCFG_MICROSD_ENABLE] = 0;
    // This wake loads the changed byte, and gdata then gets the same NAK as an unknown word.
    console_wake();
    EXPECT_NE(at_prompt("gdata").find("NAK"), std::string::npos);
}

TEST_F(Prompt, DumpShowsTheDeployedSchedule) {
    console_wake();
    const std::string out = at_prompt("dump");
    // The expected time is read from the record, not computed, because a console wake moves the
    // schedule on by a period.
    const systemSamplingData s = stored_sys_samp();
    EXPECT_NE(out.find("DEPLOYED\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("next wake " + std::to_string(s.nextWakeUp) + ", sampling period 60"),
              std::string::npos)
        << out;
}

TEST_F(Prompt, PumpOnAndOffSwitchAuxiliaryPowerOne) {
    console_wake();
    EXPECT_NE(at_prompt("pumpon").find("AUX-PWR1 ON"), std::string::npos);
    EXPECT_TRUE(aux_power_1());
    EXPECT_NE(at_prompt("pumpoff").find("AUX-PWR1 OFF"), std::string::npos);
    EXPECT_FALSE(aux_power_1());
    // Power is switched on again so that the silence has something to switch off.
    at_prompt("pumpon");
    EXPECT_TRUE(aux_power_1());
    board->run_for(6 * S); // silence: power off, and the deployment goes on
    const std::string out = take();
    EXPECT_NE(out.find("AUX-PWR1 OFF (no serial activity after 5 sec, sleeping)"),
              std::string::npos)
        << out;
    EXPECT_TRUE(board->hibernating());
    EXPECT_FALSE(aux_power_1());
}

TEST_F(Prompt, StopLeavesIdleInFramAndTheCommandLoopFollows) {
    console_wake();
    at_prompt("stop", 500 * MS);
    EXPECT_FALSE(board->hibernating());
    EXPECT_EQ(stored_sys_samp().state, IDLE);
    say("h", "term time");
    say("ver", VERSION_WORD);
    // The next sleep is an idle one: no RTC wake-up follows.
    say("sleep", "*");
    run_until_asleep(5 * S);
    // Counted after falling asleep, so the console wake is already included; a live schedule would
    // add about 60 entries in the hour.
    const size_t woken = wakes.size();
    board->run_for(HOUR);
    EXPECT_EQ(wakes.size(), woken);
}

TEST_F(Prompt, BadInputLeavesTheDeploymentRunning) {
    const systemData settings = stored_sys_data();
    console_wake();
    for (const std::string& line : {std::string(300, 'x'), std::string("12345"), std::string(""),
                                    std::string("\x01\x02\x7f")}) {
        // Four lines at 500 ms each take 2 s, too short for silence to end the prompt.
        const std::string out = at_prompt(line, 500 * MS);
        EXPECT_FALSE(board->hibernating()) << out;
    }
    at_prompt("go");
    EXPECT_TRUE(board->hibernating());
    EXPECT_EQ(stored_sys_samp().state, DEPLOYED);
    EXPECT_EQ(stored_sys_data().sampling_period, settings.sampling_period);
    const size_t before = wakes.size();
    // Three periods bring only two wake-ups, since the console wake used up the one at start +
    // 120: those at start + 180 and start + 240 remain.
    board->run_for(3 * 60 * S);
    EXPECT_EQ(wakes.size(), before + 2) << "sampling goes on";
}

} // namespace
} // namespace dtest
