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

// The refusal oracle reads replies as the board gives them: in human mode its echo and prompt, and
// the NAK of a sample that failed (its work done and recorded) is no refusal.
TEST(ConsoleFuzzOracle, RefusalsAreTheBoardsRefusalsOnly) {
    const struct {
        const char* reply;
        const char* sent;
        bool refused;
    } cases[] = {
        {"NAK\r\n", "x\r", true},
        {"Command not found? zap\r\nNAK\r\n", "zap\r", true},
        {"NAK,TINT,RangeErr [1,60000]: 0\r\n", "tint,0\r", true},
        {"nak,tint\r\nNAK,TINT,RangeErr [1,60000]: 0\r\n\r\n>", "nak,tint\r", true},
        {"NAK,TINT\r\nACK,TINT,5\r\n\r\n>", "NAK,TINT\r", false}, // the echo of what was typed
        {"ACK,TINT,500\r\n", "tint,500\r", false},
        {"NAK,NO3,SpecPower: -201\r\n", "t1\r", false},
        {"period=60", "period=60\r", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(consolefuzz::refused(c.reply, c.sent), c.refused) << c.reply;
}

} // namespace
