// The console on a pseudo-terminal (what --pty prints, the README's pyserial host run as it stands
// there), and what the program tells a person on a terminal (the --fast warning, the progress of a
// long --fast run and its summary, never on a pipe).
#include <signal.h>
#include <unistd.h>

#include "program_fixture.h"

namespace progtest {
namespace {

// The first line of standard output: the pseudo-terminal.
std::string pty_path(Child& c) {
    if (!c.wait_output("\n", 30000)) return "";
    return c.out().substr(0, c.out().find('\n'));
}

TEST_F(ProgramTest, PtyPrintsItsPathAndHowToConnectAndEnd) {
    Child c({program(), "--pty", "--board", provisioned_board()});
    const std::string path = pty_path(c);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << c.out();
    EXPECT_TRUE(c.wait_error("Ctrl-C", 30000)) << c.err();
    EXPECT_NE(c.err().find("picocom -b 115200 " + path), std::string::npos) << c.err();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60000), 0) << c.err();
    EXPECT_EQ(c.out(), path + "\n"); // the console's output goes to the pty only
}

// The README's host program, saved as it stands there, against the simulator on a pty.
TEST_F(ProgramTest, TheReadmePyserialHostRunsAsWritten) {
    const std::string readme = read_file(source_root() + "/README.md");
    const size_t begin = readme.find("```python\n");
    ASSERT_NE(begin, std::string::npos) << "the README has no python block";
    const size_t code = begin + 10;
    const std::string host = readme.substr(code, readme.find("```", code) - code);
    write_file(tmp + "/host.py", host);
    // The README names the command: python3 host.py <the device velso_board printed>.
    ASSERT_NE(readme.find("python3 host.py /dev/pts/"), std::string::npos);
    const std::string python = exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string check;
    if (shell(python + " -c 'import serial'", &check) != 0)
        GTEST_SKIP() << "pyserial (Debian's python3-serial) is not installed: " << check;

    Child sim({program(), "--pty", "--board", provisioned_board()});
    const std::string path = pty_path(sim);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << sim.out() << sim.err();
    std::string out;
    const int status =
        shell("cd '" + tmp + "' && PATH=/usr/bin:$PATH timeout 120 python3 host.py " + path, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("period=0"), std::string::npos) << out;
    EXPECT_NE(out.find("period=60"), std::string::npos) << out;
    EXPECT_NE(out.find("12/16/26"), std::string::npos) << out; // the clock
    EXPECT_EQ(out.find("NAK"), std::string::npos) << out;
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(60000), 0) << sim.err();
}

TEST_F(ProgramTest, FastOnATerminalWarnsAndSuggestsSpeed) {
    Child c({program(), "--fast", "--run-for", "1s", "--board", provisioned_board()},
            Child::Input::terminal);
    EXPECT_TRUE(c.wait_error("--speed", 30000)) << c.err();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60000), 0) << c.err();
}

// A long --fast run shows where it is on a terminal, and says nothing of it on a pipe.
TEST_F(ProgramTest, ProgressOfALongFastRunOnlyOnATerminal) {
    const std::string board = deployed_board();
    {
        Child c({program(), "--fast", "--board", board}, Child::Input::none, {}, true);
        EXPECT_TRUE(c.wait_error("samples", 30000)) << c.err();
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(60000), 0);
        const std::string err = c.err();
        const size_t summary = err.rfind("of simulated time in");
        ASSERT_NE(summary, std::string::npos) << err;
        EXPECT_NE(err.find("times real time", summary), std::string::npos) << err;
        EXPECT_NE(err.find("samples", summary), std::string::npos) << err;
        // The board's date as the firmware counts it: it was set to 12/16/26.
        EXPECT_NE(err.find("2026-12-"), std::string::npos) << err;
    }
    {
        // The console on the same terminal: its sample lines are never broken by a status line;
        // the summary follows them on a line of its own.
        Child c({program(), "--fast", "--board", board}, Child::Input::terminal_all);
        EXPECT_TRUE(c.wait_output("\n#", 30000)) << c.out();
        sleep(3);
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(60000), 0) << c.out();
        const std::string text = without_cr(c.out());
        EXPECT_EQ(text.find("\033[K"), std::string::npos) << text;
        const size_t summary = text.rfind("\nvelso_board: ");
        ASSERT_NE(summary, std::string::npos) << text;
        EXPECT_NE(text.find("of simulated time in", summary), std::string::npos) << text;
        EXPECT_GT(summary, text.rfind("\n#")) << text;
        EXPECT_FALSE(samples(text).empty());
    }
    Child c({program(), "--fast", "--board", board});
    sleep(3);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60000), 0);
    EXPECT_EQ(c.err(), "");
    EXPECT_FALSE(samples(c.out()).empty());
}

} // namespace
} // namespace progtest
