// Power cuts at the instants that used to cost a deployed instrument its data: right after a
// sample line went out (the next sample took the same number), and right after the start was
// announced (the board came back idle). The board is wired as the instrument: a cut stops the
// hibernation clock too, and the firmware sets it again from the DS3231. The power-cut runner
// (sim_powercut) makes thousands of such cuts at random; these are the two it found, at fixed
// instants.
#include "deploy_fixture.h"

namespace dtest {
namespace {

class PowerCuts : public Deployment {
protected:
    // The power goes now and comes back `off_ns` later.
    void cut(uint64_t off_ns = 2 * S) {
        board->power_cut();
        board->kernel().run_until(board->now_ns()); // the core loses its power at this instant
        board->hib().battery_lost();                // its battery input hangs on the main battery
        board->run_for(off_ns);
        board->power_restore();
    }
    // Runs until a sample's line has been printed and its append to the card begins.
    bool until_card_write() {
        hit_ = false;
        board->board().sd_card.set_write_begin_hook({&PowerCuts::on_write, this});
        const bool came = board->run_until([&] { return hit_; }, 2 * 60 * S, 10 * S);
        board->board().sd_card.set_write_begin_hook({});
        return came;
    }
    static void on_write(void* self) {
        auto* t = static_cast<PowerCuts*>(self);
        t->hit_ = true;
        t->board->kernel().request_yield();
    }
    bool hit_ = false;
};

TEST_F(PowerCuts, CutWhileTheLineGoesToTheCardDoesNotRepeatItsNumber) {
    provision("06/01/30 10:07:28", 60, 0);
    say("logsamples=1", "logsamples=1");
    deploy_from_host();
    board->run_for(3 * 60 * S + 30 * S); // asleep between wake-ups
    take();
    ASSERT_TRUE(until_card_write());
    const std::vector<std::string> printed = sample_lines(take());
    ASSERT_EQ(printed.size(), 1u);
    const long n = sample_number(printed[0]);
    cut();
    run_until_asleep(60 * S);
    board->run_for(3 * 60 * S);
    const std::vector<std::string> after = sample_lines(take());
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(sample_number(after[0]), n + 1) << "the power-on sample after sample " << n;
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(sample_number(after[i]), sample_number(after[i - 1]) + 1);
    EXPECT_EQ(stored_sys_samp().state, DEPLOYED);
}

TEST_F(PowerCuts, CutRightAfterTheStartIsAnnouncedResumesTheDeployment) {
    provision("06/01/30 10:07:28", 60, 0);
    board->console().send("deploy\r");
    ASSERT_TRUE(board->run_until_output("Starting deployment", 20 * S)) << take();
    cut();
    run_until_asleep(60 * S);
    EXPECT_EQ(stored_sys_samp().state, DEPLOYED);
    board->run_for(2 * 60 * S);
    const std::vector<std::string> lines = sample_lines(take());
    ASSERT_GE(lines.size(), 2u) << "the deployment samples on";
    EXPECT_EQ(sample_number(lines[0]), 0);
}

} // namespace
} // namespace dtest
