// The kill runner: a deployment killed with SIGKILL at random instants, 200 times, and started
// again each time. What the firmware stored is durable as it is stored and the console output goes
// out together with it, so across all the runs every sample number is printed exactly once, in
// order, and the time never runs backwards.
#include <signal.h>
#include <unistd.h>

#include <random>

#include "program_fixture.h"
#include "sim/board_store.h"

namespace progtest {
namespace {

long long stamp_key(const std::string& s) {
    int mo = 0, d = 0, y = 0, h = 0, mi = 0, se = 0;
    if (std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d", &mo, &d, &y, &h, &mi, &se) != 6) return -1;
    return ((((y * 13LL + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + se;
}

TEST_F(ProgramTest, TwoHundredKillsNeitherRepeatNorSkipASample) {
    constexpr int KILLS = 200;
    const std::string board = deployed_board();
    std::mt19937 random(2121);
    std::vector<Sample> all;
    int killed_sampling = 0;
    for (int k = 0; k < KILLS; ++k) {
        Child c({program(), "--fast", "--board", board});
        // Most kills fall while the board samples; some during the start (opening the board
        // directory, applying its journal, the first boot).
        if (k % 8 == 0) {
            usleep(std::uniform_int_distribution<int>(0, 40000)(random));
        } else {
            ASSERT_TRUE(c.wait_output("#", 60000)) << "run " << k << ": " << c.err();
            usleep(std::uniform_int_distribution<int>(0, 8000)(random));
            ++killed_sampling;
        }
        c.signal(SIGKILL);
        c.wait(60000); // its console writer still prints what the board committed
        const std::vector<Sample> s = samples(c.out());
        all.insert(all.end(), s.begin(), s.end());
        for (size_t i = 1; i < all.size(); ++i) {
            ASSERT_EQ(all[i].number, all[i - 1].number + 1)
                << "after kill " << k << ": sample " << all[i - 1].number << " followed by "
                << all[i].number;
            ASSERT_GE(stamp_key(all[i].stamp), stamp_key(all[i - 1].stamp))
                << "after kill " << k << ": " << all[i - 1].stamp << " then " << all[i].stamp;
        }
    }
    EXPECT_GE(killed_sampling, KILLS * 3 / 4);
    EXPECT_GT(all.size(), size_t(KILLS)) << "the deployment made progress";

    // And it goes on as a deployment: a clean run continues the series.
    Child c({program(), "--fast", "--board", board, "--run-for", "10min"});
    ASSERT_EQ(c.wait(120000), 0) << c.err();
    const std::vector<Sample> last = samples(c.out());
    ASSERT_FALSE(last.empty()) << c.out() << c.err();
    EXPECT_EQ(last.front().number, all.back().number + 1);
}

} // namespace
} // namespace progtest
