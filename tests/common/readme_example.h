// The README's examples as a user types them: the fenced block between `<!-- mark -->` and
// `<!-- end mark -->`, run with sh from a temporary tree laid out like the repository's, with this
// build's simulator in place of build/<preset>/velso_board.
#pragma once
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace readme {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The body of the first fenced block between the marks ("" when either is missing).
inline std::string block(const std::string& mark) {
    const std::string text = read_file(fs::path(VELSO_SOURCE_ROOT) / "README.md");
    const size_t begin = text.find("<!-- " + mark + " -->");
    const size_t end = text.find("<!-- end " + mark + " -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
    const std::string marked = text.substr(begin, end - begin);
    const size_t open = marked.find("```"), close = marked.rfind("```");
    if (open == std::string::npos || close <= open) return "";
    const size_t body = marked.find('\n', open);
    return marked.substr(body + 1, close - body - 1);
}

// The simulator of the running test's build: build/<preset>/velso_board beside tests/<folder>/.
inline fs::path this_build_program() {
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return {};
    return fs::path(exe).parent_path().parent_path() / "velso_board";
}

// A fresh tree under the temporary folder: build/<preset>/velso_board is `program`, and each
// folder named in `links` (docs, tools) is the source tree's.
inline fs::path tree(const std::string& tag, const std::string& preset, const fs::path& program,
                     std::initializer_list<const char*> links = {}) {
    const fs::path work =
        fs::temp_directory_path() / ("velso-" + tag + "-readme-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "build" / preset);
    fs::create_symlink(program, work / "build" / preset / "velso_board");
    for (const char* folder : links)
        fs::create_symlink(fs::path(VELSO_SOURCE_ROOT) / folder, work / folder);
    return work;
}

// Runs `script` with `sh -e` in `work`, its output to work/example.out; true when it exits 0.
inline bool run(const fs::path& work, const std::string& script, int timeout_s = 300) {
    std::ofstream(work / "example.sh") << script;
    const std::string cmd = "cd '" + work.string() + "' && timeout " + std::to_string(timeout_s) +
                            " sh -e example.sh >example.out 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace readme
