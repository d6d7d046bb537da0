// Every data-field preset with every kind of port instrument: the sample line has exactly the
// columns the column header names, each one filled.
#include "inst_fixture.h"

namespace itest {
namespace {

struct Selection {
    int optode_port, ctd_port;
    const char* optode_model;
    const char* ctd_model;
};

// Each Optode-port and each CTD instrument, a port left empty, the Pico pH as the last column.
constexpr Selection SELECTIONS[] = {
    {0, 5, "none", "none"},   {1, 6, "optode", "sbe37"},    {2, 7, "ocr", "aand5860"},
    {3, 6, "lumbo", "sbe37"}, {4, 7, "picoph", "aand5860"}, {4, 5, "picoph", "none"},
};

// A whole line of continuous sampling with epoch-millisecond time stamps (the wirewalker's first
// column).
std::string epoch_line(const std::string& text) {
    const size_t end = text.rfind('\n');
    if (end == std::string::npos) return "";
    for (const std::string& l : split_lines(text.substr(0, end + 1)))
        if (l.size() > 14 && l[13] == '\t' && l.find_first_not_of("0123456789") == 13) return l;
    return "";
}

struct PresetCase {
    const char* name;
    bool continuous; // its deployment samples back to back (the wirewalker's)
};

class Columns : public InstrumentBoard, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(Columns, HeaderAndLineAgreeForEverySelection) {
    provision(sim::Scenario{});
    preset(GetParam().name, '1');
    say("period=0", "period="); // the wirewalker preset sets 2 s
    for (const Selection& sel : SELECTIONS) {
        SCOPED_TRACE(std::to_string(sel.optode_port) + "," + std::to_string(sel.ctd_port));
        board->board().set_scenario(with_instruments(sel.optode_model, sel.ctd_model));
        select_instruments(sel.optode_port, sel.ctd_port);
        const std::string header = column_header();
        std::string line;
        if (GetParam().continuous) {
            // Its "ts" at the deployed prompt starts sampling back to back.
            deploy();
            board->console().send(" ");
            EXPECT_TRUE(board->run_until_output("Compiled on", 5 * S));
            board->run_for(100 * MS);
            board->console().send("ts\r");
            EXPECT_TRUE(board->run_until(
                [&] { return !epoch_line(board->console().output()).empty(); }, 60 * S, MS));
            line = epoch_line(take());
            // A key opens the prompt between two samples; then "stop".
            board->console().send(" ");
            board->run_for(S);
        } else {
            deploy();
            line = sample_line(take_sample());
            board->console().send(" ");
            EXPECT_TRUE(board->run_until_output("Compiled on", 5 * S));
            board->run_for(100 * MS);
        }
        const std::vector<std::string> values = fields(line);
        EXPECT_EQ(values.size(), header_columns(header)) << header << "\n" << line;
        for (const std::string& v : values) EXPECT_FALSE(v.empty()) << line;
        say("stop", ">", 20 * S);
        say("h", "term time");
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, Columns,
                         ::testing::Values(PresetCase{"glider", false},
                                           PresetCase{"wirewalker", true},
                                           PresetCase{"kfet", false}, PresetCase{"fenwo", false},
                                           PresetCase{"m2m_fenwo", false},
                                           PresetCase{"lumbo", false}, PresetCase{"all", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace itest
