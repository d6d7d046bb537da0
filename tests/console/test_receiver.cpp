// The command receiver stepped as the command loop steps it, with bytes arriving through the
// console UART model: line time-out, folding, discarded lines, editing, bad input and the console
// modes.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmd/console.h"
#include "cmd/cmd_line.h"
#include "cmd/handlers.h"
#include "cmd/receiver.h"
#include "console_fixture.h"
#include "core/init.h"
#include "state/records.h"

namespace contest {
namespace {

using Results = std::vector<int>;
constexpr uint32_t SETTLE_MS = 20; // long enough for a short line to arrive and finish

class Receiver : public ConsoleTest {
protected:
    // Types `keys` while the receiver runs; returns its results over the run.
    Results send(std::string_view keys, uint32_t ms = SETTLE_MS) {
        type_later(keys);
        return run_receiver(ms + static_cast<uint32_t>(keys.size() / 10));
    }
};

TEST_F(Receiver, AfterResetOnlyOneLetterLinesWorkUntilH) {
    machine_mode();
    EXPECT_EQ(send("ls\r"), (Results{1, 1, 1}));
    EXPECT_EQ(output(), "Command not found? l\r\nNAK\r\nCommand not found? s\r\nNAK\r\n");

    EXPECT_EQ(send("h\r"), (Results{1, 132, 1}));
    EXPECT_EQ(output(), "term time = 50000 msec\r\n\r\n>\r\n>");
    EXPECT_EQ(rx0.tick_ms_delim, 50000u);
    EXPECT_EQ(sys_data.terminal_mode, 0u);
    EXPECT_EQ(sys_data.echo_flag, 1u);
    EXPECT_EQ(sys_data.autoSleepSec, 30u);

    // One line now, dispatched to the directory listing (no card mounted here: it lists nothing).
    EXPECT_EQ(send("ls\r"), (Results{1, 136}));
    EXPECT_EQ(output(), "ls\r\n\r\n>");
}

TEST_F(Receiver, YIsTheOtherOneLetterCommand) {
    machine_mode();
    EXPECT_EQ(send("y"), (Results{1, 127}));
    EXPECT_EQ(output(), "term time = 0\r\n");
}

struct LineCase {
    const char* line;  // typed with a carriage return
    int result;        // last non-zero result of the receiver, 0 for none after the start
    const char* reply; // output after the echo and its line end, before the prompt
};

// Human mode, line time-out 50 s, echo on.
const LineCase LINE_CASES[] = {
    {"y", 127, "term time = 50000\r\n"},
    {"Y", 127, "term time = 50000\r\n"},
    {"hh,2", 132, "term time = 100000 msec\r\n"},
    {"HH,3", 132, "term time = 150000 msec\r\n"},
    {"hh 4", 132, "term time = 200000 msec\r\n"},
    {"hh,9", 132, "term time = 50000 msec\r\n"},
    {"hhx", 132, "term time = 50000 msec\r\n"}, // x is no delimiter: the bare form
    {"h2m", 132, "was term time = 50000 msec\r\nnow term time = 200000 msec\r\n"},
    {"h2x", 132, "was term time = 50000 msec\r\nnow term time = 200000 msec\r\n"},
    {"ack", 156, ""},
    {"ACK", 156, ""},
    {"ack,x", 0, "NAK\r\n"}, // no option takes an argument
    {"h,2", 0, "NAK\r\n"},
    {"sleep now", 0, "NAK\r\n"},
    {"zz=1", 0, "NAK\r\n"},
    {"perod", 0, "Command not found? perod\r\nNAK\r\n"}, // no command, no variable
    {"period", 82, "Valid\r\nperiod=0\r\n"},             // no command: a variable shown
    {"qz2 x y", 0, "Command not found? qz2\r\nNAK\r\n"}, // "qa" is the QA command
    {"h   ", 0, "NAK\r\n"},
    {"sleep", -1, ""},
    {"SLEEP", -1, ""},
    {"nap", -1, ""},
    {"zz", -1, ""},
    {"exit", -1, ""},
    {"quit", -1, ""},
    {"stop", -1, ""},
    {"zzz", -1, ""}, // the bare form: z is no delimiter
};

TEST_F(Receiver, LinesSelectOneHandler) {
    for (const LineCase& c : LINE_CASES) {
        human_mode();
        const Results results = send(std::string(c.line) + "\r");
        ASSERT_FALSE(results.empty()) << c.line;
        EXPECT_EQ(results.front(), 1) << c.line;
        const int last = results.size() > 1 ? results.back() : 0;
        EXPECT_EQ(last, c.result) << c.line;
        // The prompt comes from the receiver's reset (after -1: from the loop starting again).
        EXPECT_EQ(output(), std::string(c.line) + "\r\n" + c.reply + "\r\n>") << c.line;
    }
}

TEST_F(Receiver, SleepCommandOnlyStopsContinuousPrintingWhenItRuns) {
    human_mode();
    databarFlg = 1;
    EXPECT_EQ(send("sleep\r"), (Results{1, CMD_CODE_DATABAR_STOPPED}));
    EXPECT_EQ(databarFlg, 0u);
    EXPECT_EQ(send("sleep\r"), (Results{1, -1}));
}

TEST_F(Receiver, LineWithoutLineEndRunsAfterTheTimeOut) {
    human_mode();
    type_later("y");
    EXPECT_EQ(run_receiver(49000), (Results{1}));
    EXPECT_EQ(output(), "y");
    EXPECT_EQ(run_receiver(2000), (Results{127}));
    EXPECT_EQ(output(), "\r\nterm time = 50000\r\n\r\n>");
}

TEST_F(Receiver, EveryByteRestartsTheLineTimeOut) {
    human_mode();
    type_later("h");
    run_receiver(30000);
    type_later("h");
    EXPECT_EQ(run_receiver(30000),
              Results{}); // 60 s since the line began, 30 s since its last byte
    EXPECT_EQ(run_receiver(21000), (Results{132}));
    EXPECT_EQ(output(), "hh\r\nterm time = 50000 msec\r\n\r\n>");
}

TEST_F(Receiver, LinesBegunBy0xAAAreNeverExecuted) {
    human_mode();
    EXPECT_EQ(send("\xAA"
                   "abc\r"),
              (Results{1}));
    EXPECT_EQ(output(), "\r\n>"); // only the prompt of the receiver's reset: no echo, no NAK
    EXPECT_EQ(send("\xAA"
                   "quit\r"),
              (Results{1}));
    EXPECT_EQ(send("\xAA\xAA"
                   "zz\r"),
              (Results{1}));
    EXPECT_EQ(output(), "\r\n>\r\n>");
    EXPECT_EQ(rx0.state, static_cast<uint32_t>(RX_IDLE));

    type_later("\xAA"
               "zz"); // no line end: the line time-out discards it as well
    EXPECT_EQ(run_receiver(51000), (Results{1}));
    EXPECT_EQ(output(), "\r\n>"); // the receiver's reset prompt, nothing executed
    EXPECT_EQ(send("y\r"), (Results{1, 127}));
}

TEST_F(Receiver, BackspaceWithEchoOn) {
    human_mode();
    EXPECT_EQ(send("hh,3\b2\r"), (Results{1, 132}));
    EXPECT_EQ(output(), "hh,3\b \b2\r\nterm time = 100000 msec\r\n\r\n>");

    EXPECT_EQ(send("h\b\b\r"), (Results{1})); // emptied line: no tokens
    EXPECT_EQ(output(), "h\b \b\b \b\r\nNAK\r\n\r\n>");
}

TEST_F(Receiver, BackspaceIsAnsweredEvenWithEchoOff) {
    human_mode();
    sys_data.terminal_mode = 1; // machine mode, a long line time-out kept
    sys_data.echo_flag = 0;
    m2m_statemachine_init();
    EXPECT_EQ(send("hh,3\b2\r"), (Results{1, 132}));
    EXPECT_EQ(output(), "\b \bterm time = 100000 msec\r\n\r\n>");
}

TEST_F(Receiver, BytesThatCannotStartALineAreRefused) {
    const std::string bad = std::string("jux19 .,\b\x1b\x7f\x80\xff") + std::string(1, '\0');
    for (const bool human : {false, true}) {
        if (human)
            human_mode();
        else
            machine_mode();
        for (char c : bad) {
            EXPECT_EQ(send(std::string(1, c)), (Results{1})) << int(static_cast<unsigned char>(c));
            EXPECT_EQ(output(), human ? "NAK\r\n\r\n>" : "NAK\r\n")
                << int(static_cast<unsigned char>(c));
        }
    }
}

TEST_F(Receiver, LeadingSpaceIsRefusedThenTheLineIsReceived) {
    human_mode();
    EXPECT_EQ(send(" y\r"), (Results{1, 1, 127}));
    EXPECT_EQ(output(), "NAK\r\n\r\n>y\r\nterm time = 50000\r\n\r\n>");
}

TEST_F(Receiver, BareLineEndsInIdle) {
    human_mode();
    EXPECT_EQ(send("\r\n\r"), (Results{1, 1, 1}));
    EXPECT_EQ(output(), "\r\n>\r\n>"); // CR: a prompt; LF: nothing
}

TEST_F(Receiver, OverlongLineKeepsItsLastCharacterInsideTheBuffer) {
    human_mode();
    sys_data.echo_flag = 0;
    std::string line(1000, 'q');
    line.back() = 'Z';
    type_later(line);
    run_receiver(200);
    EXPECT_EQ(rx0.indx, RX0_LINE_MAX);
    EXPECT_EQ(std::strlen(rx0.buf), RX0_LINE_MAX);
    EXPECT_EQ(rx0.buf[RX0_LINE_MAX - 1], 'z'); // folded, and overwriting the last stored character
    EXPECT_EQ(rx0.buf[RX0_LINE_MAX - 2], 'q');

    EXPECT_EQ(send("\r"), Results{});
    // Still dispatched: an unknown word, its echo cut like any formatted text.
    const std::string out = output();
    const std::string head = "\r\nCommand not found? ";
    ASSERT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(2),
              "Command not found? " + std::string(255 - 19, 'q') + "\r\nNAK\r\n\r\n>");
}

TEST_F(Receiver, OverlongCommandStillRuns) {
    human_mode();
    sys_data.echo_flag = 0;
    EXPECT_EQ(send("hh,2" + std::string(900, ' ') + "\r"), (Results{1, 132}));
    EXPECT_EQ(output(), "\r\nterm time = 100000 msec\r\n\r\n>");
}

TEST_F(Receiver, PromptShowsTheBootError) {
    human_mode();
    gBootError = 1;
    EXPECT_EQ(send("\r"), (Results{1}));
    EXPECT_EQ(output(), "\r\n><");
    gBootError = 0;
    EXPECT_EQ(send("\r"), (Results{1}));
    EXPECT_EQ(output(), "\r\n>");
    machine_mode();
    EXPECT_EQ(send("\r"), (Results{1}));
    EXPECT_EQ(output(), "");
}

TEST_F(Receiver, ResetSwitchesTheConsoleEchoOffAndKeepsTheTimeOut) {
    human_mode();
    UARTEchoSet(1);
    rx0.tick_ms_delim = 1234;
    m2m_statemachine_init();
    EXPECT_EQ(rx0.tick_ms_delim, 1234u);
    type("abc"); // not stepped: the driver itself must not echo any more
    EXPECT_EQ(output(), "\r\n>");
}

TEST_F(Receiver, BinaryNoiseNeverOverrunsAndLeavesTheRecordsAlone) {
    human_mode();
    const systemData data_before = sys_data;
    const systemSamplingData samp_before = sys_samp;
    const sampData sampl_before = sampl;
    const qaData qa_before = sys_qa;
    std::mt19937 rng(20251216);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20; ++round) {
        std::string noise(1500, '\0');
        for (char& c : noise) c = static_cast<char>(byte(rng));
        if (round % 2 == 0) {
            for (size_t i = 0; i < noise.size(); i += 3) noise[i] = 'k'; // long lines too
        }
        type_later(noise);
        run_receiver(200);
        ASSERT_LE(rx0.indx, RX0_LINE_MAX);
        ASSERT_EQ(rx0.buf[RX0_BUF_SIZE - 1], '\0');
        output();
    }
    EXPECT_EQ(std::memcmp(&sys_samp, &samp_before, sizeof sys_samp), 0);
    EXPECT_EQ(std::memcmp(&sampl, &sampl_before, sizeof sampl), 0);
    EXPECT_EQ(std::memcmp(&sys_qa, &qa_before, sizeof sys_qa), 0);
    // Only the console-mode fields may change ('h' lines among the noise).
    systemData data_after = sys_data;
    data_after.terminal_mode = data_before.terminal_mode;
    data_after.echo_flag = data_before.echo_flag;
    data_after.autoSleepSec = data_before.autoSleepSec;
    EXPECT_EQ(std::memcmp(&data_after, &data_before, sizeof sys_data), 0);
}

} // namespace
} // namespace contest
