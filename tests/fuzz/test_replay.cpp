// The console fuzz target's inputs replayed through the same entry libFuzzer calls, on this
// (gcc, sanitizer) build: the seed inputs taken from the tests, and every input that ever made the
// target report a finding (regressions/<board>/, one file each, kept when its fault was mended).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fuzz/console_fuzz.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_findings;

void record(const std::string& finding) {
    g_findings.push_back(finding);
}

std::vector<fs::path> inputs(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs every input of `dir`; each finding is a failure naming its input.
size_t replay(const fs::path& dir) {
    consolefuzz::on_finding = &record;
    size_t n = 0;
    for (const fs::path& p : inputs(dir)) {
        std::ifstream f(p, std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                                        std::istreambuf_iterator<char>());
        g_findings.clear();
        LLVMFuzzerTestOneInput(data.data(), data.size());
        for (const std::string& finding : g_findings)
            ADD_FAILURE() << p.filename().string() << ": " << finding;
        ++n;
    }
    return n;
}

TEST(ConsoleFuzzReplay, SeedInputsFindNothing) {
    EXPECT_GT(replay(VELSO_FUZZ_SEEDS), 10u) << "no seed inputs in " << VELSO_FUZZ_SEEDS;
}

TEST(ConsoleFuzzReplay, EveryInputThatEverFailedPassesNow) {
    replay(VELSO_FUZZ_REGRESSIONS);
}

} // namespace
