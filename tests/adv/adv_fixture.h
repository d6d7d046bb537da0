// The whole Lumbo firmware on a simulated board with a velocimeter on its aux port, driven through
// its console; the card's files read back with mtools.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/card_image.h"
#include "tests/common/text_lines.h"
#include <unistd.h>

#include "sim/harness.h"
#include "sim/scenario.h"

namespace advtest {

inline constexpr uint64_t MS = sim::NS_PER_MS;
inline constexpr uint64_t S = sim::NS_PER_S;

// Splits at tabs, starting from one empty field, so n tabs give n + 1 fields and empty ones keep
// their place: "a\t\tb" gives "a", "", "b". Header and record lines can therefore be compared by
// column count.
inline std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

// A fault name the simulator does not know fails the test here, instead of letting it run against
// a healthy instrument.
inline sim::Scenario with_vector(const std::vector<const char*>& faults = {}) {
    sim::Scenario s;
    s.instruments.aux_port = "vector";
    for (const char* f : faults) EXPECT_TRUE(sim::set_fault(s.instruments.vector_faults, f)) << f;
    return s;
}

class VelBoard : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        // The process id keeps test programs running at the same time out of each other's
        // directories; slashes in a test name would have made subdirectories.
        dir = (std::filesystem::temp_directory_path() /
               ("velso-adv-" + name + "-" + std::to_string(::getpid())))
                  .string();
        std::filesystem::remove_all(dir);
    }
    void TearDown() override {
        // The board goes first, so nothing still uses the directory when it is removed.
        board.reset();
        std::filesystem::remove_all(dir);
    }

    std::string take() { return board->console().take_output(); }

    // Sends the line with a carriage return and runs simulated time until `expect` is printed or
    // the time is up. A miss is reported but does not stop the test; the output so far is returned
    // either way, and taken, so the next call starts from new text.
    std::string say(const std::string& line, const std::string& expect,
                    uint64_t timeout_ns = 10 * S) {
        board->console().send(line + "\r");
        const bool seen = board->run_until_output(expect, timeout_ns);
        const std::string out = take();
        EXPECT_TRUE(seen) << "no \"" << expect << "\" after \"" << line << "\":\n" << out;
        return out;
    }

    // A fresh board seeing `scenario`: factory defaults, the clock set to 12/18/26 09:00:00.
    void provision(const sim::Scenario& scenario) {
        // The new board is built before the assignment destroys an old one. A test that provisions
        // more than once therefore resets `board` and removes `dir` in between.
        board =
            std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir).with_power_on());
        board->board().set_scenario(scenario);
        EXPECT_TRUE(board->run_until_output("Compiled on", 5 * S)) << take();
        // Lets the rest of the banner line arrive, so that it is thrown away here and not seen by
        // the first command.
        board->run_for(50 * MS);
        take();
        say("h", "term time");
        say("def", "Defaults assigned", 20 * S);
        say("time 12/18/26 09:00:00", "12/18/26");
        board->run_for(200 * MS);
        take();
    }

    bool aux_power() { return board->pin("aux_power_3"); }

    // A file of the card as mtools reads it ("" when missing).
    std::string card_file(const std::string& name) const {
        return card_image::read(dir, name, dir + "/card_file.out");
    }

    std::string dir;
    std::unique_ptr<sim::SimBoard> board;
};

// The velocity block of a burst file: its header line and its record lines.
struct VelocityBlock {
    std::string header;
    std::vector<std::string> records;
};

// The "#" column tells this header from the system data header, which starts with the same first
// column. A line that is empty or has no tab ends the block. With several bursts in the file the
// records of all are joined and the last header is kept.
inline VelocityBlock velocity_block(const std::string& file) {
    VelocityBlock b;
    bool in = false;
    for (const std::string& l : split_lines(file)) {
        if (l.rfind("Elapsed time when rcvd (s)\t#\t", 0) == 0) {
            b.header = l;
            in = true;
            continue;
        }
        if (!in) continue;
        if (l.empty() || l.find('\t') == std::string::npos) {
            in = false;
            continue;
        }
        b.records.push_back(l);
    }
    return b;
}

} // namespace advtest
