// The float's pH sample end to end through the scripted float controller, on the example
// calibration set of docs/float-cal (the one the README puts on the card): the scenario's pH comes
// back, the Kolt profile log holds what each result was computed from, the sample commands of
// sensor mode 2 answer as documented and "sl" survives a sleep, the profile test alternates both
// samples in background sampling (at an interval longer than the inactivity sleep), and every
// fault ends in its code with the front end off and an answer.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "float_fixture.h"
#include "float/apf_records.h"
#include "sim/analog_front_end.h"
#include "sim/spectrometer_model.h"
#include "tests/common/text_lines.h"

namespace floattest {
namespace {

std::string source_file(const std::string& path) {
    std::ifstream f(std::string(VELSO_SOURCE_ROOT) + "/" + path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// "PH,<time>,<pH>,<temp>,<sal>,<ctd>,<therm>,<vrse>,<vrse sd>,<vk>,<vk sd>,<ik>,<ib>,<vtherm>,
// <count>".
struct Result {
    bool ok = false;
    double ph = 0, temp = 0, sal = 0, therm = 0, vrse = 0, vk = 0, ik = 0, ib = 0, vtherm = 0;
    int ctd = -1, count = 0;
};
Result parse(const std::string& line) {
    const auto f = split_fields(line);
    Result r;
    if (f.size() != 15 || f[0] != "PH") return r;
    r.ok = true;
    r.ph = std::stod(f[2]);
    r.temp = std::stod(f[3]);
    r.sal = std::stod(f[4]);
    r.ctd = std::stoi(f[5]);
    r.therm = std::stod(f[6]);
    r.vrse = std::stod(f[7]);
    r.vk = std::stod(f[9]);
    r.ik = std::stod(f[11]);
    r.ib = std::stod(f[12]);
    r.vtherm = std::stod(f[13]);
    r.count = std::stoi(f[14]);
    return r;
}

class Ph : public FloatBoard {
protected:
    // A configured board with the example calibration set on its card (the nitrate files loaded
    // when asked), awake.
    void calibrated(bool kolt_file = true, bool nitrate = false) {
        configured();
        std::vector<std::pair<std::string, std::string>> files;
        if (kolt_file) files.push_back({"/KOLT/SHHCOEFS.CAL", cal("SHHCOEFS.CAL")});
        if (nitrate) {
            files.push_back({"/VESK/ZCOEFDAT.CAL", cal("ZCOEFDAT.CAL")});
            files.push_back({"/VESK/ECOEFZER.CAL", cal("ECOEFZER.CAL")});
        }
        put_card_files(files);
        apply();
        ASSERT_EQ(fc().wake(), "!");
        if (nitrate) {
            const auto lines = fc().command_lines("readzcoef", floatpeer::is_ack_or_nak, 20 * S);
            ASSERT_FALSE(lines.empty());
            ASSERT_EQ(lines.back(), "ACK,READZCOEF,5,256");
        }
    }
    static std::string cal(const char* name) {
        return source_file(std::string("docs/float-cal/") + name);
    }
    void apply() { board().board().set_scenario(scenario); }
    std::string t2() { return fc().command("t2", 30 * S); }
    bool front_end_off() { return !board().board().analog->iso().powered(); }

    sim::Scenario scenario;
};

// The shipped calibration describes the simulated instrument: the nitrate files are the
// spectrometer model's own table, and the Kolt coefficients its thermistor to 0.015 degrees C over
// the ocean's range, so the scenario's pH comes back with the thermistor's temperature (no CTD) or
// the float's.
TEST_F(Ph, ScenarioPhComesBackWithTheExampleCalibration) {
    EXPECT_EQ(cal("ECOEFZER.CAL"), sim::example_ecoef_text());
    EXPECT_EQ(cal("ZCOEFDAT.CAL"), sim::EXAMPLE_ZCOEF_TEXT);
    EXPECT_EQ(cal("SHHCOEFS.CAL"), sim::EXAMPLE_KOLT_TEXT);
    calibrated();
    struct Water {
        double ph, temp, sal;
    };
    const Water waters[] = {{8.0, 15.0, 35.0},
                            {7.2, -1.5, 35.0},
                            {7.6, 8.0, 35.0},
                            {8.4, 28.0, 35.0},
                            {7.9, 35.0, 35.0}};
    for (const Water& w : waters) {
        SCOPED_TRACE(w.temp);
        scenario.ph = sim::Series(w.ph);
        scenario.temperature_c = sim::Series(w.temp);
        scenario.salinity = sim::Series(w.sal);
        apply();
        const Result r = parse(t2());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.ctd, 0);
        EXPECT_NEAR(r.therm, w.temp, 0.015);
        EXPECT_EQ(r.temp, r.therm);
        EXPECT_EQ(r.sal, 35.0);
        EXPECT_NEAR(r.ph, w.ph, 0.0005);
        EXPECT_NEAR(r.vk, -0.5, 1e-5);
        EXPECT_NEAR(r.ik, 20.0, 0.02);
        EXPECT_NEAR(r.ib, -400.0, 0.01);
        EXPECT_TRUE(front_end_off());
    }
    // The float's CTD values are used as given: any salinity, the temperature exact.
    for (const Water& w : {Water{7.8, 4.0, 33.0}, Water{8.1, 22.0, 37.5}}) {
        SCOPED_TRACE(w.sal);
        scenario.ph = sim::Series(w.ph);
        scenario.temperature_c = sim::Series(w.temp);
        scenario.salinity = sim::Series(w.sal);
        apply();
        char ctd[48];
        std::snprintf(ctd, sizeof ctd, "ctd,%.1f,%.1f", w.temp, w.sal);
        ASSERT_EQ(fc().command(ctd).rfind("ACK,CTD,", 0), 0u);
        const Result r = parse(t2());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.ctd, 1);
        EXPECT_EQ(r.temp, w.temp);
        EXPECT_EQ(r.sal, w.sal);
        EXPECT_NEAR(r.ph, w.ph, 0.0002);
    }
    EXPECT_EQ(field(fc().command("s"), "kolt"), "7");
}

// The profile log holds the result line and the calibration it was computed with: the thermistor's
// temperature and the pH follow again from the logged voltages by the sensor's equations (the
// simulator's, run the other way).
TEST_F(Ph, ProfileLogHoldsWhatTheResultWasComputedFrom) {
    scenario.ph = sim::Series(7.7);
    scenario.temperature_c = sim::Series(11.0);
    calibrated();
    const std::string line = t2();
    const Result r = parse(line);
    ASSERT_TRUE(r.ok) << line;
    std::string log;
    ASSERT_TRUE(card_file("/KOLT/PROF0000.LOG", &log));
    EXPECT_EQ(log.rfind("H, Datalogger Serial Num , SN:0777", 0), 0u); // its header first
    const size_t at = log.find(line + "\r\n");
    ASSERT_NE(at, std::string::npos) << log;
    const auto rows = split_lines(log.substr(at));
    ASSERT_GE(rows.size(), 2u);
    const auto kcal = split_fields(rows[1]);
    ASSERT_EQ(kcal.size(), 6u) << rows[1];
    EXPECT_EQ(kcal[0], "KCAL");
    const double a[4] = {std::stod(kcal[2]), std::stod(kcal[3]), std::stod(kcal[4]),
                         std::stod(kcal[5])};
    const double ohms = 20000.0 / (3.3 / r.vtherm - 1.0), l = std::log(ohms);
    EXPECT_NEAR(1.0 / (a[0] + a[1] * l + a[2] * l * l + a[3] * l * l * l) - 273.15, r.therm, 6e-4);
    sim::Scenario s;
    s.k0ext = std::stod(kcal[1]);
    double lo = 2.0, hi = 12.0; // the electrode's voltage rises with pH
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (sim::sensor::vrse(s, mid, r.temp, r.sal) < r.vrse ? lo : hi) = mid;
    }
    EXPECT_NEAR(0.5 * (lo + hi), r.ph, 1e-4);
}

TEST_F(Ph, SampleCommandsOfModeTwoAndSlAfterASleep) {
    scenario.ph = sim::Series(7.95);
    calibrated();
    EXPECT_EQ(fc().command("ph"), "NAK,PH,NoSample");
    ASSERT_EQ(fc().command("mode,1"), "ACK,MODE,1"); // on a float: the mode survives a start
    EXPECT_EQ(fc().command("s2", 30 * S), "ACK,PH");
    EXPECT_EQ(fc().command("e"), "E2,count=0,last=0,time=none"); // mode 2 now
    const std::string last = fc().command("sl");
    const Result r = parse(last);
    ASSERT_TRUE(r.ok) << last;
    EXPECT_NEAR(r.ph, 7.95, 0.0005);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(fc().command("ph"), "PH,ph=" + split_fields(last)[2] +
                                      ",temp=" + split_fields(last)[3] +
                                      ",sal=35.000,ctd=0,therm=" + split_fields(last)[6] +
                                      ",time=" + split_fields(last)[1] + ",count=1");
    // A nitrate sample keeps its own last result (here its failure: no nitrate calibration).
    EXPECT_EQ(fc().command("t1", 30 * S), "NAK,NO3,NoCal: -207");
    EXPECT_EQ(fc().command("nitrate"), "NAK,NO3,NoCal: -207");
    EXPECT_EQ(fc().command("e2"), "E2,count=0,last=0,time=none");
    EXPECT_EQ(fc().command("sl"), last);
    ASSERT_TRUE(fc().sleep());
    board().run_for(120 * S);
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("sl"), last);
    EXPECT_EQ(fc().command("ph").rfind("PH,ph=", 0), 0u);
    // "ts" and "ss" sample in mode 2 and, on a float, answer with the line; all counted.
    EXPECT_EQ(parse(fc().command("ts", 30 * S)).count, 2);
    EXPECT_EQ(parse(fc().command("ss", 30 * S)).count, 3);
    EXPECT_EQ(field(fc().command("s"), "kolt"), "3");
    const double acquire = std::stod(field(fc().command("t"), "acquire_time"));
    EXPECT_GT(acquire, 1.0); // five readings of ten conversions at 20 per second
    EXPECT_LT(acquire, 5.0);
    // On the bench (operating selector 0) "ts" asks for the short reply.
    ASSERT_EQ(fc().command("mode,0"), "ACK,MODE,0");
    EXPECT_EQ(fc().command("ts", 30 * S), "ACK,PH");
    EXPECT_TRUE(front_end_off());
}

// Profile test (mode 3, which only a developer sets in FRAM): every interval the next profile, the
// supply, a nitrate and a pH sample. An interval above the 30 s inactivity time keeps the board
// awake until sampling is switched off.
TEST_F(Ph, ProfileTestAlternatesBothSamplesAndStaysAwake) {
    scenario.ph = sim::Series(8.05);
    scenario.vesk.nitrate_um = sim::Series(12.0);
    calibrated(true, true);
    ASSERT_EQ(fc().command("mode,1"), "ACK,MODE,1");
    ASSERT_EQ(fc().command("ctd,15.0,35.0"), "ACK,CTD,15.0000,35.0000,-1.00");
    apf_fram.sys_sensor_mode = APF_MODE_PROFILE_TEST;
    EXPECT_EQ(fc().command_all("sample,40"),
              (std::vector<std::string>{"sample loop time: 40 sec, (0 min, 40 sec)",
                                        "sample mode is 3, loop time 40 sec.   Type sample again "
                                        "to toggle sampling off"}));
    std::vector<std::string> lines;
    std::string l;
    const uint64_t end = board().kernel().now() + 150 * S;
    while (board().kernel().now() < end && fc().next_line(&l, end - board().kernel().now()))
        if (!l.empty()) lines.push_back(l);
    ASSERT_GE(lines.size(), 9u);
    for (size_t i = 0; i + 2 < lines.size(); i += 3) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            lines[i].rfind("DBG: profile count = " + std::to_string(1 + i / 3) + ", Vin = ", 0), 0u)
            << lines[i];
        EXPECT_EQ(lines[i + 1].rfind("NO3,", 0), 0u) << lines[i + 1];
        const Result r = parse(lines[i + 2]);
        ASSERT_TRUE(r.ok) << lines[i + 2];
        EXPECT_NEAR(r.ph, 8.05, 0.0002);
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "*"), lines.end()) << "slept while sampling";
    EXPECT_EQ(fc().command_all("sample", 15 * S).back(),
              "background sample mode is OFF, mode was 3");
    ASSERT_TRUE(fc().next_line(&l, 40 * S)); // then the inactivity sleep
    EXPECT_EQ(l, "*");
    EXPECT_TRUE(front_end_off());
}

// The bench sample on this board takes its supply and housing readings from the monitors (there is
// no on-chip housekeeping ADC on it): its line comes first, with the scenario's values.
TEST_F(Ph, BenchSampleReadsTheSupplyAndHousingMonitors) {
    scenario.battery_v = sim::Series(13.2);
    scenario.board_temp_c = sim::Series(18.5);
    scenario.humidity_pct = sim::Series(33.0);
    calibrated(false);
    const auto cols = split_fields(fc().command("t0", 10 * S), '\t');
    ASSERT_GE(cols.size(), 7u);
    EXPECT_EQ(cols[0], "#0000000");
    EXPECT_NEAR(std::stod(cols[2]), 13.2, 0.01);
    EXPECT_NEAR(std::stod(cols[5]), 18.5, 0.05);
    EXPECT_EQ(std::stoi(cols[6]), 33);
    EXPECT_TRUE(front_end_off());
}

struct Fault {
    const char* name;
    void (*set)(sim::SimBoard&, sim::Scenario&);
    bool kolt_file;
    const char* reply;
    bool in_log; // the card can take the error log's entry
};

TEST_F(Ph, EveryFaultEndsInItsCodeWithTheFrontEndOffAndAnAnswer) {
    const Fault faults[] = {
        {"dead converter",
         [](sim::SimBoard& b, sim::Scenario&) { b.board().analog->iso().set_never_ready(true); },
         true, "NAK,PH,NoData: -303", true},
        {"supply below vinmin kolt",
         [](sim::SimBoard&, sim::Scenario& s) { s.battery_v = sim::Series(9.8); }, true,
         "NAK,PH,LowSupply: -301", true},
        {"no thermistor file", [](sim::SimBoard&, sim::Scenario&) {}, false, "NAK,PH,NoCal: -302",
         true},
        {"thermistor open",
         [](sim::SimBoard&, sim::Scenario& s) {
             s.analog_simulator_connected = true; // the connector driven as the QA bench does
             s.analog_simulator.set(sim::AnalogSimulator::Reading::vtherm, 3.0);
         },
         true, "NAK,PH,BadReading: -304", true},
        {"card failing",
         [](sim::SimBoard& b, sim::Scenario&) { b.board().sd_card.faults.read_bad_token = true; },
         true, "NAK,PH,CardError: -305", false},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        TearDown();
        SetUp();
        scenario = sim::Scenario{};
        calibrated(f.kolt_file);
        f.set(board(), scenario);
        apply();
        const uint64_t before = board().kernel().now();
        EXPECT_EQ(t2(), f.reply);
        EXPECT_LT(board().kernel().now() - before, 20 * S);
        EXPECT_TRUE(front_end_off());
        const std::string code = split_fields(f.reply, ' ').back();
        const std::string status = fc().command("status");
        EXPECT_EQ(field(status, "kolt_errors"), "1") << status;
        EXPECT_EQ(field(status, "kolt_last"), code) << status;
        EXPECT_EQ(fc().command("sl"), f.reply);
        EXPECT_EQ(fc().command("ph"), f.reply);
        if (!f.in_log) continue;
        bool logged = false;
        for (const auto& e : fc().fetch_error_log())
            logged = logged || e.find(", " + code + ", pH sample failed") != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

} // namespace
} // namespace floattest
