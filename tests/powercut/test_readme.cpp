// The README's power-cut example, typed as it stands: a short run of sim_powercut with a seed drawn
// for it (printed, so that a failing run can be run again), which must pass every cut.
#include <gtest/gtest.h>

#include "tests/common/readme_example.h"

TEST(PowercutReadme, TheShortRunWithARandomSeedPassesEveryCut) {
    const std::string example = readme::block("powercut example");
    ASSERT_NE(example, "") << "README.md: no power-cut example";
    const readme::fs::path work =
        readme::tree("powercut", "sim-fenwo", readme::this_build_program());
    readme::fs::create_symlink(VELSO_POWERCUT_PROGRAM, work / "build/sim-fenwo/sim_powercut");
    const bool ok = readme::run(work, example);
    const std::string out = readme::read_file(work / "example.out");
    std::printf("%s", out.c_str()); // the seed and the figures, in the test's log
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(out.find("sim_powercut: seed "), std::string::npos) << out;
    EXPECT_NE(out.find("where the power went"), std::string::npos) << out;
    EXPECT_NE(out.find("every cut passed"), std::string::npos) << out;
    readme::fs::remove_all(work);
}
