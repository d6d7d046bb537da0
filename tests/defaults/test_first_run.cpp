// The first-run provisioning of `make sim` (scripts/first-run.sh) against this build's simulator,
// with a temporary home: the default board ends up configured and booting in human mode, a second
// run leaves it alone, and a board directory given by hand stays a blank board.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cmd/commands.h"
#include "cmd/cmd_line.h"
#include "defaults_fixture.h"
#include "sim/board_config.h"
#include "sim/board_store.h"

namespace deftest {
namespace {

std::string dir_of(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

// Source tree as the build names it; simulator: beside the tests folder of the build.
std::string source_root() {
    return VELSO_SOURCE_ROOT;
}

std::string simulator() {
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? dir_of(dir_of(std::string(exe, static_cast<size_t>(n)))) + "/velso_board" : "";
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Runs a shell command; returns its exit status and its standard output in `out`.
int run(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool firmware_has_command(const char* keyword) {
    for (const tSerialCmdRec* e = serCmd; e->kwdLen != 0; ++e)
        if (std::strcmp(e->keyword, keyword) == 0) return true;
    return false;
}

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velso-first-run-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        program_ = simulator();
        ASSERT_TRUE(exists(program_)) << program_ << ": the simulator of this build is needed";
        config_ = sim::board_config(sim::build_board_kind()).name;
    }
    void TearDown() override {
        std::string out;
        run("rm -rf '" + home_ + "'", out);
    }

    std::string env(bool xdg) const {
        return "HOME='" + home_ + "' XDG_DATA_HOME='" + (xdg ? home_ + "/data" : "") + "' ";
    }
    int first_run(bool xdg, std::string& out) const {
        return run(env(xdg) + "'" + source_root() + "/scripts/first-run.sh' '" + program_ + "' " +
                       config_ + " 2>&1",
                   out);
    }
    // Wakes the board with a key, enters human mode, asks `command`, sends it back to sleep.
    std::string session(const std::string& board, const std::string& command) const {
        std::string out;
        run("printf '\\rh\\r" + command + "\\rquit\\r' | '" + program_ + "' --fast --board '" +
                board + "' --run-for 600s | tr -d '\\r'",
            out);
        return out;
    }

    std::string home_, program_, config_;
};

TEST_F(FirstRun, ProvisionsTheDefaultBoardOnceThroughTheConsole) {
    std::string out;
    ASSERT_EQ(first_run(false, out), 0) << out;
    const std::string board = home_ + "/.local/share/velso/" + config_;
    EXPECT_EQ(out.rfind("first-run: provisioned a new " + config_ + " board in " + board, 0), 0u)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // The clock is set when this firmware has the 'time' command.
    EXPECT_EQ(out.find("clock set to") != std::string::npos, firmware_has_command("time")) << out;

    // The stored record is the factory record, human mode.
    const std::string eeprom = read_file(board + "/eeprom.bin");
    ASSERT_GE(eeprom.size(), EEPROM_ADDR_SYS_DATA + sizeof(systemData));
    systemData stored;
    std::memcpy(&stored, eeprom.data() + EEPROM_ADDR_SYS_DATA, sizeof stored);
    EXPECT_EQ(differing_offsets(stored, factory_sys_data()), "");

    // Left switched off awake: the next start boots at once instead of waiting for a key.
    sim::StoredHib hib;
    ASSERT_TRUE(sim::BoardStore::peek_hibernation(board, hib));
    EXPECT_FALSE(hib.state.hibernating);
    EXPECT_FALSE(hib.awake_since_wake);

    // It boots in human mode: the prompt stands before the reply to the first line.
    const std::string boot = session(board, "y");
    const size_t reply = boot.find("term time = ");
    ASSERT_NE(reply, std::string::npos) << boot;
    EXPECT_NE(boot.rfind("\n>", reply), std::string::npos) << boot;
    EXPECT_EQ(boot.find("gBootError"), std::string::npos) << boot;

    // A second run leaves the board alone and says nothing.
    const std::string state = read_file(board + "/state.toml");
    const std::string hibernation = read_file(board + "/hibernation.bin");
    ASSERT_EQ(first_run(false, out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(read_file(board + "/state.toml"), state);
    EXPECT_EQ(read_file(board + "/hibernation.bin"), hibernation);
    EXPECT_EQ(read_file(board + "/eeprom.bin"), eeprom);
}

TEST_F(FirstRun, UsesTheDataHomeAndLeavesOtherBoardsBlank) {
    std::string out;
    ASSERT_EQ(first_run(true, out), 0) << out;
    EXPECT_TRUE(exists(home_ + "/data/velso/" + config_ + "/eeprom.bin")) << out;
    EXPECT_FALSE(exists(home_ + "/.local/share/velso"));

    // A board directory given by hand is a new, never-programmed board: erased records, machine
    // mode after the boot error.
    const std::string blank = home_ + "/bench-board";
    std::string boot;
    run("printf 'h\\r' | '" + program_ + "' --fast --board '" + blank +
            "' --run-for 5s | tr -d '\\r'",
        boot);
    EXPECT_NE(boot.find("gBootError is set"), std::string::npos) << boot;
    EXPECT_NE(boot.find("\n?\n"), std::string::npos) << boot;
    EXPECT_EQ(read_file(blank + "/eeprom.bin").find_first_not_of('\xFF'), std::string::npos);
}

} // namespace
} // namespace deftest
