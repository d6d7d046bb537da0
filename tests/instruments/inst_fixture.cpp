/*
 * Drives a simulated board through its console and picks records and column headers out of the
 * text it prints. SetUp only prepares a directory; the board exists from provision on, so
 * provision comes before any other console step. Data fields and instruments are chosen next,
 * deploy puts the board to sleep, and take_sample then wakes it for one record at a time. Nearly
 * every step goes through say, which sends a line, waits for an expected text and empties the
 * console output, so a later wait cannot match an earlier reply.
 */
#include "inst_fixture.h"

#include <unistd.h>

#include <filesystem>

namespace itest {

std::vector<std::string> fields(const std::string& line) {
    // Starting with one empty field keeps back() valid and makes an empty line give one field;
    // "a\t\tb" gives three, the middle one empty.
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\r' || c == '\n') continue;
        if (c == '\t')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

std::string sample_line(const std::string& text) {
    const std::vector<std::string> lines = split_lines(text);
    for (const std::string& l : lines) {
        const size_t at = l.find('#');
        // Needs a digit right after the first '#' and at least eight characters behind it, so a
        // short or non-numeric '#' text is passed over. Whatever precedes the '#' is cut off.
        if (at != std::string::npos && l.size() > at + 8 && l[at + 1] >= '0' && l[at + 1] <= '9')
            return l.substr(at);
    }
    for (const std::string& l : lines)
        if (l.find('\t') != std::string::npos) return l;
    return "";
}

size_t header_columns(const std::string& line) {
    std::vector<std::string> f = fields(line);
    // "A\tB\t" splits into three fields but counts as two columns. The size check leaves an empty
    // line at one.
    if (f.size() > 1 && f.back().empty()) f.pop_back();
    return f.size();
}

sim::Scenario with_instruments(const std::string& optode_port, const std::string& ctd_port) {
    sim::Scenario s;
    s.instruments.optode_port = optode_port;
    s.instruments.ctd_port = ctd_port;
    return s;
}

void InstrumentBoard::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterized tests have '/' in their names, which would turn the one directory into nested
    // ones.
    for (char& c : name)
        if (c == '/') c = '-';
    dir = (std::filesystem::temp_directory_path() /
           ("velso-inst-" + name + "-" + std::to_string(::getpid())))
              .string();
    std::filesystem::remove_all(dir);
}

void InstrumentBoard::TearDown() {
    board.reset();
    std::filesystem::remove_all(dir);
}

std::string InstrumentBoard::take() {
    return board->console().take_output();
}

std::string InstrumentBoard::say(const std::string& line, const std::string& expect,
                                 uint64_t timeout_ns) {
    board->console().send(line + "\r");
    const bool seen = board->run_until_output(expect, timeout_ns);
    const std::string out = take();
    EXPECT_TRUE(seen) << "no \"" << expect << "\" after \"" << line << "\":\n" << out;
    return out;
}

void InstrumentBoard::provision(const sim::Scenario& scenario) {
    board = std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir).with_power_on());
    board->board().set_scenario(scenario);
    EXPECT_TRUE(board->run_until_output("Compiled on", 5 * S)) << take();
    board->run_for(50 * MS);
    take();
    say("h", "term time");
    say("def", "Defaults assigned", 20 * S);
    say("time 12/16/26 10:00:00", "12/16/26");
    board->run_for(200 * MS);
    say("period=0", "period=");
    take();
}

void InstrumentBoard::preset(const std::string& name, char ctd_key) {
    // Only these two presets open the CTD chooser; for the others ctd_key goes unused and the
    // prompt ends the step.
    const bool asks = name == "fenwo" || name == "all";
    say("config," + name, asks ? "Select CTD port" : ">");
    if (asks) say(std::string(1, ctd_key), "selected");
    board->run_for(100 * MS);
    take();
}

void InstrumentBoard::select_instruments(int optode, int ctd) {
    // Each answer once the menu waits for it (its whole text shown).
    auto key = [&](const std::string& k, const std::string& expect) {
        say(k, expect);
        board->run_for(200 * MS);
        take();
    };
    key("menu", "Main Menu");
    key("1", "Configuration Menu");
    key("7", "Config Data Fields");
    key("O", "Select Optode port");
    key(std::to_string(optode), "selected");
    key("C", "Select CTD port");
    // CTD choices are numbered from 5 here but from 0 in the menu: 6 sends "1".
    key(std::to_string(ctd - 5), "selected");
    key("9", "Configuration Menu");
    key("9", "Main Menu");
    key("6", ">");
}

std::string InstrumentBoard::column_header() {
    const std::string out = say("gh", "\n>");
    for (const std::string& l : split_lines(out))
        if (l.find('\t') != std::string::npos || l.find("SampNum") != std::string::npos) return l;
    return "";
}

void InstrumentBoard::run_until_asleep(uint64_t timeout_ns) {
    EXPECT_TRUE(board->run_until([&] { return board->hibernating(); }, timeout_ns, 10 * MS))
        << board->console().output();
}

void InstrumentBoard::deploy() {
    say("deploy", "Deployed in polled mode", 20 * S);
    run_until_asleep();
    take();
}

std::string InstrumentBoard::take_sample(uint64_t timeout_ns) {
    board->console().send(" ");
    EXPECT_TRUE(board->run_until_output("Compiled on", 5 * S)) << board->console().output();
    board->run_for(100 * MS);
    // Clears the start-up text so that the search below sees only what follows "ts".
    std::string out = take();
    board->console().send("ts\r");
    const uint64_t t0 = board->now_ns();
    // output() leaves the text in place for the final take(). The wait can end while the record is
    // still being printed, as sample_line accepts a partial line.
    EXPECT_TRUE(board->run_until([&] { return !sample_line(board->console().output()).empty(); },
                                 timeout_ns, MS))
        << board->console().output();
    last_sample_ns_ = board->now_ns() - t0;
    optode_supply_at_line_ = board->pin("optode_power");
    ctd_supply_at_line_ = board->pin("ctd_power");
    run_until_asleep();
    return out + take();
}

} // namespace itest
