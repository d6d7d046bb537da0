// Formatted output and its line-end fix-ups, line and key input, questions and the date prompt.
#include <cstring>
#include <string>

#include "cmd/console.h"
#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "cmd/receiver.h"
#include "console_fixture.h"
#include "platform/platform.h"
#include "state/records.h"

namespace contest {
namespace {

// Checks console text from both ends: what formatted printing sends after its line-end rewriting,
// and what line, key, yes/no and date input make of typed bytes. Most tests put input in with
// type() or schedule it with type_after(), call one routine, then compare its result and the text
// taken by output(). Because output() also removes what it returns, a test calls it before a
// comparison to drop earlier echoes and prompts. The line-end mode, echo switch, debug flag and
// simulated clock are shared state that tests set before the call that depends on them.
class UserIo : public ConsoleTest {
protected:
    // Changes the live record, so the next uprintf, prn_nl or sprn_nl follows the new mode at
    // once. print_newline and sprintf_newline take the mode as an argument instead.
    void set_line_end_mode(uint8_t mode) { sys_data.app_cfg[APPCFG_SER_LINETERM_MODE] = mode; }
};

// ---- uprintf ----

struct FixupCase {
    uint8_t mode;
    std::string text;
    std::string sent;
};

// CRLF mode adds an LF after a bare CR at either end, while CR mode drops the LF of a leading CR
// LF and a trailing LF. Texts of one or two characters pass through untouched, so "\rabc\r" grows
// from 5 to 7 characters but "a\r" stays at 2.
const FixupCase FIXUP_CASES[] = {
    {CRLF, "abc\r", "abc\r\n"},
    {CRLF, "\rabc", "\r\nabc"},
    {CRLF, "\rabc\r", "\r\nabc\r\n"},
    {CRLF, "\r\nabc\r\n", "\r\nabc\r\n"},
    {CRLF, "a\rb\rc", "a\rb\rc"}, // line ends inside a text never change
    {CRLF, "abc\n", "abc\n"},
    {CRLF, "\r", "\r"},
    {CRLF, "a\r", "a\r"},   // two characters: unchanged
    {CRLF, "\r\n", "\r\n"}, // a lone CR LF: unchanged
    {CR, "\r\nabc\r\n", "\rabc\r"},
    {CR, "abc\n", "abc"},
    {CR, "\r\nabc", "\rabc"},
    {CR, "\n\nabc", "\n\nabc"},
    {CR, "\r\n", "\r\n"},
    {CR, "abc\r", "abc\r"},
    {LF, "\rabc\r", "\rabc\r"},
    {LF, "\r\nabc\r\n", "\r\nabc\r\n"},
    {7, "\rabc\r", "\rabc\r"}, // values other than 0 and 1 change nothing
};

TEST_F(UserIo, UprintfFixesLineEndsAtTheStartAndEndOnly) {
    for (const FixupCase& c : FIXUP_CASES) {
        set_line_end_mode(c.mode);
        const int queued = uprintf("%s", c.text.c_str());
        EXPECT_EQ(output(), c.sent)
            << "mode " << int(c.mode) << " text " << testing::PrintToString(c.text);
        // The return value counts what was sent after the fix-ups, not the length of the formatted
        // text.
        EXPECT_EQ(queued, static_cast<int>(c.sent.size()));
    }
}

TEST_F(UserIo, UprintfFormatsItsArguments) {
    set_line_end_mode(CRLF);
    // The CR arrives through %c, which shows that the fix-up works on the formatted result and not
    // on the format string.
    uprintf("%s=%u%c", "period", 60u, '\r');
    EXPECT_EQ(output(), "period=60\r\n");
    uprintf("%s", "100% sure"); // text given as an argument is never a format
    EXPECT_EQ(output(), "100% sure");
}

TEST_F(UserIo, UprintfCutsAt255CharactersAndKeepsTheFixupsInside) {
    struct Case {
        uint8_t mode;
        std::string text;
        std::string sent;
    };
    const std::string a251(251, 'a'), a252(252, 'a'), a253(253, 'a'), a254(254, 'a');
    // Text is cut to 255 characters before the ends are examined. A trailing fix-up still happens
    // at length 254, but a leading one stops at 253, in CR mode too, where it would only shorten
    // the text.
    const Case cases[] = {
        {CRLF, std::string(300, 'x'), std::string(255, 'x')},
        {CRLF, a253 + "\r", a253 + "\r\n"},                          // 254 long: room for the LF
        {CRLF, a254 + "\r", a254 + "\r"},                            // 255 long: no room
        {CRLF, "\r" + a252, "\r\n" + a252},                          // 253 long: LF inserted
        {CRLF, "\r" + a253, "\r" + a253},                            // 254 long: left as it is
        {CRLF, std::string(400, 'y') + "\r", std::string(255, 'y')}, // the CR was cut off
        {CR, a253 + "\n", a253},
        {CR, "\r\n" + a252, "\r\n" + a252}, // 254 long: left as it is
        {CR, "\r\n" + a251, "\r" + a251},
    };
    for (const Case& c : cases) {
        set_line_end_mode(c.mode);
        const int queued = uprintf("%s", c.text.c_str());
        const std::string sent = output();
        EXPECT_EQ(sent, c.sent) << "mode " << int(c.mode) << ", " << c.text.size() << " characters";
        EXPECT_EQ(queued, static_cast<int>(c.sent.size()));
        EXPECT_LE(sent.size(), 256u);
    }
}

TEST_F(UserIo, LineEndsFollowTheMode) {
    // Unknown modes such as 3 and 255 fall back to CR LF here, unlike in uprintf, where they leave
    // the text alone.
    const struct {
        uint8_t mode;
        const char* line_end;
    } cases[] = {{CRLF, "\r\n"}, {CR, "\r"}, {LF, "\n"}, {3, "\r\n"}, {255, "\r\n"}};
    for (const auto& c : cases) {
        set_line_end_mode(c.mode);
        prn_nl();
        EXPECT_EQ(output(), c.line_end) << "mode " << int(c.mode);
        print_newline(c.mode);
        EXPECT_EQ(output(), c.line_end) << "mode " << int(c.mode);

        char buf[8];
        std::memset(buf, '#', sizeof buf);
        // The last argument is the offset to write at. The count returned leaves out the
        // terminator, and the '#' still in buf[0] shows that nothing before the offset was
        // touched.
        const int n = sprn_nl(buf, sizeof buf, 2);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.line_end)));
        EXPECT_STREQ(buf + 2, c.line_end);
        EXPECT_EQ(buf[0], '#');
    }
}

TEST_F(UserIo, SprintfNewlineNeverWritesPastItsBuffer) {
    // One byte larger than the size passed below, so a write just past the stated end would show
    // up in buf[5].
    char buf[6];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(sprintf_newline(buf, 5, 3, CRLF), 0); // needs positions 3, 4 and 5
    EXPECT_EQ(std::string(buf, 6), "######");
    // CR with its terminator needs only positions 3 and 4, so it just fits in 5.
    EXPECT_EQ(sprintf_newline(buf, 5, 3, CR), 1);
    EXPECT_EQ(std::string(buf, 5), std::string("###\r\0", 5));
    // An offset already beyond the size is refused with 0 as well.
    EXPECT_EQ(sprintf_newline(buf, 5, 9, CR), 0);
}

TEST_F(UserIo, DebugOutputOnlyWhenEnabledAndWithoutFixups) {
    set_line_end_mode(CRLF);
    dbg_flag = 0;
    EXPECT_EQ(dbg_printf("DBG: %d\r", 1), 0);
    EXPECT_EQ(output(), "");
    dbg_flag = 1;
    EXPECT_EQ(dbg_printf("DBG: %d\r", 2), 7);
    EXPECT_EQ(output(), "DBG: 2\r");
    EXPECT_EQ(dbg_printf("%s", std::string(300, 'd').c_str()), 255);
    EXPECT_EQ(output(), std::string(255, 'd'));
}

// ---- input ----

TEST_F(UserIo, GetUserInputKeepsWhatFitsAndConsumesTheRest) {
    type(std::string(20, 'k') + "\rnext\r");
    char buf[13];
    // 13 bytes hold 12 characters and the terminator; the other 8 typed characters are read and
    // dropped up to the CR.
    EXPECT_EQ(getUserInput(buf, sizeof buf), 12);
    EXPECT_EQ(std::string(buf), std::string(12, 'k'));
    EXPECT_EQ(getUserInput(buf, sizeof buf), 4); // the excess of the first line is gone
    EXPECT_STREQ(buf, "next");
}

TEST_F(UserIo, GetKeyWithEchoOffWaitsForACarriageReturn) {
    UARTEchoSet(0);
    type("y\n");
    EXPECT_EQ(UARTPeek('\n'), 1); // stored as it came
    EXPECT_EQ(UARTPeek('\r'), -1);
    const uint64_t start = now_ns();
    // With echo off the handler does not turn LF into CR, so "y\n" is not yet a finished line. The
    // CR that arrives two seconds later is what lets get_key return 'y'.
    type_after(2 * sim::NS_PER_S, "\r");
    EXPECT_EQ(get_key(), 'y');
    EXPECT_GE(now_ns() - start, 2 * sim::NS_PER_S);
}

TEST_F(UserIo, YesOrNoAnswers) {
    // Only the first letter counts, in either case. An empty line or any other letter tried here
    // gives the default.
    const struct {
        const char* answer;
        int default_response;
        int result;
    } cases[] = {{"y\r", 0, 1}, {"Y\r", 0, 1}, {"yes\r", 0, 1}, {"n\r", 1, 0}, {"N\r", 1, 0},
                 {"\r", 1, 1},  {"\r", 0, 0},  {"x\r", 1, 1},   {"q\r", 0, 0}};
    for (const auto& c : cases) {
        type(c.answer);
        EXPECT_EQ(yesOrNoMenuChoice("Proceed? [N] ", c.default_response), c.result)
            << testing::PrintToString(std::string(c.answer));
    }
    output();
    type("n\r");
    EXPECT_EQ(yesOrNoMenuChoiceEcho("Q? ", 1), 0);
    EXPECT_EQ(output(), "n\n\rQ? N\r\n"); // the console's echo of the typed line, then the answer
    type("z\r");
    EXPECT_EQ(yesOrNoMenuChoiceEcho("Q? ", 1), 1);
    // An unrecognised answer returns the default, and no letter is printed after the question.
    EXPECT_EQ(output(), "z\n\rQ? ");
}

TEST_F(UserIo, TimedReadsGiveUp) {
    const uint64_t t0 = now_ns();
    // This limit is in milliseconds, while getchar_timed below takes seconds and reports a timeout
    // as -1.
    EXPECT_EQ(UARTgetc_timed(50), UART_GETC_TIMEOUT);
    EXPECT_GE(now_ns() - t0, 50 * sim::NS_PER_MS);
    EXPECT_LT(now_ns() - t0, 60 * sim::NS_PER_MS);

    const uint64_t t1 = now_ns();
    EXPECT_EQ(getchar_timed(1), -1);
    EXPECT_GE(now_ns() - t1, sim::NS_PER_S);
    EXPECT_LT(now_ns() - t1, 1100 * sim::NS_PER_MS);

    type_after(300 * sim::NS_PER_MS, "q");
    EXPECT_EQ(getchar_timed(1), 'q');
    type_after(10 * sim::NS_PER_MS, "r");
    EXPECT_EQ(UARTgetc_timed(50), static_cast<uint32_t>('r'));
}

TEST_F(UserIo, TimeLimitedInputGivesUpByTheClockAndLeavesTheBuffer) {
    char buf[8] = "keep";
    const uint64_t t0 = now_ns();
    EXPECT_EQ(getUserInputTimeLimit(buf, sizeof buf, 2), -1);
    // A timeout leaves the caller's old text in place, so the result must be checked before the
    // buffer is used.
    EXPECT_STREQ(buf, "keep");
    EXPECT_GE(now_ns() - t0, 2 * sim::NS_PER_S);
    EXPECT_LE(now_ns() - t0, 4100 * sim::NS_PER_MS);

    type_after(sim::NS_PER_S, "ok\r");
    EXPECT_EQ(getUserInputTimeLimit(buf, sizeof buf, 5), 2);
    EXPECT_STREQ(buf, "ok");
}

TEST_F(UserIo, MachineKeyHandsA0xAALineToTheReceiver) {
    UARTEchoSet(0);
    type("y\r");
    EXPECT_EQ(get_key_m2m(), 'y');
    type("\xAA");
    // The 0xAA byte needs no line end: the call returns 1 instead of a key and leaves the receiver
    // discarding.
    EXPECT_EQ(get_key_m2m(), 1);
    EXPECT_EQ(rx0.state, static_cast<uint32_t>(RX_DISCARD));
    output();
    type("a"); // the console echo is on again
    EXPECT_EQ(output(), "a");
}

TEST_F(UserIo, KbhitDiscardsWaitingInput) {
    EXPECT_EQ(kbhit(), 0);
    type("abc");
    // One call empties the whole ring, so the key that was detected cannot be read afterwards.
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    EXPECT_EQ(kbhit(), 0);
}

// ---- time ----

TEST_F(UserIo, TimesPrintInTheSystemCalendar) {
    // The count is unsigned, and these pairs put its zero at 06:00:00 on 1 January 1900.
    print_time_t_Time(0xFFFFFFFFu); // the last second before the clock wraps
    EXPECT_EQ(output(), "02/07/36 12:28:15\r\n");
    print_time_t_Time(3944790245u);
    EXPECT_EQ(output(), "01/02/25 13:04:05\r\n");
    HibernateRTCSet(3918218399u);
    printCurrentTime();
    EXPECT_EQ(output(), "02/29/24 23:59:59");
}

struct DateCase {
    const char* answers; // typed before the prompt
    uint32_t result;
    int prompts;    // how many times the question is asked
    int complaints; // "Enter a valid time string..." after the first answer (0 or 1)
};

// The complaint appears only when the answer is not 17 characters long, as with "1/02/25 13:04:05"
// at 16. A bad answer of the right length just brings the question back. An empty line ends the
// prompt with 0, which is why many rows finish with a second CR.
const DateCase DATE_CASES[] = {
    {"01/02/25 13:04:05\r", 3944790245u, 1, 0},
    {"\r", 0, 1, 0},
    {"02/31/23 00:00:00\r", 3886768800u, 1, 0}, // 31 February rolls over to 3 March
    {"02/28/25 23:59:60\r", 3949754400u, 1, 0}, // second 60 rolls over
    {"02/07/36 12:28:15\r", 0xFFFFFFFFu, 1, 0}, // the last representable second
    {"01/02/25 24:04:05\r01/02/25 13:04:05\r", 3944790245u, 2, 0},
    {"1/02/25 13:04:05\r01/02/25 13:04:05\r", 3944790245u, 2, 1},
    {"01/02/25 13:04:055\r\r", 0, 2, 1},
    {"01-02-25 13:04:05\r\r", 0, 2, 0}, // layout
    {"13/02/25 13:04:05\r\r", 0, 2, 0}, // month
    {"00/02/25 13:04:05\r\r", 0, 2, 0},
    {"01/32/25 13:04:05\r\r", 0, 2, 0}, // day
    {"01/02/25 13:60:05\r\r", 0, 2, 0}, // minute
    {"01/02/25 13:04:62\r\r", 0, 2, 0}, // second
    {"01/0a/25 13:04:05\r\r", 0, 2, 0}, // digits only
    {"01/02/-5 13:04:05\r\r", 0, 2, 0}, // no negative year
    {"02/07/36 12:28:16\r\r", 0, 2, 0}, // past the clock's wrap
    {"03/01/36 00:00:00\r\r", 0, 2, 0},
    {"12/31/99 23:59:59\r\r", 0, 2, 0},
};

TEST_F(UserIo, DateAndTimePrompt) {
    const std::string prompt = "\r\n\r\nEnter time [01/02/25 13:04:05]: ";
    const std::string complaint = "Enter a valid time string as MM/DD/YY HH:MM:SS\r\n\r\n\r\n";
    UARTEchoSet(0); // only the prompt's own output
    for (const DateCase& c : DATE_CASES) {
        // The prompt shows the current time, and the simulated clock moves on during each case, so
        // it is set back to keep the expected prompt the same.
        HibernateRTCSet(3944790245u);
        type(c.answers);
        EXPECT_EQ(getDateAndTime(), c.result) << c.answers;
        std::string expected = prompt;
        // The complaint belongs between the first prompt and the repeated one.
        if (c.complaints > 0) expected += complaint;
        for (int i = 1; i < c.prompts; ++i) expected += prompt;
        EXPECT_EQ(output(), expected) << c.answers;
    }
}

} // namespace
} // namespace contest
