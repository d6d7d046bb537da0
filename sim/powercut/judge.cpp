#include "sim/powercut/judge.h"

#include <cstdio>
#include <cstdlib>

namespace powercut {
namespace {

std::string text_of(const char* format, long a, long b = 0, long c = 0) {
    char buf[200];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// Whole periods between two times on one grid, or -1 when `to` is not `from` plus whole periods.
long periods_between(uint32_t from, uint32_t to, uint32_t period) {
    if (to < from || (to - from) % period != 0) return -1;
    return static_cast<long>((to - from) / period);
}

// A sample line's start ("#" and seven digits and a tab) after the start of the line.
bool glued_sample(const std::string& line) {
    for (size_t p = line.find('#', 1); p != std::string::npos; p = line.find('#', p + 1)) {
        size_t i = p + 1;
        while (i < line.size() && i - p <= 7 && line[i] >= '0' && line[i] <= '9') ++i;
        if (i - p == 8 && i < line.size() && line[i] == '\t') return true;
    }
    return false;
}

} // namespace

bool parse_sample_line(const std::string& line, SampleLine* out) {
    if (line.size() < 2 || line[0] != '#' || line[1] < '0' || line[1] > '9') return false;
    size_t i = 1;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    out->text = line;
    // The number is known only once the field that follows it has begun.
    out->number =
        i < line.size() && line[i] == '\t' ? std::strtol(line.c_str() + 1, nullptr, 10) : -1;
    return true;
}

void ConsoleJudge::deployment_started() {
    in_deployment_ = true;
    last_ = -1;
    cuts_since_ = 0;
    lines_.clear();
    cuts_after_.clear();
}

void ConsoleJudge::feed(const std::string& text) {
    for (char c : text) {
        if (c == '\n') {
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            line_done(pending_, false);
            pending_.clear();
        } else {
            pending_ += c;
        }
    }
}

void ConsoleJudge::cut() {
    if (!pending_.empty()) line_done(pending_, true);
    pending_.clear();
    ++cuts_since_;
    if (!cuts_after_.empty()) ++cuts_after_.back();
}

void ConsoleJudge::number_seen(long n, const std::string& what) {
    if (n <= last_) {
        failures_.push_back(
            text_of("sample %ld repeated or out of order: it follows sample %ld", n, last_) + " (" +
            what + ")");
    } else {
        const long missing = n - last_ - 1;
        if (missing > cuts_since_)
            failures_.push_back(text_of("%ld sample numbers missing before sample %ld with %ld "
                                        "cuts in between (a cut loses at most the sample in "
                                        "flight)",
                                        missing, n, cuts_since_));
        lost_ += missing;
    }
    if (n > last_) last_ = n;
    cuts_since_ = 0;
}

void ConsoleJudge::line_done(const std::string& line, bool cut_short) {
    SampleLine s;
    if (!in_deployment_ || !parse_sample_line(line, &s)) return;
    if (cut_short) {
        // The line in flight: its number, when it got out, is taken (and its sample lost).
        ++cut_short_;
        if (s.number >= 0) {
            number_seen(s.number, "cut short");
            ++lost_;
        }
        return;
    }
    if (s.number < 0) {
        failures_.push_back("a complete sample line without its number: " + line);
        return;
    }
    number_seen(s.number, "complete");
    lines_.push_back(s);
    cuts_after_.push_back(0);
}

CardVerdict judge_card(const std::string& file, const std::vector<SampleLine>& console,
                       const std::vector<int>& cuts_after) {
    CardVerdict v;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < file.size()) {
        const size_t end = file.find("\r\n", start);
        if (end == std::string::npos) {
            v.failures.push_back("the data file ends in a partial line: " + file.substr(start));
            break;
        }
        lines.push_back(file.substr(start, end - start));
        start = end + 2;
    }
    size_t at = 0; // next console line to match
    auto skip_to = [&](size_t to) {
        for (; at < to; ++at) {
            if (cuts_after[at] > 0) {
                ++v.missing;
            } else {
                v.failures.push_back("sample " + std::to_string(console[at].number) +
                                     " is not on the card, and no cut followed it");
            }
        }
    };
    for (const std::string& l : lines) {
        SampleLine s;
        if (!parse_sample_line(l, &s)) {
            // A sample line glued to the end of another (a partial line left by a cut) is lost.
            if (glued_sample(l)) v.failures.push_back("a sample line glued to another: " + l);
            continue;
        }
        ++v.lines;
        size_t found = at;
        while (found < console.size() && console[found].text != l) ++found;
        if (found == console.size()) {
            v.failures.push_back("a card line that the console did not show in this place: " + l);
            continue;
        }
        skip_to(found);
        at = found + 1;
    }
    skip_to(console.size());
    return v;
}

void ScheduleJudge::deployment_started(uint32_t period, bool aligned, uint32_t start) {
    period_ = period;
    aligned_ = aligned;
    start_ = start;
    first_ = true;
    prev_deploy_sleep_ = false;
    budget_ = 0;
}

void ScheduleJudge::sleep(const SleepRecord& r) {
    if (first_ && start_ == 0) start_ = r.next; // the grid's origin: the first wake-up seen
    if (r.cuts_before > 0) budget_ += static_cast<long>(r.off_ns / 1000000000ull / period_) + 2;
    const bool late = r.next <= r.now + 2;
    const auto fail = [&](const std::string& what) {
        char at[120];
        std::snprintf(at, sizeof at, " (now %u, wake-up %u, match %u, sample %u, %d cuts before)",
                      r.now, r.next, r.match, r.sample, r.cuts_before);
        failures_.push_back(what + at);
    };
    // The match programmed.
    if (late ? (r.match < r.now + 1 || r.match > r.now + 3) : r.match != r.next)
        fail(late ? "a wake-up in the past is not replaced by now + 2 s"
                  : "the match programmed is not the wake-up time stored");
    if (r.next > r.now + 3600) fail("the wake-up lies more than an hour ahead");

    const bool deploy_sleep = first_ && r.sample == 0 && r.next == start_;
    if (!deploy_sleep) {
        const bool on_grid = aligned_ ? r.next % period_ == 0 : (r.next - start_) % period_ == 0;
        if (!on_grid) fail("the wake-up is off the deployment's grid");
    }
    if (!first_ && !prev_deploy_sleep_) {
        if (aligned_) {
            // The first grid point after the sample (one at most 2 s ahead counts as passed); a
            // wake-up that came as scheduled is followed by the next one.
            if (!late && r.next - period_ > r.now + 2)
                fail("an aligned wake-up skips a whole period");
            if (r.cuts_before == 0 && r.next != prev_next_ + period_)
                fail("without a cut, an aligned wake-up is not the one after the previous");
        } else {
            const long k = periods_between(prev_next_, r.next, period_);
            if (k < 1 || k > 1 + r.cuts_before)
                fail(text_of("the wake-up moved by %ld periods since the previous sleep", k));
        }
    }
    if (!first_) {
        const long taken = static_cast<long>(r.sample) - static_cast<long>(prev_sample_);
        if (taken < 1 || taken > 1 + r.cuts_before)
            fail(text_of("%ld samples counted since the previous sleep", taken));
    }
    // An aligned wake-up at most 2 s ahead becomes now + 2 s: that is on time, not behind. The
    // start's own sleep is meant to be 2 s long.
    if (late && !deploy_sleep && !aligned_) {
        ++late_;
        if (--budget_ < 0) fail("the schedule is behind without a cut to explain it");
    } else if (!late) {
        budget_ = 0;
    }
    first_ = false;
    prev_deploy_sleep_ = deploy_sleep;
    prev_next_ = r.next;
    prev_sample_ = r.sample;
}

std::vector<std::string> unaccepted_fsck_findings(const std::string& report,
                                                  std::vector<std::string>* accepted) {
    // What a cut between two writes of a FAT volume leaves without losing anything synced:
    // clusters allocated but not yet in a directory entry, a directory entry whose size lags its
    // longer chain, the second FAT one write behind, the FSInfo count or dirty flag not yet
    // brought up to date.
    static constexpr const char* ACCEPTED[] = {
        "Free cluster summary", "Dirty bit is set", "unused cluster",
        "FATs differ but appear to be intact", "cluster chain length is >"};
    // Lines that only frame the findings.
    static constexpr const char* FRAMING[] = {"fsck.fat",           " files, ",
                                              "Leaving filesystem", "Using first FAT",
                                              "Truncating file to", "Auto-deleting"};
    std::vector<std::string> bad;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '/') continue;
        line.erase(0, first);
        bool framing = false;
        for (const char* f : FRAMING) framing = framing || line.find(f) != std::string::npos;
        if (framing) continue;
        bool ok = false;
        for (const char* a : ACCEPTED) ok = ok || line.find(a) != std::string::npos;
        if (!ok)
            bad.push_back(line);
        else if (accepted)
            accepted->push_back(line);
    }
    return bad;
}

} // namespace powercut
