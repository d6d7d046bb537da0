// What the power-cut runner judges after its cuts, kept apart from the board so that each rule can
// be tried on small made-up cases: the sample lines a host logging the console receives, the
// schedule the board keeps through its sleeps, the data file on its card and fsck.fat's report on
// the card's volume. Every judge collects its failures as text; none of them stops the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace powercut {

// A sample line of the console or of the data file: "#0000042\t..." (its number after the '#').
struct SampleLine {
    long number = -1; // -1: the line was cut before its number was complete
    std::string text; // without its line end
};
// The sample line in `line` (a line without its end), when it is one.
bool parse_sample_line(const std::string& line, SampleLine* out);

// The sample lines of one deployment as the host receives them, with the instants of the cuts
// between them. Rules: numbers only grow (none repeated); each cut loses at most the sample in
// flight (its number may be missing, or its line cut short); without a cut no number is missing.
class ConsoleJudge {
public:
    // A new deployment: its first sample is number 0.
    void deployment_started();
    // Console text as it arrives (any piece of it).
    void feed(const std::string& text);
    // The power went at this point of the text: a line in progress ends here, cut short.
    void cut();

    // The complete sample lines of the current deployment, in order.
    const std::vector<SampleLine>& lines() const { return lines_; }
    // For each complete line, how many cuts followed it before the next sample line (or so far).
    const std::vector<int>& cuts_after() const { return cuts_after_; }
    long samples_lost() const { return lost_; }
    long lines_cut_short() const { return cut_short_; }
    std::vector<std::string>& failures() { return failures_; }

private:
    void line_done(const std::string& line, bool cut_short);
    void number_seen(long n, const std::string& what);

    std::string pending_;
    bool in_deployment_ = false;
    long last_ = -1;     // last number seen in this deployment
    int cuts_since_ = 0; // cuts since the last number seen
    std::vector<SampleLine> lines_;
    std::vector<int> cuts_after_;
    long lost_ = 0, cut_short_ = 0;
    std::vector<std::string> failures_;
};

// The data file of one deployment against the console lines of the same deployment: the card
// holds the console's complete lines in order, each exactly as printed, and misses only a line
// that a cut followed before its append could finish. A partial line on the card is a failure.
struct CardVerdict {
    size_t lines = 0;   // sample lines on the card
    size_t missing = 0; // console lines not on the card (each followed by a cut)
    std::vector<std::string> failures;
};
CardVerdict judge_card(const std::string& file, const std::vector<SampleLine>& console,
                       const std::vector<int>& cuts_after);

// The schedule as the board leaves it at each deployed sleep.
struct SleepRecord {
    uint32_t now = 0;    // RTC seconds at the hibernation
    uint32_t next = 0;   // sys_samp.nextWakeUp stored in FRAM
    uint32_t match = 0;  // the RTC match programmed
    uint32_t sample = 0; // sys_samp.current_sample stored in FRAM
    int cuts_before = 0; // cuts since the previous deployed sleep
    uint64_t off_ns = 0; // time without power in those cuts
};
// Rules: the wake-up time lies on the deployment's grid (aligned: whole periods from the hour;
// unaligned: whole periods from the start); unaligned, each sleep moves it by one period (several
// only when cuts came in between, one for each); aligned, it is the first grid point after the
// sample, the one after the previous when no cut came between; each sleep counts one sample (one
// more for each cut between); the match is that time, or now + 2 s when it has already passed (a
// schedule behind after a cut), and a schedule falls behind only after time without power, for no
// more sleeps than that time holds periods (plus two).
class ScheduleJudge {
public:
    void deployment_started(uint32_t period, bool aligned, uint32_t start);
    void sleep(const SleepRecord& r);
    long late_sleeps() const { return late_; }
    std::vector<std::string>& failures() { return failures_; }

private:
    uint32_t period_ = 0, start_ = 0;
    bool aligned_ = false;
    bool first_ = true;
    bool prev_deploy_sleep_ = false;
    uint32_t prev_next_ = 0, prev_sample_ = 0;
    long budget_ = 0; // late sleeps the time without power allows
    long late_ = 0;
    std::vector<std::string> failures_;
};

// fsck.fat -n's report on the card's volume: each finding is accepted (what a cut between two
// writes of a FAT volume cannot avoid and that loses nothing synced, as the card tests accept) or
// not. Returns the findings that are not accepted; `accepted` counts the others by text.
std::vector<std::string> unaccepted_fsck_findings(const std::string& report,
                                                  std::vector<std::string>* accepted = nullptr);

} // namespace powercut
