// The general commands through the console: clock, baud rate with its acknowledgement at the new
// rate, help, storage switch, queries, version and sayings; and a host logger that configures and
// reads the instrument in machine mode.
#include <cstdio>
#include <string>

#include "cmd/handlers.h"
#include "command_fixture.h"

#if !defined(VELSO_BOARD_DRALO3)
namespace cmdtest {
namespace {

// The version reply and the "getper" reply of this build's configuration.
#if defined(VELSO_BOARD_LUMBO)
const std::string VERSION_REPLY =
    std::string("Lumbo revC, Velso V5.02.00 \r\ngit hash: ") + VELSO_TEST_BUILD_ID + "\r\n\r\n";
// Neither form of this reply has a line end, so a test has to compare it with the whole output.
std::string period_reply(const char* period) {
    return std::string("period=") + period;
}
#else
const std::string VERSION_REPLY = "v5.2 Fenwo revA/B - table version\r\n";
std::string period_reply(const char* period) {
    return period;
}
#endif

// Seconds from 2000-01-01 00:00:00 of a date (a small civil calendar, independent of the firmware).
int64_t since_2000(int y, int mo, int d, int h, int mi, int s) {
    // Days before each month in a common year; the leap day is added separately below.
    static const int days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t days = 0;
    for (int yy = 2000; yy < y; ++yy)
        days += (yy % 4 == 0 && (yy % 100 != 0 || yy % 400 == 0)) ? 366 : 365;
    // The first of a month is offset 0, hence the - 1. For 11/07/25 the years 2000 to 2024 give
    // 9132 days, and 304 + 7 - 1 adds 310, so 9442 in all.
    days += days_before[mo - 1] + d - 1;
    // The leap day of the year itself counts only from March on; January and February dates lie
    // before or on it.
    if (mo > 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ++days;
    // days is 64 bits wide, so the product does not overflow for late dates.
    return days * 86400 + h * 3600 + mi * 60 + s;
}

TEST_F(CommandBoard, TimeSetsBothClocks) {
    // The warning belongs to the first setting on a new board, when the DS3231 has not been
    // counting yet.
    EXPECT_EQ(reply("time 11/07/25 13:45:30"),
              "11/07/25 13:45:30\r\n\r\nWarning: ds3231 osc stopped\r\n");
    // reply() returns after 300 ms of quiet, so this query and the "timeds" below still fall
    // within the second that was set.
    EXPECT_EQ(reply("time"), "11/07/25 13:45:30\r\n");
    const int64_t ds = board_->board().ds3231.seconds_since_2000();
    // The DS3231 is read directly in the simulator, not through the firmware, and may have moved
    // on by up to one second.
    EXPECT_GE(ds, since_2000(2025, 11, 7, 13, 45, 30));
    EXPECT_LE(ds, since_2000(2025, 11, 7, 13, 45, 31));
    EXPECT_EQ(reply("timeds"), "11/07/25 13:45:30\r\n");
    // The DS3231 now counts: a second setting has nothing to warn about.
    EXPECT_EQ(reply("time,01/01/30 00:00:00"), "01/01/30 00:00:00\r\n");
    EXPECT_EQ(reply("TIME,?"), "01/01/30 00:00:00\r\n");
}

TEST_F(CommandBoard, TimeRefusesInvalidDatesAndKeepsTheClock) {
    // A known time is set first, so that a refused line that changed the clock after all would
    // show at the end.
    reply("time 11/07/25 13:45:30");
    const char* refused[] = {
        "time 11/07/24 13:45:30", // years before 2025
        "time 13/01/25 00:00:00",
        "time 00/01/25 00:00:00",
        "time 01/32/25 00:00:00",
        "time 01/01/25 24:00:00",
        "time 01/01/25 00:60:00",
        "time 01/01/25 00:00:60",
        "time 02/07/36 12:28:16", // past the clock's wrap in February 2036
        "time 01/01/2025 00:00:00",
        "time 01-01-25 00:00:00",
        "time 01/01/25",
        "time x",
        "time 99999999999/01/25 00:00:00",
    };
    for (const char* line : refused) EXPECT_EQ(reply(line), "NAK\r\n") << line;
    // Only the date, hour and minute are compared. Thirteen refused lines at 300 ms of quiet each
    // take about 4 s, so the seconds have moved on from 30 but the minute has not changed.
    EXPECT_EQ(reply("time").substr(0, 14), "11/07/25 13:45");
}

TEST_F(CommandBoard, TimeAcceptsTheLastSecondBeforeTheWrapAndRollsOverlongDays) {
    // This is one second before the first refused time, 12:28:16. The comparison stops after 19
    // characters, the date line with its line end, because the warning about the stopped DS3231
    // follows on a new board.
    EXPECT_EQ(reply("time 02/07/36 12:28:15").substr(0, 19), "02/07/36 12:28:15\r\n");
    // A day up to 31 is accepted in any month and carried over: February 2025 has 28 days, so the
    // 31st becomes March 3. Day 32 is refused.
    EXPECT_EQ(reply("time 02/31/25 00:00:00"), "03/03/25 00:00:00\r\n");
    EXPECT_EQ(reply("timex"), "03/03/25 00:00:00\r\n"); // not a delimiter: the query
    EXPECT_EQ(
        reply("time,h"),
        "\r\n  Set:  time MM/DD/YY HH:MM:SS\r\n  Set:  time 11/07/23 13:45:30\r\n Read:  time\r\n"
        " Read:  time,?\r\n Help:  time,h\r\n");
}

TEST_F(CommandBoard, BaudChangesWhenTheHostAcknowledgesAtTheNewRate) {
    EXPECT_EQ(reply("baud"), "115200\r\n");
    board_->console().send("baud,9600\r");
    // The announcement still arrives at 115200, so the terminal must keep the old rate until it
    // has been read completely.
    ASSERT_TRUE(board_->run_until_output("reverts to previous baud\r\n", 1 * S));
    EXPECT_EQ(
        board_->console().take_output(),
        "Change serial terminal baud rate (minicom, TeraTerm, etc), then type ACK\r\n"
        "If ACK is not received in 10 sec at the new rate, Velso reverts to previous baud\r\n");
    board_->run_for(1 * S);
    board_->console().set_baud(9600);
    // The acknowledgement is the three letters alone, without a "\r".
    board_->console().send("ACK");
    ASSERT_TRUE(board_->run_until_output("System data stored...\r\n", 2 * S))
        << board_->console().output();
    EXPECT_EQ(board_->console().take_output(), "baudrate = 9600\r\n\r\nSystem data stored...\r\n");
    // The new rate is in the EEPROM image as well as in use.
    EXPECT_EQ(eeprom_sys_data().baud_rate, 9600u);
    EXPECT_EQ(reply("baud,?"), "9600\r\n");
}

TEST_F(CommandBoard, BaudComesBackWhenTheHostStaysAtTheOldRate) {
    board_->console().send("baud,19200\r");
    ASSERT_TRUE(board_->run_until_output("reverts to previous baud\r\n", 1 * S));
    board_->console().take_output();
    board_->run_for(1 * S);
    board_->console().send("ACK"); // at 115200: noise at 19200
    const uint64_t start = board_->now_ns();
    ASSERT_TRUE(board_->run_until_output("Baud restored to 115200\r\n", 40 * S))
        << board_->console().output();
    // Eight windows of 4 s make 32 s; the other 2 s are slack.
    EXPECT_LT(board_->now_ns() - start, 34 * S); // eight windows of at most 4 s
    const std::string out = board_->console().take_output();
    EXPECT_EQ(out.find("Try again"), std::string::npos) << out; // sent at 19200: garbage here
    EXPECT_NE(out.find("Baud restored to 115200\r\n"), std::string::npos);
    EXPECT_EQ(eeprom_sys_data().baud_rate, 115200u);
    // The terminal never left 115200, so a readable reply proves that the firmware is back at that
    // rate.
    EXPECT_EQ(reply("ver"), VERSION_REPLY);
}

TEST_F(CommandBoard, BaudCountsDownItsEightTriesAtTheNewRate) {
    board_->console().send("baud,57600\r");
    ASSERT_TRUE(board_->run_until_output("reverts to previous baud\r\n", 1 * S));
    // The announcement is taken out here, so that the comparison below sees only what was sent at
    // the new rate.
    board_->console().take_output();
    board_->console().set_baud(57600); // listening at the new rate, never answering
    ASSERT_TRUE(board_->run_until_output("Try again 1, type ACK for baud = 57600\r\n", 40 * S));
    std::string expected;
    // The number counts down from 8 to 1, and the test stops at the line with 1, before the old
    // rate is restored.
    for (int n = 8; n >= 1; --n)
        expected += "Try again " + std::to_string(n) + ", type ACK for baud = 57600\r\n";
    EXPECT_EQ(board_->console().take_output(), expected);
}

TEST_F(CommandBoard, BaudRefusesRatesItDoesNotOffer) {
    // Three ways to fail, each with its own message: a number that is not an offered rate, a word,
    // and a number too large for 64 bits. The last check shows that none of them reached the
    // stored rate.
    EXPECT_EQ(reply("baud,1200"), "NAK,BAUD,1200\r\n");
    EXPECT_EQ(reply("baud,fast"), "Error: No conversion possible\r\n");
    EXPECT_EQ(reply("baud,99999999999999999999"), "Error: Baud value out of range\r\n");
    EXPECT_EQ(eeprom_sys_data().baud_rate, 115200u);
}

TEST_F(CommandBoard, HelpListsCommandsAndRunsACommandsOwnHelp) {
    std::string baud_help =
        "baud[?h*] set baud rate\r\n"
        "Valid baud rate options:   (Note: 230k, 460k are experimental, 921k does not "
        "wake on serial\r\n";
    for (const char* r : {"4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800"})
        baud_help += std::string("baud,") + r + "\r\n";
    // "help" adds one empty line after a command's own text. "ver" has no such text, so only its
    // name and empty brackets appear, and an unknown name leaves just the empty line.
    EXPECT_EQ(reply("help baud"), baud_help + "\r\n");
    EXPECT_EQ(reply("help,ver"), "ver[] \r\n\r\n");
    EXPECT_EQ(reply("help nothing"), "\r\n");
    const std::string all = reply("help");
    // rfind with position 0 matches only at the start, so the list must open with these two lines.
    EXPECT_EQ(all.rfind("help <cmd> for specific details.\r\ncommands are:\r\n", 0), 0u) << all;
#if defined(VELSO_BOARD_LUMBO) // the velocimeter's commands follow "ack"
    EXPECT_NE(all.find("         ack[     ]     advburst[    *]          adv[     ]         baud[  "
                       "?h*] "),
              std::string::npos)
        << all;
#else
    EXPECT_NE(all.find("         ack[     ]         baud[  ?h*] "), std::string::npos) << all;
#endif
    EXPECT_NE(all.find("        time[  ?h*] "), std::string::npos) << all;
}

TEST_F(CommandBoard, StorageSwitchQueriesAndCalibrationConstants) {
    // "store" and "microsd" work on the same switch: what one sets, the other reports, and app_cfg
    // in the EEPROM follows.
    EXPECT_EQ(reply("store"), "1");
    EXPECT_EQ(reply("store,0"), "");
    EXPECT_EQ(eeprom_sys_data().app_cfg[APPCFG_MICROSD_ENABLE], 0);
    EXPECT_EQ(reply("microsd,1"), "");
    EXPECT_EQ(reply("store,?"), "1");
    EXPECT_EQ(eeprom_sys_data().app_cfg[APPCFG_MICROSD_ENABLE], 1);
    // An argument that is not a number gives no error and turns the storage off, as the next query
    // shows.
    EXPECT_EQ(reply("store,x"), "");
    EXPECT_EQ(reply("microsd"), "0");
    EXPECT_EQ(reply("getper"), period_reply("0"));
    EXPECT_EQ(reply("getfil"), "noname.txt\r\n");

    std::string fp;
    for (int i = 0; i < 10; ++i) {
        // fp[0] gets 1.5 and fp[9] gets 10.5, which prints as 1.05000e+01. These values are exact
        // in binary, so the expected text does not depend on rounding.
        reply("set fp[" + std::to_string(i) + "]=" + std::to_string(i + 1) + ".5");
        char text[32];
        std::snprintf(text, sizeof text, "fp[%d]=%.5e\r\n", i, i + 1.5);
        fp += text;
    }
    reply("set k0_sw -1.25");
    // The constants that were not set here must still be zero after "def".
    EXPECT_EQ(
        reply("ph,h"),
        "k0_hcl=0.000000\r\nk0_sw=-1.250000\r\nk0std_sw=0.000000\r\n"
        "k2[0]=0.00000e+00\r\nk2[1]=0.00000e+00\r\nk2[2]=0.00000e+00\r\nk2[3]=0.00000e+00\r\n" +
            fp);
}

TEST_F(CommandBoard, SmallCommands) {
    EXPECT_EQ(reply("ver"), VERSION_REPLY);
    for (const char* cmd : {"logt", "zr", "zs,a"})
        EXPECT_EQ(reply(cmd), "error command: Imp Es Nada\r\n") << cmd;
    EXPECT_EQ(reply("ver 1"), "NAK\r\n"); // no argument allowed
    // With no baud change pending, "ack" is accepted silently.
    EXPECT_EQ(reply("ack"), "");

    const std::string saying = reply("wisd");
    bool known = false;
    // The saying is not known beforehand, so any of the first WISDOM_CHOSEN entries will do, but
    // it must match one completely.
    for (int i = 0; i < WISDOM_CHOSEN; ++i)
        known |= saying == "  " + std::string(wisdom_arr[i]) + "\r\n";
    EXPECT_TRUE(known) << saying;

    std::string thanks;
    // yooster_arr ends with a null pointer; its entries must come in array order, followed by one
    // empty line.
    for (int i = 0; yooster_arr[i] != nullptr; ++i)
        thanks += "  " + std::string(yooster_arr[i]) + "\r\n";
    EXPECT_EQ(reply("yoos"), thanks + "\r\n");
}

// A logger on the line: it never sees a prompt or an echo, reads one reply line per request, sets
// the clock and every kind of variable and reads them back.
TEST_F(CommandBoard, AHostInMachineModeReadsAndSetsEverythingLineByLine) {
    // One request, `lines` reply lines.
    auto line = [&](const std::string& request, size_t lines = 1) {
        // Unlike reply(), this returns as soon as the expected number of line ends has arrived,
        // without waiting for quiet. `lines` must therefore be right: "get period" prints "Valid"
        // first and needs 2, or the call could return before the value.
        board_->console().send(request + "\r");
        // Counts from the start of the output each time; stepping by 2 passes the "\r\n" just
        // found.
        auto count = [&] {
            size_t n = 0;
            for (size_t p = 0;
                 (p = board_->console().output().find("\r\n", p)) != std::string::npos; p += 2)
                ++n;
            return n;
        };
        EXPECT_TRUE(board_->run_until([&] { return count() >= lines; }, 5 * S)) << request;
        return board_->console().take_output();
    };
    // Three line ends: the date, the empty line and the warning.
    EXPECT_EQ(line("time 06/15/30 08:00:00", 3),
              "06/15/30 08:00:00\r\n\r\nWarning: ds3231 osc stopped\r\n");
    EXPECT_EQ(line("time").substr(0, 14), "06/15/30 08:00");
    // The name and value may be separated by a space or by "=". Some replies are rounded: -1.4375
    // is shown as -1.44, so the full value is checked in the EEPROM image at the end.
    const struct {
        const char *set, *get, *reply;
        size_t lines;
    } settings[] = {
        {"set aligned 1", "get aligned", "aligned=1\r\n", 1},
        {"set period 900", "get period", "Valid\r\nperiod=900\r\n", 2},
        {"set timestamp 2", "get timestamp", "timestamp=2\r\n", 1},
        {"set k0_hcl -1.4375", "get k0_hcl", "k0_hcl=-1.44\r\n", 1},
        {"set k2[3]=0.25", "get k2[3]", "k2[3]=0.25000\r\n", 1},
        {"set isfet_sn ph4711", "get isfet_sn", "isfet_sn=ph4711\r\n", 1},
        {"set cal_date_pt 06/01/30", "get cal_date_pt", "cal_date_pt=06/01/30\r\n", 1},
    };
    for (const auto& s : settings) {
        const std::string set_reply = line(s.set);
        EXPECT_NE(set_reply.find("confirmed modified "), std::string::npos)
            << s.set << ": " << set_reply;
        EXPECT_EQ(line(s.get, s.lines), s.reply) << s.get;
    }
    EXPECT_EQ(reply("getper"), period_reply("900")); // no line end: the reply is the whole output
    EXPECT_EQ(eeprom_sys_data().sample_aligned, 1u);
    EXPECT_FLOAT_EQ(eeprom_sys_data().k0_HCL, -1.4375f);
    EXPECT_STREQ(eeprom_sys_data().isfet_SN, "ph4711");
}

} // namespace
} // namespace cmdtest
#endif
