// The instruments on the Optode and CTD ports seen from outside the board: the bytes on each
// instrument's line, its baud rate, its reading in the sample line's own columns, its supply off
// after the exchange, and the CTD's salinity in the pH computation.
#include <cmath>
#include <cstdlib>
#include <map>

#include "inst_fixture.h"
#include "sim/analog_front_end.h"

namespace itest {
namespace {

// Column label -> value of one sample line, by the column header.
std::map<std::string, std::string> by_label(const std::string& header, const std::string& line) {
    const std::vector<std::string> labels = fields(header), values = fields(line);
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < labels.size() && i < values.size(); ++i) {
        std::string l = labels[i];
        while (!l.empty() && l.front() == ' ') l.erase(0, 1);
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out[l] = values[i];
    }
    return out;
}

struct PortSide {
    const char* model; // scenario name
    int selector;      // data_cfg value
    const char* wire;  // what the instrument receives in one exchange
    uint32_t baud;
    const char* label; // a column of its reading
    const char* value; // and the value the scenario gives it
};

struct WireCase {
    const char* name;
    PortSide optode_port, ctd_port;
};

constexpr PortSide NO_OPTODE_PORT{"none", 0, "", 0, nullptr, nullptr};
constexpr PortSide NO_CTD{"none", 5, "", 0, nullptr, nullptr};

const WireCase WIRE_CASES[] = {
    {"optode_sbe37",
     {"optode", 1, "\r\ndo sample\r\n", 9600, "Moxy", "286.196"},
     {"sbe37", 6, "\rts\r", 9600, "pSal", "28.0000"}},
    {"ocr_aand5860",
     {"ocr", 2, "\r\n", 57600, "Chan_1", "0.1297"},
     {"aand5860", 7, "\r\ndo sample\r\n", 9600, "Sal", "28.000"}},
    {"lumbo", {"lumbo", 3, " \r\n\r\nts\r\n", 115200, "Vrse", "-0.792086"}, NO_CTD},
    {"picoph", {"picoph", 4, "MEA 1 47\r", 19200, "pH", "8000"}, NO_CTD},
};

class Wire : public InstrumentBoard, public ::testing::WithParamInterface<WireCase> {};

TEST_P(Wire, BytesBaudRateReadingAndSupply) {
    const WireCase& c = GetParam();
    sim::Scenario s = with_instruments(c.optode_port.model, c.ctd_port.model);
    s.salinity = sim::Series(28.0);
    provision(s);
    select_instruments(c.optode_port.selector, c.ctd_port.selector);
    const std::string header = column_header();
    deploy();
    const std::string out = take_sample();
    const auto columns = by_label(header, sample_line(out));
    for (const PortSide* side : {&c.optode_port, &c.ctd_port}) {
        sim::SerialInstrument* inst = side == &c.optode_port ? optode_port() : ctd_port();
        if (!inst) continue;
        SCOPED_TRACE(side->model);
        EXPECT_EQ(inst->received(), side->wire);
        EXPECT_NEAR(double(inst->uart_baud_seen()), double(side->baud), 0.02 * side->baud);
        EXPECT_EQ(inst->power_ups(), 1u);
        ASSERT_TRUE(columns.count(side->label)) << header;
        EXPECT_EQ(columns.at(side->label), side->value) << out;
    }
    EXPECT_FALSE(optode_supply_at_line());
    EXPECT_FALSE(ctd_supply_at_line());
}

INSTANTIATE_TEST_SUITE_P(Instruments, Wire, ::testing::ValuesIn(WIRE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The SBE37 is woken with CR once 0.9 s have passed since power-on, and asked "ts" CR 20 ms
// later.
TEST_F(InstrumentBoard, Sbe37WakeAndRequestKeepTheirSpacing) {
    provision(with_instruments("none", "sbe37"));
    select_instruments(0, 6);
    deploy();
    take_sample();
    const sim::SerialInstrument& ctd = *ctd_port();
    ASSERT_EQ(ctd.received(), "\rts\r");
    const std::vector<uint64_t>& t = ctd.received_times();
    // Not before 0.9 s; the sample cycle steps the exchange between converter readings, so a
    // little later.
    EXPECT_GE(t[0] - ctd.last_power_on(), 900 * MS);
    EXPECT_LT(t[0] - ctd.last_power_on(), 1500 * MS);
    // A byte takes 1.04 ms at 9600 baud; the stop bit of 't' ends one byte after it starts.
    EXPECT_GE(t[1] - t[0], 20 * MS);
    EXPECT_LT(t[1] - t[0], 23 * MS);
}

double ph_ext(const std::string& header, const std::string& out) {
    const auto columns = by_label(header, sample_line(out));
    EXPECT_TRUE(columns.count("pHextEst")) << header;
    return columns.count("pHextEst") ? std::strtod(columns.at("pHextEst").c_str(), nullptr) : 0;
}

struct SalinityCase {
    const char* name;
    const char* ctd;
    int selector;
    double water_salinity;
    bool pressure_sensor, executed_tag;
};

// The water's pH is 8.0; the firmware's default salinity is 35.
const SalinityCase SALINITY_CASES[] = {
    {"sbe37_with_pressure", "sbe37", 6, 28.0, true, false},
    {"sbe37_without_pressure", "sbe37", 6, 28.0, false, false},
    {"sbe37_executed_tag", "sbe37", 6, 28.0, true, true},
    {"aand5860", "aand5860", 7, 28.0, true, false},
    {"no_ctd_default_salinity", "none", 5, 35.0, true, false},
};

class Salinity : public InstrumentBoard, public ::testing::WithParamInterface<SalinityCase> {};

TEST_P(Salinity, ExternalPhUsesTheCtdSalinity) {
    const SalinityCase& c = GetParam();
    sim::Scenario s = with_instruments("none", c.ctd);
    s.salinity = sim::Series(c.water_salinity);
    s.instruments.sbe37_pressure_sensor = c.pressure_sensor;
    s.instruments.sbe37_executed_tag = c.executed_tag;
    provision(s);
    preset("fenwo", char('0' + c.selector - 5));
    select_instruments(0, c.selector);
    const std::string header = column_header();
    deploy();
    const std::string out = take_sample();
    EXPECT_NEAR(ph_ext(header, out), 8.0, 0.0005) << out;
    if (c.selector == 6) {
        const auto columns = by_label(header, sample_line(out));
        EXPECT_EQ(columns.at("Pres"), c.pressure_sensor ? "10.000" : "NaN") << out;
        EXPECT_EQ(columns.at("Date_MC"), "01 Jan 2026") << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Ctd, Salinity, ::testing::ValuesIn(SALINITY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a CTD the default salinity is used even when the water is fresher: pHext is off.
TEST_F(InstrumentBoard, WithoutCtdTheDefaultSalinityIsUsed) {
    sim::Scenario s = with_instruments("none", "sbe37"); // attached but not selected
    s.salinity = sim::Series(28.0);
    provision(s);
    preset("fenwo", '0');
    const std::string header = column_header();
    deploy();
    const double ph = ph_ext(header, take_sample());
    EXPECT_GT(std::fabs(ph - 8.0), 0.005) << ph;
    EXPECT_EQ(ctd_port()->power_ups(), 0u);
}

// A reply that does not parse keeps the last good salinity (kept in FRAM through the sleep); before
// any good reading the default salinity stands in, never 0 (which would make pHext -inf).
TEST_F(InstrumentBoard, UnparsedCtdReplyKeepsTheLastGoodSalinity) {
    sim::Scenario s = with_instruments("none", "sbe37");
    s.salinity = sim::Series(35.0);
    provision(s);
    preset("fenwo", '1');
    const std::string header = column_header();
    deploy();
    ctd_port()->faults.truncate = true; // "  15.0000,  3.4 ..." : no salinity
    std::string out = take_sample();
    EXPECT_NE(out.find("sscanf for parsing MicroCat"), std::string::npos) << out;
    EXPECT_NEAR(ph_ext(header, out), 8.0, 0.0005) << "default salinity 35 = the water's";

    board->board().analog->set_scenario([&] {
        sim::Scenario w = s;
        w.salinity = sim::Series(28.0);
        return w;
    }());
    ctd_port()->faults.truncate = false;
    EXPECT_NEAR(ph_ext(header, take_sample()), 8.0, 0.0005) << "the CTD's 28";
    ctd_port()->faults.truncate = true;
    EXPECT_NEAR(ph_ext(header, take_sample()), 8.0, 0.0005) << "still the CTD's last 28";
}

} // namespace
} // namespace itest
