// What a person types: the README's instrument steps, verbatim, and the pass-through to each kind
// of instrument.
#include <fstream>
#include <sstream>

#include "inst_fixture.h"

namespace itest {
namespace {

constexpr char CTRL_X = 0x18;

// The code blocks of the README's section on the serial-port instruments: in each, the first word
// of every line is what the user types.
std::vector<std::vector<std::string>> readme_blocks() {
    std::ifstream in(std::string(VELSO_SOURCE_ROOT) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // The search for the next heading starts one character on. If this section is the last, end is
    // npos and the length runs past the text, so substr simply takes everything to the end of the
    // file.
    const size_t start = all.find("## Instruments on the serial ports");
    const size_t end = all.find("\n## ", start + 1);
    std::vector<std::vector<std::string>> blocks;
    bool inside = false;
    std::istringstream section(all.substr(start, end - start));
    for (std::string line; std::getline(section, line);) {
        // A fence line toggles between prose and code, whether or not a language name follows the
        // backticks. Only an opening fence adds a block, so back() below is always the block being
        // read.
        if (line.rfind("```", 0) == 0) {
            inside = !inside;
            if (inside) blocks.emplace_back();
            continue;
        }
        // With no space in the line, find gives npos and the whole line is kept. An empty line
        // inside a block becomes an empty word, which type() sends as a bare Enter.
        if (inside) blocks.back().push_back(line.substr(0, line.find(' ')));
    }
    return blocks;
}

class Console : public InstrumentBoard {
protected:
    // Types one word of the README (Ctrl-X for "Ctrl-X"), then lets the board answer.
    void type(const std::string& word) {
        // Ctrl-X goes out as the single byte 0x18 with no carriage return; every other word is
        // ended by one, as if Enter were pressed.
        board->console().send(word == "Ctrl-X" ? std::string(1, CTRL_X) : word + "\r");
        // The callers look for the instrument's reading as soon as this returns, so "ts" gets 3 s
        // where a menu answer gets half a second.
        board->run_for(word == "ts" ? 3 * S : 500 * MS);
    }
};

TEST_F(Console, ReadmeStepsChooseTheInstrumentsAndOpenThePassThrough) {
    const auto blocks = readme_blocks();
    // Both blocks are indexed below, so any other count has to end the test here.
    ASSERT_EQ(blocks.size(), 2u);
    provision(with_instruments("optode", "sbe37"));
    for (const std::string& word : blocks[0]) type(word);
    const std::string chosen = take();
    EXPECT_NE(chosen.find("Optode port Uart3 Instrument driver Aanderaa Optode selected"),
              std::string::npos)
        << chosen;
    EXPECT_NE(chosen.find("CTD port Uart4 Instrument driver SBE37 MicroCat selected"),
              std::string::npos);
    EXPECT_NE(chosen.find("Configuration saved to EEPROM"), std::string::npos);
    const std::string header = column_header();
    EXPECT_NE(header.find("Opt_PN\t"), std::string::npos) << header;
    EXPECT_NE(header.find("TC_MCat\t"), std::string::npos) << header;

    for (const std::string& word : blocks[1]) {
        type(word);
        if (word == "ts") {
            // This is checked inside the loop because a later word of the block closes the
            // pass-through and the supply goes off with it. Reading output() leaves the text in
            // place for the take() after the loop.
            EXPECT_TRUE(board->pin("ctd_power"));
            EXPECT_NE(board->console().output().find(
                          " 15.0000,  4.29140,   10.000,  35.0000, 01 Jan 2026"),
                      std::string::npos)
                << board->console().output();
        }
    }
    const std::string out = take();
    EXPECT_NE(out.find("* Press CTRL-X to stop communicating with the SBE37 MicroCAT *"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Communicate with Instrument"), std::string::npos);
    EXPECT_FALSE(board->pin("ctd_power"));
    // The last three bytes being "ts" and CR also show that Ctrl-X was kept by the board: passed
    // on, it would be the last byte received.
    EXPECT_EQ(ctd_port()->received().substr(ctd_port()->received().size() - 3), "ts\r");
}

struct PassCase {
    const char* name;
    const char* optode_model;
    const char* ctd_model;
    char key;
    const char* typed; // what the person types, one Enter at a time
    const char* sent;  // what the instrument receives (its end)
    const char* shown; // part of what it answers
};

// The line end depends on the instrument: for one Enter the optode, lumbo and aand5860 receive CR
// LF, the ocr and picoph CR alone.
const PassCase PASS_CASES[] = {
    {"optode", "optode", "none", '1', "\r|do sample\r", "\r\ndo sample\r\n", "\t4831\t856\t"},
    {"ocr", "ocr", "none", '2', "\r", "\r", "SATFI42247      0.1297"},
    {"lumbo", "lumbo", "none", '3', " \r|ts\r", "ts\r\n", "#0000001\t"},
    {"picoph", "picoph", "none", '4', "MEA 1 47\r", "MEA 1 47\r", "MEA 1 47 0 27845"},
    {"aand5860", "none", "aand5860", '6', "\r|do sample\r", "\r\ndo sample\r\n", "\t5860\t29\t"},
};

class PassThrough : public Console, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassThrough, KeysReachTheInstrumentAndItsAnswersTheConsole) {
    const PassCase& c = GetParam();
    provision(with_instruments(c.optode_model, c.ctd_model));
    for (const char* word : {"menu", "2", "I"}) type(word);
    type(std::string(1, c.key));
    board->run_for(S); // powered up and awake
    std::istringstream keys(c.typed);
    // The bar only separates the parts and is never sent: "\r|do sample\r" goes out as "\r", then
    // 4 s later as "do sample\r", so the instrument can answer the first before the second
    // arrives.
    for (std::string part; std::getline(keys, part, '|');) {
        board->console().send(part);
        board->run_for(4 * S);
    }
    const bool ctd = c.key >= '5';
    sim::SerialInstrument* inst = ctd ? ctd_port() : optode_port();
    EXPECT_TRUE(inst->powered());
    const std::string& got = inst->received();
    // Without this check a shorter text would make the unsigned subtraction below wrap round and
    // substr throw.
    ASSERT_GE(got.size(), strlen(c.sent)) << got;
    // Only the tail is compared, so bytes that reached the instrument earlier do not matter.
    EXPECT_EQ(got.substr(got.size() - strlen(c.sent)), c.sent);
    EXPECT_NE(board->console().output().find(c.shown), std::string::npos)
        << board->console().output();
    type("Ctrl-X");
    EXPECT_FALSE(inst->powered());
    EXPECT_FALSE(board->pin(ctd ? "ctd_power" : "optode_power"));
    EXPECT_NE(take().rfind("Communicate with Instrument"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Instruments, PassThrough, ::testing::ValuesIn(PASS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace itest
