// One fault per row on an otherwise healthy bench: the fault fails its own step with the
// procedure's text and in the record; every other step still passes, and the procedure ends.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>

#include "files/microsd.h"
#include "qa/qa_analog.h"
#include "sim/analog_front_end.h"
#include "qa_fixture.h"
#include "state/eeprom_store.h"

namespace qatest {
namespace {

using Reading = sim::AnalogSimulator::Reading;

// The result fields of the record and their report lines.
struct Result {
    const char* name;
    uint32_t qaData::*field;
    const char* passed;
    const char* failed;
};
const Result RESULTS[] = {
    {"card", &qaData::microSD, "microSD passed", "microSD failed"},
    {"eeprom", &qaData::eeprom, "EEPROM passed", "EEPROM failed"},
    {"eeprom", &qaData::sys_data_init, "sys_data initialized, passed",
     "sys_data NOT initialized, failed"},
    {"fram", &qaData::fram, "FRAM passed", "FRAM failed"},
    {"ctd", &qaData::ctd, "CTD passed", "CTD failed"},
    {"optode", &qaData::optode, "Optode passed", "Optode failed"},
};

struct Analog {
    Reading reading;
    double volts; // pushed out of its band
};

constexpr Analog NO_ANALOG{Reading::count, 0.0};

struct FaultRow {
    const char* name;
    std::function<void(sim::Scenario&)> scenario; // before the board starts (may be empty)
    std::function<void(sim::SimBoard&)> fault;    // after provisioning (may be empty)
    std::vector<std::string> texts;               // printed, in this order
    std::vector<std::string> lost;                // PASS_MARKERS and RESULTS that fail
    Analog analog = NO_ANALOG;
    bool menu_level_1 = false;
    bool card_out_at_boot = false;
};

FaultRow analog_row(const char* name, Reading r, double volts) {
    FaultRow row{name, {},
                 {},   {"  ERROR count = 1  \r\n", "sys_qa.adc24 error count = 1\r\n"},
                 {},   {r, volts}};
    if (r == Reading::vb) row.menu_level_1 = true;
    row.fault = [r, volts](sim::SimBoard& b) { b.board().analog->simulator().set(r, volts); };
    return row;
}

std::vector<FaultRow> fault_rows() {
    std::vector<FaultRow> rows = {
        {"FramSilent",
         {},
         [](sim::SimBoard& b) { b.fram().set_absent(true); },
         {"   Pass EEPROM (sys_qa size 1216)\r\n   Pass sys_data init\r\n"
          "   Fail FRAM.   This board cannot be used for science\r\n"},
         {"fram"}},
        {"EepromWriteFails",
         {},
         [](sim::SimBoard& b) { b.eeprom().faults.program_fails = true; },
         {"   Fail EEPROM:  sys_qa not stored, status 16\r\n   Fail sys_data init\r\n   Pass FRAM",
          "\r\n\r\nError storing qa data in EEPROM\r\n"},
         {"eeprom", "store"}},
        // The slot empty at boot (the card goes in afterwards, unmounted): 'qa1' mounts it.
        {"CardMountedByQa1",
         {},
         {},
         {"QA: ----- microSD test -----\r\n  Passed\r\n"},
         {},
         NO_ANALOG,
         false,
         true},
        // The slot empty at boot and when 'qa1' runs.
        {"NoCard",
         {},
         [](sim::SimBoard& b) { b.board().sd_card.set_absent(true); },
         {"QA file failed to open, check microSD card slot for 8GB uSD\r\n"
          "   Fail: f_close error: FR_INVALID_OBJECT\r\n",
          "FAIL: Not able to write metadata, File system error, check SD Card\r\n"},
         {"card"},
         NO_ANALOG,
         false,
         true},
        // Pulled after the boot mounted it.
        {"CardPulled",
         {},
         [](sim::SimBoard& b) { b.board().sd_card.set_absent(true); },
         {"  Fail: f_write error: FR_DISK_ERR\r\n   Fail: f_close error: FR_DISK_ERR\r\n",
          "FAIL: Not able to write metadata, File system error, check SD Card\r\n"},
         {"card"}},
        {"CardRejectsWrites",
         {},
         [](sim::SimBoard& b) { b.board().sd_card.faults.reject_writes = true; },
         {"   Fail: f_close error: FR_DISK_ERR\r\n",
          "FAIL: Not able to write metadata, File system error, check SD Card\r\n"},
         {"card"}},
        {"BiasBatteryLow",
         [](sim::Scenario& s) { s.bias_neg_v = sim::Series(3.2); },
         {},
         {"   Fail bias batteries: bias(+,-) =  3.60V,  3.20V, both should be above 3.55V\r\n"},
         {}},
        {"CtdSilent",
         [](sim::Scenario& s) { s.instruments.sbe37_faults.silent = true; },
         {},
         {"  CTD interface failed\r\n  Optode interface passed\r\n"},
         {"ctd"}},
        {"CtdGarbage",
         [](sim::Scenario& s) { s.instruments.sbe37_faults.wrong_baud = true; },
         {},
         {"  CTD interface failed\r\n  Optode interface passed\r\n"},
         {"ctd"}},
        {"OptodeSilent",
         [](sim::Scenario& s) { s.instruments.optode_faults.silent = true; },
         {},
         {"  CTD interface passed\r\n  Optode interface failed\r\n"},
         {"optode"}},
        {"OptodeGarbage",
         [](sim::Scenario& s) { s.instruments.optode_faults.wrong_baud = true; },
         {},
         {"  CTD interface passed\r\n  Optode interface failed\r\n"},
         {"optode"}},
    };
    rows.push_back(analog_row("VrsiLow", Reading::vrsi, -0.0600));
    rows.push_back(analog_row("VrsiBHigh", Reading::vrsi_b, 0.6900));
    rows.push_back(analog_row("VrseHigh", Reading::vrse, -0.7800));
    rows.push_back(analog_row("VrseBLow", Reading::vrse_b, -0.0800));
    rows.push_back(analog_row("IkLow", Reading::ik, 0.2000));
    rows.push_back(analog_row("VkHigh", Reading::vk, -0.4900));
    rows.push_back(analog_row("IbLow", Reading::ib, -0.4100));
    rows.push_back(analog_row("VbHigh", Reading::vb, 0.0050));
    rows.push_back(analog_row("VthermHigh", Reading::vtherm, 1.0100));
    rows.push_back(analog_row("VthermLow", Reading::vtherm, 0.9800));
    return rows;
}

// Test names and messages show the row's name, not its bytes.
void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.name;
}

bool lost(const FaultRow& row, const std::string& name) {
    for (const std::string& l : row.lost)
        if (l == name) return true;
    return false;
}

// A row's readings: the numbers in order, each with whether " Err" followed it.
struct Reading_ {
    double v;
    bool err;
};
std::vector<Reading_> parse_row(const std::string& row) {
    std::vector<Reading_> out;
    std::string rest = row.substr(18); // after "MM/DD/YY HH:MM:SS,"
    for (char& c : rest)
        if (c == ',') c = ' ';
    const char* p = rest.c_str();
    while (*p != '\0') {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        if (std::strncmp(p, "Err", 3) == 0) {
            if (!out.empty()) out.back().err = true;
            p += 3;
            continue;
        }
        if (std::strncmp(p, "ERROR count", 11) == 0) break;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) break;
        out.push_back({v, false});
        p = end;
    }
    return out;
}

class QaFaults : public QaBench, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(QaFaults, FailsItsOwnStepOnly) {
    const FaultRow& row = GetParam();
    sim::Scenario scenario = bench_scenario();
    if (row.scenario) row.scenario(scenario);
    provision(scenario);
    if (row.card_out_at_boot) wake_without_card();
    const std::vector<uint8_t> eeprom_before = board->eeprom().bytes();
    if (row.fault) row.fault(*board);
    // No command sets the menu level on this board: set in RAM as the Dralo3 help menu would.
    if (row.menu_level_1) sys_data.app_cfg[APPCFG_MENU_LEVEL] = 1;
    const std::string out = run_qa("qa1", technician(1));
    ASSERT_TRUE(ended) << out;

    size_t at = 0;
    for (const std::string& t : row.texts) {
        const size_t found = out.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << out;
        at = found + t.size();
    }
    for (const Marker& m : PASS_MARKERS) {
        EXPECT_EQ(out.find(m.text) != std::string::npos, !lost(row, m.name)) << m.name << "\n"
                                                                             << out;
    }
    if (row.name != std::string("BiasBatteryLow")) {
        EXPECT_EQ(out.find("Fail bias batteries"), std::string::npos);
    }

    // The record: stored unless the EEPROM refuses writes, and then nothing is stored at all.
    qaData q{};
    if (lost(row, "store")) {
        EXPECT_EQ(board->eeprom().bytes(), eeprom_before);
        q = sys_qa; // what the report showed
    } else {
        q = stored_qa();
    }
    for (const Result& r : RESULTS) {
        const bool pass = !lost(row, r.name);
        EXPECT_EQ(q.*r.field != 0, pass) << r.passed;
        EXPECT_NE(out.find(std::string(pass ? r.passed : r.failed) + "\r\n"), std::string::npos)
            << r.passed << "\n"
            << out;
    }

    // The analog rows: only the pushed reading fails, with its value, and the record keeps it.
    const std::vector<std::string> rows = analog_rows(out);
    ASSERT_EQ(rows.size(), 1u) << out;
    const std::vector<Reading_> readings = parse_row(rows[0]);
    const bool vb = row.menu_level_1;
    ASSERT_EQ(readings.size(), vb ? 9u : 8u) << rows[0];
    int column = 0;
    for (int i = 0; i < QA_ANALOG_CHANNELS; ++i) {
        if (i == QA_ANALOG_VB && !vb) continue;
        const bool pushed = static_cast<int>(row.analog.reading) == i;
        EXPECT_EQ(readings[column].err, pushed) << qa_analog_bands[i].name << ": " << rows[0];
        if (pushed) {
            EXPECT_NEAR(readings[column].v, row.analog.volts, 1e-4) << rows[0];
        }
        ++column;
    }
    const bool analog_fault = row.analog.reading != Reading::count;
    EXPECT_EQ(q.adc24, analog_fault ? 1u : 0u);
    EXPECT_EQ(out.find(" Err") != std::string::npos, analog_fault);
    if (analog_fault) {
        const QaAnalogBand& band = qa_analog_bands[static_cast<int>(row.analog.reading)];
        if (band.value != nullptr) {
            EXPECT_NEAR(q.*band.value, row.analog.volts, 1e-4);
            // value - low below the band; above it the error field stays as it was (0).
            const double want_err = row.analog.volts < band.low ? q.*band.value - band.low : 0.0;
            EXPECT_NEAR(q.*band.err, want_err, 1e-6);
        }
        const char* vtherm_err = row.analog.reading == Reading::vtherm ? " Err   ERROR" : "";
        EXPECT_NE(out.find(vtherm_err), std::string::npos) << "Vtherm's failure ends \" Err \"";
    }
    if (row.name == std::string("BiasBatteryLow")) {
        EXPECT_NEAR(q.Vbias_neg, 3.2f, 1e-3);
    }

    // 'qa1' mounts a card that was not mounted at boot, and records whether that worked.
    if (row.card_out_at_boot) {
        EXPECT_EQ(microSD_flg, lost(row, "card") ? 0 : 1);
    }

    EXPECT_FALSE(board->pin("iso_power"));
    EXPECT_FALSE(board->pin("ctd_power"));
    EXPECT_FALSE(board->pin("optode_power"));
}

INSTANTIATE_TEST_SUITE_P(OneFaultPerRow, QaFaults, ::testing::ValuesIn(fault_rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace qatest
