// Line dispatch: the tokeniser, the option slots of a table entry, the walk's ordering rules and
// the command table itself.
#include <cstring>
#include <set>
#include <string>

#include "cmd/commands.h"
#include "cmd/cmd_line.h"
#include "cmd/handlers.h"
#include "cmd/user_io.h"
#include "console_fixture.h"

namespace contest {
namespace {

// ---- a table with every kind of option slot, whose handlers record what they saw ----

std::string g_ran; // handler name and the line it saw
bool g_tail_clean; // no old characters after the line's terminator

void record(const char* name) {
    g_ran = std::string(name) + ":" + rx0.buf;
    const size_t len = std::strlen(rx0.buf);
    g_tail_clean = true;
    for (size_t i = len; i < RX0_BUF_SIZE; ++i) g_tail_clean = g_tail_clean && rx0.buf[i] == '\0';
}
void baud_get() {
    record("baud_get");
}
void baud_help() {
    record("baud_help");
}
void baud_set() {
    record("baud_set");
}
void store_get() {
    record("store_get");
}
void store_set() {
    record("store_set");
}
void timeds_get() {
    record("timeds");
}
void time_get() {
    record("time_get");
}
void time_set() {
    record("time_set");
}
void ver_get() {
    record("ver");
}
void own_code() {
    record("own");
    rx0.cmd = 77;
}

const tSerialCmdRec TABLE[] = {
    {"baud", 4, "?h*", {178, 179, 180}, {baud_get, baud_help, baud_set}, "set baud rate"},
    {"own", 3, "", {5, 0, 0}, {own_code}, ""},
    {"store", 5, "?*", {84, 85, 0}, {store_get, store_set}, ""},
    {"timeds", 6, "", {11, 0, 0}, {timeds_get}, ""},
    {"time", 4, "?h*", {11, 11, 12}, {time_get, nullptr, time_set}, ""},
    {"ver", 3, "", {80, 0, 0}, {ver_get}, ""},
    {"", 0, "", {0, 0, 0}, {}, "End of Table"},
};

struct DispatchCase {
    const char* line;
    int code;
    const char* ran; // "" when no handler may run
};

const DispatchCase DISPATCH_CASES[] = {
    {"baud,?", 178, "baud_get:?"}, // an option matched by equality: the handler sees it onwards
    {"baud,?x", 178, "baud_get:?x"},
    {"baud,h", 179, "baud_help:h"},
    {"baud,9600", 180, "baud_set:baud,9600"}, // '*': the whole line
    {"baud 9600", 180, "baud_set:baud 9600"},
    {"baud=9600", 180, "baud_set:baud=9600"},
    {"baud[2]", 180, "baud_set:baud[2]"},
    {"baud,", 180, "baud_set:baud,"},
    {"baud", 178, "baud_get:baud"},   // bare: slot 0
    {"baudx", 178, "baud_get:baudx"}, // no delimiter after the keyword: slot 0
    {"store,?", 84, "store_get:?"},
    {"store,1", 85, "store_set:store,1"},
    {"store,x", 85, "store_set:store,x"},
    {"timeds", 11, "timeds:timeds"}, // the longer keyword stands first
    {"time,?", 11, "time_get:?"},
    {"time,h", 11, ""}, // a slot without a handler keeps its code, runs nothing
    {"time 11/07/25 13:45:30", 12, "time_set:time 11/07/25 13:45:30"},
    {"timex", 11, "time_get:timex"},
    {"ver", 80, "ver:ver"},
    {"ver 1", 0, ""}, // no option takes an argument
    {"ver,?", 0, ""},
    {"own", 77, "own:own"}, // a handler's own code wins
};

class Dispatch : public ConsoleTest {
protected:
    int dispatch(const char* line) {
        std::memset(rx0.buf, 0, sizeof rx0.buf);
        std::strncpy(rx0.buf, line, RX0_LINE_MAX);
        g_ran.clear();
        return dispatch_line(TABLE);
    }
};

TEST_F(Dispatch, OptionSlotsSelectExactlyOneHandler) {
    for (const DispatchCase& c : DISPATCH_CASES) {
        EXPECT_EQ(dispatch(c.line), c.code) << c.line;
        EXPECT_EQ(g_ran, c.ran) << c.line;
        if (!g_ran.empty()) {
            EXPECT_TRUE(g_tail_clean) << c.line;
        }
        EXPECT_EQ(output(), "") << c.line;
    }
}

TEST_F(Dispatch, UnmatchedLinesGoToTheVariableTable) {
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"aaa", "Command not found? aaa\r\n"},     // before the first row
        {"bz 1", "Command not found? bz\r\n"},     // after "baud", before "own": the walk stops
        {"tim", "Command not found? tim\r\n"},     // shorter than every keyword
        {"zzz,1", "Command not found? zzz,1\r\n"}, // past the last row
        {"%s%n", "Command not found? %s%n\r\n"},   // a line is never a format
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dispatch(c.line), 0) << c.line;
        EXPECT_EQ(g_ran, "") << c.line;
        EXPECT_EQ(output(), c.reply) << c.line;
    }
}

TEST_F(Dispatch, EmptyLineHasNoTokens) {
    EXPECT_EQ(dispatch("   "), 0);
    EXPECT_EQ(output(), "");
    serDbgFlg = 1;
    EXPECT_EQ(dispatch(""), 0);
    EXPECT_EQ(output(), "DBG: No input tokens\r\n");
}

// ---- tokeniser ----

TEST(Tokens, SplitAtRunsOfSpacesOnly) {
    CMD_Tokens t;
    EXPECT_EQ(build_argc_argv(nullptr, &t), 0);
    EXPECT_EQ(build_argc_argv("x", nullptr), 0);

    ASSERT_EQ(build_argc_argv("  cp  a,b=c   dir/f ", &t), 1);
    ASSERT_EQ(t.argc, 3);
    EXPECT_STREQ(t.argv[0], "cp");
    EXPECT_STREQ(t.argv[1], "a,b=c");
    EXPECT_STREQ(t.argv[2], "dir/f");
    EXPECT_EQ(t.argv[3], nullptr);

    ASSERT_EQ(build_argc_argv("", &t), 1);
    EXPECT_EQ(t.argc, 0);
    EXPECT_EQ(t.argv[0], nullptr);
}

TEST(Tokens, KeepsEightWordsAnd768Characters) {
    CMD_Tokens t;
    build_argc_argv("1 2 3 4 5 6 7 8 9 10", &t);
    ASSERT_EQ(t.argc, CMD_TOKENS_MAX);
    EXPECT_STREQ(t.argv[7], "8");
    EXPECT_EQ(t.argv[8], nullptr);

    const std::string longer(1000, 'w');
    build_argc_argv(longer.c_str(), &t);
    ASSERT_EQ(t.argc, 1);
    EXPECT_EQ(std::strlen(t.argv[0]), 768u);
}

// ---- the command table ----

TEST(CommandTable, EveryOptionSlotHasAHandlerAndTheTableEnds) {
    int rows = 0;
    const tSerialCmdRec* e = serCmd;
    for (; e->kwdLen != 0; ++e, ++rows) {
        ASSERT_LT(rows, 200) << "no terminator";
        EXPECT_NE(e->func[0], nullptr) << e->keyword;
        for (size_t slot = 0; slot < std::strlen(e->opts); ++slot)
            EXPECT_NE(e->func[slot], nullptr) << e->keyword << " slot " << slot;
    }
    EXPECT_STREQ(e->keyword, "");
    EXPECT_STREQ(e->helpText, "End of Table");
}

TEST(CommandTable, TheSleepWordsShareOneHandlerAndLeaveTheLoop) {
    const std::set<std::string> words = {"exit", "nap", "quit", "sleep", "stop", "zz"};
    std::set<std::string> found;
    for (const tSerialCmdRec* e = serCmd; e->kwdLen != 0; ++e) {
        if (!words.count(e->keyword)) continue;
        found.insert(e->keyword);
        EXPECT_EQ(e->cmds[0], CMD_CODE_LEAVE_LOOP) << e->keyword;
        EXPECT_EQ(e->func[0], &cmdSleepHandler) << e->keyword;
        EXPECT_STREQ(e->opts, "") << e->keyword;
        EXPECT_EQ(e->kwdLen, std::strlen(e->keyword)) << e->keyword;
    }
    EXPECT_EQ(found, words);
}

} // namespace
} // namespace contest
