// Whole sessions of the scripted float controller: wake, commands, the error log fetched record by
// record, "slp", a wake again with the same answers; the console rate changed with the float's
// acknowledgement; bad lines; human mode; the watchdog petted through every wait.
#include "float_fixture.h"

#include <string>
#include <vector>

namespace floattest {
namespace {

using Session = FloatBoard;

std::vector<std::string> queries(floatpeer::FloatPeer& fc) {
    return {fc.command("w"),
            fc.command("c"),
            fc.command("c1"),
            fc.command("tint,?"),
            fc.command("rtc,?").substr(0, 15),
            fc.command("fit,?")};
}

TEST_F(Session, WakeCommandSleepWakeGivesTheSameAnswers) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    const auto first = queries(fc());
    EXPECT_EQ(first[0], "W,SN=0777,Velso v5.1.10 Dralo3 1290 revB");
    EXPECT_EQ(first[4], "RTC,unix=176722"); // the clock runs on from the set time
    const std::string resets = field(fc().command("status"), "resets");
    ASSERT_TRUE(fc().sleep());
    board().run_for(60 * S);
    EXPECT_TRUE(board().hibernating());
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(queries(fc()), first);
    // Every start is counted.
    EXPECT_EQ(field(fc().command("status"), "resets"), std::to_string(std::stoi(resets) + 1));
}

TEST_F(Session, ErrorLogFetchedRecordByRecordUntilEof) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("test,error,pump stalled"), "ACK,ERROR,-100");
    EXPECT_EQ(fc().command("test,errorv,lamp dim"), "ACK,ERROR,-200");
    EXPECT_EQ(fc().command("test,errork,ref drift"), "ACK,ERROR,-300");
    EXPECT_EQ(fc().command("se,?"),
              "SE,records=4,pos=0,size=" + field(fc().command("se,?"), "size"));
    const auto log = fc().fetch_error_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].find(", -116, Default variable values were loaded into NV FRAM and EEPROM"),
              std::string::npos);
    EXPECT_EQ(log[1].substr(0, 3), "E, ");
    EXPECT_NE(log[1].find(", -100, pump stalled"), std::string::npos);
    EXPECT_NE(log[2].find(", -200, lamp dim"), std::string::npos);
    EXPECT_NE(log[3].find(", -300, ref drift"), std::string::npos);
    EXPECT_EQ(fc().command("se"), "EOF"); // and again
    EXPECT_EQ(fc().command("se,?"), "SE,records=0,pos=0,size=0");
    const std::string status = fc().command("status");
    EXPECT_EQ(field(status, "vesk_errors"), "1");
    EXPECT_EQ(field(status, "kolt_last"), "-300");
    std::string data;
    EXPECT_FALSE(card_file("/ERROR.LOG", &data)); // fetched completely: removed
}

TEST_F(Session, TheFetchGoesOnAfterASleep) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    fc().command("test,error,one");
    fc().command("test,error,two");
    const std::string first = fc().command("se");
    EXPECT_NE(first.find("-116"), std::string::npos);
    ASSERT_TRUE(fc().sleep());
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_NE(fc().command("se").find(", -100, one"), std::string::npos);
    EXPECT_NE(fc().command("se").find(", -100, two"), std::string::npos);
    EXPECT_EQ(fc().command("se"), "EOF");
}

TEST_F(Session, ControlCharactersFromTheFloatNeverSplitARecord) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    fc().send("test,error,a\x01"
              "b\x1b"
              "c\r");
    std::string reply;
    ASSERT_TRUE(fc().next_line(&reply, 5 * S));
    EXPECT_EQ(reply, "ACK,ERROR,-100");
    const auto log = fc().fetch_error_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].substr(log[1].size() - 5), "a b c");
}

TEST_F(Session, BaudChangeNeedsTheFloatsAckAtTheNewRate) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    // The float switches its side, then acknowledges at the new rate.
    EXPECT_EQ(fc().command("baud,19200"), "BAUD,19200,ACK?");
    fc().set_baud(19200);
    board().run_for(50 * MS);
    EXPECT_EQ(fc().command("ack"), "ACK,BAUD,19200");
    EXPECT_EQ(fc().command("baud"), "baud=19200");

    // Silence at the new rate: after three windows the old rate comes back, with a NAK.
    EXPECT_EQ(fc().command("baud,38400"), "BAUD,38400,ACK?");
    std::string reply;
    ASSERT_TRUE(fc().next_line(&reply, 15 * S));
    EXPECT_EQ(reply, "NAK,BAUD,NoAck: 38400");
    // A NAK from the float at the new rate ends the wait at once.
    EXPECT_EQ(fc().command("baud,4800"), "BAUD,4800,ACK?");
    fc().set_baud(4800);
    board().run_for(50 * MS);
    const uint64_t t0 = board().now_ns();
    fc().send("NAK\r\n");
    board().run_until(
        [this] {
            return fc().board().console().queued() == 0 && !fc().board().console().sending();
        },
        1 * S);
    fc().set_baud(19200);
    ASSERT_TRUE(fc().next_line(&reply, 15 * S));
    EXPECT_EQ(reply, "NAK,BAUD,NoAck: 4800");
    EXPECT_LT(board().now_ns() - t0, 1 * S);
    EXPECT_EQ(fc().command("baud,1200"), "NAK,BAUD,InvalidRate: 1200");

    ASSERT_TRUE(fc().sleep());
    EXPECT_EQ(fc().wake(), "!"); // the stored rate is the float's rate after a wake
}

TEST_F(Session, EveryBadLineIsAnsweredAndTheBoardStillSleeps) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    for (const char* line :
         {"se,x", "yz", "catalog", "no3x", "fit,9", "tint,0", "tint,abc", "profile,10000", "rtc,12",
          "ctd,12,99", "sernum,nobody,1", "sernum,ctd,\x7f", "qconfig,x", "qconfig,12", "mode,2",
          "vinmin,vesk,50"}) {
        SCOPED_TRACE(line);
        const std::string reply = fc().command(line);
        EXPECT_EQ(floatpeer::classify(reply), floatpeer::Reply::nak) << reply;
    }
    // Commands with nothing to do still answer; only the float's own "ack" is taken silently.
    const struct {
        const char* line;
        const char* reply;
    } answered[] = {{"sys", "ACK,SYS"},
                    {"zr", "ACK,ZR"},
                    {"zs", "ACK,ZS"},
                    {"m", "NAK,M,HumanModeOnly"},
                    {"test,error,", "NAK,ERROR,NoText"},
                    {"test,errork", "NAK,ERROR,NoText"},
                    {"error", "error command: Imp Es Nada"}};
    for (const auto& a : answered) EXPECT_EQ(fc().command(a.line), a.reply) << a.line;
    EXPECT_EQ(fc().command_all("ack", 300 * MS), std::vector<std::string>{});
    // A byte that cannot start a line is refused by itself; the rest is a line of its own.
    EXPECT_EQ(fc().command_all("xyz"), (std::vector<std::string>{"NAK", "NAK"}));
    // A line without its end is ended by the machine-mode line time-out.
    fc().send("w");
    std::string reply;
    ASSERT_TRUE(fc().next_line(&reply, 2 * S));
    EXPECT_EQ(reply, "W,SN=0777,Velso v5.1.10 Dralo3 1290 revB");
    // Left alone, the board sleeps after its inactivity time-out.
    ASSERT_TRUE(fc().next_line(&reply, 40 * S));
    EXPECT_EQ(reply, "*");
    EXPECT_TRUE(board().run_until([this] { return board().hibernating(); }, 1 * S));
}

TEST_F(Session, SampleCommandsOfAnUncalibratedBoardAnswerWithTheirCodes) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("nitrate"), "NAK,NITRATE,NoSample");
    EXPECT_EQ(fc().command("no3"), "NAK,NITRATE,NoSample");
    EXPECT_EQ(fc().command("ph"), "NAK,PH,NoSample");
    EXPECT_EQ(fc().command("s2"), "NAK,PH,NoCal: -302"); // no Kolt thermistor file on the card
    EXPECT_EQ(fc().command("ph"), "NAK,PH,NoCal: -302");
    EXPECT_EQ(fc().command("e2").rfind("E2,count=1,last=-302,time=01/01/2026 ", 0), 0u);
    EXPECT_EQ(fc().command("ts"), "NAK,PH,NoCal: -302"); // sensor mode 2 now
    const auto sample = fc().command_all("sample,30000");
    EXPECT_EQ(sample, (std::vector<std::string>{
                          "sample loop time is out of range [3:30000], setting period to 5 sec",
                          "sample mode is 2, loop time 5 sec.   Type sample again to toggle "
                          "sampling off"}));
    EXPECT_EQ(fc().command_all("sample"),
              (std::vector<std::string>{"sample loop time: 5 sec, (0 min, 5 sec)",
                                        "background sample mode is OFF, mode was 2"}));
    EXPECT_EQ(fc().command("e").rfind("E2,count=2,last=-302,", 0), 0u); // still mode 2
}

TEST_F(Session, HumanModeForAPersonAtATerminal) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    const auto h = fc().command_all("h");
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h[0], "term time = 50000 msec");
    const auto c2 = fc().command_all("c2");
    ASSERT_GE(c2.size(), 7u);
    EXPECT_EQ(c2[0], ">c2"); // the prompt and the echo
    EXPECT_EQ(c2[1], "C2:");
    EXPECT_EQ(c2[6], "  vinmin           10.00");
    const auto m2m = fc().command_all("m2m,4");
    EXPECT_EQ(m2m.back(), "term time = 1000 msec");
    EXPECT_EQ(fc().command("c2").substr(0, 3), "C2,");
}

TEST_F(Session, TheWatchdogIsPettedThroughEveryWait) {
    configured();
    dev().watchdog().clear_longest_gap();
    ASSERT_EQ(fc().wake(), "!");
    fc().command("test,error,x");
    fc().fetch_error_log();
    fc().command("baud,38400"); // 12 s waiting for an acknowledgement that never comes
    std::string reply;
    ASSERT_TRUE(fc().next_line(&reply, 15 * S));
    ASSERT_TRUE(fc().next_line(&reply, 40 * S)); // idle until the loop's time-out: "*"
    EXPECT_EQ(reply, "*");
    EXPECT_EQ(dev().watchdog().bites(), 0u);
    EXPECT_GT(dev().watchdog().pets(), 1000u);
    EXPECT_LT(dev().watchdog().longest_gap_ns(), 100 * MS);
}

} // namespace
} // namespace floattest
