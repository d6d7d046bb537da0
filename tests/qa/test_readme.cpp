// The README's QA example, typed as it stands: a whole 'qa1' session on the simulated bench with
// the answers typed ahead, then the QA file fetched from the card with mtools.
#include <filesystem>

#include "tests/common/readme_example.h"
#include "qa_fixture.h"

namespace qatest {
namespace {

namespace fs = std::filesystem;

using readme::read_file;

TEST(QaReadme, TheExampleSessionPassesAndFilesItsReport) {
    const std::string example = readme::block("qa example");
    ASSERT_NE(example, "") << "README.md: no QA example";
    const fs::path work = readme::tree("qa", "sim-fenwo", readme::this_build_program(), {"docs"});
    ASSERT_TRUE(readme::run(work, example)) << read_file(work / "example.out");

    const std::string log = read_file(work / "demo" / "qa.log");
    for (const char* t :
         {"   Pass EEPROM (sys_qa size 1216)\r\n   Pass sys_data init\r\n   Pass FRAM\r\n",
          "Tester name recorded as: Jo Tech.", "   Test timestamp:  07/03/26 09:00:00",
          "QA: ----- microSD test -----\r\n  Passed\r\n", "Board Fab notes: rev B\r\n",
          "  CTD interface passed\r\n  Optode interface passed\r\n", "QA data written to EEPROM",
          "Have a nice day."})
        EXPECT_NE(log.find(t), std::string::npos) << t << "\n" << log;
    // Typed-ahead keys do not reach the busy display and analog test: each runs to its limit.
    EXPECT_GE(analog_rows(log).size(), 20u) << log;
    size_t notes = 0;
    for (size_t at = 0;
         (at = log.find("QA: no answer in 180 s, going on", at)) != std::string::npos; ++at)
        ++notes;
    EXPECT_EQ(notes, 2u) << log;
    EXPECT_EQ(log.find(" Err"), std::string::npos) << log;
    const std::string report =
        between(log, "----- QA Procedure complete, QA Report:  -----\r\n\r\n", "\r\n\r\nThankyou");
    ASSERT_NE(report.find("ADC24 report:"), std::string::npos) << log;
    const std::string file = read_file(work / "demo" / "qa070326.txt");
    EXPECT_NE(file.find(report), std::string::npos) << file;
    fs::remove_all(work);
}

} // namespace
} // namespace qatest
