// The simulator program: its flags, its board directory, and its errors.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/board_config.h"

namespace {

namespace fs = std::filesystem;

fs::path program() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "velso_board";
}

struct Result {
    int status;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the program with `args`, stdin from `input`.
Result run(const std::string& args, const std::string& input = "") {
    fs::path tmp = fs::temp_directory_path() / ("velso-prog-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    {
        std::ofstream in(tmp / "in");
        in << input;
    }
    std::string cmd = "cd " + tmp.string() + " && HOME=" + tmp.string() +
                      " XDG_DATA_HOME= timeout 60 " + program().string() + " " + args +
                      " <in >out 2>err";
    int rc = std::system(cmd.c_str());
    Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(tmp / "out"), slurp(tmp / "err")};
    return r;
}

fs::path fresh_dir(const char* tag) {
    fs::path d = fs::temp_directory_path() /
                 ("velso-board-" + std::string(tag) + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
}

int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

struct BadFlag {
    const char* args;
};

class ProgramBadFlags : public ::testing::TestWithParam<BadFlag> {};

TEST_P(ProgramBadFlags, UsageAndExitTwo) {
    Result r = run(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: velso_board"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Flags, ProgramBadFlags,
                         ::testing::Values(BadFlag{"--bogus"}, BadFlag{"--speed 0"},
                                           BadFlag{"--speed abc"}, BadFlag{"--run-for 10parsecs"},
                                           BadFlag{"--fast --speed 2"}, BadFlag{"--board"}));

TEST(Program, HelpNamesEveryFlag) {
    Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* flag : {"--board", "--pty", "--speed", "--fast", "--run-for", "--power-on",
                             "--clock-cell-removed", "--scenario"})
        EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
}

TEST(Program, NewBoardRunsAndIsSaved) {
    fs::path dir = fresh_dir("new");
    Result r = run("--board " + dir.string() + " --fast --run-for 2s");
    EXPECT_EQ(r.status, 0) << r.err;
    const sim::BoardConfig& config = sim::board_config(sim::build_board_kind());
    EXPECT_EQ(fs::file_size(dir / "eeprom.bin"), config.eeprom_bytes);
    EXPECT_EQ(fs::file_size(dir / "fram.bin"), config.fram_bytes);
    EXPECT_NE(slurp(dir / "state.toml").find("config = \"" + std::string(config.name) + "\""),
              std::string::npos);
    fs::remove_all(dir);
}

TEST(Program, DamagedStateFileIsNamedAndLeftAlone) {
    fs::path dir = fresh_dir("damaged");
    fs::create_directories(dir);
    std::string junk = "format = 1\nsaved_wall_ns = [oops\n";
    {
        std::ofstream f(dir / "state.toml");
        f << junk;
    }
    Result r = run("--board " + dir.string() + " --fast --run-for 1s");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find((dir / "state.toml").string()), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "state.toml"), junk);
    EXPECT_FALSE(fs::exists(dir / "eeprom.bin"));
    fs::remove_all(dir);
}

TEST(Program, WrongSizedImageIsNamed) {
    fs::path dir = fresh_dir("image");
    fs::create_directories(dir);
    {
        std::ofstream f(dir / "fram.bin");
        f << "short";
    }
    Result r = run("--board " + dir.string() + " --fast --run-for 1s");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((dir / "fram.bin").string()), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "fram.bin"), "short");
    fs::remove_all(dir);
}

TEST(Program, BoardDirectoryThatCannotBeCreated) {
    fs::path blocker = fresh_dir("blocker");
    {
        std::ofstream f(blocker);
        f << "a file, not a directory";
    }
    Result r = run("--board " + (blocker / "board").string() + " --fast --run-for 1s");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(blocker.string()), std::string::npos) << r.err;
    fs::remove_all(blocker);
}

TEST(Program, UnwritableBoardDirectory) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    fs::path dir = fresh_dir("readonly");
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0555);
    Result r = run("--board " + dir.string() + " --fast --run-for 1s");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir.string()), std::string::npos) << r.err;
    ::chmod(dir.c_str(), 0755);
    fs::remove_all(dir);
}

TEST(Program, PipedInputWakesAHibernatingBoardAndTheRunEnds) {
    fs::path dir = fresh_dir("piped");
    Result first = run("--board " + dir.string() + " --fast", "");
    EXPECT_EQ(first.status, 0)
        << first.err; // hibernating with pin wake only: nothing more can happen
    Result second = run("--board " + dir.string() + " --fast", "x");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(second.out.empty()); // the byte woke it and the firmware started again
    fs::remove_all(dir);
}

} // namespace
