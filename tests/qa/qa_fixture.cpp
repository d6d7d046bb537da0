/*
 * Drives a simulated board through its serial console for the QA tests and hands back what it
 * printed and stored. SetUp picks a private directory, and provision must then create the board
 * before the other helpers that talk to it are used. Console output is consumed as it is read, so
 * each helper returns the text it took, and run_qa gathers a whole procedure into one string that
 * analog_rows and between can pick apart.
 */
#include "qa_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "state/eeprom_store.h"
#include "tests/common/card_image.h"

namespace qatest {

sim::Scenario bench_scenario() {
    sim::Scenario s;
    s.analog_simulator_connected = true;
    s.instruments.optode_port = "optode";
    s.instruments.ctd_port = "sbe37";
    return s;
}

// Order matters: run_qa looks for each prompt after the previous one. The last entry is no console
// text but a marker that run_qa decodes, so "#rows2" means wait for two analog rows, then press
// Enter.
std::vector<Answer> technician(int rows) {
    std::vector<Answer> a = {
        {"Enter Tester Name", "Jo Tech"},
        {"Enter time [", "07/03/26 09:00:00"},
        {"Enter data file name", "bench1.txt"},
        {"Enter user initials", "JT"},
        {"Enter FENWO Serial #", "F-0042"},
        {"Enter DARI Serial #", "D-0007"},
        {"Enter board Fabrication notes", "rev B, R12 reworked"},
        {"Redo metadata entry (Y/N) [N]:", "n"},
        {"more or less is a Fail.", ""},
        {"i=0", ""},
    };
    // The key that ends the analog test, once the wanted number of rows has come.
    a.push_back({"#rows" + std::to_string(rows), ""});
    return a;
}

// The names are the keys that fault rows list as lost. The card text includes its heading because
// "Passed" alone would not tell which step printed it.
const std::vector<Marker> PASS_MARKERS = {
    {"eeprom", "   Pass EEPROM (sys_qa size 1216)\r\n   Pass sys_data init\r\n"},
    {"fram", "   Pass FRAM\r\n"},
    {"card", "QA: ----- microSD test -----\r\n  Passed\r\n"},
    {"ctd", "  CTD interface passed\r\n"},
    {"optode", "  Optode interface passed\r\n"},
    {"store", "QA data written to EEPROM, use Test menu to see QA report\r\n"},
};

std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    if (a == std::string::npos) return "";
    const size_t b = text.find(to, a + from.size());
    if (b == std::string::npos) return "";
    return text.substr(a + from.size(), b - a - from.size());
}

// The length test comes first so the fixed indexes stay in range. In "07/03/26 09:00:00," the
// slashes sit at 2 and 5 and the comma at 17.
std::vector<std::string> analog_rows(const std::string& out) {
    std::vector<std::string> rows;
    for (const std::string& l : split_lines(out))
        if (l.size() > 20 && l[2] == '/' && l[5] == '/' && l[17] == ',') rows.push_back(l);
    return rows;
}

// Parameterized test names contain '/', which would create nested directories. The process id
// keeps parallel runs apart.
void QaBench::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (c == '/') c = '-';
    dir = (std::filesystem::temp_directory_path() /
           ("velso-qa-" + name + "-" + std::to_string(::getpid())))
              .string();
    std::filesystem::remove_all(dir);
}

void QaBench::TearDown() {
    board.reset();
    std::filesystem::remove_all(dir);
}

// A missing text is a non-fatal failure, so the caller carries on with whatever was printed.
std::string QaBench::say(const std::string& line, const std::string& expect, uint64_t timeout_ns) {
    board->console().send(line + "\r");
    const bool seen = board->run_until_output(expect, timeout_ns);
    const std::string out = board->console().take_output();
    EXPECT_TRUE(seen) << "no \"" << expect << "\" after \"" << line << "\":\n" << out;
    return out;
}

void QaBench::provision(const sim::Scenario& scenario) {
    board = std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir).with_power_on());
    board->board().set_scenario(scenario);
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    board->run_for(50 * MS);
    // Drops the boot text so that the next say matches only newer output.
    board->console().take_output();
    say("h", "term time");
    say("def", "Defaults assigned", 20 * S);
    say("config,fenwo", "Select CTD port");
    say("1", "selected");
    board->run_for(100 * MS);
    board->console().take_output();
}

void QaBench::wake_without_card() {
    board->board().sd_card.set_absent(true);
    say("sleep", "");
    ASSERT_TRUE(board->run_until([&] { return board->hibernating(); }, 10 * S, 10 * MS));
    board->console().send(" ");
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    board->run_for(50 * MS);
    board->board().sd_card.set_absent(false);
    say("h", "term time");
}

// One deadline covers all the prompts and the ending together. A prompt that never shows returns
// early, with ended still false and prompt_ns holding only the prompts that came.
std::string QaBench::run_qa(const std::string& command, const std::vector<Answer>& answers,
                            uint64_t limit_ns) {
    std::string out;
    ended = false;
    prompt_ns.clear();
    board->console().send(command + "\r");
    start_ns = board->now_ns();
    const uint64_t deadline = start_ns + limit_ns;
    // Clamped at zero, since the unsigned subtraction would wrap once the deadline has passed.
    auto left = [&] { return deadline > board->now_ns() ? deadline - board->now_ns() : 0; };
    size_t searched = 0;
    for (const Answer& a : answers) {
        bool seen;
        if (a.prompt.rfind("#rows", 0) == 0) {
            const size_t rows = std::stoul(a.prompt.substr(5));
            seen = board->run_until(
                [&] {
                    out += board->console().take_output();
                    return analog_rows(out).size() >= rows;
                },
                left(), MS);
        } else {
            seen = board->run_until(
                [&] {
                    out += board->console().take_output();
                    return out.find(a.prompt, searched) != std::string::npos;
                },
                left(), MS);
            // Moves past the match so that a repeated prompt needs a new occurrence. Row waits
            // leave this position alone.
            if (seen) searched = out.find(a.prompt, searched) + a.prompt.size();
        }
        if (!seen) {
            ADD_FAILURE() << "no \"" << a.prompt << "\":\n" << out;
            return out;
        }
        prompt_ns.push_back(board->now_ns());
        board->run_for(20 * MS); // the technician reads the prompt
        board->console().send(a.reply + "\r");
    }
    ended = board->run_until(
        [&] {
            out += board->console().take_output();
            return out.find("Have a nice day.") != std::string::npos;
        },
        left(), 10 * MS);
    // Taken before the extra 100 ms, which only collects trailing output such as the command
    // prompt.
    end_ns = board->now_ns();
    board->run_for(100 * MS);
    out += board->console().take_output();
    return out;
}

qaData QaBench::stored_qa() {
    qaData q;
    std::memcpy(&q, board->eeprom().bytes().data() + EEPROM_ADDR_SYS_QA, sizeof q);
    return q;
}

std::string QaBench::card_file(const std::string& name) {
    // Saved first because the read works from the directory, not the live board. The extracted
    // copy goes there too, so TearDown removes it.
    board->save();
    return card_image::read(dir, name, dir + "/card_file.out");
}

} // namespace qatest
