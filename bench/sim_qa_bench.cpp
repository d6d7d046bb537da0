// How long the QA bench takes: a passing 'qa1' on the simulated bench (analog simulator, optode,
// SBE37), its total virtual time and its longest step, with a technician who answers every prompt
// at once and ends the sensor display and the analog test after their first line and row, through
// the simulated board's console step by step. Then the README's typed-ahead session through the
// simulator program (`velso_board --fast`), as a user runs it: its typed-ahead keys reach the
// board only at console waits, so the display and the analog test run to the 180 s operator limit
// there; its report's QA time is printed beside the console run's. Prints the times and the longest
// step's share of the whole.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/scenario.h"

namespace {
constexpr uint64_t MS = sim::NS_PER_MS, S = sim::NS_PER_S;

struct Step {
    const char* name;
    const char* header; // first text of the step
};
const Step STEPS[] = {
    {"EEPROM, FRAM and records", "QA: ----- EEPROM / sys_data init"},
    {"tester name", "Enter Tester Name"},
    {"clock", "QA: ----- RTC test"},
    {"microSD", "QA: ----- microSD test"},
    {"metadata and header", "QA: --------- Enter Meta Data"},
    {"supply note and key", "QA: about to turn iso power on"},
    {"battery and sensor display", "checking bias battery"},
    {"analog test (one row)", "Analog to Digital test"},
    {"CTD and optode ports", "QA: ------- Testing External Instrument interfaces"},
    {"store and report", "QA data written to EEPROM"},
};
struct Prompt {
    const char* text;
    const char* answer;
};
const Prompt ANSWERS[] = {
    {"Enter Tester Name", "Jo Tech"},
    {"Enter time [", "07/03/26 09:00:00"},
    {"Enter data file name", "bench1.txt"},
    {"Enter user initials", "JT"},
    {"Enter FENWO Serial #", "F-0042"},
    {"Enter DARI Serial #", "D-0007"},
    {"Enter board Fabrication notes", "rev B"},
    {"Redo metadata entry", "n"},
    {"more or less is a Fail.", ""},
    {"i=0", ""},
    {"07/03/26 09:", ""}, // the first analog row's time stamp
};

sim::Scenario bench() {
    sim::Scenario s;
    s.analog_simulator_connected = true;
    s.instruments.optode_port = "optode";
    s.instruments.ctd_port = "sbe37";
    return s;
}

// Step times through the console; false when the run did not pass.
bool console_run(std::vector<uint64_t>& starts, uint64_t& end) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("velso-qa-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::remove_all(dir);
    bool ok;
    {
        sim::SimBoard b(sim::SimOptions().with_board_dir(dir).with_power_on());
        b.board().set_scenario(bench());
        ok = b.run_until_output("Compiled on", 5 * S);
        b.run_for(50 * MS);
        b.console().take_output();
        ok = ok && b.say("h", "term time", 20 * S) && b.say("def", "Defaults assigned", 20 * S) &&
             b.say("config,fenwo", "Select CTD port", 20 * S) && b.say("1", "selected", 20 * S);
        b.run_for(100 * MS);
        b.console().take_output();
        b.console().send("qa1\r");
        std::string out;
        size_t next_step = 0, next_answer = 0, searched = 0;
        const uint64_t t0 = b.now_ns();
        ok =
            ok && b.run_until(
                      [&] {
                          out += b.console().take_output();
                          while (next_step < std::size(STEPS) &&
                                 out.find(STEPS[next_step].header) != std::string::npos) {
                              starts.push_back(b.now_ns() - t0);
                              ++next_step;
                          }
                          if (next_answer < std::size(ANSWERS)) {
                              const size_t at = out.find(ANSWERS[next_answer].text, searched);
                              if (at != std::string::npos) {
                                  searched = at;
                                  b.console().send(std::string(ANSWERS[next_answer].answer) + "\r");
                                  ++next_answer;
                              }
                          }
                          return out.find("Have a nice day.") != std::string::npos;
                      },
                      3600 * S, MS);
        end = b.now_ns() - t0;
        ok = ok && starts.size() == std::size(STEPS) && out.find("   Fail") == std::string::npos &&
             out.find(" Err") == std::string::npos &&
             out.find("interface failed") == std::string::npos;
        if (!ok) std::fprintf(stderr, "%s\n", out.c_str());
    }
    std::filesystem::remove_all(dir);
    return ok;
}

// The README's session through the simulator program: the timed part its report gives (s), or -1.
long program_run() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("velso-qa-prog-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string scenario = (dir / "qa-bench.toml").string();
    std::ofstream(scenario) << "[instruments]\noptode_port = \"optode\"\nctd_port = \"sbe37\"\n"
                               "[analog_simulator]\nconnected = true\n";
    const std::string input = (dir / "qa.in").string();
    std::ofstream(input) << "h\rdef\rconfig,fenwo\r1\rqa1\rJo Tech\r07/03/26 09:00:00\r"
                            "bench1.txt\rJT\rF-0042\rD-0007\rrev B\rn\r\r\r\r";
    const std::string board = (dir / "board").string();
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* in = std::fopen(input.c_str(), "r");
        if (!in) _exit(127);
        dup2(fileno(in), STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(VELSO_BOARD_PROGRAM, VELSO_BOARD_PROGRAM, "--fast", "--power-on", "--board",
              board.c_str(), "--scenario", scenario.c_str(), "--run-for", "10m",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string log;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) log.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(dir);
    long elapsed = -1;
    const size_t at = log.find("Elapsed time ");
    if (at != std::string::npos && log.find("Have a nice day.") != std::string::npos)
        std::sscanf(log.c_str() + at, "Elapsed time %ld sec", &elapsed);
    return elapsed;
}
} // namespace

int main() {
    std::vector<uint64_t> starts;
    uint64_t end = 0;
    if (!console_run(starts, end)) {
        std::printf("the bench run did not pass\n");
        return 1;
    }
    std::printf("qa1 on the simulated bench, answers at once, one analog row:\n");
    size_t longest = 0;
    uint64_t longest_ns = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t until = i + 1 < starts.size() ? starts[i + 1] : end;
        const uint64_t d = until - starts[i];
        std::printf("  %-28s %8.3f s\n", STEPS[i].name, double(d) / double(S));
        if (d > longest_ns) longest_ns = d, longest = i;
    }
    std::printf("  total virtual time: %.3f s; longest step: %s, %.3f s (%.2f of the total)\n",
                double(end) / double(S), STEPS[longest].name, double(longest_ns) / double(S),
                double(longest_ns) / double(end));
    const long elapsed = program_run();
    const double timed = double(end - starts[2]) / double(S);
    std::printf("velso_board --fast, the README's typed-ahead session: the report's QA time %ld s "
                "(display and analog test at their 180 s limit), %.1fx the %.1f s of the same part "
                "with a technician at the keys\n",
                elapsed, elapsed > 0 ? double(elapsed) / timed : 0.0, timed);
    return elapsed > 0 ? 0 : 1;
}
