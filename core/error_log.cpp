/*
 * Appends time-stamped text entries to a log on the card and offers the open-at-end step to other
 * code. error_store opens and closes the file for each entry; its own FAT errors go to the
 * console, because the log may be what is failing.
 */
#include "core/error_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "cmd/user_io.h"
#include "core/hib.h"
#include "core/systime.h"
#include "files/microsd.h"
#include "state/records.h"

namespace {
constexpr char ERROR_FILE[] = "Error.txt";
FIL g_errFile;

void report(const char* step, FRESULT fr) {
    uprintf("Error.txt %s error: %s\r\n", step, StringFromFresult(fr));
}

// Writes `len` bytes, reporting a failing write.
void write_bytes(const char* text, UINT len) {
    UINT written = 0;
    const FRESULT fr = f_write(&g_errFile, text, len, &written);
    if (fr != FR_OK) report("f_write", fr);
}
} // namespace

void error_store(const char* error_buff) {
    if (sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 0) {
        uprintf("error_stor() not supported with microSD_flg=0 disabled\r\n");
        return;
    }
    if (microSD_flg == 0) return;
    std::memset(&g_errFile, 0, sizeof g_errFile);
    FRESULT fr = f_open(&g_errFile, ERROR_FILE, FA_WRITE | FA_OPEN_ALWAYS);
    if (fr != FR_OK) {
        report("f_open", fr); // nothing to write into
        return;
    }
    fr = f_lseek(&g_errFile, f_size(&g_errFile));
    if (fr != FR_OK) report("f_lseek", fr);
    // Two bytes of line break, 19 of time and one space use 22 of the 24. The space replaces the
    // terminator, so the length n + 3 is passed on, not measured.
    char stamp[24] = "\r\n";
    const int n = systime_format(read_hib_rtcc(), TimeText::ymd, stamp + 2, sizeof stamp - 3);
    stamp[2 + n] = ' ';
    write_bytes(stamp, static_cast<UINT>(n + 3));
    write_bytes(error_buff, static_cast<UINT>(std::strlen(error_buff)));
    fr = f_close(&g_errFile);
    if (fr != FR_OK) report("f_close", fr);
}

FRESULT open_append(FIL* fp, const char* path) {
    FRESULT fr = f_open(fp, path, FA_WRITE | FA_OPEN_ALWAYS);
    if (fr != FR_OK) return fr;
    fr = f_lseek(fp, f_size(fp));
    // The caller gets the result of the failed seek, not of this close, and has nothing left to
    // close.
    if (fr != FR_OK) f_close(fp);
    return fr;
}
