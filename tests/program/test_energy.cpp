// velso_board --energy as a user runs it: a deployment of some hours, the report on standard
// error parsed and checked against itself (the supplies add up to the total, each supply's charge
// is its current times its time on, the mean current times the time is the charge, the days are
// the capacity over the mean current), the sample count against the console's sample lines, and a
// longer period drawing less.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "program_fixture.h"
#include "tests/common/readme_example.h"

namespace progtest {
namespace {

struct Supply {
    std::string label, basis;
    double current_ma = 0, on_s = 0, mah = 0, per_sample_mah = 0, share_pct = 0;
};

struct EnergyReport {
    bool found = false;
    double elapsed_s = 0, hours = 0, mean_ma = 0, total_mah = 0, total_per_sample = 0;
    long samples = -1;
    std::vector<Supply> supplies;
    double battery_ah = 0, days = -1;
    const Supply* find(const std::string& start) const {
        for (const Supply& s : supplies)
            if (s.label.rfind(start, 0) == 0) return &s;
        return nullptr;
    }
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    return w;
}

double number(const std::string& word) {
    return word == "-" ? -1 : std::stod(word);
}

// A row: the label, the basis, then current, time on, charge, per sample, share and "%".
bool parse_row(const std::vector<std::string>& w, Supply& s) {
    if (w.size() < 8 || w.back() != "%") return false;
    const size_t n = w.size();
    size_t basis = n - 7;
    s.basis = w[basis];
    if (s.basis == "sheet" && basis > 0 && w[basis - 1] == "data") s.basis = "data " + w[basis--];
    if (s.basis != "data sheet" && s.basis != "estimate" && s.basis != "scenario" && s.basis != "-")
        return false;
    for (size_t i = 0; i < basis; ++i) s.label += (i ? " " : "") + w[i];
    s.current_ma = number(w[n - 6]);
    s.on_s = number(w[n - 5]);
    s.mah = number(w[n - 4]);
    s.per_sample_mah = number(w[n - 3]);
    s.share_pct = number(w[n - 2]);
    return true;
}

EnergyReport parse(const std::string& err) {
    EnergyReport r;
    std::istringstream in(err);
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words(line);
        double a = 0, b = 0;
        long n = 0;
        char unit[8] = {};
        if (std::sscanf(line.c_str(),
                        "velso_board: energy over %lf s of simulated time, %ld samples", &a,
                        &n) == 2) {
            r.found = true;
            r.elapsed_s = a;
            r.samples = n;
        } else if (!w.empty() && w[0] == "supply") {
            table = true;
        } else if (w.size() == 5 && w[0] == "total" && w[4] == "%") {
            r.total_mah = number(w[1]);
            r.total_per_sample = number(w[2]);
            table = false;
        } else if (std::sscanf(line.c_str(), "  mean current %lf mA over %lf %7s", &a, &b, unit) ==
                   3) {
            r.mean_ma = a;
            r.hours = b;
        } else if (std::sscanf(line.c_str(), "  a %lf Ah battery lasts %lf days", &a, &b) == 2) {
            r.battery_ah = a;
            r.days = b;
        } else if (table) {
            Supply s;
            if (parse_row(w, s)) r.supplies.push_back(s);
        }
    }
    return r;
}

// The report agrees with itself to the digits it prints.
void expect_consistent(const EnergyReport& r, long sample_lines) {
    ASSERT_TRUE(r.found);
    ASSERT_EQ(r.samples, sample_lines);
    ASSERT_GT(r.samples, 0);
    ASSERT_GE(r.supplies.size(), 10u);
    double sum = 0;
    for (const Supply& s : r.supplies) {
        SCOPED_TRACE(s.label);
        sum += s.mah;
        // The current (to 1e-6 mA) times the time on (to 1 ms) is the charge (to 1e-6 mAh).
        const double tol = 0.5e-6 * s.on_s / 3600.0 + 0.5e-3 * s.current_ma / 3600.0 + 0.5e-6;
        EXPECT_NEAR(s.mah, s.current_ma * s.on_s / 3600.0, tol);
        EXPECT_NEAR(s.per_sample_mah, s.mah / double(r.samples), 1e-6);
        EXPECT_NEAR(s.share_pct, 100.0 * s.mah / r.total_mah, 0.051);
        EXPECT_LE(s.on_s, r.elapsed_s + 0.001);
    }
    EXPECT_NEAR(sum, r.total_mah, 0.5e-6 * double(r.supplies.size()));
    EXPECT_NEAR(r.total_per_sample, r.total_mah / double(r.samples), 1e-6);
    EXPECT_NEAR(r.hours * 3600.0, r.elapsed_s, 2.0); // 3 decimals of an hour
    EXPECT_NEAR(r.mean_ma * r.elapsed_s / 3600.0, r.total_mah, 1e-5 * r.total_mah);
    // Always either awake or hibernating, and the standby all the time.
    const Supply* awake = r.find("processor awake");
    const Supply* asleep = r.find("hibernation");
    const Supply* standby = r.find("standby");
    ASSERT_TRUE(awake && asleep && standby);
    EXPECT_NEAR(awake->on_s + asleep->on_s, r.elapsed_s, 0.002);
    EXPECT_NEAR(standby->on_s, r.elapsed_s, 0.001);
    if (r.days >= 0) {
        EXPECT_NEAR(r.days, r.battery_ah * 1000.0 / r.mean_ma / 24.0, 0.05 + 1e-5 * r.days);
    }
}

std::string deploy_at(int period_s) {
    return "\rh\rperiod=" + std::to_string(period_s) + "\raligned=0\rdeploy\r";
}

TEST_F(ProgramTest, EnergyReportAddsUpAndALongerPeriodDrawsLess) {
    EnergyReport at[2];
    const int periods[2] = {60, 600};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(periods[i]);
        std::string out, err;
        ASSERT_EQ(run({"--fast", "--board", provisioned_board(), "--run-for", "6h", "--energy",
                       "--battery-ah", "20"},
                      deploy_at(periods[i]), &out, &err),
                  0)
            << err;
        at[i] = parse(err);
        expect_consistent(at[i], long(samples(out).size()));
        EXPECT_NEAR(at[i].elapsed_s, 6 * 3600.0, 10.0) << "and the last sample";
        EXPECT_EQ(at[i].battery_ah, 20.0);
        // Nothing on the ports, no pump: those supplies stay off.
        for (const char* off : {"Optode port", "CTD port", "aux power 1", "solenoid"})
            EXPECT_EQ(at[i].find(off)->on_s, 0.0) << off;
        EXPECT_GT(at[i].find("pH front end")->on_s, 0.0);
    }
    // Ten times fewer samples: about ten times less awake, much less drawn, and each sample's
    // awake charge about the same.
    EXPECT_NEAR(double(at[0].samples) / double(at[1].samples), 10.0, 0.5);
    // (The README says about seven times.)
    EXPECT_GT(at[0].mean_ma / at[1].mean_ma, 5.0);
    EXPECT_LT(at[0].mean_ma / at[1].mean_ma, 9.0);
    EXPECT_GT(at[1].days, 3 * at[0].days);
    const double awake0 = at[0].find("processor awake")->per_sample_mah;
    const double awake1 = at[1].find("processor awake")->per_sample_mah;
    EXPECT_NEAR(awake1 / awake0, 1.0, 0.25);
}

// --battery-ah alone prints the report too; a scenario's own figure is the one counted, marked as
// the scenario's.
TEST_F(ProgramTest, BatteryCapacityAloneAndAScenarioCurrent) {
    write_file(tmp + "/sbe37.toml", "[instruments]\nctd_port = \"sbe37\"\n\n[supplies]\n"
                                    "sbe37_a = 0.050\n");
    std::string out, err;
    ASSERT_EQ(run({"--fast", "--board", provisioned_board(), "--run-for", "1h", "--battery-ah",
                   "7.5", "--scenario", tmp + "/sbe37.toml"},
                  "\rh\rconfig,fenwo\r1\rperiod=300\rdeploy\r", &out, &err),
              0)
        << err;
    const EnergyReport r = parse(err);
    expect_consistent(r, long(samples(out).size()));
    EXPECT_EQ(r.battery_ah, 7.5);
    const Supply* ctd = r.find("CTD port");
    ASSERT_NE(ctd, nullptr);
    EXPECT_EQ(ctd->label, "CTD port (PD0, battery): SBE37 MicroCAT");
    EXPECT_EQ(ctd->basis, "scenario");
    EXPECT_EQ(ctd->current_ma, 50.0);
    EXPECT_GT(ctd->on_s, 1.0 * double(r.samples)) << "powered for each sample's reading";
}

TEST_F(ProgramTest, NoReportWithoutTheFlag) {
    std::string out, err;
    ASSERT_EQ(run({"--fast", "--board", deployed_board(), "--run-for", "5m"}, "", &out, &err), 0);
    EXPECT_EQ(err.find("energy over"), std::string::npos) << err;
}

// The README's example as a user types it: its report is the one the README shows (the same
// supplies, the figures within 2 %), and the mooring's report says what the README says of it.
TEST(EnergyReadme, TheExamplePrintsTheReportTheReadmeShows) {
    const std::string example = readme::block("energy example");
    const std::string shown = readme::block("energy example output");
    ASSERT_NE(example, "") << "README.md: no energy example";
    const readme::fs::path work = readme::tree("energy", "sim-fenwo", readme::this_build_program());
    ASSERT_TRUE(readme::run(work, example)) << readme::read_file(work / "example.out");

    const std::string text = readme::read_file(work / "demo" / "energy.txt");
    EXPECT_NE(readme::read_file(work / "example.out").find(text), std::string::npos)
        << "cat shows it";
    const EnergyReport got = parse(text), want = parse(shown);
    expect_consistent(got, long(samples(readme::read_file(work / "demo" / "energy.log")).size()));
    ASSERT_TRUE(want.found) << shown;
    ASSERT_EQ(got.supplies.size(), want.supplies.size());
    auto close = [](double a, double b) { return std::fabs(a - b) <= 0.02 * std::fabs(b) + 2e-6; };
    for (size_t i = 0; i < got.supplies.size(); ++i) {
        const Supply &g = got.supplies[i], &w = want.supplies[i];
        SCOPED_TRACE(w.label);
        EXPECT_EQ(g.label, w.label);
        EXPECT_EQ(g.basis, w.basis);
        EXPECT_TRUE(close(g.current_ma, w.current_ma)) << g.current_ma;
        EXPECT_TRUE(close(g.on_s, w.on_s)) << g.on_s;
        EXPECT_TRUE(close(g.mah, w.mah)) << g.mah;
    }
    EXPECT_EQ(got.samples, want.samples);
    EXPECT_TRUE(close(got.mean_ma, want.mean_ma)) << got.mean_ma;
    EXPECT_TRUE(close(got.days, want.days)) << got.days;

    const std::string mooring_text = readme::read_file(work / "demo" / "mooring.txt");
    const EnergyReport mooring = parse(mooring_text);
    expect_consistent(mooring,
                      long(samples(readme::read_file(work / "demo" / "mooring.log")).size()));
    const Supply* ctd = mooring.find("CTD port");
    ASSERT_NE(ctd, nullptr) << mooring_text;
    EXPECT_EQ(ctd->label, "CTD port (PD0, battery): SBE37 MicroCAT");
    for (const Supply& s : mooring.supplies) EXPECT_LE(s.share_pct, ctd->share_pct) << s.label;
    EXPECT_GT(mooring.find("Optode port")->on_s, 0.0);
    // "the mean current about doubles"
    EXPECT_GT(mooring.mean_ma / got.mean_ma, 1.5);
    EXPECT_LT(mooring.mean_ma / got.mean_ma, 2.5);
    readme::fs::remove_all(work);
}

} // namespace
} // namespace progtest
