// A deployed week through velso_board itself, as a user runs it: console input from a file (the
// board provisioned and deployed at a 60 s period), output to a pipe, --fast --run-for 7d, the
// board directory kept as always (journal, mapped images, console writer process). The same week
// through the harness in this process (what tests and sim_deploy_bench measure). Prints simulated
// seconds per wall second and per processor second for both, and their ratios: the program's goal
// is at least 300,000, and the harness no more than 1.5 times the program.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/harness.h"

namespace {

constexpr uint64_t S = sim::NS_PER_S;
constexpr double GOAL = 300000.0;
constexpr double HARNESS_OVER_PROGRAM_GOAL = 1.5;
constexpr const char* SCRIPT = "h\rdef\rtime 12/16/26 10:00:00\rperiod=60\rdeploy\r";

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Figures {
    double simulated = 0, wall = 0, cpu = 0;
    long samples = 0;
    bool ok = false;
};

std::string program() {
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return std::filesystem::path(std::string(exe, n > 0 ? size_t(n) : 0))
               .parent_path()
               .parent_path() /
           "velso_board";
}

// velso_board --fast --run-for <days>d, input from a file, output read from a pipe.
Figures through_program(const std::string& dir, int days) {
    Figures f;
    const std::string input = dir + ".in";
    FILE* in = std::fopen(input.c_str(), "w");
    if (!in) return f;
    std::fputs(SCRIPT, in);
    std::fclose(in);
    int out[2];
    if (pipe(out) != 0) return f;
    const std::string run_for = std::to_string(days) + "d";
    const double c0 = cpu_seconds(RUSAGE_CHILDREN), w0 = wall_seconds();
    const pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(input.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        const std::string p = program();
        execl(p.c_str(), p.c_str(), "--fast", "--power-on", "--board", dir.c_str(), "--run-for",
              run_for.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    char buf[65536];
    bool line_start = true;
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (line_start && buf[i] == '#') ++f.samples;
            line_start = buf[i] == '\n';
        }
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    f.wall = wall_seconds() - w0;
    f.cpu = cpu_seconds(RUSAGE_CHILDREN) - c0;
    f.simulated = double(days) * 86400.0;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && f.samples >= days * 1440;
    return f;
}

// The same week on the harness: the console's output taken hour by hour, as a logging host would.
Figures through_harness(const std::string& dir, int days) {
    Figures f;
    sim::SimBoard board(sim::SimOptions().with_board_dir(dir).with_power_on());
    board.run_until_output("Compiled on", 5 * S);
    board.run_for(S / 10);
    const bool ready = board.say("h", "term time", 30 * S) &&
                       board.say("def", "Defaults assigned", 30 * S) &&
                       board.say("time 12/16/26 10:00:00", "12/16/26", 30 * S) &&
                       board.say("period=60", "period=", 30 * S) &&
                       board.say("deploy", "Starting deployment", 30 * S);
    if (!ready || !board.run_until([&] { return board.hibernating(); }, 60 * S, S / 100)) return f;
    const double c0 = cpu_seconds(RUSAGE_SELF), w0 = wall_seconds();
    const uint64_t v0 = board.now_ns();
    for (int h = 0; h < days * 24; ++h) {
        board.run_for(3600 * S);
        const std::string out = board.console().take_output();
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] == '#' && (i == 0 || out[i - 1] == '\n')) ++f.samples;
    }
    f.wall = wall_seconds() - w0;
    f.cpu = cpu_seconds(RUSAGE_SELF) - c0;
    f.simulated = double(board.now_ns() - v0) / double(S);
    f.ok = f.samples >= days * 1440 - 1;
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf("%-10s %8.0f simulated s in %6.2f wall s, %6.2f processor s: %8.0f per wall s, "
                "%8.0f per processor s (%ld samples)\n",
                what, f.simulated, f.wall, f.cpu, f.simulated / f.wall, f.simulated / f.cpu,
                f.samples);
}

} // namespace

int main(int argc, char** argv) {
    const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("velso-program-bench-" + std::to_string(::getpid())))
                                 .string();
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    std::printf("a deployment at 60 s for %d simulated days, --fast, input from a file, output to "
                "a pipe\n",
                days);
    const Figures p = through_program(base + "/program", days);
    const Figures h = through_harness(base + "/harness", days);
    std::filesystem::remove_all(base);
    print("velso_board", p);
    print("harness", h);
    if (!p.ok || !h.ok) {
        std::fprintf(stderr, "program bench: a run did not deploy or did not sample (%ld, %ld)\n",
                     p.samples, h.samples);
        return 1;
    }
    const double pw = p.simulated / p.wall, pc = p.simulated / p.cpu;
    const double hw = h.simulated / h.wall, hc = h.simulated / h.cpu;
    std::printf("  velso_board: %.2fx the goal of %.0f per wall second, %.2fx per processor "
                "second\n",
                pw / GOAL, GOAL, pc / GOAL);
    std::printf("  harness over velso_board: %.2f per wall second, %.2f per processor second "
                "(goal at most %.1f)\n",
                hw / pw, hc / pc, HARNESS_OVER_PROGRAM_GOAL);
    return 0;
}
