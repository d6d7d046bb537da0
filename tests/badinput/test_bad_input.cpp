// Bad input over every command word and every variable of the firmware's own tables (bad_rows.h):
// each row is sent in machine mode on a board started from the configured state. Every row must
//   - leave the board running (no halt) and bring it back to its command loop (or to sleep);
//   - be answered: with a refusal, or with what the command answers when it reads nothing after
//     its word (the float link's prefix tests, a query that ignores the rest);
//   - store nothing, unless the board acknowledged a valid value, or the command's work itself
//     stores (a listed exemption);
//   - leave the console usable at once: a following known command answers as on a new board.
// A variable may take a row's value only when it is a valid one: a number within the variable's
// limits, a text within its length without control characters.
//
// The exemptions below are the commands that legitimately do something with such input; each says
// why. A command that joins the tables is covered without editing this file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bad_rows.h"
#include "tests/common/escaped.h"
#include "tests/common/fresh_board.h"
#include "tests/common/refusal.h"
#include "tests/common/stored_images.h"
#include "tests/common/text_lines.h"
#if !defined(VELSO_BOARD_DRALO3)
#include "cmd/vtable.h"
#endif

namespace badinput {
namespace {

using freshboard::FreshBoard;
using freshboard::Rest;

constexpr uint64_t S = sim::NS_PER_S;
// Long enough for every piece of work a line starts (a nitrate sample, the lamp bake, a YMODEM
// start that waits for its peer for a minute).
constexpr uint64_t ROW_BOUND_NS = 70 * S;
// What runs until a key gets keys after this long, and must then come back: "q" (the quit key of
// the stress tests) and CR (a second key for a test that looks for one between its steps).
constexpr uint64_t KEY_AFTER_NS = 3 * S;
constexpr const char* STOP_KEYS = "q\r";

struct Exemption {
    const char* subject;
    const char* why;
};

bool listed(const std::vector<Exemption>& list, const std::string& subject) {
    for (const Exemption& e : list)
        if (subject == e.subject) return true;
    return false;
}

#if defined(VELSO_BOARD_DRALO3)
// The known command whose answer shows the console usable.
constexpr const char* PROBE = "version";
const std::vector<Exemption> SILENT = {
    {"ack", "the float's acknowledgement is taken without a reply"},
    {"cat", "a file command: a missing file or argument prints nothing, as on the bench"},
    {"cp", "a file command: missing arguments print nothing"},
    {"mv", "a file command: missing arguments print nothing"},
    {"rm", "a file command: missing arguments print nothing"},
    {"mkdir", "a file command: missing arguments print nothing"},
    {"touch", "a file command: missing arguments print nothing"},
    {"cd", "a file command: missing arguments print nothing"},
    {"ls", "a file command: a directory that cannot be opened prints nothing"},
    {"ys", "a file command: without a file name nothing is sent"},
};
const std::vector<Exemption> STORES = {
    {"defaults", "its prefix test takes any line beginning \"def\": the factory settings"},
    {"init", "its prefix test takes any line beginning \"init\": a deployment starts"},
    {"readzcoef", "the loader stores what it found (nothing: the counts 0)"},
    {"ss", "a sample; its prefix test ignores the rest of the line"},
    {"s1", "a nitrate sample; its prefix test ignores the rest of the line"},
    {"t0", "the bench sample; its prefix test ignores the rest of the line"},
    {"t1", "a nitrate sample; its prefix test ignores the rest of the line"},
    {"s2", "a pH sample; its prefix test ignores the rest of the line"},
    {"t2", "a pH sample; its prefix test ignores the rest of the line"},
    {"microsd", "the card switch takes 1 from a '1' at its place, anything else as 0 (stored)"},
    {"store", "the card switch takes 1 from a '1' at its place, anything else as 0 (stored)"},
    {"test,error", "an error-log entry of the text (its control characters removed, capped)"},
    {"test,errorv", "an error-log entry of the text (its control characters removed, capped)"},
    {"test,errork", "an error-log entry of the text (its control characters removed, capped)"},
    {"test,fram", "the FRAM soak test writes the FRAM"},
    {"test,wdog", "the watchdog resets the board, which counts the reset"},
};
const std::vector<Exemption> SLEEPS = {
    {"sleep", "the sleep group ignores what follows its word"},
    {"nap", "the sleep group ignores what follows its word"},
    {"zz", "the sleep group ignores what follows its word"},
    {"zzz", "the sleep group ignores what follows its word"},
    {"quit", "the sleep group ignores what follows its word"},
    {"stop", "the sleep group ignores what follows its word"},
    {"exit", "the sleep group ignores what follows its word"},
    {"off", "switches the instruments off and sleeps, whatever follows"},
    {"slp", "sleeps at once, whatever follows"},
};
const std::vector<Exemption> AWAY = {
    {"test,file", "the card hammer test takes a key only between its steps"},
    {"test,lamp", "the lamp test asks whether to write its file and waits for the answer"},
    {"format", "\"format <x>\" asks for its confirmation and waits for it"},
    {"yr", "\"yr <x>\" starts a YMODEM receive, which waits for its peer"},
    {"config", "a value beginning '1' or '0' names a preset whose CTD question waits"},
};
const std::vector<Exemption> KEYED = {
    {"sampfast", "fast sampling runs until a key"},
    {"test,fram", "the FRAM soak test runs until a key or its 10,000 rounds"},
    {"test,iv", "the supply logger runs until a key"},
    {"test,ivt", "the supply logger runs until a key"},
};
#else
constexpr const char* PROBE = "ver";
const std::vector<Exemption> SILENT = {
    {"ack", "the float's acknowledgement is taken without a reply"},
    {"cat", "a file command: a missing file or argument prints nothing"},
    {"cp", "a file command: missing arguments print nothing"},
    {"mv", "a file command: missing arguments print nothing"},
    {"rm", "a file command: missing arguments print nothing"},
    {"mkdir", "a file command: a missing name prints nothing"},
    {"touch", "a file command: a missing name prints nothing"},
    {"cd", "a file command: a missing name prints nothing"},
    {"ls", "a file command: a directory that cannot be opened prints nothing"},
    {"ys", "without a file name nothing is sent"},
    {"test", "an unknown test sub-command is silent"},
    {"help", "help on a word that names no command prints only a line end"},
    {"test,help", "the test help on a word that names no test prints nothing"},
    {"microsd", "the card switch is set without a reply"},
    {"store", "the card switch is set without a reply"},
};
const std::vector<Exemption> STORES = {
    {"microsd", "the card switch takes 1 from a '1' at its place, anything else as 0 (stored)"},
    {"store", "the card switch takes 1 from a '1' at its place, anything else as 0 (stored)"},
    {"pump", "the pump dialogue restarts the pump sequence (stored) before its first question"},
};
const std::vector<Exemption> SLEEPS = {
    {"deploy", "the text after the word is the deployment note; the board deploys"},
};
const std::vector<Exemption> AWAY = {
    {"pump", "the pump dialogue opens whatever follows the word"},
    {"menu", "the main menu opens (a key after the word is its first key) and sleeps unanswered"},
    {"config", "a value beginning '1' or '0' names a preset whose CTD question waits"},
    {"test,file", "the card hammer test takes a key only between its lamp cycles, minutes apart "
                  "on a board without supply monitors"},
};
const std::vector<Exemption> KEYED = {
    {"test,vbat", "the battery and board-sensor display runs until a key"},
    {"test,iv", "the supply logger runs until a key"},
#if defined(VELSO_BOARD_LUMBO)
    {"test,vrse", "takes its number of runs from the line (a large one runs until a key)"},
    {"test,vrse_std", "takes its number of runs from the line (a large one runs until a key)"},
#endif
};
#endif

// The lines of a reply that say something (a row may leave human mode's prompts behind it).
std::vector<std::string> reply_lines(const std::string& reply) {
    std::vector<std::string> out;
    for (std::string l : split_lines(reply)) {
        size_t from = 0;
        while (from < l.size() && (l[from] == '>' || l[from] == '<')) ++from;
        l.erase(0, from);
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

bool begins(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// "<name>=<value>" or "<name>[<i>]=<value>", the variable table's echo of a value it took (the
// float link's names may hold a comma: "cal_date,vesk=...").
bool echoes(const std::string& line) {
    size_t i = 0;
    while (i < line.size() &&
           ((line[i] >= 'a' && line[i] <= 'z') || (line[i] >= '0' && line[i] <= '9') ||
            line[i] == '_' || line[i] == ','))
        ++i;
    if (i == 0 || i == line.size()) return false;
    if (line[i] == '[') i = line.find(']', i) == std::string::npos ? i : line.find(']', i) + 1;
    return i < line.size() && line[i] == '=';
}

#if !defined(VELSO_BOARD_DRALO3)
const tVarEntry* variable(const std::string& name) {
    for (const tVarEntry* v = varTable; v->type != eNone; ++v)
        if (name == v->symbol) return v;
    return nullptr;
}

// "" when the value a variable echoed ("<name>=<value>", "<name>[i]=<value>") is one it may hold.
std::string invalid_value(const tVarEntry& v, const std::string& reply) {
    const size_t eq = reply.find('=');
    if (eq == std::string::npos) return "no value echoed";
    std::string value = reply.substr(eq + 1);
    const size_t end = value.find_first_of("\r\n");
    if (end != std::string::npos) value.erase(end);
    const size_t confirmed = value.find("confirmed modified");
    if (confirmed != std::string::npos) value.erase(confirmed);
    if (v.type == eString) {
        if (value.size() > size_t(v.max.i32)) return "longer than its limit";
        for (unsigned char c : value)
            if (c < 0x20 || c == 0x7F) return "a control character taken";
        return "";
    }
    char* rest = nullptr;
    const double x = std::strtod(value.c_str(), &rest);
    if (rest == value.c_str() || !std::isfinite(x)) return "not a finite number";
    const bool real = v.type == eFloat || v.type == eFloatA;
    const double lo = real ? v.min.f : v.type == eUInt32 ? double(v.min.u32) : double(v.min.i32);
    const double hi = real ? v.max.f : v.type == eUInt32 ? double(v.max.u32) : double(v.max.i32);
    if (x < lo || x > hi) return "outside its limits";
    return "";
}
#endif

// Machine mode, as a host meets the board.
std::unique_ptr<FreshBoard> new_board() {
    auto b = std::make_unique<FreshBoard>();
    b->run_to_rest(30 * S);
#if !defined(VELSO_BOARD_DRALO3)
    b->line("h");
    b->line("m2m");
#endif
    b->take_output();
    return b;
}

// What the probe answers on a new board (its first line).
const std::string& probe_answer() {
    static const std::string answer = [] {
        auto b = new_board();
        const std::vector<std::string> lines = split_lines(b->line(PROBE));
        return lines.empty() ? std::string("<no answer>") : lines.front();
    }();
    return answer;
}

// Runs the rows on boards from the configured state: a board goes on to the next row only when the
// row changed nothing it keeps and the board answers the probe exactly as a new board does; any
// other row gets a new one.
void check_rows(const std::vector<Row>& rows) {
    const std::string& probed = probe_answer(); // on a board of its own, made first
    std::unique_ptr<FreshBoard> b;
    for (const Row& row : rows) {
        if (!b) b = new_board();
        SCOPED_TRACE(row.subject + ", " + row.kind + ": \"" + escaped(row.line, 60) + "\"");
        const storedimg::StoredImages before = storedimg::take(b->board());
        b->take_output();
        b->send(row.line + "\r");
        // What runs until a key, or is known to stay away (a dialogue), is given a few seconds.
        const bool keyed = listed(KEYED, row.subject);
        const bool away = listed(AWAY, row.subject);
        Rest r = b->run_to_command_loop(keyed || away ? KEY_AFTER_NS : ROW_BOUND_NS);
        if (keyed && r == Rest::busy) {
            b->send(STOP_KEYS);
            r = b->run_to_command_loop(ROW_BOUND_NS);
        }
        const std::string reply = b->take_output();
        const std::string changed = storedimg::changes(before, storedimg::take(b->board()));
        const std::vector<std::string> lines = reply_lines(reply);
        const std::string shown = escaped(reply);

        ASSERT_NE(r, Rest::halted) << shown;
        if (r == Rest::asleep) {
            EXPECT_TRUE(listed(SLEEPS, row.subject) || listed(AWAY, row.subject))
                << "the board went to sleep: " << shown;
            b.reset();
            continue;
        }
        if (r == Rest::busy) {
            EXPECT_TRUE(away) << "not back at its command loop within " << ROW_BOUND_NS / S
                              << " s: " << shown;
            b.reset();
            continue;
        }
        const bool refused = !lines.empty() && refusal::refuses(lines.front());
        // A set form the board acknowledged: "ACK,...", or the variable's echo "<name>=<value>"
        // (the float link's commands name their variable: "cal_date,pt" echoes cal_date_pt).
        bool accepted = false;
        for (const std::string& l : lines)
            if (!begins(row.line, "get ") && !refusal::refuses(l) &&
                (begins(l, "ACK,") || echoes(l)))
                accepted = true;
        if (lines.empty()) {
            EXPECT_TRUE(listed(SILENT, row.subject)) << "no answer";
        }
#if !defined(VELSO_BOARD_DRALO3)
        if (const tVarEntry* v = variable(row.subject); v != nullptr && accepted) {
            EXPECT_EQ(invalid_value(*v, lines.front()), "") << "taken: " << shown;
        }
#endif
        if (!changed.empty()) {
            EXPECT_TRUE((!refused && accepted) || listed(STORES, row.subject))
                << "stored: " << changed << " after " << shown;
        }

        const std::string probe = b->line(PROBE, 30 * S);
        EXPECT_NE(probe.find(probed), std::string::npos)
            << "the console after the row answered " << escaped(probe) << " to \"" << PROBE
            << "\"; the row's reply: " << shown;
        // A board that stored nothing and answers the probe exactly as a new one does goes on.
        if (!(changed.empty() && probe == probed + "\r\n" && b->last_rest() == Rest::idle &&
              FreshBoard::at_command_loop()))
            b.reset();
        if (testing::Test::HasFatalFailure()) return;
    }
}

class CommandBadInput : public testing::TestWithParam<std::string> {};

TEST_P(CommandBadInput, RefusedOrAnsweredNothingStoredConsoleUsable) {
    check_rows(command_rows(GetParam()));
}

// Test names from the command words ("cal_date,vesk" -> "cal_date_vesk").
std::string test_name(const testing::TestParamInfo<std::string>& info) {
    std::string n;
    for (char c : info.param) n += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    return n + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandBadInput, testing::ValuesIn(command_words()),
                         test_name);

#if !defined(VELSO_BOARD_DRALO3)
class VariableBadInput : public testing::TestWithParam<std::string> {};

TEST_P(VariableBadInput, RefusedOrAValidValueTakenConsoleUsable) {
    check_rows(variable_rows(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(EveryVariable, VariableBadInput, testing::ValuesIn(variable_names()),
                         test_name);
#endif

#if defined(VELSO_BOARD_DRALO3)
// The float link's test sub-commands, as its own help names them ("test,h").
std::vector<std::string> float_test_words() {
    auto b = new_board();
    const std::string help = b->line("test,h");
    std::set<std::string> words;
    for (size_t at = help.find("test,"); at != std::string::npos; at = help.find("test,", at)) {
        at += 5;
        size_t end = at;
        while (end < help.size() && help[end] >= 'a' && help[end] <= 'z') ++end;
        if (end > at) words.insert("test," + help.substr(at, end - at));
    }
    return {words.begin(), words.end()};
}

TEST(FloatTestSubcommandBadInput, RefusedOrAnsweredNothingStoredConsoleUsable) {
    const std::vector<std::string> words = float_test_words();
    ASSERT_GE(words.size(), 5u) << "the test help names too few sub-commands";
    for (const std::string& w : words) {
        SCOPED_TRACE(w);
        check_rows(command_rows(w));
        if (HasFatalFailure()) return;
    }
}
#endif

// The table's own checks see what they must: a refused line leaves every stored image as it was,
// and an accepted one that stores shows in them.
TEST(BadInputChecks, StoredImagesShowAStoreAndNothingElse) {
    auto b = new_board();
    const storedimg::StoredImages before = storedimg::take(b->board());
#if defined(VELSO_BOARD_DRALO3)
    EXPECT_NE(b->line("tint,0").find("NAK,TINT,RangeErr"), std::string::npos);
    EXPECT_EQ(storedimg::changes(before, storedimg::take(b->board())), "");
    EXPECT_EQ(b->line("tint,500"), "ACK,TINT,500\r\n");
#else
    EXPECT_NE(b->line("vbat=7").find("NAK,vbat,RangeErr"), std::string::npos);
    EXPECT_EQ(storedimg::changes(before, storedimg::take(b->board())), "");
    EXPECT_EQ(b->line("vbat=0"), "vbat=0");
#endif
    EXPECT_NE(storedimg::changes(before, storedimg::take(b->board())).find("EEPROM"),
              std::string::npos);
}

} // namespace
} // namespace badinput
