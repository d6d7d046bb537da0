// A deployed week on the simulated board: provisioned and deployed through the console at a 60 s
// period with the factory data fields, then run for seven simulated days. Prints the simulated
// seconds per wall second over the week (goal: at least 100,000, so that a simulated year takes
// minutes) and the wall time per wake cycle (boot, sample, hibernate).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace {
constexpr uint64_t S = sim::NS_PER_S;
constexpr uint64_t WEEK = 7ull * 24 * 3600 * S;
constexpr double GOAL = 100000.0;

bool say(sim::SimBoard& board, const std::string& line, const char* expect) {
    board.console().send(line + "\r");
    const bool seen = board.run_until_output(expect, 30 * S);
    board.console().take_output();
    if (!seen) std::fprintf(stderr, "deploy bench: no \"%s\" after \"%s\"\n", expect, line.c_str());
    return seen;
}
} // namespace

int main(int argc, char** argv) {
    // Optional: the number of simulated hours (default a week), for profiling shorter runs.
    const int hours = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7 * 24;
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("velso-deploy-bench-" + std::to_string(::getpid())))
                                .string();
    std::filesystem::remove_all(dir);
    int status = 1;
    {
        sim::SimBoard board(sim::SimOptions().with_board_dir(dir).with_power_on());
        std::vector<uint64_t> wakes;
        board.hib().log_wakes(&wakes);
        board.run_until_output("Compiled on", 5 * S);
        board.run_for(S / 10);
        const bool ready = say(board, "h", "term time") && say(board, "def", "Defaults assigned") &&
                           say(board, "time 12/16/26 10:00:00", "12/16/26") &&
                           say(board, "period=60", "period=") &&
                           say(board, "deploy", "Starting deployment");
        if (ready && board.run_until([&] { return board.hibernating(); }, 60 * S, S / 100)) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            const uint64_t v0 = board.now_ns();
            // Hour by hour, as a host logging the console would take the output.
            for (int h = 0; h < hours; ++h) {
                board.run_for(3600 * S);
                board.console().take_output();
            }
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
            const double simulated = double(board.now_ns() - v0) / double(S);
            const double ratio = simulated / wall;
            std::printf("deployed %d h at 60 s: %zu wake cycles, %.0f simulated s in %.2f wall s\n",
                        hours, wakes.size(), simulated, wall);
            std::printf("  simulated seconds per wall second: %.0f (goal %.0f: %.2fx the goal)\n",
                        ratio, GOAL, ratio / GOAL);
            std::printf("  wall time per wake cycle: %.3f ms\n",
                        1000.0 * wall / double(wakes.size()));
            // On a busy machine the wall figure includes time spent waiting for a processor.
            std::printf("  processor time: %.2f s, %.0f simulated seconds per processor second "
                        "(%.2fx the goal)\n",
                        cpu, simulated / cpu, simulated / cpu / GOAL);
            std::printf("  a simulated year at this rate: %.1f wall minutes\n",
                        365.0 * 86400.0 / ratio / 60.0);
            status = wakes.size() == size_t(hours) * 60 ? 0 : 1;
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
