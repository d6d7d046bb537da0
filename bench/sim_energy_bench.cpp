// The default deployment's energy figures at a 60 s and a 600 s period, through velso_board as a
// user runs it: a new board provisioned and deployed by piped console input, seven simulated days
// with --fast --battery-ah 20, the report read from standard error. Prints both reports and their
// ratios (mean current, charge per sample, days of the battery). Then, on the harness, how often
// the energy model's meters switched against the 1 ms ticks of the time awake: the accounting
// follows the supplies, not the clock.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/harness.h"

namespace {

namespace fs = std::filesystem;
constexpr int DAYS = 7;
constexpr double BATTERY_AH = 20;
constexpr uint64_t S = sim::NS_PER_S;

struct Figures {
    std::string text;
    double mean_ma = 0, per_sample_mah = 0, days = 0;
    long samples = 0;
    bool ok = false;
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Figures deployment(const fs::path& dir, int period_s) {
    Figures f;
    fs::create_directories(dir);
    const fs::path input = dir / "console.in", err = dir / "energy.txt";
    std::ofstream(input) << "h\rdef\rtime 06/01/26 00:00:00\rperiod=" << period_s << "\rdeploy\r";
    const std::string board = (dir / "board").string(), run_for = std::to_string(DAYS) + "d",
                      ah = std::to_string(BATTERY_AH);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        execl(VELSO_BOARD_PROGRAM, VELSO_BOARD_PROGRAM, "--board", board.c_str(), "--power-on",
              "--fast", "--run-for", run_for.c_str(), "--battery-ah", ah.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    f.text = slurp(err);
    std::istringstream lines(f.text);
    for (std::string line; std::getline(lines, line);) {
        double a = 0, b = 0;
        long n = 0;
        char rest[16];
        if (std::sscanf(line.c_str(), "velso_board: energy over %lf s of simulated time, %ld", &a,
                        &n) == 2)
            f.samples = n;
        else if (std::sscanf(line.c_str(), "  total %lf %lf", &a, &b) == 2)
            f.per_sample_mah = b;
        else if (std::sscanf(line.c_str(), "  mean current %lf mA over %lf %15s", &a, &b, rest) ==
                 3)
            f.mean_ma = a;
        else if (std::sscanf(line.c_str(), "  a %lf Ah battery lasts %lf days", &a, &b) == 2)
            f.days = b;
    }
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && f.samples > 0 && f.mean_ma > 0;
    return f;
}

// A simulated day at 60 s on the harness: the meters' switchings and the time awake.
bool switchings(const fs::path& dir, double& per_tick, uint64_t& count, double& awake_s) {
    sim::SimBoard board(sim::SimOptions().with_board_dir(dir.string()).with_power_on());
    board.run_until_output("Compiled on", 5 * S);
    board.run_for(S / 10);
    if (!(board.say("h", "term time", 30 * S) && board.say("def", "Defaults assigned", 30 * S) &&
          board.say("time 06/01/26 00:00:00", "06/01/26", 30 * S) &&
          board.say("period=60", "period=", 30 * S) &&
          board.say("deploy", "Starting deployment", 30 * S)))
        return false;
    const uint64_t before = board.board().energy.switchings();
    const double awake0 =
        double(board.board().energy.report().row(sim::Load::processor)->on_ns) / S;
    for (int h = 0; h < 24; ++h) {
        board.run_for(3600 * S);
        board.console().take_output();
    }
    count = board.board().energy.switchings() - before;
    awake_s = double(board.board().energy.report().row(sim::Load::processor)->on_ns) / S - awake0;
    per_tick = double(count) / (awake_s * 1000.0);
    return count > 0;
}

} // namespace

int main() {
    const fs::path base =
        fs::temp_directory_path() / ("velso-energy-bench-" + std::to_string(getpid()));
    fs::remove_all(base);
    const Figures at60 = deployment(base / "60", 60), at600 = deployment(base / "600", 600);
    std::printf("the default deployment (factory settings, no instruments, no pump) for %d "
                "simulated days through velso_board --fast --battery-ah %g:\n\nat 60 s:\n%s\nat "
                "600 s:\n%s\n",
                DAYS, BATTERY_AH, at60.text.c_str(), at600.text.c_str());
    if (!at60.ok || !at600.ok) {
        fs::remove_all(base);
        std::fflush(stdout);
        std::fprintf(stderr, "energy bench: a run did not deploy or printed no report\n");
        return 1;
    }
    std::printf("  %-28s %14s %14s %14s\n", "", "at 60 s", "at 600 s", "60 s / 600 s");
    std::printf("  %-28s %14ld %14ld %14.2f\n", "samples", at60.samples, at600.samples,
                double(at60.samples) / double(at600.samples));
    std::printf("  %-28s %14.6f %14.6f %14.2f\n", "mean current, mA", at60.mean_ma, at600.mean_ma,
                at60.mean_ma / at600.mean_ma);
    std::printf("  %-28s %14.6f %14.6f %14.2f\n", "charge per sample, mAh", at60.per_sample_mah,
                at600.per_sample_mah, at60.per_sample_mah / at600.per_sample_mah);
    std::printf("  %-28s %14.1f %14.1f %14.2f\n", "days of a 20 Ah battery", at60.days, at600.days,
                at60.days / at600.days);

    double per_tick = 0, awake_s = 0;
    uint64_t count = 0;
    const bool ran = switchings(base / "harness", per_tick, count, awake_s);
    fs::remove_all(base);
    if (!ran) {
        std::fflush(stdout);
        std::fprintf(stderr, "energy bench: the harness's deployment did not run\n");
        return 1;
    }
    std::printf("\na day at 60 s on the harness: the meters switched %llu times in %.1f s awake "
                "(%.0f ticks of 1 ms): %.4f switchings per tick\n",
                static_cast<unsigned long long>(count), awake_s, awake_s * 1000.0, per_tick);
    return 0;
}
