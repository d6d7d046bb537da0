// The velocimeter as a person deploying the Lumbo beside one uses it: "adv" shows the instrument,
// "advburst" records a burst into a card file read back with mtools, a deployment carries its
// summary and its bursts; every protocol fault ends with its message within its bound and the
// velocimeter switched off. Also the Lumbo configuration's own command texts.
#include "adv_fixture.h"

namespace advtest {
namespace {

constexpr const char* BURST_FILE = "v121826.txt"; // the board's date: 12/18/26

// One "adv" command has to power the instrument, put it in command mode, read clock, battery, mode
// and configuration, and power it down again. The closing message is awaited first, so the whole
// report is in `out` when the texts are looked up.
TEST_F(VelBoard, InfoShowsClockBatteryModeAndConfiguration) {
    provision(with_vector());
    const std::string out = say("adv", "Velocimeter powered down", 30 * S);
    // The clock text stops at the tens digit of the minutes, so the seconds the session takes do
    // not matter. A sampling value of 32 means 512 / 32 = 16 samples a second, the rate the burst
    // tests count on.
    for (const char* t : {
             "Received from ADV:\r\n",
             "Vector velocimeter, command mode",
             "Successfully read in ADV's user config info.",
             "Velocimeter clock:\t2026/12/18 00:0",
             "Velocimeter battery:\t13.5 V\r\n",
             "Velocimeter mode:\tCommand mode\r\n",
             "Deployment configuration information:\r\n",
             "\t512 / Sampling Rate [AvgInterval]:\t32\r\n",
             "\tCoordinate system [CoordSystem]:\tXYZ\r\n",
             "\tRecorder deployment name [DeployName]:\tVELSO1\r\n", // six characters, no more
             "\tRecorder wrap mode [WrapMode]:\twrap when full\r\n",
             "\tDeployment start time [clockDeploy]:\tTuesday, December 01 2026, 08:30 AM\r\n",
             "\t\tScaling:\t1 mm\r\n",
             "\tSoftware version [SWVersion]:\t13700\r\n",
             "\tTransmit pulse length (counts) second lag [TiLag2]:\t130\r\n",
             "Checksum flag (1=fail):\t0",
         })
        EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    // The message alone would not prove it: the supply pin itself must be low.
    EXPECT_FALSE(aux_power());
}

// Walks from the main menu down to the velocimeter entry and expects the configuration read and
// the power-down there too, as with the typed command.
TEST_F(VelBoard, TheInstrumentMenuGreetsTheVelocimeter) {
    provision(with_vector());
    say("menu", "Main Menu");
    say("2", "Enter Selection");
    say("I", "7 -- Vector velocimeter (aux port)");
    const std::string out = say("7", "Velocimeter powered down", 30 * S);
    EXPECT_NE(out.find("Welcome to the ADV menu!  meow!\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Successfully read in ADV's user config info."), std::string::npos) << out;
    EXPECT_FALSE(aux_power());
}

// Reads the file in the order it is written: data header, system data, velocity records. Then it
// records again to show that a later burst on the same date is added and nothing is overwritten.
TEST_F(VelBoard, BurstFileHoldsHeaderSystemDataAndEveryRecord) {
    provision(with_vector());
    // The "r" suffix asks for a number of records; without it the number is in seconds.
    const std::string out = say("advburst,40r", "records in v121826.txt", 60 * S);
    EXPECT_NE(out.find("Velocimeter burst done: 40 velocity records in v121826.txt"),
              std::string::npos)
        << out;
    EXPECT_FALSE(aux_power());
    board->run_for(200 * MS); // at rest: committed
    const std::string file = card_file(BURST_FILE);
    ASSERT_NE(file, "");
    EXPECT_NE(file.find("Vector velocity data header:\n\tTimestamp:\tFriday, December 18 2026, "),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("\tNoise amplitudes:\n\t\tBeam 1:\t12\n"), std::string::npos) << file;
    // System data: its header and one line with the same columns.
    const std::vector<std::string> lines = split_lines(file);
    // The velocity header begins with the same elapsed-time column, so the search includes the
    // date columns that follow it. If nothing matches, `sys` ends at lines.size() and the
    // assertion below stops the test before the lines are indexed.
    size_t sys = 0;
    while (sys < lines.size() &&
           lines[sys].rfind("Elapsed time when rcvd (s)\tYr\tMon\tDay", 0) != 0)
        ++sys;
    ASSERT_LT(sys + 1, lines.size()) << file;
    const std::vector<std::string> sys_line = fields(lines[sys + 1]);
    // Has to be an assertion that stops the test, since fixed columns are read by index below.
    ASSERT_EQ(sys_line.size(), fields(lines[sys]).size()) << lines[sys + 1];
    EXPECT_EQ(sys_line[1], "2026");
    EXPECT_EQ(sys_line[2], "12");
    EXPECT_EQ(sys_line[3], "18");
    EXPECT_EQ(sys_line[8], "00110100"); // status
    EXPECT_EQ(sys_line[9], "13.5");
    EXPECT_EQ(sys_line[15], "0");

    const VelocityBlock v = velocity_block(file);
    // Fifteen columns, so the checksum flag at index 14 is the last one; each record is checked
    // against this count before it is indexed.
    const size_t columns = fields(v.header).size();
    EXPECT_EQ(columns, 15u) << v.header;
    ASSERT_EQ(v.records.size(), 40u) << file;
    double last = 0;
    for (size_t i = 0; i < v.records.size(); ++i) {
        const std::vector<std::string> f = fields(v.records[i]);
        ASSERT_EQ(f.size(), columns) << v.records[i];
        const double elapsed = std::stod(f[0]);
        // Equal times are allowed, as two records may be stamped within the same printed step;
        // going back is not.
        EXPECT_GE(elapsed, last);
        last = elapsed;
        // Records are numbered from 1 with no gap, so a lost or doubled record shows here even
        // when the total is right.
        EXPECT_EQ(f[1], std::to_string(i + 1));
        EXPECT_EQ(f[2], "0.2500");
        EXPECT_EQ(f[3], "-0.1200");
        EXPECT_EQ(f[4], "0.0300");
        EXPECT_EQ(f[5], "120");
        EXPECT_EQ(f[10], "96");
        EXPECT_EQ(f[13], "10.000");
        EXPECT_EQ(f[14], "0");
    }
    // 40 records at 16 a second.
    EXPECT_GT(last, 2.3);
    // The 39 intervals between 40 records last 39 / 16 = 2.44 s, which lies just above the lower
    // limit; the upper one leaves about half a second for the start of the burst.
    EXPECT_LT(last, 3.0);

    // A second burst of seconds goes to the end of the same file.
    const std::string again = say("advburst,2", "records in v121826.txt", 60 * S);
    EXPECT_NE(again.find("Velocimeter burst done: "), std::string::npos) << again;
    board->run_for(200 * MS);
    const std::string both = card_file(BURST_FILE);
    // A match at position 0 means the old contents are still there, byte for byte, in front of the
    // new burst.
    EXPECT_EQ(both.rfind(file, 0), 0u);
    size_t headers = 0;
    // Stepping one past each hit keeps the search from finding the same header again. Two are
    // expected, one for each burst.
    for (size_t at = 0; (at = both.find("Vector velocity data header:", at)) != std::string::npos;
         ++at)
        ++headers;
    EXPECT_EQ(headers, 2u);
}

// The flagged records count towards the eight asked for, and their velocities are still written.
// Only the last column tells them apart.
TEST_F(VelBoard, ARecordWithABadChecksumIsKeptAndFlagged) {
    provision(with_vector({"bad_checksum"}));
    say("advburst,8r", "Velocimeter burst done: 8 velocity records", 60 * S);
    board->run_for(200 * MS);
    const VelocityBlock v = velocity_block(card_file(BURST_FILE));
    ASSERT_EQ(v.records.size(), 8u);
    for (size_t i = 0; i < v.records.size(); ++i) {
        const std::vector<std::string> f = fields(v.records[i]);
        EXPECT_EQ(f[2], "0.2500") << v.records[i];
        // Indexes 3 and 7 satisfy i % 4 == 3, so two of the eight records carry the flag.
        EXPECT_EQ(f[14], i % 4 == 3 ? "1" : "0") << v.records[i]; // ensemble counts 3 and 7
    }
}

// The scale bit of the configuration's mode: a count of 1234 is 0.1234 or 1.2340 m/s.
TEST_F(VelBoard, VelocityScaleFollowsTheConfiguration) {
    // Both rows lead to the same raw count, so only the scale read from the configuration can
    // produce the two different texts. The scale must show in the "adv" report and in the record
    // file alike.
    const struct {
        bool fine;
        double velocity;
        const char* written;
        const char* scaling;
    } cases[] = {{true, 0.1234, "0.1234", "0.1 mm"}, {false, 1.234, "1.2340", "1 mm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        sim::Scenario s = with_vector();
        s.instruments.vector_fine_scale = c.fine;
        // Sets the first velocity component only, which is column 2 of a record after the elapsed
        // time and the record number.
        s.instruments.vector_velocity[0] = sim::Series(c.velocity);
        provision(s);
        const std::string info = say("adv", "Velocimeter powered down", 30 * S);
        EXPECT_NE(info.find(std::string("\t\tScaling:\t") + c.scaling + "\r\n"), std::string::npos);
        say("advburst,3r", "Velocimeter burst done: 3 velocity records", 60 * S);
        board->run_for(200 * MS);
        const VelocityBlock v = velocity_block(card_file(BURST_FILE));
        ASSERT_EQ(v.records.size(), 3u);
        EXPECT_EQ(fields(v.records[0])[2], c.written);
        // The next case needs an empty card: its burst would otherwise be appended to the same
        // file and the block would hold 6 records instead of 3.
        board.reset();
        std::filesystem::remove_all(dir);
    }
}

// One fault of the instrument, the text it must lead to, and the simulated seconds within which
// the burst command must have given up.
struct FaultCase {
    const char* fault;
    const char* message;
    double bound_s; // from the command to its last line
};
// The first three stop at the entry to command mode and share its message. The other three get
// past it and fail on the sync byte, ID or size of a received structure, so their bounds are
// longer.
const FaultCase FAULTS[] = {
    {"silent", "Velocimeter did not enter command mode", 8.0},
    {"no_ack", "Velocimeter did not enter command mode", 9.0},
    {"refuse", "Velocimeter did not enter command mode", 8.0},
    {"bad_sync", "Did not receive correct sync byte. Got 0xa4", 12.0},
    {"wrong_id", "Did not receive correct structure ID. Got 0x13", 16.0},
    {"wrong_size", "Problem with size bytes.  Got 15 words.", 16.0},
};

TEST_F(VelBoard, EveryFaultEndsWithItsMessageAndThePortOff) {
    for (const FaultCase& c : FAULTS) {
        SCOPED_TRACE(c.fault);
        provision(with_vector({c.fault}));
        // Board time, not host time, so the measured span does not depend on how fast the tests
        // run.
        const uint64_t t0 = board->now_ns();
        // The wait of 30 s is longer than the largest bound, so a fault that ends a little late is
        // still measured and reported with its figure.
        const std::string out =
            say("advburst,5", "Velocimeter burst incomplete: 0 velocity records in v121826.txt",
                30 * S);
        const double spent = double(board->now_ns() - t0) / S;
        std::printf("[  fault   ] %-12s ended after %6.2f s, bound %5.1f s\n", c.fault, spent,
                    c.bound_s);
        EXPECT_LT(spent, c.bound_s);
        // The cause must be named in addition to the closing line, which is the same for each of
        // the faults.
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("Velocimeter powered down"), std::string::npos) << out;
        EXPECT_FALSE(aux_power());
        // The board goes on: the next command is answered.
        say("getper", "period=");
        board.reset();
        std::filesystem::remove_all(dir);
    }
}

// Takes a missing number, text, an unknown suffix and the values just outside the ranges: 0 and
// 3601 seconds, 60001 records. Each must bring the usage line and then the prompt.
TEST_F(VelBoard, BurstArgumentsAreChecked) {
    provision(with_vector());
    for (const char* bad : {"advburst", "advburst,0", "advburst,x", "advburst,3601",
                            "advburst,60001r", "advburst,5q"}) {
        const std::string out = say(bad, "\n>");
        EXPECT_NE(out.find("Use advburst,<seconds> (1-3600) or advburst,<records>r (1-60000)"),
                  std::string::npos)
            << bad << ": " << out;
    }
    // The arguments are checked before the port is powered, so after all six refusals the
    // instrument has not been switched on once.
    EXPECT_EQ(board->board().aux_port->power_ups(), 0u);
}

// Follows a deployment from its start, where the summary is written to the data file, through the
// sleep until the first sample, to the burst file that the sample adds to.
TEST_F(VelBoard, DeploymentCarriesTheSummaryAndABurstPerSample) {
    provision(with_vector());
    say("velocimeter=1", "velocimeter=1");
    say("velburst=2", "velburst=2");
    say("period=60", "period=60");
    say("deploy,velocity", "Starting deployment", 60 * S);
    // The board must go to sleep between the start and the first sample; the burst awaited next
    // then shows that it woke by itself.
    EXPECT_TRUE(board->run_until([&] { return board->hibernating(); }, 30 * S, 10 * MS));
    const std::string getfil_name = "noname.txt";
    // The first sample, a minute on: the burst, then the sample.
    EXPECT_TRUE(board->run_until_output("Velocimeter burst done: ", 120 * S))
        << board->console().output();
    // Sleeping again means the sample after the burst is finished, so both files can be read from
    // the card.
    EXPECT_TRUE(board->run_until([&] { return board->hibernating(); }, 60 * S, 10 * MS));
    const std::string data = card_file(getfil_name);
    for (const char* t :
         {"// Velocimeter clock:\t2026/12/18 ", "// Velocimeter battery (V):\t13.5\r\n",
          "// Velocimeter sampling rate (Hz):\t16\r\n", "// Velocimeter coordinates:\tXYZ\r\n",
          "// Velocimeter velocity scale:\t1 mm/s per count\r\n",
          "// Velocimeter burst at each sample (s):\t2\r\n"})
        EXPECT_NE(data.find(t), std::string::npos) << t << "\n" << data;
    const VelocityBlock v = velocity_block(card_file(BURST_FILE));
    // Two seconds at 16 a second give 32 records; two either way are allowed for where the burst
    // starts and stops.
    EXPECT_GE(v.records.size(), 30u);
    EXPECT_LE(v.records.size(), 34u);
}

TEST_F(VelBoard, LumboCommandTexts) {
    provision(sim::Scenario{});
    const std::string help = say("help sampfast", "\n>");
    EXPECT_NE(help.find("sampfast            - fast Vesk sampling every 1 seconds, with 10 light "
                        "scans in between dark scans (default params)\r\n"),
              std::string::npos)
        << help;
    // Each comparison adds 0 or 1, so this counts the lines that start with the command name or
    // are indented under it.
    size_t lines = 0;
    for (const std::string& l : split_lines(help))
        lines += l.rfind("sampfast", 0) == 0 || l.rfind("  ", 0) == 0;
    EXPECT_GE(lines, 5u) << help;
    EXPECT_NE(say("sampfast", "\n>").find("error command: Imp Es Nada"), std::string::npos);
}

// The reverse-electrode tests run as many times as the line asks (five without a number).
TEST_F(VelBoard, ReverseElectrodeTestsTakeTheirRunCount) {
    provision(sim::Scenario{});
    // Counts the lines that begin like a number: a minus sign, a space or a digit. Other text is
    // skipped. A run that does not reach the prompt in time is not reported here but shows up as a
    // wrong count.
    auto readings = [&](const std::string& line) {
        board->console().send(line + "\r");
        board->run_until_output("\n>", 120 * S);
        board->run_for(500 * MS);
        size_t n = 0;
        for (const std::string& l : split_lines(take()))
            if (!l.empty() && (l[0] == '-' || l[0] == ' ' || (l[0] >= '0' && l[0] <= '9'))) ++n;
        return n;
    };
    // The lines of a single run are measured rather than written down, and the other counts must
    // be multiples of them. Zero has to stop the test, because 0 == 3 * 0 would pass.
    const size_t one = readings("test,vrse,1");
    ASSERT_GT(one, 0u);
    EXPECT_EQ(readings("test,vrse,3"), 3 * one);
    EXPECT_EQ(readings("test vrse"), 5 * one);
}

} // namespace
} // namespace advtest
