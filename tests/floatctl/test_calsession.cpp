// The calibration files and headers through the scripted float controller: files put on the card
// with mtools, loaded with "readzcoef" (kept in FRAM over a sleep), listed line by line with the
// float's acknowledgements and checked by a CRC the test computes itself; the header blocks and
// the status display; profile logs on the card, and a card that dies while they are written.
#include "float_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace floattest {
namespace {

using CalSession = FloatBoard;

// CRC-16/SPI-FUJITSU (poly 0x1021, initial value 0x1D0F, no reflection), bit by bit: the CRC of
// the listing's bytes as the float checks it.
uint16_t crc16_spi_fujitsu(const std::string& bytes) {
    uint16_t crc = 0x1D0F;
    for (unsigned char b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string crc_line(const std::string& bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "CAL,EOF,0x%04X", unsigned(crc16_spi_fujitsu(bytes)));
    return text;
}

const std::string Z_TEXT =
    "// Module Number 4321\r\nC0=1.904e+02\r\nC1=7.154e-01\r\nC2=-3.2e-04\r\n"
    "C3=1.5e-07\r\nC4=-2.5e-11\r\n";

std::string e_text(int rows) {
    std::string s = "H,12/31/19,,,,\r\nH,CalTemp,18.25,,,\r\n";
    char line[96];
    for (int r = 0; r < rows; ++r) {
        std::snprintf(line, sizeof line, "E,%.2f,%d.5e-3,%d.25,0,%d\r\n", 190.0 + 0.8 * r, r, r,
                      1000 + r);
        s += line;
    }
    return s;
}

// What the float does with each listed line: answer it ("ACK", "NAK" or nothing).
struct Listing {
    std::vector<std::string> lines; // every line received, repeats included
    std::string end;                // the CRC line or the NAK that ended the listing
};
Listing list(floatpeer::FloatPeer& fc, const std::string& command,
             std::string (*answer)(size_t index, const std::string& line)) {
    Listing got;
    fc.send(command + "\r");
    std::string line;
    while (fc.next_line(&line, 10 * S)) {
        if (line.rfind("CAL,EOF,", 0) == 0 || line.rfind("NAK,", 0) == 0) {
            got.end = line;
            break;
        }
        got.lines.push_back(line);
        const std::string a = answer(got.lines.size() - 1, line);
        if (!a.empty()) fc.send(a);
    }
    return got;
}

TEST_F(CalSession, FilesLoadedStayLoadedAndShowInTheHeader) {
    configured();
    put_card_files({{"/VESK/ZCOEFDAT.CAL", Z_TEXT}, {"/VESK/ECOEFZER.CAL", e_text(256)}});
    ASSERT_EQ(fc().wake(), "!");
    const auto lines = fc().command_lines("readzcoef", floatpeer::is_ack_or_nak, 20 * S);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Reading \\VESK\\ZCOEFDAT.CAL file");
    EXPECT_EQ(lines.back(), "ACK,READZCOEF,5,256");
    const std::string cal = fc().command("cal");
    ASSERT_TRUE(fc().sleep());
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("cal"), cal); // kept in FRAM
    EXPECT_EQ(field(cal, "zcoefs"), "5");
    EXPECT_EQ(field(cal, "ecoefs"), "256");
    EXPECT_EQ(field(cal, "date"), "12/31/19");
    EXPECT_EQ(field(cal, "module"), "4321");
    EXPECT_EQ(field(cal, "sw_cal_temp"), "18.25");

    const auto gh1 = fc().command_all("gh1");
    ASSERT_GE(gh1.size(), 3u);
    auto has = [&gh1](const std::string& l) {
        for (const auto& g : gh1)
            if (g == l) return true;
        return false;
    };
    EXPECT_TRUE(has("H, Calibration      Date , 12/31/19"));
    EXPECT_TRUE(has("H, Sw Calibration   Temp , 18.25"));
    EXPECT_TRUE(has("H, Zeiss Coefficient Vals, 1.904000e+02,7.154000e-01,-3.200000e-04,"
                    "1.500000e-07,-2.500000e-11"));
    EXPECT_FALSE(has("H, Zceof Not Loaded      , ZCoefs = 0"));

    // "readecoef" reloads the extinction file; a bad row leaves the arrays unusable but whole.
    put_card_files({{"/VESK/ECOEFZER.CAL", e_text(3) + "E,1,2,3\r\n"}});
    ASSERT_EQ(fc().wake(), "!");
    const auto bad = fc().command_lines("readecoef", floatpeer::is_ack_or_nak, 20 * S);
    ASSERT_GE(bad.size(), 3u);
    EXPECT_EQ(bad.back(), "NAK,READECOEF,NotLoaded: -3");
    EXPECT_NE(std::find(bad.begin(), bad.end(), "  Bad data at 3 in ECoef File!"), bad.end());
    EXPECT_EQ(field(fc().command("cal"), "ecoefs"), "-3");

    // Loaded but not kept: the float is told.
    board().board().fram.set_absent(true);
    const auto lost = fc().command_lines("readecoef", floatpeer::is_ack_or_nak, 20 * S);
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(lost.back(), "NAK,READECOEF,FramStoreFailed: -3");
}

TEST_F(CalSession, ListingsAreAcknowledgedLineByLineAndEndInTheirCrc) {
    configured();
    const std::string ecoef = e_text(12);
    put_card_files({{"/VESK/ECOEFZER.CAL", ecoef}, {"/VESK/ZCOEFDAT.CAL", Z_TEXT}});
    ASSERT_EQ(fc().wake(), "!");

    auto ack = [](size_t, const std::string&) { return std::string("ACK\r\n"); };
    const Listing e = list(fc(), "ecoef", ack);
    EXPECT_EQ(e.lines.size(), 14u);
    EXPECT_EQ(e.lines.front(), "H,12/31/19,,,,");
    EXPECT_EQ(e.end, crc_line(ecoef));
    EXPECT_EQ(list(fc(), "zcoef", ack).end, crc_line(Z_TEXT));

    // A NAK repeats the line; the CRC counts it once.
    auto nak_third_once = [](size_t i, const std::string&) {
        return std::string(i == 2 ? "NAK\r\n" : "ack\r\n");
    };
    const Listing again = list(fc(), "ecoef", nak_third_once);
    ASSERT_EQ(again.lines.size(), 15u);
    EXPECT_EQ(again.lines[3], again.lines[2]);
    EXPECT_EQ(again.end, crc_line(ecoef));

    // A float that stops answering ends the listing with the line it left.
    auto silent_at_fifth = [](size_t i, const std::string&) {
        return std::string(i < 4 ? "ACK\r\n" : "");
    };
    const uint64_t t0 = board().now_ns();
    const Listing cut = list(fc(), "ecoef", silent_at_fifth);
    EXPECT_EQ(cut.lines.size(), 5u);
    EXPECT_GE(board().now_ns() - t0, 3 * S); // its 3 s wait, and not much more
    EXPECT_LT(board().now_ns() - t0, 4 * S);
    EXPECT_EQ(cut.end, "NAK,ECOEF,NoAck: 5");
    // One that refuses a line every time, likewise.
    auto refuse = [](size_t, const std::string&) { return std::string("NAK\r\n"); };
    const Listing refused = list(fc(), "zcoef", refuse);
    EXPECT_EQ(refused.lines.size(), 3u); // the first line, three times
    EXPECT_EQ(refused.end, "NAK,ZCOEF,Refused: 1");

    // The board answers the next command as usual.
    EXPECT_EQ(fc().command("w"), "W,SN=0777,Velso v5.1.10 Dralo3 1290 revB");
}

TEST_F(CalSession, ThePhCalibrationListing) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    fc().command("sensor_sn=PH-0042");
    std::string sent;
    auto ack = [](size_t, const std::string&) { return std::string("ACK\r\n"); };
    const Listing ph = list(fc(), "cal,ph", ack);
    ASSERT_EQ(ph.lines.size(), 19u);
    EXPECT_EQ(ph.lines[0], "sensor_SN = ph-0042");
    EXPECT_EQ(ph.lines[4].rfind("k0_SW=", 0), 0u);
    EXPECT_EQ(ph.lines[5].rfind("k2[0]=", 0), 0u);
    EXPECT_EQ(ph.lines[18].rfind("fp[9]=", 0), 0u);
    for (const auto& l : ph.lines) sent += l + "\r\n";
    EXPECT_EQ(ph.end, crc_line(sent));
    EXPECT_EQ(ph.end.size(), 14u); // "CAL,EOF,0x" and four upper-case hexadecimal digits
}

TEST_F(CalSession, KoltCoefficientsByLabel) {
    configured();
    put_card_files({{"/KOLT/SHHCOEFS.CAL", "* probe 17\r\nA0=1.1e-3\r\nA1=2.2e-4\r\nA2=0.0\r\n"
                                           "A3=8.5e-8\r\n"}});
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("cal,kolt"), "CAL,KOLT,count=4,a0=1.100000000e-03,a1=2.200000000e-04,"
                                        "a2=0.000000000e+00,a3=8.500000000e-08");
}

TEST_F(CalSession, HeaderBlocksAndTheStatusDisplay) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("profile,12"), "ACK,PROFILE,12");
    const auto gh2 = fc().command_all("gh2");
    const std::vector<std::string> want = {
        "H, Datalogger Serial Num , SN:0777",
        "H, Application      Name , Velso v5.1.10 Dralo3 1290 revB",
        "H, App Build        Date , ",
        "H, Power Up Time   (GMT) , 01/01/2026 00:0",
        "H, Current  Time   (GMT) , 01/01/2026 00:0",
        "H, Serial Inactive Sleep , 30 sec",
        "H, Dralo3 Info             , Tiva 1290 running Velso v5",
        "H, Storage          Size , ",
        "H, Storage          Left , ",
        "H, WatchDog      Counter , 0",
        "H, System Reset  Counter , ",
        "H, System Error  Counter , ",
        "H, Last System     Error , -116",
        "H, Last System ErrorTime , 01/01/",
        "H, KOLT  Error   Counter , 0",
        "H, Last KOLT       Error , 0",
        "H, Last KOLT Error  Time , 01/01/1900 06:00:00",
        "H, KOLT Sample   Counter , 0",
        "H, Last Sample Rec. Time , 01/01/1900 06:00:00",
    };
    ASSERT_EQ(gh2.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(gh2[i].substr(0, want[i].size()), want[i]);
    EXPECT_EQ(gh2[8].back(), '%');

    // The same block heads the Kolt profile log of profile 12.
    std::string log;
    ASSERT_TRUE(card_file("/KOLT/PROF0012.LOG", &log));
    EXPECT_EQ(log.rfind("H, Datalogger Serial Num , SN:0777\r\n", 0), 0u);
    EXPECT_NE(log.find("H, Last Sample Rec. Time , 01/01/1900 06:00:00\r\n"), std::string::npos);
    ASSERT_TRUE(card_file("/VESK/PROF0012.LOG", &log));
    EXPECT_NE(log.find("\r\nH, Zceof Not Loaded      , ZCoefs = 0\r\n"
                       "H, Eceof Not Loaded      , ECoefs = 0\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("\r\nH, Baseline        Model , (ax + b)\r\n"
                       "H, Br Temp  Compensation , ENABLED\r\n"
                       "H, Bromide Term in Model , will be FIXED (to external CTD value)\r\n"),
              std::string::npos);
    EXPECT_EQ(fc().command("profile,9999"), "ACK,PROFILE,9999");
    EXPECT_EQ(fc().command("profile,i"), "NAK,PROFILE,AtLimit: 9999");
    EXPECT_TRUE(card_file("/VESK/PROF9999.LOG", &log));

    // The status display, for a person at a terminal.
    EXPECT_EQ(fc().command("sys"), "ACK,SYS");
    fc().command_all("h");
    const auto sys = fc().command_all("sys");
    auto has = [&sys](const std::string& l) {
        for (const auto& s : sys)
            if (s == l) return true;
        return false;
    };
    EXPECT_TRUE(
        has("DisplaySystemInfo Imp in progress, spec_was_on power state needs work, apf_util"));
    EXPECT_TRUE(has("  Drumo Serial Number : 0777"));
    EXPECT_TRUE(has("  Watchdog      Count = 0"));
    EXPECT_TRUE(has("  Last System   Error = -116"));
    EXPECT_TRUE(has("  Last Error     Time = Monday 1 01/01/1900 06:00:00"));
    EXPECT_TRUE(has("  Zeiss Coef File Not Found!"));
    EXPECT_TRUE(has("  Ecoef File Not Found!"));
    bool app = false;
    for (const auto& s : sys)
        app |= s.rfind("  Dralo3 App: VELSO V5.1.10 DRALO3 1290 REVB Date: ", 0) == 0;
    EXPECT_TRUE(app);
}

// The card stops storing after `writes` block writes, answering as if absent from then on: at the
// first write of the new profile's logs, or in the middle of them.
class CardDies : public FloatBoard, public ::testing::WithParamInterface<long> {};

TEST_P(CardDies, WhileAProfileLogIsWrittenTheCardIsTakenOutOfUse) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    const std::string errors = field(fc().command("status"), "sys_errors");
    board().board().sd_card.faults.cut_after_writes = GetParam();
    EXPECT_EQ(fc().command("profile,i"), "ACK,PROFILE,1");
    const std::string status = fc().command("status");
    EXPECT_EQ(field(status, "sys_last"), "-118");
    EXPECT_EQ(field(status, "sys_errors"), std::to_string(std::stoi(errors) + 1));
    // Card writes are off: the next profile tries nothing and logs nothing more.
    EXPECT_EQ(fc().command("profile,i"), "ACK,PROFILE,2");
    EXPECT_EQ(fc().command("status"), status);
    EXPECT_EQ(fc().command("w"), "W,SN=0777,Velso v5.1.10 Dralo3 1290 revB");
    EXPECT_TRUE(fc().sleep());
}
INSTANTIATE_TEST_SUITE_P(Writes, CardDies, ::testing::Values(0L, 1L, 3L));

} // namespace
} // namespace floattest
