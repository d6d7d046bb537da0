// Boards for the program's tests: provisioned once through the console as a user's first run does
// (factory defaults, the clock, human mode), and a deployment at 60 s; each test gets its own copy.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "program_runner.h"

namespace progtest {

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A copy of the provisioned board (asleep, human mode, clock set): its directory.
    std::string provisioned_board();
    // A copy of a board deployed at 60 s, unaligned (asleep before its first sample).
    std::string deployed_board();
    // Runs the program on `args` with standard input `input`; the exit status.
    int run(const std::vector<std::string>& args, const std::string& input, std::string* out,
            std::string* err = nullptr, const std::vector<std::string>& env = {});

    std::string tmp; // this test's scratch directory

private:
    static std::string templates_;
    int copies_ = 0;
};

// The lines of a console text without CRs.
std::string without_cr(const std::string& text);

} // namespace progtest
