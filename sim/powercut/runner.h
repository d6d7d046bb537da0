// Power cuts at any instant across a simulated month: a deployed board (the optode and the SBE37
// attached, every sample line also appended to the card) has its power cut at random virtual
// instants, chosen in the middle of a sample, a FRAM store, an EEPROM store, a card write, a
// hibernation request or anywhere at all, and powered on again. After every cut the board must
// boot and carry on its deployment on schedule; no sample number may repeat, a cut may lose at
// most the sample in flight, the stored records must verify, and the card must hold every line
// the console showed (but the one in flight) and pass fsck.fat.
//
// The board of this runner is wired as the instrument is: the hibernation module's battery input
// is fed from the main battery, so a cut stops its clock and clears its registers (the next start
// is a power-on, and the firmware sets the clock again from the DS3231, which keeps time on its
// own cell).
//
// The run is deterministic: the same options and seed give the same cuts. A failure names the
// cut and the command line that runs the same cuts again, stopping at it with its console shown.
#pragma once
#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/powercut/judge.h"
#include "sim/scenario.h"

namespace powercut {

// Where the board was when the power went.
enum class Phase : int { asleep, awake, sample, fram, eeprom, card, hibernate };
inline constexpr int PHASES = 7;
const char* phase_name(Phase p);

// What a cut aims at: one of the phases above, or any instant at all.
enum class Target : int { instant, sample, fram, eeprom, card, hibernate };
inline constexpr int TARGETS = 6;
const char* target_name(Target t);

struct Options {
    uint64_t seed = 1;
    long cuts = 10000;      // at least this many cuts
    double days = 30;       // across at least this much virtual time
    long check_every = 100; // fsck.fat and the data files after this many cuts (and at the end)
    long stop_after = 0;    // > 0: end after this cut (to reproduce one)
    long trace_from = 0;    // > 0: show the console and each event from this cut on
    std::string work_dir;   // the board directory goes below it (default: the temp directory)
    bool keep = false;      // keep the board directory
    std::string scenario;   // a scenario file instead of the built-in one
    std::string program;    // argv[0], for the command lines printed
};

// One schedule of the deployments the runner cycles through.
struct Schedule {
    uint32_t period;
    bool aligned;
};

class Runner {
public:
    explicit Runner(Options options);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    // Runs every cut; prints the figures. 0 when every cut passed, 1 when one failed, 2 when the
    // board could not be set up.
    int run();

private:
    struct Deployment {
        int index;
        Schedule schedule;
        std::string file;
        std::vector<SampleLine> lines; // kept once it ended
        std::vector<int> cuts_after;
        bool confirmed = false; // "Starting deployment" seen, or its state stored
        bool ended = false;
        bool checked = false; // its data file judged after it ended
    };
    enum class Outcome { deployed, phase_came, instant_came, failed };

    bool setup();
    bool provision();
    bool start_deployment(const Schedule& s, const std::string& file);
    Outcome converse(const Schedule& s, const std::string& file);
    void run_deployment(uint64_t until_ns);
    void cycle();
    void cut(Target target);
    void cut_within(Target target);
    void after_cut();
    void checkpoint();
    void check_records(const char* when);
    void end_deployment();

    // Console exchanges.
    bool say(const std::string& line, const std::string& expect, uint64_t timeout_ns);
    bool run_until(const std::function<bool()>& done, uint64_t timeout_ns,
                   uint64_t step_ns = 10 * sim::NS_PER_MS);
    void run_for(uint64_t ns);
    void drain();
    bool settle(uint64_t timeout_ns);

    // The board as the models hold it.
    Phase phase_now();
    bool sample_on();
    bool phase_active(Target t);
    int32_t stored_state();

    // Hooks the models call on the firmware's side.
    void begin(Target t);
    template <Target T> static void on_begin(void* self) { static_cast<Runner*>(self)->begin(T); }
    static void on_pin(void* self, bool level);
    static bool on_sleep(void* self);

    void fail(const std::string& what);
    void failures_from(std::vector<std::string>& list, const char* judge);
    double uniform(double lo, double hi);
    bool chance(double p);
    std::string repro(long cut) const;
    void print_figures(double wall_s, double cpu_s);

    Options opt_;
    std::mt19937_64 rng_;
    std::string dir_;
    std::unique_ptr<sim::SimBoard> board_;
    sim::Scenario scenario_;

    ConsoleJudge console_;
    ScheduleJudge schedule_;
    std::vector<Deployment> deployments_;
    std::string since_cut_; // console text since the last power-on

    // Arming: the phase whose next beginning stops the run (with probability `take_`).
    bool armed_ = false;
    Target armed_target_ = Target::instant;
    double take_ = 1.0;
    bool hit_ = false;
    uint64_t cut_at_ = sim::NEVER; // a cut at an instant of the start of a deployment
    bool instant_in_start_ = false;
    uint64_t start_ns_ = 0; // how long a start takes, from "deploy" to the first sleep
    bool sample_on_ = false;
    // Durations of each phase seen so far (the first few occurrences are measured, not cut).
    std::array<std::vector<uint64_t>, TARGETS> durations_{};

    long cuts_ = 0;
    std::array<std::array<long, PHASES>, TARGETS> counts_{};
    long missed_targets_ = 0; // targets armed that did not come in time
    int cuts_since_sleep_ = 0;
    uint64_t off_since_sleep_ = 0;
    uint64_t gap_ns_ = 0; // mean free run between cuts
    long checks_ = 0;
    double check_wall_s_ = 0;
    std::map<std::string, long> accepted_; // fsck.fat findings accepted, by their text
    long first_failed_cut_ = 0;
    std::vector<std::string> failures_;
    bool tracing() const { return opt_.trace_from > 0 && cuts_ + 1 >= opt_.trace_from; }
};

} // namespace powercut
