// A QA bench: a simulated Fenwo board with the analog simulator plugged in place of the pH sensor,
// an optode on the Optode port and an SBE37 on the CTD port (chosen in the data fields), driven
// through its console by a technician who answers each prompt of "qa1" when it shows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/scenario.h"
#include "state/records.h"
#include "tests/common/text_lines.h"

namespace qatest {

inline constexpr uint64_t MS = sim::NS_PER_MS;
inline constexpr uint64_t S = sim::NS_PER_S;

// The bench's scenario: analog simulator connected, optode and SBE37 attached.
sim::Scenario bench_scenario();

// One prompt of the procedure and the technician's answer ("" is Enter alone).
struct Answer {
    std::string prompt;
    std::string reply;
};
// The technician's answers to every prompt of a healthy run, in order: tester "Jo Tech", the
// clock 07/03/26 09:00:00, the five metadata fields, no redo, the key after the power note, the
// key that ends the sensor display (after its first line) and the key that ends the analog test
// (after `rows` rows).
std::vector<Answer> technician(int rows = 2);

// Texts of a healthy run that each fault row expects to keep or to lose.
struct Marker {
    const char* name;
    const char* text;
};
extern const std::vector<Marker> PASS_MARKERS;

class QaBench : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new board seeing `scenario`: factory defaults, human mode, the SBE37 chosen.
    void provision(const sim::Scenario& scenario = bench_scenario());
    // Sleeps and wakes the board (a full reset) with the card slot empty, then puts the card
    // back: nothing is mounted.
    void wake_without_card();
    // Sends a console line and runs until `expect` shows (fails the test after `timeout_ns`).
    std::string say(const std::string& line, const std::string& expect,
                    uint64_t timeout_ns = 10 * S);
    // Types `command` ("qa1" or "qa") and answers the prompts in order, each once it shows; after
    // the answers, runs until the procedure ends or `limit_ns` passes. The whole console output;
    // `ended` tells whether "Have a nice day." came.
    std::string run_qa(const std::string& command, const std::vector<Answer>& answers,
                       uint64_t limit_ns = 600 * S);
    bool ended = false;
    // Virtual time at which each answer's prompt showed, and of the end.
    std::vector<uint64_t> prompt_ns;
    uint64_t start_ns = 0, end_ns = 0;

    // The QA record as stored in the EEPROM image.
    qaData stored_qa();
    // A file from the card image, read with mtools ("" when it cannot be read).
    std::string card_file(const std::string& name);

    std::string dir;
    std::unique_ptr<sim::SimBoard> board;
};

// Lines of a console text (split at LF, CR dropped).
// The text between `from` and `to` (both excluded), "" when either is missing.
std::string between(const std::string& text, const std::string& from, const std::string& to);
// The rows of the analog test (lines starting with the row's date).
std::vector<std::string> analog_rows(const std::string& out);

} // namespace qatest
