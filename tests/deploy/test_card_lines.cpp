// Settings that stick and samples on the card: a period set before a sleep is the period of a later
// deployment; with "logsamples" on every sample line also goes to the data file, "gdata" fetches
// the lines not fetched yet, and a failing card costs only the lines of the wakes it failed in.
#include "deploy_fixture.h"

namespace dtest {
namespace {

constexpr const char* CARD_ERROR = "Card error: sample ";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
}

class CardLines : public Deployment {
protected:
    // A provisioned board with sample lines going to the card, deployed at 60 s.
    void deploy_logging(const std::string& note = "") {
        provision("12/16/26 10:07:28", 60, 0);
        say("logsamples=1", "logsamples=1");
        const std::string out = deploy_from_host(note);
        EXPECT_NE(out.find("// Samples to file:  \t1\r\n"), std::string::npos) << out;
    }
    // Wakes the deployed instrument, fetches with "gdata" and lets the prompt resume.
    std::string gdata() {
        console_wake();
        board->console().send("gdata\r");
        board->run_for(3 * S);
        const std::string out = take();
        board->console().send("go\r");
        run_until_asleep(10 * S);
        take();
        return out;
    }
};

TEST_F(CardLines, PeriodSetBeforeASleepIsThePeriodOfALaterDeployment) {
    start(true);
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    board->run_for(50 * MS);
    say("h", "term time");
    say("def", "Defaults assigned", 20 * S);
    say("time 12/16/26 10:07:28", "12/16/26");
    say("aligned=0", "aligned=0");
    say("period=60", "period=60"); // the last setting before the sleep
    say("quit", "*");
    run_until_asleep(5 * S);
    EXPECT_EQ(stored_sys_data().sampling_period, 60u);

    console_wake();
    say("h", "term time");
    const std::string out = deploy_from_host();
    EXPECT_EQ(out.find("polled mode"), std::string::npos) << out;
    wakes.clear();
    board->run_for(4 * 60 * S + 30 * S);
    EXPECT_EQ(sample_lines(take()).size(), 5u);
    const std::vector<uint32_t> w = wake_seconds();
    ASSERT_EQ(w.size(), 5u);
    for (size_t k = 2; k < w.size(); ++k) EXPECT_EQ(w[k] - w[k - 1], 60u); // after start + 2
}

TEST_F(CardLines, WeekAtSixtySecondsLeavesEveryLineInTheFile) {
    deploy_logging("week");
    std::vector<std::string> lines;
    for (int hour = 0; hour < 7 * 24; ++hour) {
        board->run_for(hour + 1 < 7 * 24 ? HOUR : HOUR - S);
        for (const std::string& l : sample_lines(take())) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 7u * 24 * 60);
    EXPECT_EQ(count(board->console().output(), CARD_ERROR), 0u);
    stop_board();

    const std::string file = card_file("noname.txt");
    EXPECT_NE(file.find("// Deploy note:   \tweek\r\n"), std::string::npos);
    EXPECT_NE(file.find(" SampNum\t"), std::string::npos);
    // Every console line, in order, each ended by CR LF, after the headers.
    const std::vector<std::string> stored = sample_lines(file);
    ASSERT_EQ(stored.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(stored[i], lines[i]) << "line " << i;
    const size_t first = file.find(lines.front());
    EXPECT_EQ(file.substr(first), [&] {
        std::string all;
        for (const std::string& l : lines) all += l + "\r\n";
        return all;
    }());
}

TEST_F(CardLines, GdataAfterAWakeFetchesExactlyTheNewLines) {
    deploy_logging();
    board->run_for(4 * 60 * S + 30 * S); // asleep between two wake-ups
    const std::vector<std::string> first = sample_lines(take());
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(sample_lines(gdata()), first);

    board->run_for(4 * 60 * S); // the fetching wake counted as a scheduled one
    const std::vector<std::string> second = sample_lines(take());
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(sample_lines(gdata()), second);
    EXPECT_TRUE(sample_lines(gdata()).empty()) << "nothing new";
}

struct CardFault {
    const char* name;
    void (*set)(sim::SdCard::Faults& f, bool on);
};

const CardFault CARD_FAULTS[] = {
    // Mounted at boot, every write refused.
    {"writes_refused", [](sim::SdCard::Faults& f, bool on) { f.reject_writes = on; }},
    // Never answers: the boot cannot mount it.
    {"card_dead", [](sim::SdCard::Faults& f, bool on) { f.never_ready = on; }},
};

void PrintTo(const CardFault& f, std::ostream* os) {
    *os << f.name;
}

class FailingCard : public CardLines, public ::testing::WithParamInterface<CardFault> {};

TEST_P(FailingCard, LosesOnlyTheLinesOfTheFailingWakes) {
    deploy_logging();
    board->run_for(150 * S); // wake-ups at start + 2, 60, 120
    std::vector<std::string> lines = sample_lines(take());
    ASSERT_EQ(lines.size(), 3u);

    GetParam().set(board->board().sd_card.faults, true);
    board->run_for(120 * S); // 180, 240: sampled, not stored
    const std::string failing = take();
    const std::vector<std::string> lost = sample_lines(failing);
    ASSERT_EQ(lost.size(), 2u) << "sampling goes on\n" << failing;
    EXPECT_EQ(count(failing, CARD_ERROR), 2u) << "once in each failing wake\n" << failing;
    EXPECT_NE(failing.find("Card error: sample 3 not written to noname.txt, sampling goes on\r\n"),
              std::string::npos)
        << failing;

    GetParam().set(board->board().sd_card.faults, false);
    board->run_for(180 * S); // 300, 360, 420
    const std::string after = take();
    for (const std::string& l : sample_lines(after)) lines.push_back(l);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(count(after, CARD_ERROR), 0u) << after;
    stop_board();

    const std::vector<std::string> stored = sample_lines(card_file("noname.txt"));
    EXPECT_EQ(stored, lines) << "all but the lines of the two failing wakes";
}

INSTANTIATE_TEST_SUITE_P(CardLines, FailingCard, ::testing::ValuesIn(CARD_FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardLines, ContinuousSamplingReportsAFailingCardOnce) {
    provision("12/16/26 10:00:00", 60, 0);
    // Back-to-back samples in one wake (the preset switches card logging off: on again).
    board->console().send("config,wirewalker\r");
    board->run_for(2 * S);
    board->console().send("microsd,1\r");
    board->run_for(1 * S);
    say("logsamples=1", "logsamples=1");
    EXPECT_EQ(stored_sys_data().app_cfg[APPCFG_EXEC_SWITCHERONI], EXEC_FASTSAMP);
    EXPECT_EQ(stored_sys_data().app_cfg[APPCFG_MICROSD_ENABLE], 1);
    deploy_from_host();
    board->board().sd_card.faults.reject_writes = true;
    ASSERT_TRUE(board->run_until([&] { return !board->hibernating(); }, 10 * S, 10 * MS));
    board->run_for(20 * S);
    const std::string barf = take();
    size_t samples = 0; // epoch milliseconds first, no sample number
    for (const std::string& l : split_lines(barf))
        if (l.size() > 14 && l.find_first_not_of("0123456789") == 13 && l[13] == '\t') ++samples;
    EXPECT_GE(samples, 10u) << barf;
    EXPECT_EQ(count(barf, CARD_ERROR), 1u) << barf;
}

} // namespace
} // namespace dtest
