// The README's velocimeter example, typed as it stands: the simulator program with the commands
// typed ahead, then the burst file fetched from the card with mtools.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "adv_fixture.h"

namespace advtest {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The shell commands between the README's velocimeter marks, inside the sh block.
std::string readme_example() {
    const std::string readme = read_file(fs::path(VELSO_SOURCE_ROOT) / "README.md");
    const size_t begin = readme.find("<!-- velocimeter example -->");
    const size_t end = readme.find("<!-- end velocimeter example -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
    const std::string block = readme.substr(begin, end - begin);
    const size_t open = block.find("```sh\n"), close = block.rfind("```");
    if (open == std::string::npos || close <= open) return "";
    return block.substr(open + 6, close - open - 6);
}

TEST(VelocimeterReadme, TheExampleRecordsItsBurst) {
    const std::string example = readme_example();
    ASSERT_NE(example, "") << "README.md: no velocimeter example";
    // A tree like the repository's, with this build's simulator as build/sim-lumbo/velso_board.
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const fs::path program = fs::path(exe).parent_path().parent_path() / "velso_board";
    const fs::path work =
        fs::temp_directory_path() / ("velso-adv-readme-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "build" / "sim-lumbo");
    fs::create_symlink(program, work / "build" / "sim-lumbo" / "velso_board");
    fs::create_symlink(fs::path(VELSO_SOURCE_ROOT) / "docs", work / "docs");
    std::ofstream(work / "example.sh") << example;
    const std::string cmd =
        "cd '" + work.string() + "' && timeout 300 sh -e example.sh >example.out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(work / "example.out");

    const std::string log = read_file(work / "demo" / "adv.log");
    for (const char* t :
         {"Velocimeter clock:\t2026/12/18 ", "Velocimeter battery:\t13.5 V\r\n",
          "Velocimeter mode:\tCommand mode\r\n", "Deployment configuration information:\r\n",
          "Velocimeter burst done: 320 velocity records in v121826.txt"})
        EXPECT_NE(log.find(t), std::string::npos) << t << "\n" << log;
    const std::string file = read_file(work / "demo" / "v121826.txt");
    const VelocityBlock v = velocity_block(file);
    ASSERT_EQ(v.records.size(), 320u) << file.substr(0, 2000);
    const size_t columns = fields(v.header).size();
    for (const std::string& r : v.records) {
        const std::vector<std::string> f = fields(r);
        ASSERT_EQ(f.size(), columns) << r;
        EXPECT_EQ(f[2] + " " + f[3] + " " + f[4], "0.2500 -0.1200 0.0300") << r;
        EXPECT_EQ(f.back(), "0") << r;
    }
    // 20 seconds at 16 a second.
    const double last = std::stod(fields(v.records.back())[0]);
    EXPECT_GT(last, 19.5);
    EXPECT_LT(last, 20.5);
    fs::remove_all(work);
}

} // namespace
} // namespace advtest
