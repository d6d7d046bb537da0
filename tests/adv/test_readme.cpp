// The README's velocimeter example, typed as it stands: the simulator program with the commands
// typed ahead, then the burst file fetched from the card with mtools.
#include "adv_fixture.h"
#include "tests/common/readme_example.h"

namespace advtest {
namespace {

namespace fs = std::filesystem;

using readme::read_file;

TEST(VelocimeterReadme, TheExampleRecordsItsBurst) {
    const std::string example = readme::block("velocimeter example");
    ASSERT_NE(example, "") << "README.md: no velocimeter example";
    const fs::path work = readme::tree("adv", "sim-lumbo", readme::this_build_program(), {"docs"});
    ASSERT_TRUE(readme::run(work, example)) << read_file(work / "example.out");

    const std::string log = read_file(work / "demo" / "adv.log");
    for (const char* t :
         {"Velocimeter clock:\t2026/12/18 ", "Velocimeter battery:\t13.5 V\r\n",
          "Velocimeter mode:\tCommand mode\r\n", "Deployment configuration information:\r\n",
          "Velocimeter burst done: 320 velocity records in v121826.txt"})
        EXPECT_NE(log.find(t), std::string::npos) << t << "\n" << log;
    const std::string file = read_file(work / "demo" / "v121826.txt");
    const VelocityBlock v = velocity_block(file);
    ASSERT_EQ(v.records.size(), 320u) << file.substr(0, 2000);
    const size_t columns = fields(v.header).size();
    for (const std::string& r : v.records) {
        const std::vector<std::string> f = fields(r);
        ASSERT_EQ(f.size(), columns) << r;
        EXPECT_EQ(f[2] + " " + f[3] + " " + f[4], "0.2500 -0.1200 0.0300") << r;
        EXPECT_EQ(f.back(), "0") << r;
    }
    // 20 seconds at 16 a second.
    const double last = std::stod(fields(v.records.back())[0]);
    EXPECT_GT(last, 19.5);
    EXPECT_LT(last, 20.5);
    fs::remove_all(work);
}

} // namespace
} // namespace advtest
