// Fenwo through its console, as a person at the bench meets them after the boot: "test,iv" and
// "test,ivt" print the logger's lines at their interval until a key, "test,file" runs the hammer
// test, whose file passes fsck.fat.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "sim/harness.h"

namespace {
constexpr uint64_t MS = sim::NS_PER_MS;
constexpr uint64_t S = sim::NS_PER_S;

// Each test gets a temporary directory and a board of its own, and starts with a cleared console
// after "h" and "def" have run, so no test depends on what another left on the card or in the
// stored settings.
class Bench : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/velso-bringup-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        board_ = std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir_));
        ASSERT_TRUE(board_->run_until_output("Compiled on", 10 * S));
        board_->run_for(100 * MS);
        exchange("h\r", "term time = ");
        exchange("def\r", "Defaults assigned in EEPROM and FRAM sys_samp", 10 * S);
    }
    void TearDown() override {
        // The board must be gone before its directory is deleted, because card.img lies in that
        // directory.
        board_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Types `keys` and returns the output up to `until` and what follows in the next 50 ms (the
    // prompt).
    std::string exchange(const std::string& keys, const std::string& until,
                         uint64_t timeout = 5 * S) {
        // Nothing is appended to the keys: a command brings its own "\r", and a lone "k" can be
        // sent as a bare key press.
        board_->console().send(keys);
        return wait_for(until, timeout);
    }
    // A timeout is recorded as a failure but does not stop the test; the caller then gets whatever
    // was printed. Taking the output also empties it, so the next wait cannot match old text.
    std::string wait_for(const std::string& until, uint64_t timeout) {
        EXPECT_TRUE(board_->run_until_output(until, timeout))
            << "waiting for " << testing::PrintToString(until) << ", got "
            << board_->console().output().substr(0, 2000);
        board_->run_for(50 * MS);
        return board_->console().take_output();
    }
    std::string volume() {
        // The card tools read card.img on the host, so the board saves its state first.
        board_->save();
        return cardtest::bare_volume(dir_ + "/card.img");
    }

    std::unique_ptr<sim::SimBoard> board_;
    std::string dir_;
};

// Returns the tab-separated lines that follow the header; the command echo before it and the
// closing message, which has no tab, are dropped. getline removes only the "\n", so the header and
// each line keep their "\r", and the expected strings end in one too. Without a header line the
// result is empty and *header stays as it was.
std::vector<std::string> logger_lines(const std::string& out, std::string* header) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    bool seen_header = false;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("Timestamp\t", 0) == 0) {
            *header = l;
            seen_header = true;
        } else if (seen_header && l.find('\t') != std::string::npos) {
            lines.push_back(l);
        }
    }
    return lines;
}

TEST_F(Bench, LoggerPrintsItsLinesAtTheIntervalUntilAKey) {
    struct Row {
        const char* command;
        uint64_t run_for;
        size_t lines;
        unsigned interval_ms;
        const char* header;
        const char* columns; // after the time stamp and the elapsed time
    };
    // The run times end 50 ms after the last expected line. At 100 ms, 3050 ms hold 30 lines (100
    // to 3000) and the next would come at 3100; at 1000 ms they hold 3.
    const Row rows[] = {
        {"test,iv,run1\r", 3050 * MS, 30, 100,
         "Timestamp\tTimeElapsed_ms\tCycleCt\tState\tTransFlag\tVin_V\tIin_A\tVlamp_V\tIlamp_A\t\r",
         "0\t1\t0\t 0.000\t 0.000\t 0.000\t 0.000\t\r"},
        // No environment sensor on this board: not-a-number and 0.
        {"test,ivt,run1\r", 3050 * MS, 3, 1000,
         "Timestamp\tTimeElapsed_ms\tBrdT_C\tHumidity\tPressure\tCycleCt\tState\tTransFlag\tVin_V\t"
         "Iin_A\tVlamp_V\tIlamp_A\t\r",
         "   nan\t0\t   nan\t0\t1\t0\t 0.000\t 0.000\t 0.000\t 0.000\t\r"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        board_->console().send(r.command);
        board_->run_for(r.run_for);
        // The output has not been taken since the command was sent, so this one string holds the
        // header, the lines and the closing message.
        const std::string out =
            exchange("k", "Received keyboard hit, exiting current/voltage log function.\r\n");
        std::string header;
        const std::vector<std::string> lines = logger_lines(out, &header);
        EXPECT_EQ(header, r.header);
        EXPECT_EQ(lines.size(), r.lines) << out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            // The elapsed time lies between the first and second tab. It is checked exactly, line
            // i against interval * (i + 1), so 100, 200, 300 for "test,iv"; the time stamp before
            // it is not compared.
            const size_t first_tab = l.find('\t'), second_tab = l.find('\t', first_tab + 1);
            EXPECT_EQ(l.substr(first_tab + 1, second_tab - first_tab - 1),
                      std::to_string(r.interval_ms * (i + 1)))
                << "elapsed ms";
            EXPECT_EQ(l.substr(second_tab + 1), r.columns) << l;
        }
        EXPECT_EQ(out.find("Logging current"), std::string::npos) << "no announcement here";
    }
}

TEST_F(Bench, LoggerNeedsAName) {
    // A missing name, an empty one and one that starts with a space get the same answer, which
    // names the command that was typed.
    const std::pair<const char*, const char*> rows[] = {
        {"test,iv\r", "Please follow 'test,iv,' with a filename.\r\n"},
        {"test,iv,\r", "Please follow 'test,iv,' with a filename.\r\n"},
        {"test,ivt,\r", "Please follow 'test,ivt,' with a filename.\r\n"},
        {"test,iv, x\r", "Please follow 'test,iv,' with a filename.\r\n"},
    };
    for (const auto& [command, reply] : rows) {
        SCOPED_TRACE(command);
        EXPECT_NE(exchange(command, reply).find(reply), std::string::npos);
    }
}

TEST_F(Bench, HammerTestWritesAFileTheCardToolsAccept) {
    // "xy": the first ends the lamp cycles of the first file, the second, seen when the next file
    // starts, ends the test.
    board_->console().send("test,file,2\r");
    board_->run_for(2 * S);
    const std::string out = exchange("xy", "DBG: fileCnt kbhit()\r\n", 300 * S);
    EXPECT_NE(out.find("TEST directory does not exist, creating.\r\n"), std::string::npos);
    EXPECT_NE(out.find("TEST3\\pooBear0000.txt    deltaTime = "), std::string::npos);
    // The second key ends the test before a second file is announced.
    EXPECT_EQ(out.find("TEST3\\pooBear0001.txt"), std::string::npos);
    // No lamp supply on this board: the rise-time measurements end at the first reading, and a
    // lamp cycle runs its 10000 readings.
    EXPECT_NE(out.find("DBG: measurement of Lamp voltage rise time.\r\n\r\nLampV =   0.000"),
              std::string::npos);
    EXPECT_NE(out.find("getChar = x, 0x78\r\n"), std::string::npos);

    std::string report;
    const std::string vol = volume();
    EXPECT_EQ(cardtest::fsck(vol, &report), 0) << report;
    std::string data;
    ASSERT_TRUE(cardtest::mcopy_out(vol, "/TEST3/pooBear0000.txt", &data));
    size_t lines = 0;
    // Each reading has "Vin" once, so counting this text counts the lines.
    for (size_t at = data.find("Vin =  0.000"); at != std::string::npos;
         at = data.find("Vin =  0.000", at + 1))
        ++lines;
    EXPECT_EQ(lines, 10001u) << "the cycle's readings and the last one again";
    // One line is 92 bytes, so 10001 lines make 920092. The equal size shows that the file holds
    // nothing besides these lines and that none is cut short.
    EXPECT_EQ(data.size(), lines * std::string("Vin =  0.000, Iin =  0.000, Vlamp =  0.000, Ilamp "
                                               "=  0.000, BrdTempC =   nan, Humidity = 0\r\n")
                                       .size());
}

TEST_F(Bench, HammerMonitorLoopEndsOnAKeyWithTheLampOff) {
    // Without a number after it, the command prints numbered readings until a key arrives. One
    // second is enough for the reading numbered 4 to be among them.
    board_->console().send("test,file\r");
    board_->run_for(1 * S);
    const std::string out = exchange("k", "DBG: kbhit()\r\n");
    EXPECT_NE(out.find("0000004 Vin =  0.000, Iin =  0.000, Vlamp =  0.000, Ilamp =  0.000, "
                       "BrdTempC =   nan, Humidity = 0, Pressure =    nan, "),
              std::string::npos)
        << out.substr(0, 1000);
}

} // namespace
