// The command line of sim_powercut: power cuts at any instant across a simulated month (see
// runner.h).
//
//   sim_powercut                         10,000 cuts across 30 days, seed 1
//   sim_powercut --cuts 300 --days 1 --seed random
//   sim_powercut --seed 7 --cuts 10000 --days 30 --check-every 1 --stop-after 4242 --trace-from
//   4242
#include <CLI/CLI.hpp>
#include <cstdio>
#include <random>
#include <string>

#include "sim/powercut/runner.h"

int sim_powercut_main(int argc, char** argv) {
    powercut::Options o;
    o.program = argv[0];
    std::string seed = "1";
    CLI::App app{"Power cuts at random instants of a deployment of the simulated board: after "
                 "each the board must boot and carry on, and its samples, records and card must "
                 "hold."};
    app.add_option("--seed", seed, "Seed of the cuts: a number, or 'random' (printed)");
    app.add_option("--cuts", o.cuts, "At least this many cuts")->check(CLI::PositiveNumber);
    app.add_option("--days", o.days, "Across at least this many virtual days")
        ->check(CLI::PositiveNumber);
    app.add_option("--check-every", o.check_every,
                   "fsck.fat and the data files after every N cuts (and at the end)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--stop-after", o.stop_after, "End after this cut (to reproduce one)")
        ->check(CLI::PositiveNumber);
    app.add_option("--trace-from", o.trace_from, "Show the console and every cut from this cut on")
        ->check(CLI::PositiveNumber);
    app.add_option("--work-dir", o.work_dir, "Directory for the board (default: temp)");
    app.add_flag("--keep", o.keep, "Keep the board directory at the end");
    app.add_option("--scenario", o.scenario,
                   "Scenario file (default: the optode and the SBE37 attached)");
    CLI11_PARSE(app, argc, argv);
    if (seed == "random") {
        o.seed = std::random_device{}() | (uint64_t(std::random_device{}()) << 32);
    } else {
        try {
            o.seed = std::stoull(seed);
        } catch (...) {
            std::fprintf(stderr, "sim_powercut: --seed: a number or 'random', not '%s'\n",
                         seed.c_str());
            return 2;
        }
    }
    std::printf("sim_powercut: seed %llu, %ld cuts across %g days\n",
                static_cast<unsigned long long>(o.seed), o.cuts, o.days);
    std::fflush(stdout);
    powercut::Runner runner(o);
    return runner.run();
}
