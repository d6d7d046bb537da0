// The float's error log on a card, its functions called from the test thread: the entry line, the
// counters by code range, the print flag, the size limits and the record-by-record sending.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "board/i2c0.h"
#include "card_fixture.h"
#include "core/systime.h"
#include "files/fat.h"
#include "files/microsd.h"
#include "float/apf_errlog.h"
#include "float/apf_records.h"

namespace {
// 2026-01-01 00:00:05 UTC as system time.
constexpr uint32_t T0 = static_cast<uint32_t>(1767225605LL + SYSTIME_UNIX_OFFSET);

// Each test starts from a new card image, default FRAM variables and configuration, and a clock
// set to T0. Counters and entry times can therefore be compared with exact values.
class ErrorLog : public ::testing::Test {
protected:
    void SetUp() override {
        board_ =
            std::make_unique<cardtest::CardBoard>(cardtest::make_fat_image("errlog.img", 16, 16));
        ASSERT_TRUE(board_->mount());
        i2c0_init(1);
        fram_apf_var_defaults();
        eeprom_apf_cfg_defaults();
        board_->set_rtc(T0);
        // output() hands over the console text and empties it, so this call drops what start-up
        // printed and later comparisons see only the test's own text.
        board_->output();
    }
    // The log's bytes ("" when there is none).
    std::string log() {
        // A missing file and an empty one both give "". The text is cut to the n bytes actually
        // read, so a failed or short read leaves no padding zeros in the result.
        FIL f;
        std::memset(&f, 0, sizeof f);
        if (f_open(&f, APF_ERROR_LOG, FA_READ) != FR_OK) return "";
        std::string text(f_size(&f), '\0');
        UINT n = 0;
        f_read(&f, text.data(), static_cast<UINT>(text.size()), &n);
        f_close(&f);
        return text.substr(0, n);
    }
    // Fills the file to exactly the given size: 100-byte lines while they fit, then one
    // unterminated rest. 128001 bytes become 1280 lines and a single "y". An ASSERT failing in
    // here ends only this helper, not the calling test.
    void write_file(const char* path, size_t bytes) {
        FIL f;
        std::memset(&f, 0, sizeof f);
        ASSERT_EQ(f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        const std::string line(99, 'x');
        for (size_t done = 0; done < bytes;) {
            const std::string chunk =
                bytes - done >= 100 ? line + "\n" : std::string(bytes - done, 'y');
            UINT n = 0;
            ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &n), FR_OK);
            done += n;
        }
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    std::unique_ptr<cardtest::CardBoard> board_;
};

TEST_F(ErrorLog, EntryLineAndCountersByCodeRange) {
    struct Case {
        int code;
        const char* source; // "sys", "vesk", "kolt" or "" (none)
    };
    // Both ends of each range are tried: -100 to -199, -200 to -299 and -300 to -399. The
    // neighbours -99 and -400 belong to no source.
    const Case cases[] = {{-100, "sys"},  {-150, "sys"},  {-199, "sys"},  {-200, "vesk"},
                          {-299, "vesk"}, {-300, "kolt"}, {-399, "kolt"}, {-400, ""},
                          {-99, ""},      {0, ""},        {7, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The counters keep growing from case to case, so each case is checked against this copy;
        // the comparisons add 1 for the matching source and 0 for the others.
        const apfVolatileGlobals before = apf_fram;
        // Cleared so that a code without a source can show that the call itself read the clock.
        rtc.current_time = 0;
        ASSERT_EQ(LogErrorMsg("entry text", c.code, 0), 0);
        const std::string source = c.source;
        EXPECT_EQ(apf_fram.sys_error_ctr, before.sys_error_ctr + (source == "sys"));
        EXPECT_EQ(apf_fram.vesk_error_ctr, before.vesk_error_ctr + (source == "vesk"));
        EXPECT_EQ(apf_fram.kolt_error_ctr, before.kolt_error_ctr + (source == "kolt"));
        EXPECT_EQ(apf_fram.errorLog_errorCnt, before.errorLog_errorCnt + 1);
        // A code without a source has no last-error field to look at, so it is compared with
        // itself here and checked separately below.
        const int32_t last = source == "sys"    ? apf_fram.sys_last_error
                             : source == "vesk" ? apf_fram.vesk_last_error
                             : source == "kolt" ? apf_fram.kolt_last_error
                                                : c.code;
        EXPECT_EQ(last, c.code);
        EXPECT_EQ(apf_fram.sys_error_time, source == "sys" ? T0 : before.sys_error_time);
        if (source.empty()) {
            EXPECT_EQ(rtc.current_time, T0); // only the time is recorded
            EXPECT_EQ(apf_fram.sys_last_error, before.sys_last_error);
        }
        const std::string expected =
            "E, 01/01/2026 00:00:05, " + std::to_string(c.code) + ", entry text\r\n";
        // Only the tail is compared, because the entries of earlier cases are still in the log.
        EXPECT_EQ(log().substr(log().size() - expected.size()), expected);
    }
}

TEST_F(ErrorLog, PrintFlagOneOnlyPrints) {
    LogErrorMsg("shown", -100, 1);
    EXPECT_EQ(board_->output(), "01/01/2026 00:00:05, -100, shown\r\n");
    LogErrorMsg("quiet", -100, 2);
    LogErrorMsg("quiet", -100, 0);
    EXPECT_EQ(board_->output(), "");
}

TEST_F(ErrorLog, AnEntryIsOneLineOfBoundedLength) {
    // Each control character becomes one space: "\r\n" gives two, and the bell plus the space
    // after it also give two.
    LogErrorMsg("two\r\nlines\x07 and a bell", -100, 0);
    // The limit applies to the message alone; the prefix and line end come on top of it.
    LogErrorMsg(std::string(500, 'm').c_str(), -100, 0);
    const std::string prefix = "E, 01/01/2026 00:00:05, -100, ";
    EXPECT_EQ(log(), prefix + "two  lines  and a bell\r\n" + prefix +
                         std::string(APF_LOG_MESSAGE_MAX, 'm') + "\r\n");
}

TEST_F(ErrorLog, WithoutCardNothingIsWrittenAndAFailingCardIsCounted) {
    microSD_flg = 0;
    EXPECT_EQ(LogErrorMsg("no card", -200, 0), 0);
    EXPECT_EQ(apf_fram.vesk_error_ctr, 1u); // counted all the same
    microSD_flg = 1;
    // The flag still claims a card, so the write is tried and fails. The storage error is then
    // counted under sys, although the entry's own code belongs to vesk.
    board_->card().set_absent(true);
    const uint32_t errors = apf_fram.sys_error_ctr;
    EXPECT_EQ(LogErrorMsg("lost", -200, 0), -1);
    EXPECT_EQ(apf_fram.sys_last_error, APF_ERR_STORAGE);
    EXPECT_EQ(apf_fram.sys_error_ctr, errors + 1);
}

TEST_F(ErrorLog, SizeLimitKeepsTheLimitAndReplacesALargerLog) {
    // The limit counts thousands of bytes: 128 allows 128000, and one byte more removes the file.
    apf_eeprom.sys_ef_limit = 128;
    write_file(APF_ERROR_LOG, 128000);
    EXPECT_EQ(CheckFileSize(APF_FILE_ERROR_LOG), 0);
    EXPECT_EQ(log().size(), 128000u);
    write_file(APF_ERROR_LOG, 128001);
    apf_fram.Efpos = 500;
    EXPECT_EQ(CheckFileSize(APF_FILE_ERROR_LOG), 1);
    // The notice is the whole log, so the old file is gone before the entry is written.
    EXPECT_EQ(log(),
              "E, 01/01/2026 00:00:05, -108, ERROR.LOG Too Big 128001 Bytes - File Removed\r\n");
    EXPECT_EQ(apf_fram.Efpos, 0u);
    EXPECT_EQ(apf_fram.sys_last_error, APF_ERR_LOG_TOO_BIG);
}

TEST_F(ErrorLog, OffloadFileOverItsLimitIsRemovedAndLogged) {
    apf_eeprom.sys_sf_limit = 2;
    write_file("OFFLOAD.DAT", 2000);
    EXPECT_EQ(CheckFileSize(APF_FILE_OFFLOAD), 0);
    write_file("OFFLOAD.DAT", 2001);
    EXPECT_EQ(CheckFileSize(APF_FILE_OFFLOAD), 1);
    FILINFO info;
    EXPECT_EQ(f_stat("OFFLOAD.DAT", &info), FR_NO_FILE);
    // The removal is reported in the error log, with the limit of 2 shown as 2000 bytes.
    EXPECT_NE(log().find(", -109, OFFLOAD.DAT file size = 2001, is over the limit of 2000\r\n"),
              std::string::npos);
}

TEST_F(ErrorLog, SizeCheckRefusals) {
    EXPECT_EQ(CheckFileSize(2), -1);
    // The refusals before this one must not log anything, or a log would exist here.
    EXPECT_EQ(CheckFileSize(APF_FILE_ERROR_LOG), -1); // no log yet
    microSD_flg = 0;
    EXPECT_EQ(CheckFileSize(APF_FILE_OFFLOAD), -1);
}

TEST_F(ErrorLog, RecordsAreSentOneByOneThenEof) {
    LogErrorMsg("first", -100, 0);
    LogErrorMsg("second", -200, 0);
    board_->output();
    // The caller keeps the position between calls. The result is 0 while records remain, 1 with
    // the last one, 2 when only EOF is sent and -1 when the file is missing.
    uint32_t pos = 0;
    EXPECT_EQ(SendRecords(APF_FILE_ERROR_LOG, &pos), 0);
    EXPECT_EQ(board_->output(), "E, 01/01/2026 00:00:05, -100, first\r\n");
    EXPECT_EQ(SendRecords(APF_FILE_ERROR_LOG, &pos), 1);
    EXPECT_EQ(board_->output(), "E, 01/01/2026 00:00:05, -200, second\r\n");
    EXPECT_EQ(log(), ""); // the log is gone after its last record
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(SendRecords(APF_FILE_ERROR_LOG, &pos), 2);
    EXPECT_EQ(board_->output(), "EOF\r\n");
    EXPECT_EQ(SendRecords(APF_FILE_OFFLOAD, &pos), -1);
}

TEST_F(ErrorLog, APositionPastTheEndStartsANewLogFromItsTop) {
    LogErrorMsg("only", -300, 0);
    board_->output();
    uint32_t pos = 5000; // the log was replaced since this position was kept
    // The single entry is 36 bytes long, so 5000 lies past its end; reading restarts at 0 and this
    // first record is also the last.
    EXPECT_EQ(SendRecords(APF_FILE_ERROR_LOG, &pos), 1);
    EXPECT_EQ(board_->output(), "E, 01/01/2026 00:00:05, -300, only\r\n");
}

TEST_F(ErrorLog, RecountSetsTheCountersFromTheLog) {
    for (int i = 0; i < 3; ++i) LogErrorMsg("x", -100, 0);
    apf_fram.Efpos = 40;
    // A wrong count is planted to show that it is replaced. sys_error_ctr already stands at 3 from
    // the logging, so adding instead of setting would give 6.
    apf_fram.errorLog_errorCnt = 99;
    EXPECT_EQ(ReinitializeErrorLogPtrs(), 3);
    EXPECT_EQ(apf_fram.errorLog_errorCnt, 3u);
    EXPECT_EQ(apf_fram.sys_error_ctr, 3u);
    EXPECT_EQ(apf_fram.Efpos, 0u);
}

} // namespace
