// Console input from a pipe or a file: a script gets the same answers in every mode, a host that
// writes late is waited for with --fast, and the README's script and host paths work as written.
#include <unistd.h>

#include "program_fixture.h"

namespace progtest {
namespace {

// The conversation a host has after a wake: the README's way in (h, then m2m), then variables.
constexpr const char* SCRIPT = "\rh\rm2m\rget period\rset period 60\rget period\rver\rquit\r";

// What follows the m2m line: the answers of machine mode.
std::string machine_answers(const std::string& out) {
    const std::string text = without_cr(out);
    const size_t at = text.find("term time = 250 msec");
    return at == std::string::npos ? "" : text.substr(at);
}

TEST_F(ProgramTest, AScriptOnAPipeGetsTheSameAnswersInEveryMode) {
    std::string reference;
    for (const char* mode : {"--fast", "--speed 50", "real time"}) {
        std::vector<std::string> args{"--board", provisioned_board()};
        if (std::string(mode) == "--fast") args.push_back("--fast");
        if (std::string(mode) == "--speed 50") args.insert(args.end(), {"--speed", "50"});
        std::string out, err;
        ASSERT_EQ(run(args, SCRIPT, &out, &err), 0) << mode << ": " << err;
        const std::string answers = machine_answers(out);
        EXPECT_NE(answers.find("period=0"), std::string::npos) << mode << ":\n" << out;
        EXPECT_NE(answers.find("period=60"), std::string::npos) << mode << ":\n" << out;
        EXPECT_NE(answers.find("Fenwo"), std::string::npos) << mode << ":\n" << out;
        EXPECT_EQ(answers.find("NAK"), std::string::npos) << mode << ":\n" << out;
        EXPECT_EQ(answers.substr(answers.size() - 2), "*\n") << mode << ": asleep after quit";
        if (reference.empty())
            reference = answers;
        else
            EXPECT_EQ(answers, reference) << mode;
    }
}

// With --fast, virtual time waits for input that may still come: a host that writes each line a
// moment after the answer to the last one is not raced past the console's time-outs (the human
// mode's 180 s, machine mode's 30 s are millions of virtual seconds at full speed).
TEST_F(ProgramTest, FastWaitsForAHostThatWritesLate) {
    Child c({program(), "--fast", "--board", provisioned_board()}, Child::Input::pipe);
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"\r", "Compiled on"},         {"h\r", "term time = 50000"},
        {"m2m\r", "term time = 250"},  {"set period 60\r", "confirmed"},
        {"get period\r", "period=60"}, {"quit\r", "\n*\r\n"}};
    for (const auto& [line, answer] : steps) {
        usleep(300000); // the host thinks
        c.write(line);
        EXPECT_TRUE(c.wait_output(answer, 60000)) << line << ":\n" << c.out();
    }
    const std::string out = without_cr(c.out());
    // Asleep only after quit: no time-out put it to sleep in between.
    EXPECT_EQ(out.find("\n*\n"), out.size() - 3) << out;
    c.close_input();
    EXPECT_EQ(c.wait(60000), 0) << c.err();
}

// Input that arrives while the firmware boots is not lost: it waits for the prompt.
TEST_F(ProgramTest, InputWaitsForTheBoardToBoot) {
    const std::string board = provisioned_board();
    std::string out, err;
    // Awake and switched off: the next start boots at once, and the script is there from the
    // first instant.
    ASSERT_EQ(run({"--fast", "--board", board, "--run-for", "3s"}, "\r", &out, &err), 0) << err;
    ASSERT_EQ(run({"--speed", "20", "--board", board}, "h\rver\rquit\r", &out, &err), 0) << err;
    const std::string text = without_cr(out);
    EXPECT_NE(text.find("term time = 50000"), std::string::npos) << text;
    EXPECT_NE(text.find("Fenwo"), std::string::npos) << text;
    EXPECT_EQ(text.find("NAK"), std::string::npos) << text;
}

// The README's commands, typed as they stand there, from the repository's root, with the
// default board of a user who ran `make sim` once.
class ReadmeCommands : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        root_ = tmp + "/checkout";
        shell("mkdir -p '" + root_ + "/build/sim-fenwo' '" + tmp + "/home/.local/share/velso'");
        shell("ln -s '" + program() + "' '" + root_ + "/build/sim-fenwo/velso_board'");
        shell("mv '" + provisioned_board() + "' '" + tmp + "/home/.local/share/velso/fenwo'");
        readme_ = read_file(source_root() + "/README.md");
    }
    // The README line that starts with `start` (whole line).
    std::string readme_line(const std::string& start) const {
        const size_t at = readme_.find("\n" + start);
        if (at == std::string::npos) return "";
        const size_t end = readme_.find('\n', at + 1);
        return readme_.substr(at + 1, end - at - 1);
    }
    int type(const std::string& command, std::string* out) {
        return shell("cd '" + root_ + "' && export HOME='" + tmp + "/home' XDG_DATA_HOME= && " +
                         command,
                     out);
    }
    std::string root_, readme_;
};

TEST_F(ReadmeCommands, TheHostScriptOnAPipe) {
    const std::string command = readme_line("printf '");
    ASSERT_NE(command.find("| build/sim-fenwo/velso_board"), std::string::npos)
        << "the README's script line: " << command;
    std::string out;
    ASSERT_EQ(type(command, &out), 0) << out;
    const std::string answers = machine_answers(out);
    EXPECT_NE(answers.find("period=0"), std::string::npos) << out;
    EXPECT_NE(answers.find("period=60"), std::string::npos) << out;
    EXPECT_NE(answers.find("12/16/26"), std::string::npos) << out; // the clock it was given
    EXPECT_EQ(answers.find("NAK"), std::string::npos) << out;
}

} // namespace
} // namespace progtest
