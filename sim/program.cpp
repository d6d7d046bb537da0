// The simulator program: command line, console bridges (terminal, pseudo-terminal, pipe or file)
// and the run loop in real time, N times faster, or as fast as possible.
//
// Console input. A person's keys (a terminal, or a client on the pseudo-terminal) go on the line at
// once. Input from a pipe or a file is paced the same way in every mode: a line at a time (up to
// and including its CR or LF), each one when the firmware waits for console input with nothing
// else to do, and, while the board hibernates with its wake pin enabled, a single byte that wakes
// it (lost, as on the board). With --fast, while the input is still open and only the console can
// make the board do anything (it waits for input at a prompt, or hibernates with no wake-up but
// the pin), virtual time waits for the input: a host program's timing changes nothing.
//
// Ending. Ctrl-], SIGINT, SIGTERM, SIGHUP or the end of --run-for end the run: a board that is
// between two sleeps of a wake-up schedule first runs on (without waiting on the wall clock, and
// taking no more input) until it hibernates, at most ten minutes of virtual time; one that is not
// on a schedule stops at its next wait for console input. Then the board directory is saved.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/hibernate.h"
#include "sim/analog_front_end.h" // measurement chain: --scenario
#include "sim/console_writer.h"
#include "sim/harness.h"
#include "sim/program.h"
#include "sim/scenario.h"

namespace {

constexpr const char* USAGE = "usage: velso_board [--board DIR] [--pty] [--speed N | --fast] "
                              "[--run-for DURATION] [--power-on] [--clock-cell-removed] "
                              "[--scenario FILE] [--energy] [--battery-ah AH] [--help]";
constexpr unsigned char CTRL_RIGHT_BRACKET = 0x1D;
constexpr uint64_t WALL_MS = 1000000;
// How far an ending run goes on to reach the board's next sleep.
constexpr uint64_t RUN_ON_LIMIT_NS = 600 * sim::NS_PER_S;
// The firmware's clock counts seconds since 1900-01-01 06:00 UTC.
constexpr int64_t FIRMWARE_EPOCH_UNIX = -2208967200;

volatile std::sig_atomic_t g_stop = 0;
bool g_raw = false;
termios g_saved{};

void restore_terminal() {
    if (g_raw) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = false;
}

void on_stop_signal(int) {
    g_stop = 1;
}

void on_fatal_signal(int sig) {
    if (g_raw) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

uint32_t speed_to_baud(speed_t s) {
    static constexpr struct {
        speed_t code;
        uint32_t baud;
    } table[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
                 {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
                 {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (auto& e : table)
        if (e.code == s) return e.baud;
    return 0;
}

uint64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * sim::NS_PER_S + uint64_t(ts.tv_nsec);
}

struct Settings {
    std::string board_dir;
    bool pty = false;
    double speed = 1.0;
    bool fast = false;
    uint64_t run_for_ns = sim::NEVER;
    bool power_on = false;
    bool clock_cell_removed = false; // the DS3231 lost its time too
    std::string scenario; // measurement chain: environment scenario file, empty = defaults
    bool energy = false;  // print the charge drawn per supply at the end
    std::optional<double> battery_ah;
};

// The console's far end: where bytes come from, and where the output goes.
class ConsoleLink {
public:
    explicit ConsoleLink(bool pty) : pty_(pty) {}
    ~ConsoleLink() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    bool open() {
        if (!pty_) {
            in_ = STDIN_FILENO;
            out_ = STDOUT_FILENO;
            terminal_ = isatty(STDIN_FILENO);
            if (terminal_ && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
                g_raw = true;
                make_raw(STDIN_FILENO);
            }
            return true;
        }
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char* name = ptsname(master_);
        if (!name) return false;
        path_ = name;
        // Kept open so that the line survives clients coming and going.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return false;
        make_raw(slave_);
        termios t{}; // start at the console's rate; a client that sets another rate gets garbage
        if (tcgetattr(slave_, &t) == 0 && cfsetspeed(&t, B115200) == 0)
            tcsetattr(slave_, TCSANOW, &t);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        in_ = out_ = master_;
        return true;
    }

    const std::string& pty_path() const { return path_; }
    int in_fd() const { return done_ ? -1 : in_; }
    int out_fd() const { return out_; }
    bool pty() const { return pty_; }
    bool terminal() const { return terminal_; }
    // A person's keys (or a client on the pseudo-terminal): they go on the line at once.
    bool live() const { return pty_ || terminal_; }
    // No more input will come (a pipe or file reached its end).
    bool done() const { return done_; }
    std::string& pending() { return pending_; }

    // Reads what is there without blocking. False when the person asked to end (Ctrl-]).
    bool read_available() {
        if (done_) return true;
        for (;;) {
            pollfd p{in_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return true;
            char buf[4096];
            ssize_t n = ::read(in_, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
            if (n < 0 && pty_ && errno == EIO) return true; // no client on the pty right now
            if (n <= 0) {
                if (!pty_) done_ = true;
                return true;
            }
            for (ssize_t i = 0; i < n; ++i) {
                // Ctrl-] is the end key only on the user's own terminal: a pty carries any byte
                // (a file sent with YMODEM), and its simulator ends with a signal.
                if (terminal_ && static_cast<unsigned char>(buf[i]) == CTRL_RIGHT_BRACKET)
                    return false;
                pending_.push_back(buf[i]);
            }
            if (live()) return true;
        }
    }

    // Waits up to `ms` (-1: for ever) for input; false when a signal came.
    bool wait_input(int ms) {
        if (done_) return true;
        pollfd p{in_, POLLIN, 0};
        return ::poll(&p, 1, ms) >= 0 || errno != EINTR;
    }

    uint32_t host_baud() const {
        termios t{};
        if (!pty_ || tcgetattr(slave_, &t) != 0) return 0;
        return speed_to_baud(cfgetospeed(&t));
    }

private:
    bool pty_;
    int in_ = -1, out_ = -1, master_ = -1, slave_ = -1;
    bool terminal_ = false;
    bool done_ = false;
    std::string pending_, path_;
};

// Length of the next line of piped input (through its CR or LF, a CR LF pair together); 0 when it
// is not complete yet.
size_t next_line(const std::string& pending, bool input_done) {
    const size_t end = pending.find_first_of("\r\n");
    if (end == std::string::npos) return input_done ? pending.size() : 0;
    if (pending[end] == '\r' && end + 1 < pending.size() && pending[end + 1] == '\n')
        return end + 2;
    return end + 1;
}

std::string format_duration(uint64_t ns) {
    const uint64_t s = ns / sim::NS_PER_S;
    char buf[64];
    if (s >= 86400)
        std::snprintf(buf, sizeof buf, "%llud %02llu:%02llu:%02llu",
                      (unsigned long long)(s / 86400), (unsigned long long)(s / 3600 % 24),
                      (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                      (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
    return buf;
}

class Runner {
public:
    Runner(const Settings& s, sim::SimBoard& board, ConsoleLink& link, sim::ConsoleWriter& writer)
        : s_(s), board_(board), link_(link), writer_(writer), fast_(s.fast), live_(link.live()) {
        board_.board().set_idle_listener(&Runner::on_idle, this);
        board_.board().set_sleep_listener(&Runner::on_sleep, this);
        show_progress_ = fast_ && isatty(STDERR_FILENO);
        // The console on the very terminal that shows standard error: its output is the
        // progress, and a status line would break into its lines.
        struct stat out {
        }, err{};
        console_on_terminal_ = !s.pty && show_progress_ && isatty(STDOUT_FILENO) &&
                               fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
                               out.st_rdev == err.st_rdev;
    }
    ~Runner() {
        board_.board().set_idle_listener(nullptr, nullptr);
        board_.board().set_sleep_listener(nullptr, nullptr);
    }

    // Runs until the end; returns the exit status.
    int run() {
        wall0_ = wall_ns();
        v0_ = board_.now_ns();
        const uint64_t end = s_.run_for_ns == sim::NEVER ? sim::NEVER : v0_ + s_.run_for_ns;
        bool ok = true;
        for (;;) {
            if (g_stop || !link_.read_available()) break;
            if (uint32_t baud = link_.host_baud()) board_.console().set_baud(baud);
            const bool fed = feed();
            if (writer_.failed()) {
                ok = false;
                break;
            }
            const uint64_t now = board_.now_ns();
            if (now >= end) break;
            // Only input can move the board now: with --fast, wait for it while it may come.
            if (fast_ && !fed && !link_.done() && (at_wait_ || board_.stuck())) {
                progress(false);
                link_.wait_input(250);
                continue;
            }
            if (link_.done() && link_.pending().empty() && board_.stuck()) break;
            at_wait_ = false;
            const uint64_t step = fast_ ? slice_ : uint64_t(5.0 * WALL_MS * s_.speed) + 1;
            const uint64_t t0 = wall_ns();
            board_.run_to(end - now < step ? end : now + step);
            if (fast_) adapt_slice(wall_ns() - t0);
            publish_when_due();
            progress(false);
            if (!fast_) wait_for_wall_clock();
        }
        const bool rested = run_on_to_rest();
        try {
            board_.board().save(!rested);
        } catch (const sim::BoardError& e) {
            std::fprintf(stderr, "velso_board: %s\n", e.what());
            ok = false;
        }
        writer_.finish();
        progress(true);
        if (s_.energy)
            std::fputs(
                sim::energy_text(board_.board().energy.report(), writer_.samples(), s_.battery_ah)
                    .c_str(),
                stderr);
        if (writer_.failed()) ok = false;
        return ok ? 0 : 1;
    }

private:
    // Firmware side: the firmware idles; `waiting` when it waits for console input.
    static bool on_idle(void* self, bool waiting) {
        auto* r = static_cast<Runner*>(self);
        if (!waiting) return false;
        bool stop;
        if (r->ending_)
            stop = r->stop_at_wait_;
        else if (r->live_)
            stop = r->fast_; // keys go out at every turn; --fast waits for them here
        else
            stop = next_line(r->link_.pending(), r->link_.done()) != 0 ||
                   (r->fast_ && !r->link_.done());
        if (stop) r->at_wait_ = true;
        return stop;
    }

    // Firmware side: the board hibernates.
    static bool on_sleep(void* self) {
        auto* r = static_cast<Runner*>(self);
        return r->ending_ || !r->link_.pending().empty() || (r->fast_ && !r->link_.done());
    }

    // Hands input to the line; true when something went.
    bool feed() {
        std::string& pending = link_.pending();
        if (pending.empty()) return false;
        sim::SerialPeer& console = board_.console();
        if (live_) {
            console.send(pending);
            pending.clear();
            return true;
        }
        sim::HibModel& hib = board_.hib();
        if (board_.hibernating()) { // also a board that starts asleep, before its first turn
            if (!(hib.ctl() & HIB_CTL_PINWEN)) return false;
            if (console.queued() != 0 || console.sending()) return false;
            console.send(pending.substr(0, 1)); // wakes the board, and is lost
            pending.erase(0, 1);
            return true;
        }
        if (!at_wait_) return false;
        const size_t n = next_line(pending, link_.done());
        if (n == 0) return false;
        console.send(std::string_view(pending).substr(0, n));
        pending.erase(0, n);
        return true;
    }

    // --fast: each turn takes about 10 ms of wall time, whatever the board is doing.
    void adapt_slice(uint64_t wall) {
        if (wall < 5 * WALL_MS && slice_ < 86400 * sim::NS_PER_S) slice_ *= 2;
        if (wall > 20 * WALL_MS && slice_ > sim::NS_PER_MS) slice_ /= 2;
    }

    // Output waits for the board's next rest (it goes out with what the firmware stores); output
    // that would wait long goes out earlier.
    void publish_when_due() {
        const uint64_t pending = writer_.unpublished();
        if (pending == 0) {
            unpublished_since_ = 0;
            return;
        }
        const uint64_t w = wall_ns();
        if (!unpublished_since_) unpublished_since_ = w;
        const bool due = pending > 8192 || (!fast_ && w - unpublished_since_ > 100 * WALL_MS);
        if (!due) return;
        try {
            board_.board().commit();
        } catch (const sim::BoardError& e) {
            std::fprintf(stderr, "velso_board: %s\n", e.what());
        }
        unpublished_since_ = 0;
    }

    // Real time (or N times faster): waits until the wall clock has caught up with virtual time, or
    // input arrives.
    void wait_for_wall_clock() {
        const uint64_t target =
            wall0_ + static_cast<uint64_t>(double(board_.now_ns() - v0_) / s_.speed);
        const uint64_t w = wall_ns();
        if (target > w) link_.wait_input(static_cast<int>((target - w + WALL_MS - 1) / WALL_MS));
    }

    // The end of the run: see the top of this file. True when the board came to rest.
    bool run_on_to_rest() {
        ending_ = true;
        sim::Kernel& k = board_.kernel();
        if (board_.hibernating() || k.powered_down() || k.halted() || board_.stuck()) return true;
        stop_at_wait_ = !(board_.hib().ctl() & HIB_CTL_RTCWEN);
        if (stop_at_wait_ && at_wait_) return true;
        at_wait_ = false;
        const uint64_t limit = board_.now_ns() + RUN_ON_LIMIT_NS;
        while (board_.now_ns() < limit) {
            board_.run_to(limit);
            if (k.powered_down() || at_wait_ || k.halted() || board_.stuck()) return true;
        }
        std::fprintf(stderr,
                     "velso_board: the board did not go back to sleep within %s of simulated "
                     "time; %s\n",
                     format_duration(RUN_ON_LIMIT_NS).c_str(),
                     board_.board().awake_since_wake()
                         ? "it goes back to its last sleep at the next start"
                         : "its next start is a power-on");
        return false;
    }

    // --fast with stderr on a terminal: a line that tells where the run is, and a summary at the
    // end; only for runs longer than two seconds. With the console on the same terminal, only the
    // summary, on a line of its own after the console's output.
    void progress(bool final) {
        if (!show_progress_) return;
        const uint64_t w = wall_ns();
        const double wall = double(w - wall0_) / 1e9;
        const uint64_t simulated = board_.now_ns() - v0_;
        const double ratio = wall > 0 ? double(simulated) / 1e9 / wall : 0.0;
        if (final) {
            if (progress_shown_ || (console_on_terminal_ && wall >= 2.0))
                std::fprintf(stderr,
                             "%svelso_board: %s of simulated time in %.1f s (%.0f times real "
                             "time), %llu samples\r\n",
                             progress_shown_ ? "\r\033[K" : "\r\n",
                             format_duration(simulated).c_str(), wall, ratio,
                             (unsigned long long)writer_.samples());
            return;
        }
        if (console_on_terminal_ || wall < 2.0 || w - last_progress_ < 500 * WALL_MS) return;
        last_progress_ = w;
        progress_shown_ = true;
        char date[64] = "";
        const sim::HibModel& hib = board_.hib();
        if (hib.rtc_counting()) {
            const time_t t = static_cast<time_t>(int64_t(hib.rtc_seconds()) + FIRMWARE_EPOCH_UNIX);
            tm parts{};
            if (gmtime_r(&t, &parts)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &parts);
        }
        std::fprintf(stderr, "\r\033[Kvelso_board: %s%s+%s  %llu samples  %.0f times real time",
                     date, *date ? " " : "", format_duration(simulated).c_str(),
                     (unsigned long long)writer_.samples(), ratio);
    }

    const Settings& s_;
    sim::SimBoard& board_;
    ConsoleLink& link_;
    sim::ConsoleWriter& writer_;
    const bool fast_, live_;
    bool at_wait_ = false; // the firmware stopped at a console wait (see on_idle)
    bool ending_ = false, stop_at_wait_ = false;
    uint64_t slice_ = sim::NS_PER_S;
    uint64_t wall0_ = 0, v0_ = 0, unpublished_since_ = 0, last_progress_ = 0;
    bool show_progress_ = false, progress_shown_ = false, console_on_terminal_ = false;
};

int run(const Settings& s) {
    // --- measurement chain: the environment the sensors see, checked before the board ---
    sim::Scenario scenario;
    if (!s.scenario.empty()) {
        std::string error;
        if (!sim::load_scenario(s.scenario, scenario, error)) {
            std::fprintf(stderr, "velso_board: --scenario %s\n%s\n", error.c_str(), USAGE);
            return 2;
        }
    }
    // --- end measurement chain ---
    sim::BoardKind kind = sim::build_board_kind();
    std::string dir = s.board_dir.empty()
                          ? sim::BoardStore::default_dir(sim::board_config(kind).name)
                          : s.board_dir;
    ConsoleLink link(s.pty);
    std::unique_ptr<sim::SimBoard> board;
    try {
        board = std::make_unique<sim::SimBoard>(sim::SimOptions()
                                                    .with_board_dir(dir)
                                                    .with_power_on(s.power_on)
                                                    .with_clock_cell_removed(s.clock_cell_removed));
    } catch (const sim::BoardError& e) {
        std::fprintf(stderr, "velso_board: %s\n", e.what());
        return 1;
    }
    // The environment the sensors see, and the instruments on the serial ports it selects.
    if (!s.scenario.empty()) board->board().set_scenario(scenario);
    if (!link.open()) {
        std::fprintf(stderr, "velso_board: cannot open a pseudo-terminal: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // Without a pty the host matches whatever rate the firmware sets (there is no way to change
    // it).
    if (!s.pty) board->console().set_follow_uart(true);
    if (board->board().resumed_interrupted_wake())
        std::fprintf(stderr,
                     "velso_board: the last run on %s ended without saving while the board "
                     "was awake; it wakes again from its last sleep\n",
                     dir.c_str());

    sim::BoardStore& store = *board->board().store();
    sim::ConsoleWriter writer(board->console(), link.out_fd(), s.pty, store.commit_word(),
                              store.console_lock_fd());
    if (!writer.started()) {
        std::fprintf(stderr, "velso_board: cannot start the console writer: %s\n",
                     std::strerror(errno));
        return 1;
    }
    store.release_console_lock(); // the writer holds it now
    board->board().set_output_sink(&writer);

    if (s.pty) {
        std::printf("%s\n", link.pty_path().c_str());
        std::fflush(stdout);
        std::fprintf(stderr,
                     "velso_board: the console is on %s; connect with\n"
                     "    picocom -b 115200 %s      (leave picocom with Ctrl-A Ctrl-X)\n"
                     "velso_board: Ctrl-C here ends the simulator; the board's state is kept\n",
                     link.pty_path().c_str(), link.pty_path().c_str());
    } else if (link.terminal() && s.fast) {
        std::fprintf(stderr,
                     "velso_board: --fast on a terminal: the board waits for you at its prompts, "
                     "but while it sleeps its clock jumps ahead (hours in a moment during a "
                     "deployment); --speed N follows the wall clock N times faster.\r\n");
    }

    int status;
    {
        Runner runner(s, *board, link, writer);
        status = runner.run();
    }
    board->board().set_output_sink(nullptr);
    board.reset();
    restore_terminal();
    return status;
}

// "50", "0.5", "1e3": a finite number above 0 and at most `max`.
bool parse_positive(const std::string& text, double max, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v <= 0 || v > max)
        return false;
    out = v;
    return true;
}

int bad_flag(const std::string& message) {
    std::fprintf(stderr, "velso_board: %s\n%s\n", message.c_str(), USAGE);
    return 2;
}

} // namespace

int velso_board_program(int argc, char** argv) {
    const char* config = sim::board_config(sim::build_board_kind()).name;
    CLI::App app{
        std::string("Simulated ") + config +
        " board: the firmware with its console on this terminal (Ctrl-] ends the simulator)."};
    Settings s;
    std::string run_for, speed, board_dir, scenario;
    app.add_option("--board", board_dir,
                   std::string("Board directory (created as a new board when missing); default "
                               "$XDG_DATA_HOME/velso/") +
                       config + " or ~/.local/share/velso/" + config)
        ->type_name("DIR");
    app.add_flag("--pty", s.pty,
                 "Console on a pseudo-terminal; its path is printed (the first line on stdout)");
    auto* speed_opt =
        app.add_option("--speed", speed, "Run N times faster than real time")->type_name("N");
    app.add_flag("--fast", s.fast,
                 "Never wait on the wall clock; jump over idle time (and wait for console input "
                 "that may still come)")
        ->excludes(speed_opt);
    app.add_option("--run-for", run_for,
                   "End after this much virtual time (e.g. 500ms, 90s, 2h, 7d)")
        ->type_name("DURATION");
    app.add_flag("--power-on", s.power_on,
                 "Start as after a battery change (hibernation state lost; the DS3231 keeps time "
                 "on its own cell)");
    app.add_flag("--clock-cell-removed", s.clock_cell_removed,
                 "Start with the DS3231's own cell removed as well (its time lost)");
    app.add_option("--scenario", scenario,
                   "Environment scenario (TOML: sea water, sensor calibration, batteries, board, "
                   "noise; see docs/scenario.md)")
        ->type_name("FILE");
    app.add_flag("--energy", s.energy,
                 "At the end, print the charge each supply drew from the battery, per sample, "
                 "and the mean current (on standard error)");
    std::string battery_ah;
    app.add_option("--battery-ah", battery_ah,
                   "With --energy (which it implies): the days a battery of this capacity lasts "
                   "at this schedule")
        ->type_name("AH");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        return bad_flag(e.what());
    }
    if (speed_opt->count() && !parse_positive(speed, 1e9, s.speed))
        return bad_flag("--speed: expected a number above 0 and at most 1e9 (such as 50), not '" +
                        speed + "'");
    if (!run_for.empty() && !sim::parse_duration(run_for, s.run_for_ns))
        return bad_flag("--run-for: expected a duration such as 500ms, 90s, 2h or 7d, not '" +
                        run_for + "'");
    if (app.count("--board") && board_dir.empty())
        return bad_flag("--board: expected a directory, not an empty name");
    if (app.count("--scenario") && scenario.empty())
        return bad_flag("--scenario: expected a file, not an empty name");
    if (app.count("--battery-ah")) {
        double ah = 0;
        if (!parse_positive(battery_ah, 1e6, ah))
            return bad_flag("--battery-ah: expected a capacity in ampere-hours above 0 and at "
                            "most 1e6 (such as 20), not '" +
                            battery_ah + "'");
        s.battery_ah = ah;
        s.energy = true;
    }
    s.board_dir = board_dir;
    s.scenario = scenario;
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGHUP, on_stop_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGABRT, on_fatal_signal);
    std::signal(SIGSEGV, on_fatal_signal);
    std::atexit(restore_terminal);
    return run(s);
}
