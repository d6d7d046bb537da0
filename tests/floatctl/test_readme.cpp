// The README's float examples, typed as they stand: a new Dralo3 board given its defaults, then a
// session of float commands piped to the simulator; the log ends with the lines the README shows.
// The calibration example first puts the example calibration set of docs/float-cal on the card.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/readme_example.h"
#include "tests/common/text_lines.h"

namespace {
namespace fs = std::filesystem;

using readme::read_file;

TEST(Readme, TheFloatExampleGivesTheRepliesItShows) {
    const std::string example = readme::block("float example");
    const std::vector<std::string> shown = split_lines(readme::block("float example output"));
    ASSERT_NE(example, "") << "README.md: no float example";
    ASSERT_GE(shown.size(), 5u) << "README.md: no float example output";

    const fs::path work = readme::tree("float", "sim-dralo3", VELSO_BOARD_PROGRAM);
    ASSERT_TRUE(readme::run(work, example)) << read_file(work / "example.out");

    const std::vector<std::string> defaults =
        split_lines(read_file(work / "demo/float-defaults.log"));
    ASSERT_GE(defaults.size(), 2u);
    EXPECT_EQ(defaults[defaults.size() - 2],
              "run readz command to load zcoefs and ecoefs into FRAM");
    EXPECT_EQ(defaults.back(), "*"); // asleep after its inactivity time-out

    const std::vector<std::string> log = split_lines(read_file(work / "demo/float.log"));
    ASSERT_GE(log.size(), shown.size()) << read_file(work / "demo/float.log");
    const std::vector<std::string> tail(log.end() - static_cast<long>(shown.size()), log.end());
    EXPECT_EQ(tail, shown);
    // `cat` showed the same on the terminal.
    EXPECT_EQ(split_lines(read_file(work / "example.out")), log);
    fs::remove_all(work);
}

TEST(Readme, TheFloatCalibrationExampleGivesTheSamplesItShows) {
    const std::string example = readme::block("float calibration example");
    const std::vector<std::string> shown =
        split_lines(readme::block("float calibration example output"));
    ASSERT_NE(example, "") << "README.md: no float calibration example";
    ASSERT_GE(shown.size(), 5u) << "README.md: no float calibration example output";

    const fs::path work = readme::tree("floatcal", "sim-dralo3", VELSO_BOARD_PROGRAM, {"docs"});
    ASSERT_TRUE(readme::run(work, example)) << read_file(work / "example.out");
    const std::vector<std::string> log = split_lines(read_file(work / "demo/cal.log"));
    ASSERT_GE(log.size(), shown.size()) << read_file(work / "demo/cal.log");
    const std::vector<std::string> tail(log.end() - static_cast<long>(shown.size()), log.end());
    EXPECT_EQ(tail, shown);
    fs::remove_all(work);
}
} // namespace
