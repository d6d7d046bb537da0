// The nitrate sample end to end through the scripted float controller: the spectrometer-and-lamp
// model makes sea water from the scenario with the extinction table the test puts on the card, the
// firmware scans, fits and answers; the numbers come back, the profile log holds the spectra they
// came from, every fault ends in its code with everything switched off, "sl" survives a sleep, and
// the lamp test writes its file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "float_fixture.h"
#include "sim/spectrometer_model.h"
#include "tests/common/text_lines.h"

namespace floattest {
namespace {

// The example instrument of the simulator (docs/float-cal): pixel p (table row p - 1) at 189.9 +
// 0.8 p nm; sea water per unit salinity, nitrate per uM, the lamp through clean water at 1000 ms.
const std::string Z_TEXT = sim::EXAMPLE_ZCOEF_TEXT;
constexpr double CAL_TEMP = 20.0;

std::string e_text() {
    return sim::example_ecoef_text();
}

constexpr uint8_t INSTRUMENT_LINES =
    sim::Pcal6416Model::SPEC_PWR | sim::Pcal6416Model::LAMP_PWR |
    sim::Pcal6416Model::LAMP_DEUTERIUM | sim::Pcal6416Model::LAMP_TUNGSTEN |
    sim::Pcal6416Model::LAMP_SHUTTER | sim::Pcal6416Model::SPEC_RS232;

// "NO3,<time>,<no3>,<sal>,<third>,<rms>,<temp>,<psal>,<ctd>,<dark>,<points>,<count>".
struct Result {
    bool ok = false;
    double no3 = 0, sal = 0, rms = 0, temp = 0, psal = 0, dark = 0;
    int points = 0;
};
Result parse(const std::string& line) {
    const auto f = split_fields(line);
    Result r;
    if (f.size() != 12 || f[0] != "NO3") return r;
    r.ok = true;
    r.no3 = std::stod(f[2]);
    r.sal = std::stod(f[3]);
    r.rms = std::stod(f[5]);
    r.temp = std::stod(f[6]);
    r.psal = std::stod(f[7]);
    r.dark = std::stod(f[9]);
    r.points = std::stoi(f[10]);
    return r;
}

class Nitrate : public FloatBoard {
protected:
    // A configured board with the calibration files loaded, awake, CTD values given.
    void calibrated() {
        configured();
        put_card_files({{"/VESK/ZCOEFDAT.CAL", Z_TEXT}, {"/VESK/ECOEFZER.CAL", e_text()}});
        apply();
        ASSERT_EQ(fc().wake(), "!");
        const auto lines = fc().command_lines("readzcoef", floatpeer::is_ack_or_nak, 20 * S);
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back(), "ACK,READZCOEF,5,256");
        ASSERT_EQ(fc().command("ctd,15.0,35.0"), "ACK,CTD,15.0000,35.0000,-1.00");
    }
    void apply() { board().board().set_scenario(scenario); }
    std::string sample() { return fc().command("t1", 60 * S); }
    uint8_t instrument_lines() { return dev().expander().driven(0) & INSTRUMENT_LINES; }

    sim::Scenario scenario = [] {
        sim::Scenario s;
        s.temperature_c = sim::Series(15.0);
        s.salinity = sim::Series(35.0);
        EXPECT_TRUE(sim::parse_ecoef_text(e_text(), s.vesk.table));
        return s;
    }();
};

TEST_F(Nitrate, ScenarioNitrateComesBackWithSalinityFixedAndFitted) {
    calibrated();
    for (const double no3 : {0.0, 5.0, 15.0, 30.0, 40.0}) {
        scenario.vesk.nitrate_um = sim::Series(no3);
        apply();
        const std::string line = sample();
        const Result r = parse(line);
        ASSERT_TRUE(r.ok) << line;
        EXPECT_NEAR(r.no3, no3, 0.05) << line;
        EXPECT_EQ(r.sal, 35.0);
        EXPECT_EQ(r.temp, 15.0);
        EXPECT_EQ(r.points, 71);
        EXPECT_EQ(instrument_lines(), 0) << "lamp or spectrometer left on";
    }
    // Salinity fitted, exponential baseline.
    ASSERT_EQ(fc().command("fit,4,2,1,1"), "ACK,FIT,4,2,1,1");
    for (const double no3 : {0.0, 5.0, 15.0, 30.0, 40.0}) {
        scenario.vesk.nitrate_um = sim::Series(no3);
        apply();
        const std::string line = sample();
        const Result r = parse(line);
        ASSERT_TRUE(r.ok) << line;
        EXPECT_NEAR(r.no3, no3, 0.3) << line;
        EXPECT_NEAR(r.sal, 35.0, 1.0) << line;
    }
}

// The fit's reported RMS predicts the scatter of the nitrate over repeated samples. The counts'
// noise is the same at every pixel, so the absorbance noise of a pixel goes as 1 / its light: with
// that shape, the mean squared residual sets the scale (E[RSS] = k tr((I - H) D), D = diag(1 /
// I^2)) and the nitrate's variance is sum c_i^2 k D_i, c the nitrate row of the least-squares
// solution over the columns nitrate, x, 1 of the fit window.
TEST_F(Nitrate, NoiseScatterIsWhatTheReportedRmsPredicts) {
    scenario.vesk.nitrate_um = sim::Series(15.0);
    scenario.vesk.noise_counts = 25.0;
    calibrated();
    std::vector<double> no3, rms;
    for (int i = 0; i < 50; ++i) {
        const std::string line = sample();
        const Result r = parse(line);
        ASSERT_TRUE(r.ok) << line;
        no3.push_back(r.no3);
        rms.push_back(r.rms);
    }
    double mean = 0, ms = 0, var = 0;
    for (size_t i = 0; i < no3.size(); ++i) mean += no3[i] / no3.size();
    for (size_t i = 0; i < no3.size(); ++i) {
        var += (no3[i] - mean) * (no3[i] - mean) / (no3.size() - 1);
        ms += rms[i] * rms[i] / rms.size();
    }
    const sim::VeskTable& t = scenario.vesk.table;
    const double* tc = sim::SpectrometerModel::TCOMP;
    auto law = [tc](double temp, double l) {
        return (tc[0] + tc[1] * temp) * std::exp((tc[2] + tc[3] * temp) * (l - 210.0));
    };
    constexpr int FIRST = 17, N = 71;
    double a[N][3], d[N], m[3][3] = {};
    for (int k = 0; k < N; ++k) {
        const int r = FIRST + k;
        const double absorb = scenario.vesk.baseline + 15.0 * t.no3[r] +
                              35.0 * t.sw[r] * law(15.0, t.lambda[r]) / law(CAL_TEMP, t.lambda[r]);
        const double light = t.ref[r] * std::pow(10.0, -absorb);
        d[k] = 1.0 / (light * light);
        a[k][0] = t.no3[r];
        a[k][1] = t.lambda[r];
        a[k][2] = 1.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += a[k][i] * a[k][j];
    }
    double inv[3][3];
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    double trace = 0, spread = 0;
    for (int k = 0; k < N; ++k) {
        double h = 0, c = 0;
        for (int i = 0; i < 3; ++i) {
            c += inv[0][i] * a[k][i];
            for (int j = 0; j < 3; ++j) h += a[k][i] * inv[i][j] * a[k][j];
        }
        trace += (1.0 - h) * d[k];
        spread += c * c * d[k];
    }
    const double scale = ms * N / trace;
    const double predicted = std::sqrt(scale * spread);
    const double observed = std::sqrt(var);
    EXPECT_NEAR(mean, 15.0, 3 * predicted);
    EXPECT_GT(observed / predicted, 0.7) << observed << " vs " << predicted;
    EXPECT_LT(observed / predicted, 1.4) << observed << " vs " << predicted;
}

// The profile log holds the reply and the dark and light counts of the data window; the absorbance
// made from them and the card's reference gives the reported nitrate again.
TEST_F(Nitrate, ProfileLogHoldsTheSpectraTheResultCameFrom) {
    scenario.vesk.nitrate_um = sim::Series(22.0);
    calibrated();
    const std::string line = sample();
    const Result r = parse(line);
    ASSERT_TRUE(r.ok) << line;
    std::string log;
    ASSERT_TRUE(card_file("/VESK/PROF0000.LOG", &log));
    const size_t at = log.find(line + "\r\n");
    ASSERT_NE(at, std::string::npos) << log.substr(0, 400);
    const auto rows = split_fields(log.substr(at), '\n');
    ASSERT_GE(rows.size(), 3u);
    const auto dark = split_fields(rows[1]), light = split_fields(rows[2]);
    ASSERT_EQ(dark.size(), 72u);
    ASSERT_EQ(light.size(), 72u);
    EXPECT_EQ(dark[0], "DARK");
    EXPECT_EQ(light[0], "LIGHT");
    // Least squares of y - S * Esw(T) = N * Eno3 + p * x + q, by normal equations.
    const sim::VeskTable& t = scenario.vesk.table;
    const double* c = sim::SpectrometerModel::TCOMP;
    auto law = [c](double temp, double l) {
        return (c[0] + c[1] * temp) * std::exp((c[2] + c[3] * temp) * (l - 210.0));
    };
    double m[3][4] = {};
    for (int k = 1; k <= 71; ++k) {
        const int row = 16 + k;
        const double y = std::log10(t.ref[row] / (std::stod(light[k]) - r.dark)) -
                         35.0 * t.sw[row] * law(15.0, t.lambda[row]) / law(CAL_TEMP, t.lambda[row]);
        const double a[3] = {t.no3[row], t.lambda[row], 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += a[i] * a[j];
            m[i][3] += a[i] * y;
        }
    }
    for (int i = 0; i < 3; ++i) // Gauss-Jordan
        for (int j = 0; j < 3; ++j) {
            if (i == j) continue;
            const double f = m[j][i] / m[i][i];
            for (int k = 0; k < 4; ++k) m[j][k] -= f * m[i][k];
        }
    EXPECT_NEAR(m[0][3] / m[0][0], r.no3, 0.002);
    EXPECT_NEAR(r.no3, 22.0, 0.05);
}

TEST_F(Nitrate, SlAfterASleepGivesTheSameResult) {
    scenario.vesk.nitrate_um = sim::Series(12.0);
    calibrated();
    ASSERT_EQ(fc().command("mode,1"), "ACK,MODE,1"); // on a float: the mode survives a start
    ASSERT_EQ(fc().command("s1", 60 * S), "ACK,NO3");
    const std::string last = fc().command("sl");
    ASSERT_TRUE(parse(last).ok) << last;
    EXPECT_NEAR(parse(last).no3, 12.0, 0.05);
    ASSERT_TRUE(fc().sleep());
    board().run_for(120 * S);
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("sl"), last);
    // "ts" in nitrate mode samples again and, on a float, answers with the line; both counted.
    EXPECT_TRUE(parse(fc().command("ts", 60 * S)).ok);
    EXPECT_EQ(field(fc().command("s"), "vesk"), "2");
}

TEST_F(Nitrate, BackgroundSamplingInNitrateModeUntilSwitchedOff) {
    scenario.vesk.nitrate_um = sim::Series(8.0);
    calibrated();
    ASSERT_TRUE(parse(sample()).ok); // sensor mode 1
    EXPECT_EQ(fc().command_all("sample,20"),
              (std::vector<std::string>{"sample loop time: 20 sec, (0 min, 20 sec)",
                                        "sample mode is 1, loop time 20 sec.   Type sample again "
                                        "to toggle sampling off"}));
    std::vector<double> found;
    std::string l;
    const uint64_t end = board().kernel().now() + 100 * S;
    while (board().kernel().now() < end && fc().next_line(&l, end - board().kernel().now()))
        if (parse(l).ok) found.push_back(parse(l).no3);
    EXPECT_GE(found.size(), 3u);
    for (double no3 : found) EXPECT_NEAR(no3, 8.0, 0.05);
    const auto off = fc().command_all("sample", 15 * S);
    EXPECT_EQ(off.back(), "background sample mode is OFF, mode was 1");
    const size_t from = board().console().output().size();
    board().run_for(60 * S);
    EXPECT_EQ(board().console().output().find("NO3,", from), std::string::npos) << "still sampling";
    EXPECT_EQ(instrument_lines(), 0);
}

TEST_F(Nitrate, ScanSpectraPrintsEveryPixelAndSampfastRunsUntilAKey) {
    scenario.vesk.nitrate_um = sim::Series(0.0);
    calibrated();
    const auto scans = fc().command_lines(
        "scanspectra", [](const std::string& l) { return l.rfind("ACK,", 0) == 0; }, 60 * S);
    ASSERT_EQ(scans.size(), 12u) << scans.back().substr(0, 200);
    EXPECT_EQ(scans.back(), "ACK,SCANSPECTRA");
    const auto dark = split_fields(scans[0]);
    ASSERT_EQ(dark.size(), 257u);
    EXPECT_EQ(dark[0], "D");
    EXPECT_NEAR(std::stod(dark[100]), 800.0, 1.0);
    for (int i = 1; i <= 10; ++i) {
        const auto light = split_fields(scans[i]);
        ASSERT_EQ(light.size(), 257u);
        EXPECT_EQ(light[0], "L");
        EXPECT_GT(std::stod(light[61]), 800.0 + 10000.0);
    }
    EXPECT_EQ(instrument_lines(), 0);

    // Means only, two light scans per dark, a cycle every 2 s until the float sends a byte.
    fc().send("sampfast,2,2\r");
    std::string l;
    std::vector<std::string> lines;
    while (lines.size() < 9 && fc().next_line(&l, 30 * S)) lines.push_back(l);
    ASSERT_EQ(lines.size(), 9u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto f = split_fields(lines[i]);
        ASSERT_EQ(f.size(), 3u) << lines[i];
        EXPECT_EQ(f[0], i % 3 == 0 ? "D" : "L") << lines[i];
    }
    fc().send("x");
    std::vector<std::string> rest;
    while (fc().next_line(&l, 20 * S)) {
        rest.push_back(l);
        if (l.rfind("ACK,", 0) == 0) break;
    }
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), "ACK,SAMPFAST");
    EXPECT_EQ(instrument_lines(), 0);
    EXPECT_EQ(fc().command_all("sampfast,h"),
              (std::vector<std::string>{"sampfast[,h][,v][,<interval s>[,<light scans per dark>]]  "
                                        "dark and light scans until a key; v prints every pixel"}));
}

struct Fault {
    const char* name;
    void (*set)(sim::Scenario&);
    bool load_cal;
    const char* reply;
};

TEST_F(Nitrate, EveryFaultEndsInItsCodeWithEverythingOffAndAnAnswer) {
    const Fault faults[] = {
        {"silent", [](sim::Scenario& s) { s.vesk.faults.silent = true; }, true,
         "NAK,NO3,SpecPower: -201"},
        {"garbled", [](sim::Scenario& s) { s.vesk.faults.garbled = true; }, true,
         "NAK,NO3,SpecGarbled: -203"},
        {"lamp_dead", [](sim::Scenario& s) { s.vesk.faults.lamp_dead = true; }, true,
         "NAK,NO3,LampOff: -204"},
        {"low supply", [](sim::Scenario& s) { s.battery_v = sim::Series(10.5); }, true,
         "NAK,NO3,LowSupply: -205"},
        {"no calibration", [](sim::Scenario&) {}, false, "NAK,NO3,NoCal: -207"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        TearDown();
        SetUp();
        scenario = sim::Scenario{};
        EXPECT_TRUE(sim::parse_ecoef_text(e_text(), scenario.vesk.table));
        if (f.load_cal) {
            calibrated();
        } else {
            configured();
            ASSERT_EQ(fc().wake(), "!");
        }
        f.set(scenario);
        apply();
        const uint64_t before = board().kernel().now();
        EXPECT_EQ(fc().command("t1", 60 * S), f.reply);
        EXPECT_LT(board().kernel().now() - before, 20 * S);
        EXPECT_EQ(instrument_lines(), 0);
        const std::string code = split_fields(f.reply, ' ').back();
        const std::string status = fc().command("status");
        EXPECT_EQ(field(status, "vesk_errors"), "1") << status;
        EXPECT_EQ(field(status, "vesk_last"), code) << status;
        EXPECT_EQ(fc().command("sl"), f.reply);
        bool logged = false;
        for (const auto& e : fc().fetch_error_log())
            logged = logged || e.find(", " + code + ", nitrate sample failed") != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

TEST_F(Nitrate, LampTestWritesItsFileOfSpectraAndAbsorbance) {
    scenario.vesk.nitrate_um = sim::Series(0.0);
    scenario.salinity = sim::Series(0.0);
    scenario.vesk.baseline = 0.0; // clean optics in clean water
    calibrated();
    const size_t from = board().console().output().size();
    fc().send("test,lamp\r");
    board().run_for(30 * S); // to the closing question, which waits for its answer
    // The lamp test's texts end their lines as the console's line-end setting says.
    std::vector<std::string> lines;
    for (std::string l : split_fields(board().console().output().substr(from), '\n')) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) lines.push_back(l);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ina219 not, hih6130 not, mms_VeskLampTest in mms_test");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  Spec needed to be powered ON."),
              lines.end());
    EXPECT_EQ(lines.back(), "  Output C:\\VESK\\LAMPTEST.DAT (Yes/No) [N]");
    fc().send("n\r"); // the file is not printed
    board().run_for(5 * S);
    // Asked again, "y" prints it: every line of the file on the console.
    const size_t shown_from = board().console().output().size();
    fc().send("test,lamp\r");
    board().run_for(30 * S);
    fc().send("y\r");
    board().run_for(60 * S);
    const std::string shown = board().console().output().substr(shown_from);
    std::string file;
    ASSERT_TRUE(card_file("/VESK/LAMPTEST.DAT", &file));
    const auto rows = split_fields(file, '\n');
    ASSERT_EQ(rows.size(), 258u);
    EXPECT_EQ(rows[0].size(), 20u); // "#MM/DD/YYYY hh:mm:ss"
    EXPECT_EQ(rows[1], "#WAVELENGTH,INTENSITY,DARK_CURRENT,ABSORBANCE");
    const sim::VeskTable& t = scenario.vesk.table;
    for (int k = 0; k < 256; ++k) {
        const auto f = split_fields(rows[k + 2]);
        ASSERT_EQ(f.size(), 4u) << rows[k + 2];
        EXPECT_NEAR(std::stod(f[0]), sim::example_lambda(k), 1e-4);
        const double light = std::stod(f[1]), dark = std::stod(f[2]);
        EXPECT_NEAR(dark, 800.0, 1.0);
        // Clean water (no nitrate, no salt) gives the reference back: absorbance ~0.
        EXPECT_NEAR(light - 800.0, t.ref[k], 0.01 * t.ref[k] + 1.0);
        EXPECT_NEAR(std::stod(f[3]), 0.0, 0.005) << rows[k + 2];
    }
    std::string again;
    ASSERT_TRUE(card_file("/VESK/LAMPTEST.DAT", &again));
    const auto again_rows = split_fields(again, '\n');
    size_t printed = 0;
    for (size_t k = 2; k < again_rows.size(); ++k)
        printed += shown.find(again_rows[k]) != std::string::npos;
    EXPECT_EQ(printed, 256u) << "every data line printed";
    EXPECT_EQ(instrument_lines(), 0);
}

TEST_F(Nitrate, LampTestWithoutExtinctionTableMarksEveryAbsorbance) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    fc().send("test,lamp\r");
    board().run_for(30 * S);
    fc().send("n\r");
    board().run_for(5 * S);
    std::string file;
    ASSERT_TRUE(card_file("/VESK/LAMPTEST.DAT", &file));
    const auto rows = split_fields(file, '\n');
    ASSERT_EQ(rows.size(), 258u);
    for (int k = 2; k < 258; ++k) EXPECT_EQ(split_fields(rows[k]).back(), "-1.00000") << rows[k];
}

} // namespace
} // namespace floattest
