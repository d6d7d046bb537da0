// The clock after a battery change: the DS3231 keeps time on its own cell, so a power-on that finds
// the hibernation clock reset takes the time from it and a deployment carries on with true time
// stamps; a DS3231 that cannot be trusted leaves the clock unset and says why.
#include "deploy_fixture.h"

namespace dtest {
namespace {

// A clock well after any build of this firmware and before the system time wraps (2036).
constexpr const char* CLOCK = "06/15/33 10:07:28";

TEST_F(Deployment, BatteryChangeResumesOnScheduleWithTheDs3231Time) {
    provision(CLOCK, 60, 0);
    deploy_from_host();
    const uint32_t started = stored_sys_data().deploy_time - 1;
    board->run_for(5 * 60 * S + 30 * S); // asleep between two wake-ups
    const std::vector<std::string> before = sample_lines(take());
    ASSERT_EQ(before.size(), 6u);
    stop_board();
    wakes.clear();

    start(true); // main battery changed: the hibernation module starts from its reset state
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    run_until_asleep(30 * S);
    const std::string boot = take();
    EXPECT_NE(boot.find("Clock reset at power-on, set from the DS3231: 06/15/33 10:1"),
              std::string::npos)
        << boot;
    board->run_for(10 * 60 * S);
    const std::vector<std::string> lines = sample_lines(boot + take());
    ASSERT_EQ(lines.size(), 10u) << "the power-on sample, then one a minute";

    // Numbers carry on from the last sample before the change, none repeated or skipped.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(sample_number(lines[i]), long(before.size() + i)) << lines[i];
    // The power-on sample is stamped with the restored time, right after the last one before.
    const std::string last_before = time_text(started + 5 * 60);
    EXPECT_NE(before.back().find("\t" + last_before + "\t"), std::string::npos) << before.back();
    const std::string restored = lines[0].substr(9, 19);
    EXPECT_GT(restored, last_before);
    EXPECT_LT(restored, time_text(started + 6 * 60));
    // Then the schedule of the start, each sample stamped with the time of its wake-up.
    const std::vector<uint32_t> w = wake_seconds();
    ASSERT_EQ(w.size(), 9u);
    for (size_t k = 0; k < w.size(); ++k) {
        EXPECT_EQ((w[k] - started) % 60, 0u) << "wake-up at start + " << (w[k] - started);
        EXPECT_NE(lines[k + 1].find("\t" + time_text(w[k]) + "\t"), std::string::npos)
            << lines[k + 1];
    }
    EXPECT_EQ(w[0] - started, 7u * 60) << "the next wake-up of the schedule";
    stop_board();
    EXPECT_NE(card_file("Error.txt").find("Clock reset at power-on, set from the DS3231"),
              std::string::npos);
}

struct UntrustedClock {
    const char* name;
    const char* why;
    bool cell_removed;
    void (*fault)(sim::Ds3231Model& ds3231);
};

void PrintTo(const UntrustedClock& c, std::ostream* os) {
    *os << c.name;
}

// Writes a date (two-digit BCD year of 20xx, month, day) at midnight as a master would.
void set_date(sim::Ds3231Model& c, uint8_t year_bcd, uint8_t month_bcd, uint8_t day_bcd) {
    const uint8_t regs[7] = {0x00, 0x00, 0x00, 0x01, day_bcd, month_bcd, year_bcd};
    for (uint8_t r = 0; r < 7; ++r) c.poke(r, regs[r]);
}

const UntrustedClock UNTRUSTED[] = {
    {"oscillator_stopped", "DS3231 oscillator stopped", false,
     [](sim::Ds3231Model& c) { c.oscillator_stopped(45); }},
    {"clock_cell_removed", "DS3231 oscillator stopped", true, [](sim::Ds3231Model&) {}},
    {"date_before_the_firmware", "DS3231 date older than this firmware", false,
     [](sim::Ds3231Model& c) { set_date(c, 0x24, 0x03, 0x01); }},
    {"date_past_the_2036_wrap", "DS3231 date out of range", false,
     [](sim::Ds3231Model& c) { set_date(c, 0x40, 0x01, 0x01); }},
    {"not_answering", "DS3231 not answering", false,
     [](sim::Ds3231Model& c) { c.set_absent(true); }},
};

class ClockNotRestored : public Deployment, public ::testing::WithParamInterface<UntrustedClock> {};

TEST_P(ClockNotRestored, LeavesTheClockUnsetAndSaysWhy) {
    const UntrustedClock& c = GetParam();
    provision(CLOCK, 60, 0);
    stop_board();
    const std::string log_before = card_file("Error.txt");
    start(true, c.cell_removed);
    c.fault(board->board().ds3231); // before the firmware's first instruction
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    board->run_for(2 * S);
    const std::string boot = take();
    EXPECT_NE(boot.find(std::string("Clock reset at power-on and not set (") + c.why +
                        "): set it with time MM/DD/YY HH:MM:SS\r\n"),
              std::string::npos)
        << boot;
    say("h", "term time");
    EXPECT_NE(say("time", "01/01/00 06:00:0").find("01/01/00 06:00:0"), std::string::npos);
    stop_board();
    const std::string log = card_file("Error.txt");
    ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0) << "the log only grows";
    EXPECT_NE(
        log.find(std::string("Clock reset at power-on, not set: ") + c.why, log_before.size()),
        std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Deployment, ClockNotRestored, ::testing::ValuesIn(UNTRUSTED),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dtest
