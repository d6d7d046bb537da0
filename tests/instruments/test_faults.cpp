// Every fault of every simulated instrument ends its exchange within the driver's bound: the sample
// line carries the instrument's error text (or its reply, where the protocol rides the fault out)
// in the instrument's first column, every column of the header is filled, the supply is off, and
// the instrument sleeps until its next sample.
#include <cstdlib>
#include <cstring>

#include "inst_fixture.h"

namespace itest {
namespace {

enum Fault { silent, slow_wake, gap_60ms, trickle, flip_bit, truncate, long_line, wrong_baud };
constexpr const char* FAULT_NAMES[] = {"silent",   "slow_wake", "gap_60ms",  "trickle",
                                       "flip_bit", "truncate",  "long_line", "wrong_baud"};

void set(sim::InstrumentFaults& f, Fault which) {
    f = sim::InstrumentFaults{};
    ASSERT_TRUE(sim::set_fault(f, FAULT_NAMES[which]));
}

struct Outcome {
    Fault fault;
    const char* first_column; // how the instrument's first column in the sample line begins
};

struct InstrumentCase {
    const char* model;
    int selector;
    size_t columns; // its columns, the last of the line
    // The sample line follows "ts" within this: the driver's limits counted from power-on (the
    // instruments start with the sample), one converter reading of late stepping, and the 2.9 s
    // of the sample itself.
    double bound_s;
    Outcome outcomes[8];
};

constexpr const char* OPTODE_WAKE = "Optode not responding with % char after power up";
constexpr const char* OPTODE_ST4 =
    "Optode Err ST4: inter-character delay exceeded 50msec receiving do_sample string";
constexpr const char* OCR_NONE = "SATFI4_ERR";
constexpr const char* OCR_UNFINISHED = "OCR did not finish transmit data";
constexpr const char* LUMBO_NONE = "Lumbo not responding with sample string after ts";
constexpr const char* PICO_NONE = "Pico-pH not responding to MEAS command";
constexpr const char* PICO_UNFINISHED = "pico-pH did not finish transmit data";
constexpr const char* SBE37_NONE =
    "CTD not responding with SBE37 data, check connection, make sure data config is SBE37";
constexpr const char* AAND_WAKE = "CTD not responding with Aanderaa % then ! after powerup";
constexpr const char* AAND_GAP =
    "CTD driver Err: inter-character delay exceeded 50msec receiving do_sample string";

// A pause inside a reply matters only while the driver watches the reply come in: with the
// factory data fields the reply arrives while the converter reads, and is taken whole from the
// receive ring afterwards (the Watched test below sees the pause).
// clang-format off
const InstrumentCase CASES[] = {
    {"optode", 1, 12, 3.5, {
        {silent, OPTODE_WAKE}, {slow_wake, OPTODE_WAKE}, {gap_60ms, "4831"},
        {trickle, OPTODE_ST4}, {flip_bit, OPTODE_ST4}, {truncate, "4831"},
        {long_line, "error in optode driver bufIndx exceeds buf size, optode"},
        {wrong_baud, OPTODE_WAKE}}},
    {"ocr", 2, 5, 4.5, {
        {silent, OCR_NONE}, {slow_wake, OCR_NONE}, {gap_60ms, "SATFI42247"},
        {trickle, OCR_UNFINISHED}, {flip_bit, "SATFI42247"}, {truncate, "SATFI42247"},
        {long_line, OCR_UNFINISHED}, // the ring drops the end of a 300-byte frame
        {wrong_baud, OCR_NONE}}},
    {"lumbo", 3, 14, 6.0, {
        {silent, LUMBO_NONE}, {slow_wake, LUMBO_NONE}, {gap_60ms, "#000000"},
        {trickle, LUMBO_NONE}, {flip_bit, "#000000"}, {truncate, "#000000"},
        {long_line, "error in lumbo driver bufIndx exceeds buf size, lumbo"},
        {wrong_baud, LUMBO_NONE}}},
    {"picoph", 4, 21, 3.5, {
        {silent, PICO_NONE}, {slow_wake, PICO_NONE}, {gap_60ms, "MEA"},
        {trickle, PICO_UNFINISHED}, {flip_bit, PICO_UNFINISHED}, {truncate, "MEA"},
        {long_line, "error in picoph driver bufIndx exceeds buf size, picoph"},
        {wrong_baud, PICO_NONE}}},
    {"sbe37", 6, 6, 5.0, {
        {silent, SBE37_NONE}, {slow_wake, SBE37_NONE}, {gap_60ms, "15.0000"},
        {trickle, SBE37_NONE}, {flip_bit, SBE37_NONE}, {truncate, "15.0000"},
        {long_line, "ST7: error in ctd driver bufIndx exceeds buf size, ctd"},
        {wrong_baud, SBE37_NONE}}},
    {"aand5860", 7, 7, 3.5, {
        {silent, AAND_WAKE}, {slow_wake, AAND_WAKE}, {gap_60ms, "5860"},
        {trickle, AAND_GAP}, {flip_bit, AAND_GAP}, {truncate, "5860"},
        {long_line, "error in ctd driver bufIndx exceeds buf size, ctd_base"},
        {wrong_baud, AAND_WAKE}}},
};
// clang-format on

class Faults : public InstrumentBoard, public ::testing::WithParamInterface<InstrumentCase> {};

TEST_P(Faults, EndInTheirTextWithinTheirBound) {
    const InstrumentCase& c = GetParam();
    const bool ctd = c.selector >= 6;
    provision(ctd ? with_instruments("none", c.model) : with_instruments(c.model, "none"));
    select_instruments(ctd ? 0 : c.selector, ctd ? c.selector : 5);
    const std::string header = column_header();
    const size_t first = header_columns(header) - c.columns; // the instrument's columns come last
    deploy();
    sim::SerialInstrument* inst = ctd ? ctd_port() : optode_port();
    for (const Outcome& o : c.outcomes) {
        SCOPED_TRACE(FAULT_NAMES[o.fault]);
        set(inst->faults, o.fault);
        const std::string line = sample_line(take_sample());
        EXPECT_LE(last_sample_ns(), uint64_t(c.bound_s * S));
        const std::vector<std::string> f = fields(line);
        ASSERT_EQ(f.size(), header_columns(header)) << header << "\n" << line;
        EXPECT_EQ(f[first].substr(0, strlen(o.first_column)), o.first_column) << line;
        for (const std::string& v : f) EXPECT_FALSE(v.empty()) << line;
        EXPECT_FALSE(ctd ? ctd_supply_at_line() : optode_supply_at_line()) << "supply left on";
        EXPECT_TRUE(board->hibernating());
    }
    // Without the fault it answers again.
    inst->faults = sim::InstrumentFaults{};
    const std::vector<std::string> f = fields(sample_line(take_sample()));
    ASSERT_GT(f.size(), first);
    const std::string ok = c.outcomes[truncate].first_column;
    EXPECT_EQ(f[first].substr(0, ok.size()), ok);
}

INSTANTIATE_TEST_SUITE_P(EveryInstrument, Faults, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.model); });

// A scheduled deployment with both instruments failing keeps its schedule: a sample line at every
// wake-up, numbered on, as wide as its header, and nothing left powered between samples.
TEST_F(InstrumentBoard, ADeploymentGoesOnWithFailingInstruments) {
    sim::Scenario s = with_instruments("optode", "sbe37");
    ASSERT_TRUE(sim::set_fault(s.instruments.optode_faults, "silent"));
    ASSERT_TRUE(sim::set_fault(s.instruments.sbe37_faults, "trickle"));
    provision(s);
    preset("fenwo", '1');
    const std::string header = column_header();
    say("period=10", "period=");
    say("deploy", "Starting deployment", 20 * S);
    // Whole record lines so far.
    std::string console;
    auto records = [&console] {
        std::vector<std::string> out;
        const size_t end = console.rfind('\n');
        if (end == std::string::npos) return out;
        for (const std::string& l : split_lines(console.substr(0, end + 1)))
            if (l.rfind("#000", 0) == 0) out.push_back(l);
        return out;
    };
    for (size_t k = 1; k <= 5; ++k) {
        EXPECT_TRUE(board->run_until(
            [&] {
                console += take();
                return records().size() >= k;
            },
            12 * S, MS));
        // Each record line comes out with both supplies off again.
        EXPECT_FALSE(board->pin("optode_power"));
        EXPECT_FALSE(board->pin("ctd_power"));
    }
    const std::vector<std::string> lines = records();
    ASSERT_GE(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields(lines[i]);
        EXPECT_EQ(std::strtol(lines[i].c_str() + 1, nullptr, 10), long(i)) << lines[i];
        ASSERT_EQ(f.size(), header_columns(header)) << lines[i];
        EXPECT_EQ(f[f.size() - 18], OPTODE_WAKE);
        EXPECT_EQ(f[f.size() - 6], SBE37_NONE);
    }
}

// With no converter reading to do, the sample cycle waits on the exchange and the drivers that
// limit the pause between reply bytes see it.
TEST_F(InstrumentBoard, APauseInsideAWatchedReplyEndsTheExchange) {
    provision(with_instruments("optode", "aand5860"));
    preset("none");
    select_instruments(1, 7);
    deploy();
    optode_port()->faults.gap_60ms = true;
    ctd_port()->faults.gap_60ms = true;
    const std::vector<std::string> f = fields(sample_line(take_sample()));
    ASSERT_EQ(f.size(), 12u + 7u);
    EXPECT_EQ(f[0], OPTODE_ST4);
    EXPECT_EQ(f[12], AAND_GAP);
    EXPECT_FALSE(optode_supply_at_line());
    EXPECT_FALSE(ctd_supply_at_line());
}

} // namespace
} // namespace itest
