// The card hammer test on the Dralo3 board: the file phase writes its files with the lamp's
// rise times and cycles (a key ends a file, a second key the test) and the card passes fsck.fat;
// the monitor loop switches the lamp every tenth reading and appends every line to its big log
// until a key, leaving the lamp off.
#include <sstream>

#include "card_fixture.h"
#include "dev_fixture.h"
#include "qa/hammer.h"

namespace {
using devtest::DevBoard;
using devtest::MS;
using devtest::S;
using Line = sim::Pcal6416Model::Line;

void files_job() {
    microsd_fatfs_hammer_test(2);
}
void monitor_job() {
    microsd_fatfs_hammer_test(0);
}
void idle_job() {
    microsd_fatfs_hammer_test(1);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using HammerBoard = DevBoard;

TEST_F(HammerBoard, FilePhaseWritesItsFilesAndTheCardStaysSound) {
    start(files_job);
    send_after(2 * S, "x"); // ends the lamp cycles of the first file
    run_for(2500 * MS);
    send_after(1 * S, "xy"); // ends the second file's cycles, then the test
    const std::string out = finish(20 * S);
    EXPECT_NE(out.find("TEST directory does not exist, creating.\r\n"), std::string::npos);
    EXPECT_NE(out.find("TEST3\\pooBear0000.txt    deltaTime = "), std::string::npos);
    EXPECT_NE(out.find("TEST3\\pooBear0001.txt    deltaTime = "), std::string::npos);
    EXPECT_EQ(out.find("TEST3\\pooBear0002.txt"), std::string::npos);
    EXPECT_EQ(count(out, "DBG: measurement of Lamp voltage rise time.\r\n"), 2u);
    // The lamp supply rises through the bands to the battery's 14 V, the deuterium lamp's current
    // through its bands past 0.32 A.
    EXPECT_NE(out.find("DBG: measurement of Lamp voltage rise time.\r\n1 "), std::string::npos)
        << out.substr(0, 1000);
    EXPECT_NE(out.find(" \r\nLampV =  14.000, LampI =   0.020 "), std::string::npos);
    EXPECT_NE(out.find("DBG: measurement of Deuterium Current rise time.\r\n5 5 "),
              std::string::npos);
    EXPECT_NE(out.find("8 \r\nLampV =  14.000, LampI =   0.3"), std::string::npos);
    EXPECT_NE(out.find("Lamp Volts =  14.000, jndx = "), std::string::npos);
    EXPECT_NE(out.find("getChar = x, 0x78\r\n"), std::string::npos);
    EXPECT_NE(out.find("DBG: fileCnt kbhit()\r\n"), std::string::npos);
    EXPECT_EQ(out.find("error"), std::string::npos) << out.substr(0, 2000);
    // The deuterium selection stays on, the lamp supply off.
    EXPECT_EQ(dev().expander().driven(0), Line::LAMP_DEUTERIUM);

    const std::string volume = card_volume();
    std::string report;
    EXPECT_EQ(cardtest::fsck(volume, &report), 0) << report;
    for (const char* name : {"/TEST3/pooBear0000.txt", "/TEST3/pooBear0001.txt"}) {
        std::string data;
        ASSERT_TRUE(card_file(name, &data)) << name;
        const size_t lines = count(data, "\r\n");
        EXPECT_GT(lines, 20u) << name;
        EXPECT_EQ(count(data, "Vin = 14.000, Iin = "), lines) << name;
    }
}

TEST_F(HammerBoard, MonitorLoopSwitchesTheLampAndLogsEveryLineUntilAKey) {
    start(monitor_job);
    send_after(3 * S, "k");
    const std::string out = finish(10 * S);
    EXPECT_NE(out.find("Test 0: writing a big file, so big, something will break.  Filename = "
                       "//VESK//PORK0000.log\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("0000004 Vin = 14.000, Iin =  0.020, Vlamp =  0.000, Ilamp =  0.000, "
                       "BrdTempC = 20.00, Humidity = 40, Pressure = 1013.2"),
              std::string::npos)
        << out.substr(0, 1000);
    EXPECT_NE(out.find("DBG: kbhit()\r\n"), std::string::npos);
    // Every tenth reading switches the lamp supply, with the deuterium selection following it.
    size_t lamp_and_deuterium = 0;
    for (const auto& c : dev().expander().history())
        lamp_and_deuterium += c.port0 == (Line::LAMP_PWR | Line::LAMP_DEUTERIUM);
    EXPECT_GT(lamp_and_deuterium, 3u);
    EXPECT_EQ(dev().expander().driven(0), 0) << "lamp and deuterium off at the end";

    std::string log;
    ASSERT_TRUE(card_file("/VESK/PORK0000.log", &log));
    const size_t lines = count(log, "\r\n");
    EXPECT_GT(lines, 50u);
    EXPECT_EQ(count(out, " Vin = "), lines / 5) << "every fifth line shown, every line logged";
}

TEST_F(HammerBoard, IdleLoopAppendsTheSameLineUntilQ) {
    start(idle_job);
    send_after(2 * S, "a"); // not a stop key
    send_after(3 * S, "Q");
    const std::string out = finish(10 * S);
    EXPECT_NE(out.find("Test 1: writing a big file, so big, something will break. no i2c, no "
                       "sprintf  Filename = //VESK//PORK0001.log, ctrl-c or Q to stop\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\nlogVesk_fsize = "), std::string::npos);
    EXPECT_NE(out.find("DBG: kbhit()\r\n"), std::string::npos);
    std::string log;
    ASSERT_TRUE(card_file("/VESK/PORK0001.log", &log));
    std::istringstream in(log);
    std::string first, line;
    std::getline(in, first);
    size_t same = 1;
    while (std::getline(in, line)) same += line == first;
    EXPECT_GT(same, 20u);
    EXPECT_EQ(same, count(log, "\n")) << "one line, appended again and again";
}

} // namespace
