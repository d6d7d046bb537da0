// A technician's 'qa1' on a healthy bench, from the first prompt to the report, the stored record
// and the QA file on the card.
#include <cmath>
#include <cstring>

#include "core/systime.h"
#include "qa_fixture.h"
#include "state/version.h"

namespace qatest {
namespace {

std::string text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

TEST_F(QaBench, HealthyBoardPassesEveryStepAndFilesItsReport) {
    provision();
    const std::string out = run_qa("qa1", technician(2));
    ASSERT_TRUE(ended) << out;

    // Every step passes, in the procedure's order.
    const std::vector<std::string> in_order = {
        "QA: ----- EEPROM / sys_data init -----\r\n",
        "   Pass EEPROM (sys_qa size 1216)\r\n   Pass sys_data init\r\n   Pass FRAM\r\n",
        "Tester name recorded as: Jo Tech.  Welcome to Quality Assurance!\r\n",
        "QA: ----- RTC test -----\r\n",
        "Time now: 07/03/26 09:00:00 Local\r\n",
        "   Test timestamp:  07/03/26 09:00:00",
        "QA: ----- microSD test -----\r\n  Passed\r\n",
        "File name now: bench1.txt\r\n",
        "User initials now: JT\r\n",
        "Board Serial #: F-0042\r\n",
        "DARI Serial #: D-0007\r\n",
        "Board Fab notes: rev B, R12 reworked\r\n",
        "//++************** Deployment Settings ***************",
        "bias(+,-) =  3.60V,  3.60V   i=0\r",
        "iso power off, vbat monitoring off\r\r\n",
        "    Date Time,         Vrsi,     Vrsi_B,     Vrse,      Vrse_B,       Ik,        Vk,   "
        "      Ib,       VTherm\r\n",
        "iso power off\r\n",
        "QA: ------- Testing External Instrument interfaces -------\r\n  CTD interface passed\r\n"
        "  Optode interface passed\r\n",
        "QA data written to EEPROM, use Test menu to see QA report\r\n",
        "----- QA Procedure complete, QA Report:  -----\r\n\r\n",
        "Thankyou Jo Tech, your QA time was ",
    };
    size_t at = 0;
    for (const std::string& t : in_order) {
        const size_t found = out.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << out;
        at = found + t.size();
    }
    for (const char* bad : {"   Fail", "FAIL", "Error", " Err", "error count", "interface failed"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;

    // Rows every 5 s or more, each with the eight channels in their bands, until the key.
    const std::vector<std::string> rows = analog_rows(out);
    ASSERT_GE(rows.size(), 2u) << out;
    EXPECT_EQ(rows[0].rfind("07/03/26 09:0", 0), 0u) << rows[0];

    // The stored record is what the report says.
    const qaData q = stored_qa();
    EXPECT_EQ(q.eeprom, 1216u);
    EXPECT_EQ(q.sys_data_init, 1u);
    EXPECT_EQ(q.fram, 1u);
    EXPECT_EQ(q.microSD, 1u);
    EXPECT_EQ(q.ctd, 1u);
    EXPECT_EQ(q.optode, 1u);
    EXPECT_EQ(q.adc24, 0u);
    EXPECT_EQ(q.aux_pwr1 + q.aux_pwr2 + q.aux_pwr3 + q.comm_pwr, 0u);
    EXPECT_EQ(text(q.tester, sizeof q.tester), "Jo Tech");
    EXPECT_EQ(text(q.board_fab_note, sizeof q.board_fab_note), "rev B, R12 reworked");
    EXPECT_EQ(text(q.firmware_version, sizeof q.firmware_version),
              std::string(FIRMWARE_VERSION).substr(0, sizeof q.firmware_version - 1));
    char stamp[32];
    systime_format(q.time, TimeText::mdy_short, stamp, sizeof stamp);
    EXPECT_STREQ(stamp, "07/03/26 09:00:00");
    // The timed part lasts from the clock step to the end: at least the two rows.
    const uint64_t timed_s = (end_ns - prompt_ns[1]) / S;
    EXPECT_GE(q.test_time, 10u);
    EXPECT_LE(q.test_time, timed_s + 1);
    EXPECT_NE(out.find("Test time = " + std::to_string(q.test_time) + " sec\r\n"),
              std::string::npos);
    // The simulator's values, each near the centre of its band; Vb not read at menu level 0.
    const struct {
        float value, want;
    } kept[] = {{q.Vrsi, -0.055f}, {q.Vrse, -0.7935f}, {q.Ik, 0.2965f},
                {q.Vk, -0.4995f},  {q.Ib, -0.397f},    {q.Vtherm, 0.996f}};
    for (const auto& k : kept) EXPECT_NEAR(k.value, k.want, 5e-5);
    for (float sd : {q.Vrsi_std, q.Vrse_std, q.Ik_std, q.Vk_std, q.Ib_std, q.Vtherm_std}) {
        EXPECT_GT(sd, 0.0f);
        EXPECT_LT(sd, 1e-4f);
    }
    for (float e : {q.Vrsi_err, q.Vrse_err, q.Ik_err, q.Vk_err, q.Ib_err, q.Vtherm_err, q.Vb,
                    q.Vb_std, q.Vb_err})
        EXPECT_EQ(e, 0.0f);
    EXPECT_NEAR(q.Vbias_pos, 3.6f, 1e-3);
    EXPECT_NEAR(q.Vbias_neg, 3.6f, 1e-3);

    // The QA file, named from the QA's date, holds the card test's line and the same report.
    const std::string report =
        between(out, "----- QA Procedure complete, QA Report:  -----\r\n\r\n", "\r\n\r\nThankyou");
    ASSERT_NE(report.find("ADC24 report:"), std::string::npos) << out;
    const std::string file = card_file("qa070326.txt");
    EXPECT_EQ(file.rfind("QA microSD test 07/03/26 09:00:00\r\n", 0), 0u) << file;
    EXPECT_NE(file.find(report), std::string::npos) << "file:\n" << file << "\nreport:\n" << report;
    // The metadata went to the data file the technician named.
    EXPECT_NE(card_file("bench1.txt").find("Board SN:      \tF-0042"), std::string::npos);

    // Everything the procedure switched on is off again.
    EXPECT_FALSE(board->pin("iso_power"));
    EXPECT_FALSE(board->pin("ctd_power"));
    EXPECT_FALSE(board->pin("optode_power"));
}

TEST_F(QaBench, TestMenuShowsTheStoredReport) {
    provision();
    run_qa("qa1", technician(1));
    ASSERT_TRUE(ended);
    // A new power cycle: the record in RAM starts empty, the stored one is shown.
    board.reset();
    board = std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir));
    board->board().set_scenario(bench_scenario());
    ASSERT_TRUE(board->run_until_output("Compiled on", 5 * S));
    board->run_for(50 * MS);
    say("h", "term time");
    say("menu", "Enter Selection");
    say("2", "Enter Selection");
    const std::string out = say("Q", "Enter Selection"); // the menu again, after the report
    EXPECT_NE(out.find("Tester: Jo Tech\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Board fabrication note: rev B, R12 reworked\r\n"), std::string::npos);
    EXPECT_NE(out.find("EEPROM passed\r\n"), std::string::npos);
    // The record in RAM is still this power cycle's: empty, so a 'qa' now passes nothing it did
    // not check.
    EXPECT_EQ(sys_qa.eeprom, 0u);
    EXPECT_EQ(sys_qa.tester[0], '\0');
}

// 'qa' keeps the EEPROM, FRAM and version results of the power cycle (none after a reset) and
// does not reset the records; on a board whose card was never mounted it reports the open failure
// and the close failure that follows it.
TEST_F(QaBench, QaWithoutInitOnAnUnmountedCard) {
    provision();
    wake_without_card();
    const std::string out = run_qa("qa", technician(1));
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(out.find("Pass EEPROM"), std::string::npos);
    EXPECT_NE(out.find("QA file failed to open, check microSD card slot for 8GB uSD\r\n"
                       "   Fail: f_close error: FR_INVALID_OBJECT\r\n"),
              std::string::npos)
        << out;
    for (const char* t : {"microSD failed", "EEPROM failed", "sys_data NOT initialized, failed",
                          "FRAM failed", "CTD passed", "Optode passed"})
        EXPECT_NE(out.find(std::string(t) + "\r\n"), std::string::npos) << t;
    EXPECT_EQ(stored_qa().microSD, 0u);
}

} // namespace
} // namespace qatest
