#include "sim/powercut/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/memmap.h"
#include "sim/board.h"

namespace powercut {
namespace {

constexpr uint64_t MS = sim::NS_PER_MS;
constexpr uint64_t S = sim::NS_PER_S;
constexpr uint64_t HOUR = 3600 * S;
constexpr uint64_t DAY = 24 * HOUR;

// Where the firmware keeps its records (the Fenwo and Lumbo maps).
constexpr uint32_t SYS_DATA_EEPROM = 0;
constexpr uint32_t SYS_SAMP_FRAM = 0x040;
constexpr uint32_t MARKER = 0x55AA55AA;
constexpr int32_t IDLE = 0, DEPLOYED = 1;
// Offsets in the records.
constexpr uint32_t SAMP_STATE = 4, SAMP_NEXT = 8, SAMP_CURRENT = 16, SAMP_END = 60;
constexpr uint32_t DATA_END = 1208, DATA_PERIOD = 72, DATA_ALIGNED = 85, DATA_FILENAME = 700;

// The schedules the deployments take in turn.
constexpr Schedule SCHEDULES[] = {{60, false}, {600, true}, {60, true}, {600, false}};

// How often each target is aimed at during a deployment (EEPROM stores happen at its start).
constexpr double TARGET_WEIGHTS[TARGETS] = {0.20, 0.20, 0.20, 0.0, 0.25, 0.15};
// The chance that an occurrence of the phase armed is the one cut (the others run through), so
// that every FRAM store, block write and program operation of a wake can be the one.
constexpr double TAKE[TARGETS] = {1.0, 1.0, 0.5, 0.04, 0.35, 1.0};
// Occurrences of each phase measured (not cut) before its durations are known.
constexpr size_t LEARN = 3;
// Steps in which a phase being measured is watched.
constexpr uint64_t MEASURE_STEP[TARGETS] = {0, 10 * MS, 5000, 5000, 5000, 5000};

// Texts the firmware prints only when something went wrong.
constexpr const char* ALARMS[] = {
    "Init Fail",         "gBootError",           "MicroSD init failed",
    "Card error",        "Hibernation error",    "ERROR",
    "f_write error",     "appendBufferToSDCard", "not set (",
    "life after switch", "Should NOT be IDLE"};

const char* const PHASE_NAMES[PHASES] = {
    "asleep", "awake", "sample", "fram store", "eeprom store", "card write", "hibernation request"};
const char* const TARGET_NAMES[TARGETS] = {"any instant",  "sample",     "fram store",
                                           "eeprom store", "card write", "hibernation request"};

template <class T> T load(const std::vector<uint8_t>& bytes, uint32_t offset) {
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// A file's contents ("" when it cannot be read).
std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Runs a shell command; its exit status, and its output in `out`.
int shell(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        if (out) out->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The card's first partition (where the volume of a card as sold lies), copied sparse to `out`
// so that fsck.fat reads the volume. False when the image has no partition.
bool copy_volume(const std::string& image, const std::string& out) {
    const int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    unsigned char mbr[512];
    bool ok = pread(in, mbr, sizeof mbr, 0) == static_cast<ssize_t>(sizeof mbr);
    const uint64_t start = 512ull * (mbr[454] | mbr[455] << 8 | mbr[456] << 16 |
                                     static_cast<uint32_t>(mbr[457]) << 24);
    const uint64_t count = 512ull * (mbr[458] | mbr[459] << 8 | mbr[460] << 16 |
                                     static_cast<uint32_t>(mbr[461]) << 24);
    ok = ok && count > 0;
    const int dst = ok ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    ok = ok && dst >= 0 && ftruncate(dst, static_cast<off_t>(count)) == 0;
    std::vector<char> buf(1 << 16);
    for (uint64_t at = 0; ok && at < count; at += buf.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), count - at));
        ok = pread(in, buf.data(), n, static_cast<off_t>(start + at)) == static_cast<ssize_t>(n);
        if (ok && std::any_of(buf.begin(), buf.begin() + n, [](char c) { return c != 0; }))
            ok = pwrite(dst, buf.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    if (dst >= 0) close(dst);
    close(in);
    return ok;
}

// A data file name the "filename" variable takes (letters, a dot, three letters).
std::string file_name(int index) {
    std::string name = "pc";
    for (int k = 0, n = index; k < 4; ++k, n /= 26) name += static_cast<char>('a' + n % 26);
    return name + ".txt";
}

std::string duration_text(uint64_t ns) {
    char buf[64];
    const double s = double(ns) / double(S);
    if (s < 1e-3)
        std::snprintf(buf, sizeof buf, "%.0f us", s * 1e6);
    else if (s < 1)
        std::snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    else
        std::snprintf(buf, sizeof buf, "%.2f days", s / 86400);
    return buf;
}

} // namespace

const char* phase_name(Phase p) {
    return PHASE_NAMES[static_cast<int>(p)];
}

const char* target_name(Target t) {
    return TARGET_NAMES[static_cast<int>(t)];
}

Runner::Runner(Options options) : opt_(std::move(options)), rng_(opt_.seed) {}

Runner::~Runner() {
    board_.reset();
    if (!opt_.keep && !dir_.empty()) std::filesystem::remove_all(dir_);
}

double Runner::uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
}

bool Runner::chance(double p) {
    return uniform(0, 1) < p;
}

std::string Runner::repro(long cut) const {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%s --seed %llu --cuts %ld --days %g --check-every 1 "
                  "--stop-after %ld --trace-from %ld",
                  opt_.program.c_str(), static_cast<unsigned long long>(opt_.seed), opt_.cuts,
                  opt_.days, cut, cut);
    std::string s = buf;
    if (!opt_.scenario.empty()) s += " --scenario " + opt_.scenario;
    return s;
}

void Runner::fail(const std::string& what) {
    const long cut = std::max(cuts_, 1L);
    if (failures_.empty()) first_failed_cut_ = cut;
    char head[160];
    const double day = double(board_ ? board_->now_ns() : 0) / double(DAY);
    std::snprintf(head, sizeof head, "FAILED after cut %ld (day %.3f): ", cut, day);
    failures_.push_back(head + what);
    std::printf("%s%s\n  reproduce: %s\n", head, what.c_str(), repro(cut).c_str());
    std::fflush(stdout);
}

void Runner::failures_from(std::vector<std::string>& list, const char* judge) {
    for (const std::string& f : list) fail(std::string(judge) + ": " + f);
    list.clear();
}

// --- the board as the models hold it

bool Runner::sample_on() {
    return board_->pin("optode_power") || board_->pin("ctd_power") || board_->pin("iso_power");
}

Phase Runner::phase_now() {
    sim::Board& b = board_->board();
    if (b.hib.hibernating() || b.kernel.powered_down()) return Phase::asleep;
    if (b.eeprom.programming()) return Phase::eeprom;
    if (b.fram.storing()) return Phase::fram;
    if (b.sd_card.writing()) return Phase::card;
    if (b.hib.requesting()) return Phase::hibernate;
    if (sample_on()) return Phase::sample;
    return Phase::awake;
}

bool Runner::phase_active(Target t) {
    sim::Board& b = board_->board();
    switch (t) {
    case Target::sample:
        return sample_on();
    case Target::fram:
        return b.fram.storing();
    case Target::eeprom:
        return b.eeprom.programming();
    case Target::card:
        return b.sd_card.writing();
    case Target::hibernate:
        return b.hib.requesting();
    default:
        return false;
    }
}

int32_t Runner::stored_state() {
    return load<int32_t>(board_->fram().bytes(), SYS_SAMP_FRAM + SAMP_STATE);
}

// --- hooks (the firmware's side)

void Runner::begin(Target t) {
    if (!armed_ || armed_target_ != t) return;
    // While a phase is still being learnt every occurrence is measured.
    const bool learning = durations_[static_cast<int>(t)].size() < LEARN;
    if (!learning && !chance(take_)) return;
    armed_ = false;
    hit_ = true;
    board_->kernel().request_yield();
}

void Runner::on_pin(void* self, bool) {
    auto* r = static_cast<Runner*>(self);
    const bool on = r->sample_on();
    if (on && !r->sample_on_) r->begin(Target::sample);
    r->sample_on_ = on;
}

// Each hibernation: the schedule the board leaves behind, while it is deployed.
bool Runner::on_sleep(void* self) {
    auto* r = static_cast<Runner*>(self);
    const std::vector<uint8_t>& fram = r->board_->fram().bytes();
    if (load<int32_t>(fram, SYS_SAMP_FRAM + SAMP_STATE) != DEPLOYED || r->deployments_.empty() ||
        r->deployments_.back().ended)
        return false;
    SleepRecord rec;
    rec.now = r->board_->hib().rtc_seconds();
    rec.next = load<uint32_t>(fram, SYS_SAMP_FRAM + SAMP_NEXT);
    rec.match = r->board_->hib().state().match0;
    rec.sample = load<uint32_t>(fram, SYS_SAMP_FRAM + SAMP_CURRENT);
    rec.cuts_before = r->cuts_since_sleep_;
    rec.off_ns = r->off_since_sleep_;
    r->schedule_.sleep(rec);
    r->cuts_since_sleep_ = 0;
    r->off_since_sleep_ = 0;
    return false;
}

// --- running

void Runner::drain() {
    std::string text = board_->console().take_output();
    if (text.empty()) return;
    if (tracing()) std::fwrite(text.data(), 1, text.size(), stdout);
    console_.feed(text);
    since_cut_ += text;
    if (since_cut_.size() > (1u << 20)) since_cut_.erase(0, since_cut_.size() - (1u << 19));
}

void Runner::run_for(uint64_t ns) {
    run_until([] { return false; }, ns, ns);
}

bool Runner::run_until(const std::function<bool()>& done, uint64_t timeout_ns, uint64_t step_ns) {
    const uint64_t end = board_->now_ns() + timeout_ns;
    for (;;) {
        drain();
        if (done()) return true;
        if (board_->now_ns() >= end) return false;
        board_->run_to(std::min(end, board_->now_ns() + step_ns));
    }
}

bool Runner::say(const std::string& line, const std::string& expect, uint64_t timeout_ns) {
    const size_t from = since_cut_.size();
    board_->console().send(line + "\r");
    return run_until([&] { return hit_ || since_cut_.find(expect, from) != std::string::npos; },
                     timeout_ns);
}

// The board at rest after a power-on: asleep again, or waiting at its command loop.
bool Runner::settle(uint64_t timeout_ns) {
    uint64_t waiting_since = sim::NEVER;
    return run_until(
        [&] {
            if (board_->hibernating()) return true;
            if (stored_state() == DEPLOYED || !board_->board().console_waiting()) {
                waiting_since = sim::NEVER;
                return false;
            }
            if (waiting_since == sim::NEVER) waiting_since = board_->now_ns();
            return board_->now_ns() - waiting_since >= 200 * MS;
        },
        timeout_ns, 5 * MS);
}

bool Runner::setup() {
    const std::string base =
        opt_.work_dir.empty() ? std::filesystem::temp_directory_path().string() : opt_.work_dir;
    dir_ = base + "/velso-powercut-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    std::string error;
    board_ = sim::SimBoard::open(sim::SimOptions().with_board_dir(dir_).with_power_on(), error);
    if (!board_) {
        std::fprintf(stderr, "sim_powercut: %s\n", error.c_str());
        return false;
    }
    if (!opt_.scenario.empty()) {
        if (!sim::load_scenario(opt_.scenario, scenario_, error)) {
            std::fprintf(stderr, "sim_powercut: %s\n", error.c_str());
            return false;
        }
    } else {
        scenario_.instruments.optode_port = "optode";
        scenario_.instruments.ctd_port = "sbe37";
    }
    sim::Board& b = board_->board();
    b.set_scenario(scenario_);
    b.set_sleep_listener(&Runner::on_sleep, this);
    b.fram.set_store_begin_hook({&Runner::on_begin<Target::fram>, this});
    b.eeprom.set_program_begin_hook({&Runner::on_begin<Target::eeprom>, this});
    b.sd_card.set_write_begin_hook({&Runner::on_begin<Target::card>, this});
    b.hib.set_request_begin_hook({&Runner::on_begin<Target::hibernate>, this});
    for (const char* pin : {"optode_power", "ctd_power", "iso_power"}) {
        const sim::BoardPin* p = sim::find_board_pin(b.config, pin);
        b.gpio.observe(p->port, p->pin, &Runner::on_pin, this);
    }
    return true;
}

// A new board: the factory settings, the optode and the SBE37 chosen, the clock set, every sample
// line to the card, machine mode.
bool Runner::provision() {
    if (!run_until([&] { return since_cut_.find("Compiled on") != std::string::npos; }, 5 * S))
        return false;
    run_for(100 * MS);
    const struct {
        const char* line;
        const char* expect;
    } steps[] = {{"h", "term time"},
                 {"def", "Defaults assigned"},
                 {"config,fenwo", "Select CTD port"},
                 {"1", "selected"},
                 {"time 06/01/30 00:00:00", "06/01/30"},
                 {"logsamples=1", "logsamples=1"},
                 {"m2m", "term time"}};
    for (const auto& s : steps) {
        if (!say(s.line, s.expect, 20 * S)) {
            std::fprintf(stderr, "sim_powercut: no \"%s\" after \"%s\":\n%s\n", s.expect, s.line,
                         since_cut_.c_str());
            return false;
        }
        run_for(200 * MS);
    }
    since_cut_.clear();
    return true;
}

// One conversation that ends the deployment in progress and starts the next: wake, "stop",
// the schedule and the data file, "deploy". It returns early when an armed cut comes.
Runner::Outcome Runner::converse(const Schedule& s, const std::string& file) {
    auto came = [&] { return hit_ || board_->now_ns() >= cut_at_; };
    auto outcome = [&] { return hit_ ? Outcome::phase_came : Outcome::instant_came; };
    const std::vector<uint8_t>& eeprom = board_->eeprom().bytes();
    if (board_->hibernating()) {
        const size_t from = since_cut_.size();
        board_->console().send(" ");
        if (!run_until(
                [&] { return hit_ || since_cut_.find("Compiled on", from) != std::string::npos; },
                10 * S))
            return Outcome::failed;
        if (hit_) return Outcome::phase_came;
        run_for(100 * MS);
    }
    if (stored_state() == DEPLOYED) {
        board_->console().send("stop\r");
        const bool stopped = run_until(
            [&] {
                if (stored_state() != IDLE) return hit_;
                end_deployment(); // the deployment ends as its state is stored
                return true;
            },
            10 * S);
        if (hit_) return Outcome::phase_came;
        if (!stopped) return Outcome::failed;
        run_for(300 * MS);
    }
    // After a wake the command loop takes one-letter commands: "h" is the way in.
    if (!say("h", "term time", 10 * S)) return hit_ ? Outcome::phase_came : Outcome::failed;
    run_for(200 * MS);
    const std::string settings[] = {"period=" + std::to_string(s.period),
                                    std::string("aligned=") + (s.aligned ? "1" : "0"),
                                    "filename=" + file};
    for (const std::string& line : settings) {
        board_->console().send(line + "\r");
        const bool stored = run_until(
            [&] {
                if (hit_) return true;
                const uint32_t period = load<uint32_t>(eeprom, SYS_DATA_EEPROM + DATA_PERIOD);
                const uint8_t aligned = eeprom[SYS_DATA_EEPROM + DATA_ALIGNED];
                const char* name = reinterpret_cast<const char*>(eeprom.data() + DATA_FILENAME);
                if (line[0] == 'p') return period == s.period;
                if (line[0] == 'a') return aligned == (s.aligned ? 1 : 0);
                return std::strncmp(name, file.c_str(), 32) == 0;
            },
            10 * S);
        if (hit_) return Outcome::phase_came;
        if (!stored) return Outcome::failed;
        run_for(300 * MS);
    }
    // The deployment this conversation starts (a start that a cut stopped is tried again).
    if (!deployments_.empty() && !deployments_.back().confirmed && !deployments_.back().ended)
        deployments_.pop_back();
    deployments_.push_back(Deployment{static_cast<int>(deployments_.size()), s, file, {}, {}});
    console_.deployment_started();
    schedule_.deployment_started(s.period, s.aligned, 0);
    cuts_since_sleep_ = 0;
    off_since_sleep_ = 0;
    const size_t from = since_cut_.size();
    const uint64_t sent = board_->now_ns();
    if (instant_in_start_) cut_at_ = sent + static_cast<uint64_t>(uniform(0, double(start_ns_)));
    board_->console().send("deploy\r");
    const bool slept = run_until(
        [&] {
            if (since_cut_.find("Starting deployment", from) != std::string::npos)
                deployments_.back().confirmed = true;
            return came() || board_->hibernating();
        },
        60 * S);
    if (came()) return outcome();
    if (!slept || stored_state() != DEPLOYED) return Outcome::failed;
    deployments_.back().confirmed = true;
    if (start_ns_ == 0) start_ns_ = board_->now_ns() - sent;
    return Outcome::deployed;
}

void Runner::end_deployment() {
    if (deployments_.empty() || deployments_.back().ended) return;
    Deployment& d = deployments_.back();
    d.lines = console_.lines();
    d.cuts_after = console_.cuts_after();
    d.ended = true;
}

// The next deployment, with cuts in its EEPROM stores (the settings and the start store them),
// and now and then one at any instant of the start.
bool Runner::start_deployment(const Schedule& s, const std::string& file) {
    auto stopping = [&] { return opt_.stop_after > 0 && cuts_ >= opt_.stop_after; };
    const int ti = static_cast<int>(Target::eeprom);
    int eeprom_cuts = static_cast<int>(uniform(0, 4));
    bool instant_cut = chance(0.3);
    for (int attempt = 0; attempt < 50; ++attempt) {
        armed_ = eeprom_cuts > 0 && !stopping();
        armed_target_ = Target::eeprom;
        take_ = TAKE[ti];
        hit_ = false;
        // The instant, once the length of a start is known: somewhere in it.
        cut_at_ = sim::NEVER;
        instant_in_start_ = instant_cut && !armed_ && !stopping() && start_ns_ > 0;
        const Outcome o = converse(s, file);
        armed_ = false;
        cut_at_ = sim::NEVER;
        switch (o) {
        case Outcome::deployed:
            return true;
        case Outcome::failed:
            fail("the next deployment could not be started:\n" +
                 since_cut_.substr(since_cut_.size() > 3000 ? since_cut_.size() - 3000 : 0));
            return false;
        case Outcome::instant_came:
            cut(Target::instant);
            instant_cut = false;
            break;
        case Outcome::phase_came:
            if (durations_[ti].size() < LEARN) {
                // Measured, not cut: the conversation goes on from where it stands.
                const uint64_t t0 = board_->now_ns();
                run_until([&] { return !phase_active(Target::eeprom); }, 5 * S, MEASURE_STEP[ti]);
                durations_[ti].push_back(board_->now_ns() - t0);
                break;
            }
            cut_within(Target::eeprom);
            --eeprom_cuts;
            break;
        }
        if (stopping()) return false;
        // A cut after the start stored the deployment: it goes on from there.
        if (!deployments_.empty() && deployments_.back().file == file &&
            deployments_.back().confirmed && stored_state() == DEPLOYED)
            return true;
    }
    fail("the next deployment could not be started in 50 attempts");
    return false;
}

// One cut during a deployment: a free run, then the target's next occurrence, cut within it.
void Runner::cycle() {
    double sum = 0;
    for (double w : TARGET_WEIGHTS) sum += w;
    double pick = uniform(0, sum);
    Target target = Target::instant;
    for (int t = 0; t < TARGETS; ++t) {
        if (pick < TARGET_WEIGHTS[t]) {
            target = static_cast<Target>(t);
            break;
        }
        pick -= TARGET_WEIGHTS[t];
    }
    run_for(static_cast<uint64_t>(uniform(0, 2.0 * double(gap_ns_))));
    if (target == Target::instant) {
        cut(target);
        return;
    }
    const int ti = static_cast<int>(target);
    const uint32_t period = deployments_.back().schedule.period;
    for (;;) {
        armed_ = true;
        armed_target_ = target;
        take_ = TAKE[ti];
        hit_ = false;
        const bool came = run_until([&] { return hit_; }, (2 * period + 120) * S, 10 * S);
        armed_ = false;
        if (!came) {
            ++missed_targets_;
            return;
        }
        if (durations_[ti].size() >= LEARN) break;
        const uint64_t t0 = board_->now_ns();
        run_until([&] { return !phase_active(target); }, 60 * S, MEASURE_STEP[ti]);
        durations_[ti].push_back(board_->now_ns() - t0);
    }
    cut_within(target);
}

// The cut at a random instant of the phase that has just begun: when this occurrence ends before
// that instant, the next occurrence is tried.
void Runner::cut_within(Target target) {
    const int ti = static_cast<int>(target);
    const uint64_t longest = *std::max_element(durations_[ti].begin(), durations_[ti].end());
    // An EEPROM store is a run of program operations: the next one follows at once.
    const uint64_t next_within = target == Target::eeprom ? S : 2 * HOUR;
    for (int tries = 0; tries < 20; ++tries) {
        const uint64_t at = board_->now_ns() + static_cast<uint64_t>(uniform(0, double(longest)));
        if (!run_until([&] { return !phase_active(target); }, at - board_->now_ns(),
                       MEASURE_STEP[ti]))
            break; // still in the phase at the instant
        armed_ = true;
        armed_target_ = target;
        take_ = 1.0;
        hit_ = false;
        const bool came = run_until([&] { return hit_; }, next_within, 10 * S);
        armed_ = false;
        if (!came) break;
    }
    cut(target);
}

void Runner::cut(Target target) {
    drain();
    const Phase at = phase_now();
    ++cuts_;
    ++counts_[static_cast<int>(target)][static_cast<int>(at)];
    if (tracing())
        std::printf("\n<<< cut %ld: aimed at %s, in %s, day %.4f >>>\n", cuts_, target_name(target),
                    phase_name(at), double(board_->now_ns()) / double(DAY));
    console_.cut();
    board_->power_cut();
    board_->kernel().run_until(board_->now_ns()); // the core loses its power now
    // The hibernation module's battery input hangs on the main battery: its clock stops too.
    board_->hib().battery_lost();
    // Mostly a moment without power; now and then long enough to miss wake-ups.
    const uint32_t period = deployments_.empty() ? 60 : deployments_.back().schedule.period;
    const uint64_t off = chance(0.9)
                             ? static_cast<uint64_t>(uniform(0.05, 5.0) * double(S))
                             : static_cast<uint64_t>(uniform(5.0, 3.0 * period) * double(S));
    board_->run_for(off);
    since_cut_.clear();
    board_->power_restore();
    ++cuts_since_sleep_;
    off_since_sleep_ += off;
    after_cut();
}

// The board after a power-on: it starts, comes to rest (asleep, or at its command loop when the
// cut fell before a deployment was stored), printed nothing that reports a failure, and its
// records verify.
void Runner::after_cut() {
    const bool rested = settle(20 * 60 * S);
    drain();
    if (!rested) {
        fail("the board did not come to rest within 20 minutes after the power came back:\n" +
             since_cut_.substr(0, 3000));
        return;
    }
    if (since_cut_.find("Compiled on") == std::string::npos)
        fail("no banner after the power came back:\n" + since_cut_.substr(0, 3000));
    for (const char* alarm : ALARMS)
        if (since_cut_.find(alarm) != std::string::npos) {
            fail(std::string("the board reports \"") + alarm + "\" after the cut:\n" +
                 since_cut_.substr(0, 3000));
            break;
        }
    check_records("after the cut");
    failures_from(console_.failures(), "console");
    failures_from(schedule_.failures(), "schedule");
    if (opt_.check_every > 0 && cuts_ % opt_.check_every == 0 && board_->hibernating())
        checkpoint();
}

void Runner::check_records(const char* when) {
    const std::vector<uint8_t>& fram = board_->fram().bytes();
    const std::vector<uint8_t>& eeprom = board_->eeprom().bytes();
    if (load<uint32_t>(fram, SYS_SAMP_FRAM) != MARKER ||
        load<uint32_t>(fram, SYS_SAMP_FRAM + SAMP_END) != MARKER)
        fail(std::string("sys_samp's markers in FRAM are wrong ") + when);
    if (load<uint32_t>(eeprom, SYS_DATA_EEPROM) != MARKER ||
        load<uint32_t>(eeprom, SYS_DATA_EEPROM + DATA_END) != MARKER)
        fail(std::string("sys_data's markers in EEPROM are wrong ") + when);
    if (deployments_.empty() || deployments_.back().ended) return;
    Deployment& d = deployments_.back();
    if (stored_state() == DEPLOYED)
        d.confirmed = true;
    else if (d.confirmed)
        fail(std::string("the deployment (its start confirmed on the console) is no longer "
                         "stored ") +
             when);
}

// fsck.fat on the card's volume, and the data file of every deployment not yet judged in full.
void Runner::checkpoint() {
    ++checks_;
    board_->board().commit(); // the card image holds every block the card took
    const std::string image = dir_ + "/card.img";
    const std::string volume = dir_ + "/volume.img";
    const auto t0 = std::chrono::steady_clock::now();
    if (!copy_volume(image, volume)) {
        fail("the card image has no partition to check");
        return;
    }
    std::string report;
    const int rc = shell("PATH=$PATH:/sbin:/usr/sbin fsck.fat -n '" + volume + "' 2>&1", &report);
    std::vector<std::string> accepted;
    const std::vector<std::string> bad = unaccepted_fsck_findings(report, &accepted);
    for (const std::string& a : accepted) {
        // Grouped by their text with the numbers left out.
        std::string key;
        for (char c : a) {
            const bool digit = c >= '0' && c <= '9';
            if (!digit)
                key += c;
            else if (key.empty() || key.back() != 'N')
                key += 'N';
        }
        ++accepted_[key];
    }
    if (rc != 0 && rc != 1)
        fail("fsck.fat could not check the card (status " + std::to_string(rc) + "):\n" + report);
    for (const std::string& f : bad) fail("fsck.fat reports: " + f);

    for (Deployment& d : deployments_) {
        if (d.checked) continue;
        const std::string out = dir_ + "/data.out";
        std::remove(out.c_str());
        const int mc = shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + volume + "' '::" + d.file +
                                 "' '" + out + "' 2>&1",
                             nullptr);
        const std::string text = mc == 0 ? read_file(out) : "";
        const bool current = !d.ended;
        const CardVerdict v = judge_card(text, current ? console_.lines() : d.lines,
                                         current ? console_.cuts_after() : d.cuts_after);
        if (mc != 0) fail("the data file " + d.file + " cannot be read from the card");
        for (const std::string& f : v.failures) fail("card, " + d.file + ": " + f);
        if (d.ended) {
            d.checked = true;
            std::vector<SampleLine>().swap(d.lines);
            std::vector<int>().swap(d.cuts_after);
        }
    }
    check_wall_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int Runner::run() {
    if (!setup() || !provision()) return 2;
    const auto wall0 = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();
    const uint64_t end_ns = static_cast<uint64_t>(opt_.days * double(DAY));
    // Between cuts the board runs freely for a random time around this mean: the cuts spread
    // over the run's days.
    gap_ns_ = end_ns / static_cast<uint64_t>(std::max(1L, opt_.cuts));
    size_t next_schedule = 0;
    int started = 0;
    auto done = [&] {
        return (opt_.stop_after > 0 && cuts_ >= opt_.stop_after) ||
               (cuts_ >= opt_.cuts && board_->now_ns() >= end_ns);
    };
    while (!done()) {
        const Schedule s = SCHEDULES[next_schedule++ % std::size(SCHEDULES)];
        if (!start_deployment(s, file_name(started++))) break;
        // A deployment of a few hours (shorter in a short run, so that each schedule comes).
        const double hours = std::min(uniform(2, 10), std::max(1.0, opt_.days * 24 / 4));
        const uint64_t until = board_->now_ns() + static_cast<uint64_t>(hours * double(HOUR));
        while (!done() && board_->now_ns() < until) {
            // The free runs shrink when the cuts fall behind the days.
            const uint64_t left_ns = end_ns > board_->now_ns() ? end_ns - board_->now_ns() : 0;
            const long left_cuts = std::max(1L, opt_.cuts - cuts_);
            gap_ns_ = left_ns / static_cast<uint64_t>(left_cuts);
            cycle();
        }
    }
    drain();
    if (!(opt_.stop_after > 0)) {
        run_until([&] { return board_->hibernating(); }, 30 * 60 * S);
        end_deployment();
        checkpoint();
    } else if (board_->hibernating()) {
        checkpoint();
    }
    failures_from(console_.failures(), "console");
    failures_from(schedule_.failures(), "schedule");
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    print_figures(wall, cpu);
    return failures_.empty() ? 0 : 1;
}

void Runner::print_figures(double wall_s, double cpu_s) {
    const uint64_t virt = board_->now_ns();
    std::printf("power cuts: %ld in %s of virtual time, %zu deployments (seed %llu)\n", cuts_,
                duration_text(virt).c_str(), deployments_.size(),
                static_cast<unsigned long long>(opt_.seed));
    std::printf("  where the power went (rows: aimed at; columns: the phase it fell in)\n");
    std::printf("  %-22s", "");
    for (int p = 0; p < PHASES; ++p) std::printf(" %9.9s", PHASE_NAMES[p]);
    std::printf(" %7s\n", "all");
    std::array<long, PHASES> col{};
    for (int t = 0; t < TARGETS; ++t) {
        long row = 0;
        std::printf("  %-22s", TARGET_NAMES[t]);
        for (int p = 0; p < PHASES; ++p) {
            std::printf(" %9ld", counts_[t][p]);
            row += counts_[t][p];
            col[p] += counts_[t][p];
        }
        std::printf(" %7ld\n", row);
    }
    std::printf("  %-22s", "all");
    for (int p = 0; p < PHASES; ++p) std::printf(" %9ld", col[p]);
    std::printf(" %7ld\n", cuts_);
    std::printf("  phase durations measured: ");
    for (int t = 1; t < TARGETS; ++t) {
        if (durations_[t].empty()) continue;
        std::printf(
            "%s up to %s; ", TARGET_NAMES[t],
            duration_text(*std::max_element(durations_[t].begin(), durations_[t].end())).c_str());
    }
    std::printf("\n  samples lost to cuts: %ld (lines cut short on the console: %ld); "
                "late sleeps after cuts: %ld; targets that did not come: %ld\n",
                console_.samples_lost(), console_.lines_cut_short(), schedule_.late_sleeps(),
                missed_targets_);
    std::printf("  card checks: %ld (fsck.fat -n and the data files; %.3f s wall each)\n", checks_,
                checks_ ? check_wall_s_ / double(checks_) : 0.0);
    for (const auto& [finding, n] : accepted_)
        std::printf("    accepted %ld times: %s\n", n, finding.c_str());
    std::printf("  run time: %.1f s wall, %.1f s processor; %.2f ms processor per cut; "
                "%.0f virtual seconds per processor second\n",
                wall_s, cpu_s, cuts_ ? 1000.0 * cpu_s / double(cuts_) : 0.0,
                cpu_s > 0 ? double(virt) / double(S) / cpu_s : 0.0);
    if (opt_.keep) std::printf("  the board directory is kept: %s\n", dir_.c_str());
    if (failures_.empty()) {
        std::printf("  every cut passed\n");
    } else {
        std::printf("  %zu failures, the first after cut %ld; it runs again with:\n    %s\n",
                    failures_.size(), first_failed_cut_, repro(first_failed_cut_).c_str());
    }
}

} // namespace powercut
