// A deployed week at a 60 s period with an optode and an SBE37 attached, run through the simulator
// program itself (`velso_board --fast`) with its console on a pipe, as a host logging the console
// would run it: provisioned and deployed by the piped commands, then seven simulated days. Prints
// the simulated seconds per wall second (goal: at least 100,000).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
constexpr double GOAL = 100000.0;
constexpr long WEEK_S = 7L * 24 * 3600;
constexpr long SETUP_S = 60; // provisioning and the deployment's start
} // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("velso-week-pipe-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string scenario = (dir / "instruments.toml").string();
    std::ofstream(scenario) << "[instruments]\noptode_port = \"optode\"\nctd_port = \"sbe37\"\n";
    const std::string input = (dir / "console.in").string();
    std::ofstream(input) << "h\rdef\rtime 12/16/26 10:00:00\rconfig,fenwo\r1\rperiod=60\rdeploy\r";
    const std::string run_for = std::to_string(WEEK_S + SETUP_S) + "s";
    const std::string board = (dir / "board").string();

    int out[2];
    if (pipe(out) != 0) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* in = std::fopen(input.c_str(), "r");
        if (!in) _exit(127);
        dup2(fileno(in), STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(VELSO_BOARD_PROGRAM, VELSO_BOARD_PROGRAM, "--fast", "--power-on", "--board",
              board.c_str(), "--scenario", scenario.c_str(), "--run-for", run_for.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Read the console as a logger would: count the record lines and those with both readings.
    long lines = 0, with_readings = 0;
    std::string pending;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            const std::string line = pending.substr(0, nl);
            if (line.rfind("#0", 0) != 0) continue;
            ++lines;
            if (line.find("\t4831\t856\t") != std::string::npos &&
                line.find(" Jan 2026\t") != std::string::npos)
                ++with_readings;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fs::remove_all(dir);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double simulated = double(WEEK_S + SETUP_S);
    const double ratio = simulated / wall;
    std::printf("velso_board --fast, console on a pipe, a week at 60 s with an optode and an "
                "SBE37:\n");
    std::printf("  %ld sample lines (%ld with both instruments' readings), %.0f simulated s in "
                "%.2f wall s\n",
                lines, with_readings, simulated, wall);
    std::printf("  simulated seconds per wall second: %.0f (goal %.0f: %.2fx the goal)\n", ratio,
                GOAL, ratio / GOAL);
    // On a busy machine the wall figure includes time spent waiting for a processor.
    std::printf("  processor time of the program: %.2f s, %.0f simulated seconds per processor "
                "second (%.2fx the goal)\n",
                cpu, simulated / cpu, simulated / cpu / GOAL);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && lines >= WEEK_S / 60 - 2;
    return ok ? 0 : 1;
}
