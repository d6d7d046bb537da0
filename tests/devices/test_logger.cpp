// The current and voltage logger on the Dralo3 board: the supply sequence seen on the expander's
// lines at the sequence's times, the log file's lines at the interval with the state columns the
// sequence gives, the environment columns, a key that ends it with everything off, names that
// cannot be file names, and a card that fails while it runs.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "dev_fixture.h"
#include "files/microsd.h"
#include "float/apf_records.h"
#include "measure/iv_logger.h"
#include "sim/analog_front_end.h"

namespace {
using devtest::DevBoard;
using devtest::MS;
using devtest::S;
using Line = sim::Pcal6416Model::Line;

uint64_t g_t0; // virtual time at which the logger started

// The profile log the logger borrows the Vesk appender from, and its name after the logger.
char g_profile_after[sizeof apf_eeprom.logVesk];
// Plants a known profile name before the logger runs and copies the field straight after it
// returns, so the test can tell whether the logger put the name back.
void iv_run1() {
    g_t0 = sim::current_board().kernel.now();
    std::snprintf(apf_eeprom.logVesk, sizeof apf_eeprom.logVesk, "//VESK//PROF0007.log");
    log_current_voltage("run1", 0);
    std::memcpy(g_profile_after, apf_eeprom.logVesk, sizeof g_profile_after);
}
// Eleven characters is the longest name accepted here, as the twelve-character one in BAD_NAMES is
// refused. The argument 1 selects the layout with environment columns and the 1000 ms interval.
void ivt_eleven() {
    g_t0 = sim::current_board().kernel.now();
    log_current_voltage("elevenchars", 1);
}

// The indexes into values depend on the layout. Without the environment, 0 to 2 are cycle, state
// and transition flag, and Vin is 3; with it, 0 to 2 are temperature, humidity and pressure.
struct LogLine {
    std::string timestamp;
    uint32_t elapsed = 0, cycle = 0, state = 0, trans = 0;
    std::vector<std::string> values; // the columns after the timestamp and elapsed time
};

// The file's lines after the header.
std::vector<LogLine> parse(const std::string& file, std::string* header) {
    std::vector<LogLine> lines;
    std::istringstream in(file);
    std::string text;
    bool first = true;
    // Splitting at the newline leaves the carriage return in the text. It follows the last tab and
    // so becomes a column of its own, which the count from the end below relies on.
    while (std::getline(in, text, '\n')) {
        if (first) {
            *header = text + "\n";
            first = false;
            continue;
        }
        LogLine l;
        std::vector<std::string> cols;
        std::istringstream row(text);
        for (std::string c; std::getline(row, c, '\t');) cols.push_back(c);
        // Nine columns are the least that keep the index arithmetic below from wrapping under
        // zero. A shorter line is reported as a failure and left out, and parsing goes on.
        if (cols.size() < 9) {
            ADD_FAILURE() << "short line: " << text;
            continue;
        }
        l.timestamp = cols[0];
        l.elapsed = static_cast<uint32_t>(std::stoul(cols[1]));
        l.values.assign(cols.begin() + 2, cols.end());
        // Counting from the end serves both layouts: 10 columns put the cycle at index 2, and 13,
        // with the environment, put it at index 5.
        const size_t s = cols.size() - 8; // CycleCt, State, TransFlag, four readings, the line end
        l.cycle = static_cast<uint32_t>(std::stoul(cols[s]));
        l.state = static_cast<uint32_t>(std::stoul(cols[s + 1]));
        l.trans = static_cast<uint32_t>(std::stoul(cols[s + 2]));
        lines.push_back(l);
    }
    return lines;
}

using LoggerBoard = DevBoard;

TEST_F(LoggerBoard, TheSupplySequenceAndTenLinesASecondUntilAKey) {
    start(iv_run1);
    send_after(125 * S, "k");
    const std::string out = finish(140 * S);
    EXPECT_NE(
        out.find("Logging current and voltage while turning Vesk things on and off. Logging "
                 "interval is 100ms. Hit any key to exit.\r\nFilename = //VESK//run1.txt\r\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("Received keyboard hit, exiting current/voltage log function.\r\n"),
              std::string::npos);
    EXPECT_STREQ(g_profile_after, "//VESK//PROF0007.log"); // the profile log's name given back

    // The expander's lines: each step waits its time from the previous transition, and is late by
    // at most one interval (plus a tick).
    struct Step {
        double wait_s;
        uint8_t lines;
    };
    const Step steps[] = {{80, Line::SPEC_PWR}, {5, 0},
                          {10, Line::LAMP_PWR}, {5, Line::LAMP_PWR | Line::LAMP_TUNGSTEN},
                          {5, Line::LAMP_PWR},  {5, Line::LAMP_PWR | Line::LAMP_DEUTERIUM},
                          {5, Line::LAMP_PWR},  {5, 0}};
    std::vector<sim::Pcal6416Model::Change> changes;
    for (const auto& c : dev().expander().history())
        if (c.t_ns >= g_t0) changes.push_back(c);
    ASSERT_EQ(changes.size(), std::size(steps));
    uint64_t previous = g_t0;
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].port0, steps[i].lines);
        const double waited = double(changes[i].t_ns - previous) / S;
        EXPECT_GE(waited, steps[i].wait_s - 0.001); // (the switch writes take microseconds)
        EXPECT_LE(waited, steps[i].wait_s + 0.12);
        previous = changes[i].t_ns;
    }
    EXPECT_EQ(dev().expander().driven(0), 0) << "everything off at the end";

    std::string file, header;
    ASSERT_TRUE(card_file("/VESK/run1.txt", &file));
    const std::vector<LogLine> lines = parse(file, &header);
    EXPECT_EQ(
        header,
        "Timestamp\tTimeElapsed_ms\tCycleCt\tState\tTransFlag\tVin_V\tIin_A\tVlamp_V\tIlamp_A\t"
        "\r\n");
    EXPECT_EQ(lines.size(), 1249u) << "one line every 100 ms until the key at 125 s";
    EXPECT_EQ(lines[0].elapsed, 100u);
    size_t first_spec = 0, cycle_line = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LogLine& l = lines[i];
        if (i > 0) {
            EXPECT_EQ(l.elapsed - lines[i - 1].elapsed, 100u) << i;
        }
        EXPECT_EQ(l.timestamp.size(), 19u) << l.timestamp; // MM/DD/YYYY HH:MM:SS
        EXPECT_EQ(l.values[3], "14.000") << i;             // Vin
        if (l.elapsed < 80000) {
            EXPECT_EQ(l.state, 1u) << i;
            EXPECT_EQ(l.trans, 0u) << i;
            EXPECT_EQ(l.values[4], " 0.020") << i; // Iin: board (0.8 mA) and module (19.4 mA)
        }
        if (first_spec == 0 && l.state == 2) first_spec = i;
        if (cycle_line == 0 && l.cycle == 1) cycle_line = i;
    }
    ASSERT_GT(first_spec, 0u);
    EXPECT_EQ(lines[first_spec].trans, 1u);
    EXPECT_EQ(lines[first_spec].values[4], " 0.270") << "the spectrometer draws its current";
    EXPECT_EQ(lines[first_spec + 1].state, 2u);
    EXPECT_EQ(lines[first_spec + 1].trans, 0u);
    ASSERT_GT(cycle_line, 0u);
    EXPECT_EQ(lines[cycle_line].state, 1u);
    EXPECT_EQ(lines[cycle_line].trans, 1u);
    EXPECT_NEAR(lines[cycle_line].elapsed, 120000.0, 1000.0);
    EXPECT_EQ(lines[cycle_line - 1].state, 8u);
}

TEST_F(LoggerBoard, SlowLinesCarryTheEnvironmentAndAnAbsentSensorGivesNan) {
    start(ivt_eleven);
    // At one line a second, a key at 5.5 s leaves exactly the lines at 1000 to 5000 ms, with half
    // a second to spare on either side.
    send_after(5500 * MS, "k");
    const std::string out = finish(10 * S);
    EXPECT_NE(out.find("Logging current, voltage, and environment while turning Vesk things on "
                       "and off. Logging interval is 1000ms."),
              std::string::npos)
        << out;
    std::string file, header;
    ASSERT_TRUE(card_file("/VESK/elevenchars.txt", &file));
    const std::vector<LogLine> lines = parse(file, &header);
    EXPECT_EQ(header, "Timestamp\tTimeElapsed_ms\tBrdT_C\tHumidity\tPressure\tCycleCt\tState\t"
                      "TransFlag\tVin_V\tIin_A\tVlamp_V\tIlamp_A\t\r\n");
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].elapsed, 1000u * (i + 1));
        EXPECT_EQ(lines[i].values[0], "20.000");
        EXPECT_EQ(lines[i].values[1], "40");
        EXPECT_NEAR(std::stod(lines[i].values[2]), 1013.25, 0.002);
    }

    // The same with the sensor gone.
    TearDown();
    // The first board is torn down by hand so that a second can start with the sensor absent.
    // GoogleTest calls TearDown again after the body, so it has to tolerate running twice.
    start(ivt_eleven, [](sim::SimBoard& b) { b.board().devices->bme280().set_absent(true); });
    send_after(2500 * MS, "k");
    finish(10 * S);
    ASSERT_TRUE(card_file("/VESK/elevenchars.txt", &file));
    const std::vector<LogLine> nan_lines = parse(file, &header);
    // Two lines, at 1000 and 2000 ms, also show that none of the first run's five lines are
    // carried over.
    ASSERT_EQ(nan_lines.size(), 2u);
    for (const LogLine& l : nan_lines) {
        // Temperature and pressure keep their column width as nan, while humidity, printed without
        // decimals, reads 0. The columns stay in place, so a line without a sensor parses like any
        // other.
        EXPECT_EQ(l.values[0], "   nan");
        EXPECT_EQ(l.values[1], "0");
        EXPECT_EQ(l.values[2], "   nan");
    }
}

// Two seconds is well inside the 80 s first wait, so this covers leaving before any supply has
// been switched.
TEST_F(LoggerBoard, AKeyDuringTheFirstWaitEndsWithSwitchesAndLedsOff) {
    start(iv_run1);
    run_for(2 * S);
    EXPECT_FALSE(board().pin("led_green")) << "the green LED is on while the sequence waits";
    send("k");
    finish(2 * S);
    EXPECT_EQ(dev().expander().driven(0), 0);
    EXPECT_TRUE(board().pin("led_green")) << "off (the LEDs are active low)";
    EXPECT_TRUE(board().pin("led_red"));
}

// The first name is one character too long; each of the others is short enough but holds one
// forbidden character, so each refusal has a single cause.
constexpr const char* BAD_NAMES[] = {"twelvechars1", "a/b", "c:d",  "back\\x",
                                     "sp ace",       "q?",  "star*"};
// No key is ever sent to this job. A name that was accepted would start the logger, which then
// waits for one, so the job finishes only if every call returns by itself.
void bad_names_job() {
    for (const char* name : BAD_NAMES) log_current_voltage(name, 0);
}

TEST_F(LoggerBoard, NamesThatCannotBeFileNamesAreRefused) {
    start(bad_names_job);
    const std::string out = finish(2 * S);
    size_t refusals = 0;
    for (size_t at = out.find("Log name must be"); at != std::string::npos;
         at = out.find("Log name must be", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, std::size(BAD_NAMES)) << out;
    // The logger prints this text once it has taken a name, so its absence shows that no log was
    // begun.
    EXPECT_EQ(out.find("Filename ="), std::string::npos) << out;
    EXPECT_EQ(dev().expander().history().size(), 0u) << "nothing switched";
    EXPECT_NE(mdir("", "/VESK").find("not found"), std::string::npos) << "no log folder";
}

TEST_F(LoggerBoard, ACardThatFailsStopsTheFileNotTheLogger) {
    start(iv_run1);
    run_for(3 * S);
    // The card goes after three seconds of normal logging, so the failure hits a file already in
    // use rather than the opening of the log.
    board().board().sd_card.set_absent(true);
    // Writes to the system monitor's configuration register stand in for readings. Three seconds
    // at 100 ms make about 30, and the bound of 29 leaves one for the edges of the window.
    const uint32_t reads_before = dev().ina_system().config_writes();
    run_for(3 * S);
    const uint32_t reads = dev().ina_system().config_writes() - reads_before;
    EXPECT_GE(reads, 29u) << "the logger went on reading the monitors";
    send("k");
    const std::string out = finish(2 * S);
    EXPECT_NE(out.find("appendVeskProfileDataToSDCard f_open error: "), std::string::npos) << out;
    // The second search starts just past the first message's own text, so any match would be a
    // repeat. About thirty more lines fall due while the card is gone, yet one report is expected.
    EXPECT_EQ(
        out.find("appendVeskProfileDataToSDCard f_open error: ", out.find("f_open error") + 1),
        std::string::npos)
        << "reported once";
    EXPECT_NE(out.find("Received keyboard hit"), std::string::npos);
    EXPECT_EQ(microSD_flg, 0);
}

} // namespace
