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

// Finds the simulator relative to the running test binary: the link gives an absolute path, and
// two parents up is the directory above the one holding the test. A test at /b/tests/t yields
// /b/velso_board. Being absolute, the path survives the change of directory in run().
fs::path program() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "velso_board";
}

// A status of -1 means the shell itself did not exit normally; any other value is the exit status
// it reported.
struct Result {
    int status;
    std::string out, err;
};

// Returns the whole file unchanged. A file that cannot be opened gives an empty string, so a
// caller can't tell a missing file from an empty one.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the program with `args`, stdin from `input`.
Result run(const std::string& args, const std::string& input = "") {
    // The process id keeps test processes running at the same time apart. Calls within one process
    // share the directory, and each one overwrites in, out and err.
    fs::path tmp = fs::temp_directory_path() / ("velso-prog-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    {
        // The inner scope closes the stream, so the input is on disk before the shell opens it.
        std::ofstream in(tmp / "in");
        in << input;
    }
    // HOME and the empty XDG_DATA_HOME keep a default board directory inside tmp and away from the
    // user's own. The cd comes first, so relative paths in args and the three redirections resolve
    // there too. A run that hangs is killed after 60 seconds and shows up as status 124, which no
    // test expects.
    std::string cmd = "cd " + tmp.string() + " && HOME=" + tmp.string() +
                      " XDG_DATA_HOME= timeout 60 " + program().string() + " " + args +
                      " <in >out 2>err";
    int rc = std::system(cmd.c_str());
    // The value from system() is a wait status, not an exit code, so it has to be unpacked before
    // a test can compare it with 1 or 2.
    Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(tmp / "out"), slurp(tmp / "err")};
    return r;
}

// Clears what an earlier run left behind but doesn't create the directory: some tests need the
// program to create it, and one puts a plain file at this path.
fs::path fresh_dir(const char* tag) {
    fs::path d = fs::temp_directory_path() /
                 ("velso-board-" + std::string(tag) + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// A bad flag or scenario: exit status 2, a usage line, a message that names the culprit, and the
// default board directory left alone.
struct BadFlag {
    // Pasted into a shell command as it stands, so quoting works: --board '' passes an empty
    // argument.
    const char* args;
    const char* culprit;
    const char* scenario; // written to scenario.toml in the working directory when not null
};

class ProgramBadFlags : public ::testing::TestWithParam<BadFlag> {};

TEST_P(ProgramBadFlags, NamedAndNothingTouched) {
    const BadFlag& f = GetParam();
    // Must be the same path that run() builds, or the program would not find scenario.toml in its
    // working directory. Removing it first also clears any .local that an earlier run() in this
    // process left, which would fail the check at the end.
    fs::path tmp = fs::temp_directory_path() / ("velso-prog-" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    // The temporary stream closes at the end of this statement, before the program starts.
    if (f.scenario) std::ofstream(tmp / "scenario.toml") << f.scenario;
    Result r = run(f.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("usage: velso_board"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(f.culprit), std::string::npos) << r.err;
    // If there is no newline, find() returns npos and the whole text is taken.
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_LT(first.size(), 200u) << first; // a sentence, not a 300-digit range
    EXPECT_FALSE(fs::exists(tmp / ".local")) << "the default board directory was created";
    fs::remove_all(tmp);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ProgramBadFlags,
    ::testing::Values(
        BadFlag{"--bogus", "--bogus", nullptr}, BadFlag{"--speed 0", "--speed", nullptr},
        BadFlag{"--speed abc", "--speed", nullptr}, BadFlag{"--speed nan", "--speed", nullptr},
        BadFlag{"--speed inf", "--speed", nullptr}, BadFlag{"--speed -2", "--speed", nullptr},
        BadFlag{"--speed 1e400", "--speed", nullptr},
        BadFlag{"--run-for 10parsecs", "--run-for", nullptr},
        BadFlag{"--energy --battery-ah 0", "--battery-ah", nullptr},
        BadFlag{"--battery-ah -20", "--battery-ah", nullptr},
        BadFlag{"--battery-ah nan", "--battery-ah", nullptr},
        BadFlag{"--battery-ah inf", "--battery-ah", nullptr},
        BadFlag{"--battery-ah 20Ah", "--battery-ah", nullptr},
        BadFlag{"--battery-ah 1e400", "--battery-ah", nullptr},
        BadFlag{"--battery-ah 2e6", "--battery-ah", nullptr},
        BadFlag{"--battery-ah ''", "--battery-ah", nullptr},
        BadFlag{"--battery-ah", "--battery-ah", nullptr},
        BadFlag{"--scenario scenario.toml", "supplies.sbe37_a", "[supplies]\nsbe37_a = nan\n"},
        BadFlag{"--scenario scenario.toml", "supplies.pumps_a", "[supplies]\npumps_a = 0.1\n"},
        BadFlag{"--scenario scenario.toml", "supplies.aux_power_1_a",
                "[supplies]\naux_power_1_a = \"0.1\"\n"},
        BadFlag{"--run-for nan", "--run-for", nullptr},
        BadFlag{"--fast --speed 2", "--speed", nullptr}, BadFlag{"--board", "--board", nullptr},
        BadFlag{"--board ''", "--board", nullptr},
        BadFlag{"--scenario /nonexistent/scenario.toml", "/nonexistent/scenario.toml", nullptr},
        BadFlag{"--scenario scenario.toml", "water.phh", "[water]\nphh = 8.1\n"},
        BadFlag{"--scenario scenario.toml", "oceans", "[oceans]\nph = 8.1\n"},
        BadFlag{"--scenario scenario.toml", "water.ph", "[water]\nph = nan\n"},
        BadFlag{"--scenario scenario.toml", "water.temperature_c",
                "[water]\ntemperature_c = [[0, 12.0], [3600, inf]]\n"},
        BadFlag{"--scenario scenario.toml", "noise.vrsi", "[noise]\nvrsi = -1e-6\n"},
        BadFlag{"--scenario scenario.toml", "noise.seed", "[noise]\nseed = 1.5\n"},
        BadFlag{"--scenario scenario.toml", "calibration.thermistor.d",
                "[calibration.thermistor]\nd = 1.0\n"},
        BadFlag{"--scenario scenario.toml", "scenario.toml", "[water\nph = 8\n"}));

TEST(Program, HelpNamesEveryFlag) {
    Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* flag : {"--board", "--pty", "--speed", "--fast", "--run-for", "--power-on",
                             "--clock-cell-removed", "--scenario", "--energy", "--battery-ah"})
        EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
}

// The directory does not exist beforehand, so the program has to create it. The expected sizes and
// name come from the board kind this test was built for, which must be the one the program was
// built for.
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
    // The array is never closed, so parsing fails on the second line although the first is valid.
    std::string junk = "format = 1\nsaved_wall_ns = [oops\n";
    {
        std::ofstream f(dir / "state.toml");
        f << junk;
    }
    Result r = run("--board " + dir.string() + " --fast --run-for 1s");
    // Status 1 marks a failure while opening the board; bad flags and scenarios give 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find((dir / "state.toml").string()), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "state.toml"), junk);
    // No image may appear beside the damaged file: the program gives up before it creates
    // anything.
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
    // The five bytes must survive: a wrong size is reported, not repaired by padding or replacing
    // the file.
    EXPECT_EQ(slurp(dir / "fram.bin"), "short");
    fs::remove_all(dir);
}

// A plain file stands where the parent directory should be. That stops even root, so this test
// needs no skip.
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
    // Permission bits don't bind root, so the program would succeed and the test would fail.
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

// Neither run has a --run-for limit, so each must end by itself once its input is used up and no
// event is left.
TEST(Program, PipedInputWakesAHibernatingBoardAndTheRunEnds) {
    fs::path dir = fresh_dir("piped");
    Result first = run("--board " + dir.string() + " --fast", "");
    EXPECT_EQ(first.status, 0)
        << first.err; // hibernating with pin wake only: nothing more can happen
    // The same directory again: this run starts from the hibernating state the first one saved.
    Result second = run("--board " + dir.string() + " --fast", "x");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(second.out.empty()); // the byte woke it and the firmware started again
    fs::remove_all(dir);
}

} // namespace
