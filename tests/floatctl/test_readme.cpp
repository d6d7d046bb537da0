// The README's float example, typed as it stands: a new Dralo3 board given its defaults, then a
// session of float commands piped to the simulator; the log ends with the lines the README shows.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The first fenced block between `<!-- mark -->` and `<!-- end mark -->` ("" when missing).
std::string readme_block(const std::string& mark) {
    const std::string readme = read_file(fs::path(VELSO_SOURCE_ROOT) / "README.md");
    const size_t begin = readme.find("<!-- " + mark + " -->");
    const size_t end = readme.find("<!-- end " + mark + " -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
    const std::string block = readme.substr(begin, end - begin);
    const size_t open = block.find("```"), close = block.rfind("```");
    if (open == std::string::npos || close <= open) return "";
    const size_t body = block.find('\n', open);
    return block.substr(body + 1, close - body - 1);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

TEST(Readme, TheFloatExampleGivesTheRepliesItShows) {
    const std::string example = readme_block("float example");
    const std::vector<std::string> shown = lines_of(readme_block("float example output"));
    ASSERT_NE(example, "") << "README.md: no float example";
    ASSERT_GE(shown.size(), 5u) << "README.md: no float example output";

    // The example runs from a tree like the repository's, with this build's simulator in place of
    // build/sim-dralo3/velso_board.
    const fs::path work =
        fs::temp_directory_path() / ("velso-float-readme-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "build" / "sim-dralo3");
    fs::create_symlink(VELSO_BOARD_PROGRAM, work / "build" / "sim-dralo3" / "velso_board");
    std::ofstream(work / "example.sh") << example;
    const std::string cmd =
        "cd '" + work.string() + "' && timeout 300 sh -e example.sh >example.out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(work / "example.out");

    const std::vector<std::string> defaults = lines_of(read_file(work / "demo/float-defaults.log"));
    ASSERT_GE(defaults.size(), 2u);
    EXPECT_EQ(defaults[defaults.size() - 2],
              "run readz command to load zcoefs and ecoefs into FRAM");
    EXPECT_EQ(defaults.back(), "*"); // asleep after its inactivity time-out

    const std::vector<std::string> log = lines_of(read_file(work / "demo/float.log"));
    ASSERT_GE(log.size(), shown.size()) << read_file(work / "demo/float.log");
    const std::vector<std::string> tail(log.end() - static_cast<long>(shown.size()), log.end());
    EXPECT_EQ(tail, shown);
    // `cat` showed the same on the terminal.
    EXPECT_EQ(lines_of(read_file(work / "example.out")), log);
    fs::remove_all(work);
}
} // namespace
