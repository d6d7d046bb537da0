// The float's error log.
#include "float/apf_errlog.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "cmd/user_io.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/watchdog.h"
#include "files/microsd.h"
#include "float/apf_records.h"
#include "float/apf_store.h"
#include "records/output.h"

// Keeps a text log of errors on the card, keeps matching counters in `apf_fram`, and hands the log
// back one line per call. LogErrorMsg updates and stores the counters before it touches the card,
// so an error is counted even when no card is mounted or the write fails. CheckFileSize and
// SendRecords remove the log through resetErrorLog, the first when it has grown too big and the
// second once its last line is sent. ReinitializeErrorLogPtrs rebuilds the counters from the file
// itself.
FIL err_file;
FIL dat_file;

namespace {
constexpr uint32_t LIMIT_UNIT_BYTES = 1000;
constexpr uint32_t PET_EVERY_LINES = 100;
// The fixed part needs at most 40 characters: 3 for the "E, " prefix, 19 for date and time, 11 for
// the longest code, 4 for two separators, 2 for CR LF and 1 for the terminator. A message of full
// length therefore still keeps its line end.
constexpr size_t ENTRY_SIZE = 48 + APF_LOG_MESSAGE_MAX;

// Shared by ReinitializeErrorLogPtrs and SendRecords, so its contents hold only within one call.
char sBuf[APF_RECORD_LINE_MAX + 1];

void close_if_open(FIL* f) {
    if (f->fs != nullptr) f_close(f);
    // Clearing the handle makes `fs` null, so a second call on it does nothing.
    std::memset(f, 0, sizeof *f);
}

void debug_line(const char* text) {
    if (serDbgFlg != 1) return;
    uprintf("%s", text);
    prn_nl();
}

void debug_result(const char* fmt, FRESULT fr) {
    if (serDbgFlg != 1) return;
    uprintf(fmt, StringFromFresult(fr));
    prn_nl();
}

// The message as one line of at most APF_LOG_MESSAGE_MAX characters.
void clean_message(const char* message, char* out) {
    size_t n = 0;
    for (; message != nullptr && message[n] != '\0' && n < APF_LOG_MESSAGE_MAX; ++n) {
        const unsigned char c = static_cast<unsigned char>(message[n]);
        // "a\r\nb" becomes "a", two spaces, "b", so a message cannot split its entry. Bytes from
        // 0x80 up pass unchanged, because the unsigned type keeps them from comparing below 0x20.
        out[n] = (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    out[n] = '\0';
}

void count_by_source(int code, uint32_t now) {
    apfVolatileGlobals& v = apf_fram;
    if (code <= -100 && code >= -199) {
        v.sys_error_time = now;
        ++v.sys_error_ctr;
        v.sys_last_error = code;
    } else if (code <= -200 && code >= -299) {
        v.vesk_error_time = now;
        ++v.vesk_error_ctr;
        v.vesk_last_error = code;
    } else if (code <= -300 && code >= -399) {
        v.kolt_error_time = now;
        ++v.kolt_error_ctr;
        v.kolt_last_error = code;
    } else {
        // A code outside the three ranges raises no source counter and only updates the clock
        // field.
        rtc.current_time = now;
    }
}

// A failure to write the log is recorded in FRAM, without an entry.
int log_write_failed(const char* what) {
    // Updates the counters directly instead of calling LogErrorMsg, which would try the same
    // failing file again. The last system error becomes -112, even if the entry being written was
    // a system error itself.
    apf_fram.sys_error_time = read_hib_rtcc();
    ++apf_fram.sys_error_ctr;
    apf_fram.sys_last_error = APF_ERR_STORAGE;
    fram_apf_vars_store();
    debug_line(what);
    return -1;
}

// Length of the line at the start of `buf` (through its LF), or `n` when it has none.
uint32_t line_length(const char* buf, uint32_t n) {
    const void* lf = std::memchr(buf, '\n', n);
    // For "ab\ncd" with n = 5 the result is 3; with n = 0 it is 0.
    return lf ? static_cast<uint32_t>(static_cast<const char*>(lf) - buf) + 1 : n;
}
} // namespace

void apf_close_files(void) {
    close_if_open(&err_file);
    close_if_open(&dat_file);
}

int LogErrorMsg(const char* message, int code, uint32_t print_flag) {
    const uint32_t now = read_hib_rtcc();
    ++apf_fram.errorLog_errorCnt;
    struct tm t;
    systime_to_tm(now, &t);
    count_by_source(code, now);
    fram_apf_vars_store();

    char text[APF_LOG_MESSAGE_MAX + 1];
    clean_message(message, text);
    const int mon = t.tm_mon + 1, day = t.tm_mday, year = t.tm_year + 1900;
    if (print_flag == 1) {
        uprintf("%02d/%02d/%02d %02d:%02d:%02d, %d, %s", mon, day, year, t.tm_hour, t.tm_min,
                t.tm_sec, code, text);
        prn_nl();
    }
    if (microSD_flg == 0) return 0;

    char entry[ENTRY_SIZE];
    const int len = snprintf(entry, sizeof entry, "E, %02d/%02d/%02d %02d:%02d:%02d, %d, %s\r\n",
                             mon, day, year, t.tm_hour, t.tm_min, t.tm_sec, code, text);
    // The handle is shared, so a file still open in it is closed before f_open reuses the object.
    close_if_open(&err_file);
    if (f_open(&err_file, APF_ERROR_LOG, FA_READ | FA_WRITE | FA_OPEN_APPEND) != FR_OK) {
        std::memset(&err_file, 0, sizeof err_file);
        return log_write_failed("DBG LogErrorMsg: error.log f_open failed");
    }
    UINT written = 0;
    const UINT want = static_cast<UINT>(len > 0 ? len : 0);
    // FatFs reports FR_OK with a short count when the volume is full, so the count is compared as
    // well.
    const bool wrote = f_write(&err_file, entry, want, &written) == FR_OK && written == want;
    // Closing flushes cached data, so it can fail after a good write; it also runs after a failed
    // one.
    const bool closed = f_close(&err_file) == FR_OK;
    std::memset(&err_file, 0, sizeof err_file);
    int result = 0;
    if (!wrote) result = log_write_failed("DBG LogErrorMsg: error.log f_printf failed");
    if (!closed) result = log_write_failed("DBG LogErrorMsg: error.log f_close failed");
    return result;
}

int LogErrorSizeHander(void) {
    CheckFileSize(APF_FILE_ERROR_LOG);
    return 1;
}

int CheckFileSize(int which) {
    if (microSD_flg == 0) return -1;
    if (which != APF_FILE_OFFLOAD && which != APF_FILE_ERROR_LOG) return -1;
    const char* path = which == APF_FILE_OFFLOAD ? APF_OFFLOAD_FILE : APF_ERROR_LOG;
    FIL f;
    std::memset(&f, 0, sizeof f);
    FRESULT fr = f_open(&f, path, FA_READ);
    if (fr != FR_OK) {
        debug_result("DBG CheckFileSize: f_open error: %s", fr);
        return -1;
    }
    const uint32_t size = f_size(&f);
    fr = f_close(&f);
    if (fr != FR_OK) {
        debug_result("DBG CheckFileSize: f_close error: %s", fr);
        return -1;
    }
    char text[96];
    if (which == APF_FILE_OFFLOAD) {
        const uint32_t limit = apf_eeprom.sys_sf_limit * LIMIT_UNIT_BYTES;
        // A limit of 5 allows 5000 bytes: a file of exactly 5000 stays, one of 5001 is removed.
        if (size <= limit) return 0;
        f_unlink(path);
        snprintf(text, sizeof text, "OFFLOAD.DAT file size = %u, is over the limit of %u",
                 unsigned(size), unsigned(limit));
        LogErrorMsg(text, APF_ERR_OFFLOAD_TOO_BIG, apf_eeprom.sys_message_enable);
        return 1;
    }
    if (size <= apf_eeprom.sys_ef_limit * LIMIT_UNIT_BYTES) return 0;
    // The old log goes first, so the entry below opens the new file and raises the entry count
    // from 0 to 1.
    resetErrorLog();
    snprintf(text, sizeof text, "ERROR.LOG Too Big %ld Bytes - File Removed", long(size));
    LogErrorMsg(text, APF_ERR_LOG_TOO_BIG, apf_eeprom.sys_message_enable);
    return 1;
}

void resetErrorLog(void) {
    // The log must not be open when it is unlinked.
    close_if_open(&err_file);
    if (microSD_flg == 1) f_unlink(APF_ERROR_LOG);
    apf_fram.Efpos = 0;
    apf_fram.errorLog_errorCnt = 0;
}

int ReinitializeErrorLogPtrs(void) {
    if (microSD_flg == 0) return -1;
    FIL f;
    std::memset(&f, 0, sizeof f);
    if (f_open(&f, APF_ERROR_LOG, FA_READ) != FR_OK) return -1;
    int count = 0;
    // `in_line` and `line_chars` live outside the read loop because a line may span two reads.
    bool in_line = false;
    uint32_t line_chars = 0;
    for (;;) {
        UINT got = 0;
        if (f_read(&f, sBuf, APF_RECORD_LINE_MAX, &got) != FR_OK || got == 0) break;
        for (UINT i = 0; i < got; ++i) {
            in_line = true;
            ++line_chars;
            // Splits long lines as SendRecords does: a line of 3000 characters counts as two
            // records, 2047 and 953.
            if (sBuf[i] != '\n' && line_chars < APF_RECORD_LINE_MAX) continue;
            ++count; // a line ends at its LF or at the longest line read
            in_line = false;
            line_chars = 0;
            if (count % PET_EVERY_LINES == 0) wdog_pet();
        }
    }
    // Counts a last line that has no LF.
    if (in_line) ++count;
    f_close(&f);
    if (serDbgFlg == 1) uprintf("Error Log read has %d records", count);
    prn_nl();
    apf_fram.Efpos = 0;
    apf_fram.sys_error_ctr = static_cast<uint32_t>(count);
    apf_fram.errorLog_errorCnt = static_cast<uint32_t>(count);
    return count;
}

int SendRecords(int which, uint32_t* pos) {
    if (which != APF_FILE_ERROR_LOG || pos == nullptr) return -1;
    if (microSD_flg == 0) return -1;
    FIL f;
    std::memset(&f, 0, sizeof f);
    const FRESULT fr = f_open(&f, APF_ERROR_LOG, FA_READ);
    if (fr == FR_NO_FILE || fr == FR_NO_PATH) {
        uprintf("EOF");
        prn_nl();
        return 2;
    }
    if (fr != FR_OK) return -1;
    const uint32_t size = f_size(&f);
    // A position past the end belongs to a log that was replaced: start the new one from the top
    // rather than skip it.
    uint32_t from = *pos <= size ? *pos : 0;
    if (from != 0 && f_lseek(&f, from) != FR_OK) {
        f_close(&f);
        return -2;
    }
    UINT got = 0;
    if (f_read(&f, sBuf, APF_RECORD_LINE_MAX, &got) != FR_OK) {
        f_close(&f);
        return -1;
    }
    // A record counts as sent once it has been read, not when a failed read left it in the log.
    if (apf_fram.errorLog_errorCnt != 0) --apf_fram.errorLog_errorCnt;
    const uint32_t sent = line_length(sBuf, got);
    if (sent > 0) console_write_all(sBuf, sent);
    *pos = from + sent;
    f_close(&f);
    if (*pos < size) return 0;
    resetErrorLog();
    *pos = 0; // the log is gone: the next one is read from its start
    if (from != size) return 1;
    uprintf("EOF"); // an empty log: nothing was left to send
    prn_nl();
    return 2;
}
