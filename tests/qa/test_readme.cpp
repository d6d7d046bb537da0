// The README's QA example, typed as it stands: a whole 'qa1' session on the simulated bench with
// the answers typed ahead, then the QA file fetched from the card with mtools.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qa_fixture.h"

namespace qatest {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The shell commands between the README's QA marks, inside the sh block.
std::string readme_example() {
    const std::string readme = read_file(fs::path(VELSO_SOURCE_ROOT) / "README.md");
    const size_t begin = readme.find("<!-- qa example -->");
    const size_t end = readme.find("<!-- end qa example -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
    const std::string block = readme.substr(begin, end - begin);
    const size_t open = block.find("```sh\n"), close = block.rfind("```");
    if (open == std::string::npos || close <= open) return "";
    return block.substr(open + 6, close - open - 6);
}

TEST(QaReadme, TheExampleSessionPassesAndFilesItsReport) {
    const std::string example = readme_example();
    ASSERT_NE(example, "") << "README.md: no QA example";
    // A tree like the repository's, with this build's simulator as build/sim-fenwo/velso_board.
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const fs::path program = fs::path(exe).parent_path().parent_path() / "velso_board";
    const fs::path work =
        fs::temp_directory_path() / ("velso-qa-readme-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "build" / "sim-fenwo");
    fs::create_symlink(program, work / "build" / "sim-fenwo" / "velso_board");
    fs::create_symlink(fs::path(VELSO_SOURCE_ROOT) / "docs", work / "docs");
    std::ofstream(work / "example.sh") << example;
    const std::string cmd =
        "cd '" + work.string() + "' && timeout 300 sh -e example.sh >example.out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(work / "example.out");

    const std::string log = read_file(work / "demo" / "qa.log");
    for (const char* t :
         {"   Pass EEPROM (sys_qa size 1216)\r\n   Pass sys_data init\r\n   Pass FRAM\r\n",
          "Tester name recorded as: Jo Tech.", "   Test timestamp:  07/03/26 09:00:00",
          "QA: ----- microSD test -----\r\n  Passed\r\n", "Board Fab notes: rev B\r\n",
          "  CTD interface passed\r\n  Optode interface passed\r\n", "QA data written to EEPROM",
          "Have a nice day."})
        EXPECT_NE(log.find(t), std::string::npos) << t << "\n" << log;
    // Typed-ahead keys do not reach the busy display and analog test: each runs to its limit.
    EXPECT_GE(analog_rows(log).size(), 20u) << log;
    size_t notes = 0;
    for (size_t at = 0;
         (at = log.find("QA: no answer in 180 s, going on", at)) != std::string::npos; ++at)
        ++notes;
    EXPECT_EQ(notes, 2u) << log;
    EXPECT_EQ(log.find(" Err"), std::string::npos) << log;
    const std::string report =
        between(log, "----- QA Procedure complete, QA Report:  -----\r\n\r\n", "\r\n\r\nThankyou");
    ASSERT_NE(report.find("ADC24 report:"), std::string::npos) << log;
    const std::string file = read_file(work / "demo" / "qa070326.txt");
    EXPECT_NE(file.find(report), std::string::npos) << file;
    fs::remove_all(work);
}

} // namespace
} // namespace qatest
