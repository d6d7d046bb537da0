// The simulator program: command line, console bridges (terminal, pseudo-terminal, pipe or file)
// and the run loop in real time, N times faster, or as fast as possible.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "platform/hibernate.h"
#include "sim/analog_front_end.h" // measurement chain: --scenario
#include "sim/harness.h"
#include "sim/program.h"
#include "sim/scenario.h"

namespace {

constexpr const char* USAGE = "usage: velso_board [--board DIR] [--pty] [--speed N | --fast] "
                              "[--run-for DURATION] [--power-on] [--clock-cell-removed] "
                              "[--scenario FILE] [--help]";
constexpr unsigned char CTRL_RIGHT_BRACKET = 0x1D;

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

bool write_all(int fd, const std::string& data, bool drop_when_full) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && drop_when_full) return true; // nobody reads the line
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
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
};

// The console's far end: where bytes come from and go to.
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
            interactive_ = isatty(STDIN_FILENO);
            if (interactive_ && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
                g_raw = true;
                make_raw(STDIN_FILENO);
            }
            return true;
        }
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char* name = ptsname(master_);
        if (!name) return false;
        slave_ = ::open(
            name, O_RDWR | O_NOCTTY); // kept open so the line survives clients coming and going
        if (slave_ < 0) return false;
        make_raw(slave_);
        termios t{}; // start at the console's rate; a client that sets another rate gets garbage
        if (tcgetattr(slave_, &t) == 0 && cfsetspeed(&t, B115200) == 0)
            tcsetattr(slave_, TCSANOW, &t);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        in_ = out_ = master_;
        interactive_ = true;
        std::printf("%s\n", name);
        std::fflush(stdout);
        return true;
    }

    int in_fd() const { return input_done_ ? -1 : in_; }
    bool interactive() const { return interactive_; }
    bool input_done() const { return input_done_; }
    std::string& pending() { return pending_; }

    // Reads what is there without blocking. False when the user asked to end (Ctrl-]).
    bool read_available() {
        if (input_done_) return true;
        for (;;) {
            pollfd p{in_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return true;
            char buf[4096];
            ssize_t n = ::read(in_, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
            if (n < 0 && pty_ && errno == EIO) return true; // no client on the pty right now
            if (n <= 0) {
                if (!pty_) input_done_ = true;
                return true;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (interactive_ && static_cast<unsigned char>(buf[i]) == CTRL_RIGHT_BRACKET)
                    return false;
                pending_.push_back(buf[i]);
            }
            if (pty_ || interactive_) return true;
        }
    }

    uint32_t host_baud() const {
        termios t{};
        if (!pty_ || tcgetattr(slave_, &t) != 0) return 0;
        return speed_to_baud(cfgetospeed(&t));
    }

    bool write_output(const std::string& data) {
        return data.empty() || write_all(out_, data, pty_);
    }

private:
    bool pty_;
    int in_ = -1, out_ = -1, master_ = -1, slave_ = -1;
    bool interactive_ = false;
    bool input_done_ = false;
    std::string pending_;
};

// Hands console input to the line. A person's keys go out at once; input from a pipe or file goes
// out only while the firmware's console UART is enabled (so a script is not lost during boot),
// except for one byte that wakes a board hibernating with the wake pin enabled.
void feed_console(sim::SimBoard& board, ConsoleLink& link) {
    std::string& pending = link.pending();
    if (pending.empty()) return;
    sim::SerialPeer& console = board.console();
    if (link.interactive()) {
        console.send(pending);
        pending.clear();
        return;
    }
    if (board.board().uarts[0]->enabled()) {
        console.send(pending);
        pending.clear();
        return;
    }
    bool pin_wake = board.hibernating() && (board.hib().read(HIB_CTL) & HIB_CTL_PINWEN);
    if (pin_wake && console.queued() == 0 && !console.sending()) {
        console.send(pending.substr(0, 1));
        pending.erase(0, 1);
    }
}

uint64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * sim::NS_PER_S + uint64_t(ts.tv_nsec);
}

int run(const Settings& s) {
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
    // --- measurement chain: the environment the sensors see ---
    if (!s.scenario.empty()) {
        sim::Scenario scenario;
        std::string error;
        if (!sim::load_scenario(s.scenario, scenario, error)) {
            std::fprintf(stderr, "velso_board: --scenario: %s\n", error.c_str());
            return 2;
        }
        board->board().set_scenario(scenario);
    }
    // --- end measurement chain ---
    if (!link.open()) {
        std::fprintf(stderr, "velso_board: cannot open a pseudo-terminal: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // Without a pty the host matches whatever rate the firmware sets (there is no way to change
    // it).
    if (!s.pty) board->console().set_follow_uart(true);

    const uint64_t end = s.run_for_ns;
    const uint64_t slice = s.fast ? sim::NS_PER_S : 5 * sim::NS_PER_MS;
    const uint64_t wall0 = wall_ns();
    bool ok = true;
    while (!g_stop) {
        if (!link.read_available()) break;
        if (s.pty) {
            if (uint32_t baud = link.host_baud()) board->console().set_baud(baud);
        }
        feed_console(*board, link);
        uint64_t now = board->now_ns();
        if (now >= end) break;
        board->run_to(std::min(end, now + slice));
        if (!link.write_output(board->console().take_output())) {
            ok = false;
            break;
        }
        if (s.fast && link.input_done() && link.pending().empty() && board->stuck()) break;
        if (s.fast) continue;
        // Real time: wait until the wall clock catches up with virtual time, or input arrives.
        uint64_t target = wall0 + static_cast<uint64_t>(double(board->now_ns()) / s.speed);
        uint64_t w = wall_ns();
        if (target > w) {
            pollfd p{link.in_fd(), POLLIN, 0};
            ::poll(&p, link.in_fd() >= 0 ? 1 : 0,
                   static_cast<int>((target - w + 999999) / 1000000));
        }
    }
    link.write_output(board->console().take_output());
    try {
        board->save();
    } catch (const sim::BoardError& e) {
        std::fprintf(stderr, "velso_board: %s\n", e.what());
        ok = false;
    }
    board.reset();
    restore_terminal();
    return ok ? 0 : 1;
}

} // namespace

int velso_board_program(int argc, char** argv) {
    const char* config = sim::board_config(sim::build_board_kind()).name;
    CLI::App app{
        std::string("Simulated ") + config +
        " board: the firmware with its console on this terminal (Ctrl-] ends the simulator)."};
    Settings s;
    std::string run_for;
    app.add_option("--board", s.board_dir,
                   std::string("Board directory (created as a new board when missing); default "
                               "$XDG_DATA_HOME/velso/") +
                       config + " or ~/.local/share/velso/" + config)
        ->type_name("DIR");
    app.add_flag("--pty", s.pty, "Console on a pseudo-terminal; its path is printed");
    auto* speed = app.add_option("--speed", s.speed, "Run N times faster than real time")
                      ->type_name("N")
                      ->check(CLI::PositiveNumber);
    app.add_flag("--fast", s.fast, "Never wait on the wall clock; jump over idle time")
        ->excludes(speed);
    app.add_option("--run-for", run_for,
                   "End after this much virtual time (e.g. 500ms, 90s, 2h, 7d)")
        ->type_name("DURATION");
    app.add_flag("--power-on", s.power_on,
                 "Start as after a battery change (hibernation state lost; the DS3231 keeps time "
                 "on its own cell)");
    app.add_flag("--clock-cell-removed", s.clock_cell_removed,
                 "Start with the DS3231's own cell removed as well (its time lost)");
    app.add_option("--scenario", s.scenario,
                   "Environment scenario (TOML: sea water, sensor calibration, batteries, board, "
                   "noise; see docs/scenario.md)")
        ->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "velso_board: %s\n%s\n", e.what(), USAGE);
        return 2;
    }
    if (!run_for.empty() && !sim::parse_duration(run_for, s.run_for_ns)) {
        std::fprintf(stderr, "velso_board: --run-for: not a duration: %s\n%s\n", run_for.c_str(),
                     USAGE);
        return 2;
    }
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGHUP, on_stop_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGABRT, on_fatal_signal);
    std::signal(SIGSEGV, on_fatal_signal);
    std::atexit(restore_terminal);
    return run(s);
}
