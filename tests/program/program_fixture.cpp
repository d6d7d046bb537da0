/*
 * Runs the simulator program as a child process on throwaway copies of board directories. Once per
 * suite it builds two templates, a provisioned board and a deployed one derived from it. The tests
 * share these and work on numbered copies inside their own scratch directory, so one test's
 * changes cannot reach another.
 */
#include "program_fixture.h"

#include <cstdlib>

namespace progtest {

std::string ProgramTest::templates_;

std::string without_cr(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out.push_back(c);
    return out;
}

void ProgramTest::SetUpTestSuite() {
    templates_ = scratch("templates");
    const std::string p = program();
    std::string out;
    // As a user's first run: factory defaults, the clock, human mode, asleep.
    write_file(templates_ + "/provision.in", PROVISION);
    // This run must finish first, because the deployed template starts as a copy of the board it
    // leaves behind.
    shell("'" + p + "' --fast --board '" + templates_ + "/provisioned' --run-for 600s <'" +
              templates_ + "/provision.in' >/dev/null",
          &out);
    // Then deployed at 60 s, one period after another; ended before its first sample.
    shell("cp -a '" + templates_ + "/provisioned' '" + templates_ + "/deployed'");
    write_file(templates_ + "/deploy.in", "\rh\rperiod=60\raligned=0\rdeploy\r");
    shell("'" + p + "' --fast --board '" + templates_ + "/deployed' --run-for 1s <'" + templates_ +
              "/deploy.in' >'" + templates_ + "/deploy.out'",
          &out);
}

void ProgramTest::TearDownTestSuite() {
    shell("rm -rf '" + templates_ + "'");
}

void ProgramTest::SetUp() {
    // The suite setup does not stop on a failed command; its results are checked here before each
    // test.
    ASSERT_TRUE(exists(program())) << program() << ": the simulator of this build is needed";
    ASSERT_TRUE(exists(templates_ + "/provisioned/eeprom.bin")) << "provisioning failed";
    ASSERT_NE(read_file(templates_ + "/deploy.out").find("Starting deployment"), std::string::npos)
        << read_file(templates_ + "/deploy.out");
    tmp = scratch("test");
}

void ProgramTest::TearDown() {
    shell("rm -rf '" + tmp + "'");
}

std::string ProgramTest::provisioned_board() {
    const std::string dir = tmp + "/board" + std::to_string(++copies_);
    shell("cp -a '" + templates_ + "/provisioned' '" + dir + "'");
    return dir;
}

std::string ProgramTest::deployed_board() {
    const std::string dir = tmp + "/board" + std::to_string(++copies_);
    shell("cp -a '" + templates_ + "/deployed' '" + dir + "'");
    return dir;
}

// Sends the whole input and then closes it, so the program sees the end of input while wait runs.
// Either text pointer may be null when the caller does not need that stream.
int ProgramTest::run(const std::vector<std::string>& args, const std::string& input,
                     std::string* out, std::string* err, const std::vector<std::string>& env) {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c(argv, Child::Input::pipe, env);
    c.write(input);
    c.close_input();
    const int status = c.wait(120000);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return status;
}

} // namespace progtest
