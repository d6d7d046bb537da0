// The deployed schedule: a week at 60 s, aligned and unaligned wake-ups, polled mode and the resume
// after a power cut.
#include <algorithm>

#include "deploy_fixture.h"

namespace dtest {
namespace {

// Every wake-up printed exactly one sample line, numbered on from `first` without a gap.
void expect_consecutive(const std::vector<std::string>& lines, long first) {
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(sample_number(lines[i]), first + long(i)) << lines[i];
}

TEST_F(Deployment, WeekAtSixtySecondsSamplesEveryPeriodWithoutAGap) {
    provision("12/16/26 10:07:28", 60, 0);
    const std::string start_out = deploy_from_host("week");
    const uint32_t start = stored_sys_data().deploy_time - 1;

    std::vector<std::string> lines;
    size_t banners = 0;
    // A week from the start, ending just before the wake-up that opens the next week.
    for (int hour = 0; hour < 7 * 24; ++hour) {
        board->run_for(hour + 1 < 7 * 24 ? HOUR : HOUR - S);
        const std::string out = take();
        for (const std::string& l : sample_lines(out)) lines.push_back(l);
        for (size_t p = 0; (p = out.find("Compiled on", p)) != std::string::npos; ++p) ++banners;
    }

    const std::vector<uint32_t> w = wake_seconds();
    ASSERT_EQ(w.size(), 7u * 24 * 60) << "wake-ups in a week";
    EXPECT_EQ(banners, w.size());
    ASSERT_EQ(lines.size(), w.size()) << "one sample line per wake-up";
    expect_consecutive(lines, 0);
    // The first sample follows the start by 2 s; then every period counted from the start.
    EXPECT_EQ(w[0], start + 2);
    for (size_t k = 1; k < w.size(); ++k) ASSERT_EQ(w[k], start + 60 * k) << "wake-up " << k;
    for (uint64_t t : wakes) ASSERT_LE(t & 0x7FFF, 1u) << "wake-ups fall on whole seconds";

    // The data file holds the headers the start wrote (samples go to the console only).
    board->console().send(" ");
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    board->run_for(100 * MS);
    say("stop", ">");
    say("h", "term time");
    const std::string file = say("cat noname.txt", "//--****", 20 * S);
    EXPECT_NE(file.find("// Deploy note:   \tweek"), std::string::npos) << file;
    board->run_for(2 * S);
    const std::string rest = file + take();
    EXPECT_NE(rest.find(" SampNum\t"), std::string::npos) << rest;
    EXPECT_TRUE(sample_lines(rest).empty()) << rest;
    EXPECT_NE(start_out.find(" SampNum\t"), std::string::npos) << start_out;
}

struct AlignedCase {
    const char* name;
    const char* clock; // two seconds before the first wake-up
    uint32_t period;
    int aligned;
    int hms[6][3]; // the first six wake-ups, hour:minute:second of 12/16/26
};

const AlignedCase ALIGNED_CASES[] = {
    // 600 s from 10:07:30: 10:10:00, then every ten minutes.
    {"p600_aligned",
     "12/16/26 10:07:28",
     600,
     1,
     {{10, 7, 30}, {10, 10, 0}, {10, 20, 0}, {10, 30, 0}, {10, 40, 0}, {10, 50, 0}}},
    // 1400 s counted from the start of each hour: 10:50 gives 11:10:00, not 11:00:00.
    {"p1400_aligned",
     "12/16/26 10:49:58",
     1400,
     1,
     {{10, 50, 0}, {11, 10, 0}, {11, 23, 20}, {11, 46, 40}, {12, 10, 0}, {12, 23, 20}}},
    // 420 s does not divide the hour: the sequence restarts at every full hour.
    {"p420_aligned",
     "12/16/26 10:52:58",
     420,
     1,
     {{10, 53, 0}, {10, 56, 0}, {11, 3, 0}, {11, 7, 0}, {11, 14, 0}, {11, 21, 0}}},
    // Unaligned: one period after another from the start, whatever the hour.
    {"p1400_unaligned",
     "12/16/26 10:49:58",
     1400,
     0,
     {{10, 50, 0}, {11, 13, 18}, {11, 36, 38}, {11, 59, 58}, {12, 23, 18}, {12, 46, 38}}},
};

class AlignedSchedule : public Deployment, public ::testing::WithParamInterface<AlignedCase> {};

TEST_P(AlignedSchedule, WakeUpsFallOnTheSchedule) {
    const AlignedCase& c = GetParam();
    provision(c.clock, c.period, c.aligned);
    deploy_from_host();
    const uint32_t start = stored_sys_data().deploy_time - 1;
    ASSERT_EQ(start, systime_of(2026, 12, 16, c.hms[0][0], c.hms[0][1], c.hms[0][2]) - 2)
        << "the clock was set two seconds before the first wake-up";
    board->run_until([&] { return wakes.size() >= 6; }, 4 * HOUR, S);
    const std::vector<uint32_t> w = wake_seconds();
    ASSERT_GE(w.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(w[size_t(i)], systime_of(2026, 12, 16, c.hms[i][0], c.hms[i][1], c.hms[i][2]))
            << "wake-up " << i;
    board->run_for(10 * S);
    expect_consecutive(sample_lines(take()), 0);
}

INSTANTIATE_TEST_SUITE_P(Deployment, AlignedSchedule, ::testing::ValuesIn(ALIGNED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Deployment, HeaderThatCannotBeWrittenAbortsIntoAnIdleSleep) {
    provision("12/16/26 10:00:00", 60, 0);
    board->board().sd_card.faults.reject_writes = true;
    const std::string out = say("deploy", "sleeping in IDLE state", 20 * S);
    EXPECT_NE(
        out.find("File system error, check SD Card, Aborting deployment, sleeping in IDLE state"),
        std::string::npos)
        << out;
    run_until_asleep();
    EXPECT_EQ(stored_sys_samp().state, IDLE);
    board->run_for(HOUR);
    EXPECT_TRUE(wakes.empty()) << "no schedule after an aborted start";
}

TEST_F(Deployment, PolledModeSleepsUntilTheConsoleAndSamplesOnTs) {
    provision("12/16/26 10:00:00", 0, 0);
    const std::string out = deploy_from_host();
    EXPECT_NE(out.find("Deployed in polled mode, space to wake, then ts ..."), std::string::npos);
    EXPECT_NE(out.find("Sleeping in polled mode.."), std::string::npos) << out;
    EXPECT_EQ(stored_sys_samp().state, DEPLOYED);
    board->run_for(6 * HOUR);
    EXPECT_TRUE(wakes.empty()) << "no RTC wake-up in polled mode";
    EXPECT_TRUE(sample_lines(take()).empty());

    console_wake();
    board->console().send("ts\r");
    run_until_asleep(30 * S);
    const std::string sampled = take();
    ASSERT_EQ(sample_lines(sampled).size(), 1u) << sampled;
    EXPECT_NE(sampled.find("Sleeping in polled mode.."), std::string::npos) << sampled;
    board->run_for(HOUR);
    EXPECT_EQ(wakes.size(), 1u) << "only the console woke it";
}

TEST_F(Deployment, ResumesOnScheduleAfterTheSimulatorRestartsWithItsState) {
    provision("12/16/26 10:07:28", 60, 0);
    deploy_from_host();
    const uint32_t started = stored_sys_data().deploy_time - 1;
    board->run_for(10 * 60 * S + 30 * S); // asleep between two wake-ups
    const long before = long(sample_lines(take()).size());
    stop_board();

    start(false);
    board->run_for(10 * 60 * S);
    const std::vector<std::string> lines = sample_lines(take());
    ASSERT_EQ(lines.size(), 10u);
    expect_consecutive(lines, before);
    // The restarted board keeps the schedule of the first (the RTC kept counting).
    const std::vector<uint32_t> w = wake_seconds();
    for (size_t k = 0; k < w.size(); ++k) {
        const uint32_t offset = w[k] - started;
        EXPECT_TRUE(offset == 2 || offset % 60 == 0) << "wake-up at start + " << offset;
    }
}

TEST_F(Deployment, PowerOnWithTheDeploymentInFramResumesSampling) {
    provision("12/16/26 10:07:28", 60, 0);
    deploy_from_host();
    board->run_for(5 * 60 * S + 30 * S);
    const long before = long(sample_lines(take()).size());
    stop_board();
    wakes.clear();

    // Both batteries changed: the RTC starts again from zero and the DS3231 has lost its time too.
    start(true, true);
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    run_until_asleep(30 * S);
    const std::string boot = take();
    EXPECT_NE(boot.find("Clock reset at power-on and not set (DS3231 oscillator stopped): set it "
                        "with time MM/DD/YY HH:MM:SS"),
              std::string::npos)
        << boot;
    const std::vector<std::string> first = sample_lines(boot);
    ASSERT_EQ(first.size(), 1u) << "the power-on resumes with a sample";
    EXPECT_NE(first[0].find("\t01/01/1900 06:00:0"), std::string::npos) << "a clock never set";
    EXPECT_EQ(sample_number(first[0]), before);
    board->run_for(10 * 60 * S);
    const std::vector<std::string> lines = sample_lines(take());
    ASSERT_GE(lines.size(), 10u);
    expect_consecutive(lines, before + 1);
    // The stored schedule lay far ahead of the restarted clock: the first wake-up comes 2 s after
    // the power-on sample, and the period counts on from there.
    const std::vector<uint32_t> w = wake_seconds();
    ASSERT_GE(w.size(), 10u);
    for (size_t k = 1; k < w.size(); ++k) EXPECT_EQ(w[k] - w[k - 1], 60u) << "wake-up " << k;
}

TEST_F(Deployment, StartWithTheClockStillAtZeroSamplesOnItsSchedule) {
    provision("12/16/26 10:07:28", 60, 0);
    stop_board();
    // Both batteries changed and a host deploys at once: the clock still reads 0 when the
    // deployment starts, which is not the polled mode's "no wake-up time".
    start(true, true);
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    board->run_for(50 * MS);
    say("h", "term time");
    ASSERT_LT(board->hib().rtc_seconds(), 1u) << "the start must see the clock at 0";
    const std::string start_text = deploy_from_host();
    EXPECT_EQ(start_text.find("polled mode"), std::string::npos) << start_text;
    board->run_for(3 * 60 * S + 30 * S);
    const std::vector<std::string> lines = sample_lines(take());
    ASSERT_GE(lines.size(), 3u) << "a deployment at 60 s samples";
    expect_consecutive(lines, 0);
}

} // namespace
} // namespace dtest
