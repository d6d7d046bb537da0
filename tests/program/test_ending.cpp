// Ending the simulator during a deployment: SIGTERM, --run-for and Ctrl-] are switching off the
// bench supply between samples (the board first goes back to sleep), and SIGKILL at any instant
// loses nothing the firmware stored and shows no sample twice.
#include <signal.h>
#include <unistd.h>

#include <random>

#include "program_fixture.h"
#include "sim/board_store.h"

namespace progtest {
namespace {

constexpr const char* DEPLOY = "\rh\rperiod=60\raligned=0\rdeploy\r";

bool hibernating(const std::string& board) {
    sim::StoredHib h;
    return sim::BoardStore::peek_hibernation(board, h) && h.state.hibernating;
}

// "12/17/2026 09:59:00" as a number that orders like the time.
long long stamp_key(const std::string& s) {
    int mo = 0, d = 0, y = 0, h = 0, mi = 0, se = 0;
    if (std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d", &mo, &d, &y, &h, &mi, &se) != 6) return -1;
    return ((((y * 13LL + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + se;
}

// Every sample number once, in order, and time that never runs backwards.
void expect_one_series(const std::vector<Sample>& all, const std::string& where) {
    for (size_t i = 1; i < all.size(); ++i) {
        ASSERT_EQ(all[i].number, all[i - 1].number + 1)
            << where << ": sample " << all[i - 1].number << " followed by " << all[i].number;
        ASSERT_GE(stamp_key(all[i].stamp), stamp_key(all[i - 1].stamp))
            << where << ": " << all[i - 1].stamp << " then " << all[i].stamp;
    }
}

// The second sample of a deployment started in the run wakes at about 60.5 s and is printed at
// about 62.9 s of virtual time: a run that ends in between finishes it and leaves the board asleep.
TEST_F(ProgramTest, RunForEndingInASampleFinishesItAndKeepsTheDeployment) {
    const std::string board = provisioned_board();
    std::string out, err;
    ASSERT_EQ(run({"--fast", "--board", board, "--run-for", "62s"}, DEPLOY, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    std::vector<Sample> all = samples(out);
    ASSERT_EQ(all.size(), 2u) << out;
    EXPECT_TRUE(hibernating(board));

    ASSERT_EQ(run({"--fast", "--board", board, "--run-for", "130s"}, "", &out, &err), 0) << err;
    const std::vector<Sample> next = samples(out);
    ASSERT_GE(next.size(), 2u) << out << err; // the deployment goes on
    all.insert(all.end(), next.begin(), next.end());
    expect_one_series(all, "after --run-for");
}

TEST_F(ProgramTest, SigtermBetweenTwoSleepsKeepsTheDeployment) {
    const std::string board = deployed_board();
    std::mt19937 random(21);
    std::vector<Sample> all;
    for (int i = 0; i < 8; ++i) {
        Child c({program(), "--fast", "--board", board});
        ASSERT_TRUE(c.wait_output("\n#", 60000)) << c.out() << c.err(); // sampling
        usleep(std::uniform_int_distribution<int>(0, 30000)(random));
        c.signal(SIGTERM);
        ASSERT_EQ(c.wait(60000), 0) << c.err();
        EXPECT_EQ(c.err(), "");
        EXPECT_TRUE(hibernating(board)) << "stop " << i;
        const std::vector<Sample> s = samples(c.out());
        all.insert(all.end(), s.begin(), s.end());
    }
    expect_one_series(all, "SIGTERM");
}

TEST_F(ProgramTest, CtrlRightBracketOnTheTerminalEndsTheRun) {
    const std::string board = deployed_board();
    Child c({program(), "--speed", "1000", "--board", board}, Child::Input::terminal);
    ASSERT_TRUE(c.wait_output("\n#", 60000)) << c.out() << c.err();
    c.write("\x1d");
    EXPECT_EQ(c.wait(60000), 0) << c.err();
    EXPECT_TRUE(hibernating(board));
}

} // namespace
} // namespace progtest
