/*
 * Runs a simulated board through whole deployments and gives tests the results to check: console
 * text, stored records, wake times and files from the card. The board's lasting state lives in a
 * directory of its own for each test, so stopping the board and starting it again continues from
 * the same memories. A usual run provisions the board, deploys it from the console and lets
 * simulated time pass until it hibernates; after that it can be woken by a key. The console
 * helpers take the output as they go, so each returns only text not yet taken.
 */
#include "deploy_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "tests/common/card_image.h"

namespace dtest {
namespace {
constexpr uint32_t SYS_DATA_EEPROM_ADDR = 0;
constexpr uint32_t SYS_SAMP_FRAM_ADDR = 0x40;
// Systime 0 is 06:00:00 UTC on 1 January 1900, 21600 s after that day's midnight at -2208988800.
constexpr int64_t UNIX_AT_SYSTIME_ZERO = -2208967200LL;
} // namespace

// timegm() reads the fields as UTC, so the host's time zone has no effect. Midnight on 1 January
// 1970 gives 2208967200; the 32-bit result wraps in February 2036.
uint32_t systime_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<uint32_t>(static_cast<int64_t>(timegm(&tm)) - UNIX_AT_SYSTIME_ZERO);
}

std::string time_text(uint32_t systime) {
    const time_t unix_s = static_cast<time_t>(int64_t(systime) + UNIX_AT_SYSTIME_ZERO);
    std::tm tm{};
    gmtime_r(&unix_s, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &tm);
    return text;
}

std::vector<std::string> sample_lines(const std::string& text) {
    std::vector<std::string> out;
    // A line may follow a notice on the same line ("Sampling..." in pump test mode).
    for (const std::string& l : split_lines(text)) {
        const size_t at = l.find('#');
        // A sample needs a digit right after the '#' and at least eight characters behind it;
        // other uses of '#' are passed over. The size test comes first and keeps the indexing in
        // bounds.
        if (at != std::string::npos && l.size() > at + 8 && l[at + 1] >= '0' && l[at + 1] <= '9')
            out.push_back(l.substr(at));
    }
    return out;
}

// Expects a line as sample_lines() returns it, starting with '#', and reads the digits up to the
// first other character.
long sample_number(const std::string& line) {
    return std::strtol(line.c_str() + 1, nullptr, 10);
}

void Deployment::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Names of parameterized tests contain '/', which would split the directory name into nested
    // paths.
    for (char& c : name)
        if (c == '/') c = '-';
    dir = (std::filesystem::temp_directory_path() /
           ("velso-deploy-" + name + "-" + std::to_string(::getpid())))
              .string();
    std::filesystem::remove_all(dir);
}

void Deployment::TearDown() {
    // The board goes first because it works on files in the directory removed next.
    board.reset();
    std::filesystem::remove_all(dir);
}

// Call stop_board() before a restart: the new board is built before the assignment destroys the
// old one, and both would use the same directory.
void Deployment::start(bool power_on, bool clock_cell_removed) {
    board = std::make_unique<sim::SimBoard>(
        sim::SimOptions().with_board_dir(dir).with_power_on(power_on).with_clock_cell_removed(
            clock_cell_removed));
    board->hib().log_wakes(&wakes);
}

void Deployment::stop_board() {
    board.reset();
}

std::string Deployment::take() {
    return board->console().take_output();
}

std::string Deployment::say(const std::string& line, const std::string& expect,
                            uint64_t timeout_ns) {
    board->console().send(line + "\r");
    const bool seen = board->run_until_output(expect, timeout_ns);
    const std::string out = take();
    // A timeout marks the test as failed but does not end it, and the caller still gets the text.
    EXPECT_TRUE(seen) << "no \"" << expect << "\" after \"" << line << "\":\n" << out;
    return out;
}

void Deployment::provision(const std::string& clock, uint32_t period, int aligned) {
    start(true);
    EXPECT_TRUE(board->run_until_output("Compiled on", 5 * S)) << take();
    board->run_for(50 * MS);
    take();
    say("h", "term time");
    // The defaults come before period and aligned because they would overwrite both.
    say("def", "Defaults assigned", 20 * S);
    // Waits for the first eight characters only; with a clock written as MM/DD/YY that is the
    // date, which leaves out the running seconds.
    say("time " + clock, clock.substr(0, 8));
    board->run_for(200 * MS);
    say("period=" + std::to_string(period), "period=");
    say("aligned=" + std::to_string(aligned), "aligned=");
    take();
}

std::string Deployment::deploy_from_host(const std::string& note) {
    std::string out =
        say(note.empty() ? "deploy" : "deploy," + note, "Starting deployment", 20 * S);
    run_until_asleep();
    return out + take();
}

void Deployment::run_until_asleep(uint64_t timeout_ns) {
    EXPECT_TRUE(board->run_until([&] { return board->hibernating(); }, timeout_ns, 10 * MS))
        << board->console().output();
}

std::string Deployment::console_wake() {
    board->console().send(" ");
    EXPECT_TRUE(board->run_until_output("Compiled on", 5 * S)) << board->console().output();
    board->run_for(100 * MS);
    return take();
}

systemData Deployment::stored_sys_data() {
    systemData d{};
    // Reads the memory chip's bytes, not the firmware's RAM copy, so this is what the next boot
    // will find.
    std::memcpy(&d, board->eeprom().bytes().data() + SYS_DATA_EEPROM_ADDR, sizeof d);
    return d;
}

systemSamplingData Deployment::stored_sys_samp() {
    systemSamplingData s{};
    std::memcpy(&s, board->fram().bytes().data() + SYS_SAMP_FRAM_ADDR, sizeof s);
    return s;
}

std::vector<uint32_t> Deployment::wake_seconds() const {
    std::vector<uint32_t> out;
    // Wake times are counts of a 32768 Hz clock, so the shift by 15 gives whole seconds, rounded
    // down: 98304 becomes 3.
    for (uint64_t t : wakes) out.push_back(static_cast<uint32_t>(t >> 15));
    return out;
}

std::string Deployment::card_file(const std::string& name) const {
    return card_image::read(dir, name, dir + "/card_file.out");
}

} // namespace dtest
