// The float's error log "ERROR.LOG" on the card: one line per entry, counters by the code's source
// in the float variables, the log's size limit (and the offload file's), and the record-by-record
// sending to the float.
//
// Entry line: "E, MM/DD/YYYY hh:mm:ss, <code>, <message>\r\n". Codes are negative; the range tells
// the source: -100..-199 system, -200..-299 Vesk, -300..-399 Kolt, any other none.
#pragma once

#include <cstdint>

#include "files/fat.h"

inline constexpr char APF_ERROR_LOG[] = "ERROR.LOG";
inline constexpr char APF_OFFLOAD_FILE[] = "\\OFFLOAD.DAT";
// A message is cut to this many characters and its control characters become spaces, so that every
// entry is one line of the log.
inline constexpr uint32_t APF_LOG_MESSAGE_MAX = 200;
// Longest line the record sender reads and sends.
inline constexpr uint32_t APF_RECORD_LINE_MAX = 2047;

// Codes of this configuration.
enum apf_error_code : int {
    APF_ERR_LOG_TOO_BIG = -108,
    APF_ERR_OFFLOAD_TOO_BIG = -109,
    APF_ERR_STORAGE = -112, // storage statistics failed, or the error log itself cannot be written
    APF_ERR_DEFAULTS = -116,
    APF_ERR_PROFILE_LOG = -118,
    APF_ERR_FRAM = -119,
    APF_ERR_EEPROM = -120,
    APF_ERR_WATCHDOG = -121,
    APF_ERR_START = -122,
    APF_ERR_CAL_FILE = -122, // a calibration file missing
};

// Selectors of CheckFileSize and SendRecords.
inline constexpr int APF_FILE_OFFLOAD = 0;
inline constexpr int APF_FILE_ERROR_LOG = 1;

// Open file handles of the float's data and error files (closed by IOPwrDown); `fs` is null while
// closed.
extern FIL err_file;
extern FIL dat_file;
// Closes both when open.
void apf_close_files(void);

// One entry: counts it by source in `apf_fram` (stored to FRAM), prints it when `print_flag` is
// exactly 1, appends it to the log when a card is mounted. 0 written (or no card); -1 when the log
// cannot be written (then recorded as system error -112 in FRAM, without an entry).
int LogErrorMsg(const char* message, int code, uint32_t print_flag);
// CheckFileSize on the error log; 1.
int LogErrorSizeHander(void);
// The size limits (units of 1000 bytes in `apf_eeprom`): 1 the file was over its limit and was
// removed (and logged); 0 within the limit; -1 no card, bad selector or a file error.
int CheckFileSize(int which);
// Deletes the log; its read position and entry count go to 0.
void resetErrorLog(void);
// Counts the log's entries into `errorLog_errorCnt` and `sys_error_ctr`, read position 0; the
// count, or -1 when the log cannot be opened.
int ReinitializeErrorLogPtrs(void);
// Sends the entry at `*pos` unchanged to the console and moves `*pos` past it. 0 more to come;
// 1 the last entry was sent (the log is deleted); 2 nothing left ("EOF" is sent);
// -1 error or a selector other than the error log; -2 the position cannot be reached.
int SendRecords(int which, uint32_t* pos);
