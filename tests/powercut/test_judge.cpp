// The power-cut runner's judges on small made-up cases: each rule passes what a sound board does
// after a cut and fails what a faulty one would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/powercut/judge.h"

namespace powercut {
namespace {

std::string line(long n, const char* rest = "06/01/2030 10:00:00\t14.00") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "#%07ld\t", n);
    return buf + std::string(rest);
}

// One console story: "L<n>" a complete sample line, "P<n>" the start of line n in flight, "C" a
// cut, "T" other text (a banner).
std::vector<std::string> run_console(const std::vector<std::string>& story, ConsoleJudge* j) {
    j->deployment_started();
    for (const std::string& s : story) {
        if (s == "C")
            j->cut();
        else if (s == "T")
            j->feed("\r\n***** BOARD_Fenwo = 1 ***** Compiled on\r\n");
        else if (s[0] == 'L')
            j->feed(line(std::stol(s.substr(1))) + "\r\n");
        else
            j->feed(line(std::stol(s.substr(1))).substr(0, 12));
    }
    return j->failures();
}

TEST(ConsoleJudge, NumbersGrowAndEachCutLosesAtMostTheSampleInFlight) {
    struct Case {
        const char* name;
        std::vector<std::string> story;
        bool passes;
        long lost;
    };
    const Case cases[] = {
        {"no cut", {"L0", "T", "L1", "T", "L2"}, true, 0},
        {"cut while asleep", {"L0", "C", "T", "L1"}, true, 0},
        {"the number in flight lost", {"L0", "L1", "C", "T", "L3"}, true, 1},
        {"the line in flight cut short", {"L0", "P1", "C", "T", "L2"}, true, 1},
        {"two cuts, two lost", {"L0", "C", "C", "L3"}, true, 2},
        {"the first sample lost", {"C", "L1"}, true, 1},
        {"a number repeated after a cut", {"L0", "L1", "C", "T", "L1"}, false, 0},
        {"the line cut short comes again", {"L0", "P1", "C", "L1"}, false, 1},
        {"a number missing without a cut", {"L0", "L2"}, false, 1},
        {"two missing for one cut", {"L0", "C", "L3"}, false, 2},
        {"numbers going back", {"L5", "C", "L2"}, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleJudge j;
        const std::vector<std::string> f = run_console(c.story, &j);
        EXPECT_EQ(f.empty(), c.passes) << (f.empty() ? "" : f[0]);
        EXPECT_EQ(j.samples_lost(), c.lost);
    }
}

TEST(ConsoleJudge, KeepsTheCompleteLinesAndTheCutsThatFollowedThem) {
    ConsoleJudge j;
    run_console({"L0", "C", "L1", "P2", "C", "C", "L3"}, &j);
    ASSERT_EQ(j.lines().size(), 3u);
    EXPECT_EQ(j.lines()[2].number, 3);
    EXPECT_EQ(j.cuts_after(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(j.lines_cut_short(), 1);
    j.deployment_started();
    EXPECT_TRUE(j.lines().empty()) << "a new deployment starts its own lines";
    j.feed(line(0) + "\r\n");
    EXPECT_TRUE(j.failures().empty());
}

TEST(CardJudge, TheCardHoldsTheConsoleLinesButOneBeforeEachCut) {
    const std::vector<SampleLine> console = {
        {0, line(0)}, {1, line(1)}, {2, line(2)}, {3, line(3)}};
    const std::vector<int> cuts_after = {0, 1, 0, 0};
    const std::string head = "//++**** Deployment Settings ****\r\n SampNum\tTime\r\n";
    struct Case {
        const char* name;
        std::string file;
        bool passes;
        size_t missing;
    };
    const Case cases[] = {
        {"every line",
         head + line(0) + "\r\n" + line(1) + "\r\n" + line(2) + "\r\n" + line(3) + "\r\n", true, 0},
        {"the line before the cut missing",
         head + line(0) + "\r\n" + line(2) + "\r\n" + line(3) + "\r\n", true, 1},
        {"a line missing without a cut",
         head + line(0) + "\r\n" + line(1) + "\r\n" + line(3) + "\r\n", false, 0},
        {"the last line missing", head + line(0) + "\r\n" + line(1) + "\r\n" + line(2) + "\r\n",
         false, 0},
        {"a line twice",
         head + line(0) + "\r\n" + line(1) + "\r\n" + line(1) + "\r\n" + line(2) + "\r\n" +
             line(3) + "\r\n",
         false, 0},
        {"a line the console did not show",
         head + line(0) + "\r\n" + line(1, "06/01/2030 10:00:09\t14.00") + "\r\n" + line(2) +
             "\r\n" + line(3) + "\r\n",
         false, 1},
        {"a partial line at the end",
         head + line(0) + "\r\n" + line(1) + "\r\n" + line(2) + "\r\n" + line(3) + "\r\n#00000",
         false, 0},
        {"a line glued to a partial one",
         head + line(0) + "\r\n" + line(1) + "\r\n// Deploy no" + line(2) + "\r\n" + line(3) +
             "\r\n",
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CardVerdict v = judge_card(c.file, console, cuts_after);
        EXPECT_EQ(v.failures.empty(), c.passes) << (v.failures.empty() ? "" : v.failures[0]);
        if (c.passes) EXPECT_EQ(v.missing, c.missing);
    }
}

// Sleeps of one deployment: {now, next, match, sample, cuts before, seconds without power}.
struct Sleep {
    uint32_t now, next, match, sample;
    int cuts;
    uint64_t off_s;
};

std::vector<std::string> run_schedule(uint32_t period, bool aligned,
                                      const std::vector<Sleep>& sleeps) {
    ScheduleJudge j;
    j.deployment_started(period, aligned, 0);
    for (const Sleep& s : sleeps)
        j.sleep(SleepRecord{s.now, s.next, s.match, s.sample, s.cuts, s.off_s * 1000000000ull});
    return j.failures();
}

TEST(ScheduleJudge, WakeUpsStayOnTheGridAndFallBehindOnlyAfterTimeWithoutPower) {
    // A start at 1000: its own sleep wakes at 1002, then every 60 s counted from the start.
    struct Case {
        const char* name;
        uint32_t period;
        bool aligned;
        std::vector<Sleep> sleeps;
        bool passes;
    };
    const Case cases[] = {
        {"unaligned, no cut",
         60,
         false,
         {{1000, 1000, 1002, 0, 0, 0}, {1005, 1060, 1060, 1, 0, 0}, {1063, 1120, 1120, 2, 0, 0}},
         true},
        {"a cut while asleep: the power-on sample stands for the wake-up",
         60,
         false,
         {{1063, 1120, 1120, 2, 0, 0}, {1100, 1180, 1180, 3, 1, 2}, {1183, 1240, 1240, 4, 0, 0}},
         true},
        {"a long cut: behind for a few sleeps, then on time",
         60,
         false,
         {{1063, 1120, 1120, 2, 0, 0},
          {1300, 1180, 1302, 3, 1, 230},
          {1305, 1240, 1307, 4, 0, 0},
          {1310, 1300, 1312, 5, 0, 0},
          {1315, 1360, 1360, 6, 0, 0}},
         true},
        {"behind without a cut",
         60,
         false,
         {{1063, 1120, 1120, 2, 0, 0}, {1183, 1180, 1185, 3, 0, 0}},
         false},
        {"a torn wake-up time off the grid",
         60,
         false,
         {{1063, 1120, 1120, 2, 0, 0}, {1100, 1124, 1124, 3, 1, 2}},
         false},
        {"the match is not the wake-up",
         60,
         false,
         {{1063, 1120, 1120, 2, 0, 0}, {1123, 1180, 1179, 3, 0, 0}},
         false},
        {"a wake-up that took no sample",
         60,
         false,
         {{1063, 1120, 1120, 2, 0, 0}, {1123, 1180, 1180, 2, 0, 0}},
         false},
        {"a period skipped without a cut",
         60,
         false,
         {{1063, 1120, 1120, 2, 0, 0}, {1123, 1240, 1240, 3, 0, 0}},
         false},
        {"aligned: the next grid point after a cut",
         600,
         true,
         {{3000, 3600, 3600, 4, 0, 0}, {3350, 3600, 3600, 5, 1, 1}, {3603, 4200, 4200, 6, 0, 0}},
         true},
        {"aligned: a grid point 1 s ahead is taken now + 2 s",
         600,
         true,
         {{3000, 3600, 3600, 4, 0, 0}, {3599, 3600, 3601, 5, 1, 1}, {3604, 4200, 4200, 6, 0, 0}},
         true},
        {"aligned: a grid point skipped",
         600,
         true,
         {{3000, 3600, 3600, 4, 0, 0}, {3350, 4200, 4200, 5, 1, 1}},
         false},
        {"aligned: off the grid",
         600,
         true,
         {{3000, 3600, 3600, 4, 0, 0}, {3603, 4230, 4230, 5, 0, 0}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> f = run_schedule(c.period, c.aligned, c.sleeps);
        EXPECT_EQ(f.empty(), c.passes) << (f.empty() ? "" : f[0]);
    }
}

TEST(FsckFindings, OnlyWhatACutCannotAvoidIsAccepted) {
    const std::string report = "fsck.fat 4.2 (2021-01-31)\n"
                               "Dirty bit is set. Fs was not properly unmounted\n"
                               "/PCAAAA.TXT\n"
                               "  File size is 4096 bytes, cluster chain length is > 8192 bytes.\n"
                               "  Truncating file to 4096 bytes.\n"
                               "Reclaimed 2 unused clusters (4096 bytes).\n"
                               "Free cluster summary wrong (100 vs. really 98)\n"
                               "/ERROR.TXT and\n"
                               "/PCAAAB.TXT\n"
                               "  share clusters.\n"
                               "Leaving filesystem unchanged.\n"
                               "/dev/x: 5 files, 10/30000 clusters\n";
    std::vector<std::string> accepted;
    const std::vector<std::string> bad = unaccepted_fsck_findings(report, &accepted);
    EXPECT_EQ(accepted.size(), 4u);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0], "share clusters.");
    EXPECT_TRUE(unaccepted_fsck_findings("fsck.fat 4.2\n/dev/x: 3 files, 1/2 clusters\n").empty());
}

} // namespace
} // namespace powercut
