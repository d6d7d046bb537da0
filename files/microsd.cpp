#include "files/microsd.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/board_pins.h"
#include "core/board_util.h"
#include "core/ticks.h"
#include "platform/platform.h"
#include "state/records.h"

int microSD_flg;
FATFS g_sFatFs;
char dirName[DIR_NAME_SIZE];
uint32_t fileDbgFlg;

int uSD_present(void) {
    uprintf("%s - Board checking...", "uSD_present");
    prn_nl();
    return card_detect();
}

namespace {
// Holds only until f_mount: the disk driver then sets its own start-up rate, and a faster one once
// the card has answered.
constexpr uint32_t MOUNT_BIT_RATE = 1000000;
constexpr int SSI_RX_FIFO_DEPTH = 8;
constexpr UINT GDATA_CHUNK = 80;
constexpr char ERROR_LOG_NAME[] = "error.log";

// Found by a linear search on the code, so the order of the entries does not matter.
struct FresultName {
    FRESULT code;
    const char* name;
};
constexpr FresultName g_sFresultStrings[] = {
    {FR_OK, "FR_OK"},
    {FR_DISK_ERR, "FR_DISK_ERR"},
    {FR_INT_ERR, "FR_INT_ERR"},
    {FR_NOT_READY, "FR_NOT_READY"},
    {FR_NO_FILE, "FR_NO_FILE"},
    {FR_NO_PATH, "FR_NO_PATH"},
    {FR_INVALID_NAME, "FR_INVALID_NAME"},
    {FR_DENIED, "FR_DENIED"},
    {FR_EXIST, "FR_EXIST"},
    {FR_INVALID_OBJECT, "FR_INVALID_OBJECT"},
    {FR_WRITE_PROTECTED, "FR_WRITE_PROTECTED"},
    {FR_INVALID_DRIVE, "FR_INVALID_DRIVE"},
    {FR_NOT_ENABLED, "FR_NOT_ENABLED"},
    {FR_NO_FILESYSTEM, "FR_NO_FILESYSTEM"},
    {FR_MKFS_ABORTED, "FR_MKFS_ABORTED"},
    {FR_TIMEOUT, "FR_TIMEOUT"},
    {FR_LOCKED, "FR_LOCKED"},
    {FR_NOT_ENOUGH_CORE, "FR_NOT_ENOUGH_CORE"},
    {FR_TOO_MANY_OPEN_FILES, "FR_TOO_MANY_OPEN_FILES"},
    {FR_INVALID_PARAMETER, "FR_INVALID_PARAMETER"},
};

// The append routines' file object and name buffer (kept off the small stack).
FIL g_appendFile;
// Same size as the record's field, so the whole field is copied and its last byte can then be
// overwritten with the terminator.
char g_appendName[sizeof sys_data.fileName];

void append_debug(const char* who, const char* step, FRESULT fr) {
    if (fileDbgFlg == 1) {
        uprintf("%s %s error: %s", who, step, StringFromFresult(fr));
        prn_nl();
    }
}

// Open always, sync, seek to the end, write, sync, check the count, close. `close_fail_counts`
// says whether a failing close after a full write makes the append a failure. `open_result`
// (optional) receives the result of the open, `size_before` the file's size before the write.
int append_text(const char* path, const char* text, const char* who, bool close_fail_counts,
                FRESULT* open_result = nullptr, uint32_t* size_before = nullptr) {
    if (microSD_flg == 0) return 0;
    FIL* fp = &g_appendFile;
    std::memset(fp, 0, sizeof *fp);
    FRESULT fr = f_open(fp, path, FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
    if (open_result) *open_result = fr;
    if (fr != FR_OK) {
        append_debug(who, "f_open", fr);
        return 0;
    }
    // Taken before the write, because f_size grows with it.
    if (size_before) *size_before = f_size(fp);
    const UINT len = static_cast<UINT>(std::strlen(text));
    UINT written = 0;
    // `step` names the call about to run, and each later call runs only while `fr` is FR_OK, so
    // the one message below names the call that failed.
    const char* step = "f_sync";
    fr = f_sync(fp);
    if (fr == FR_OK) {
        step = "f_lseek";
        // FA_OPEN_ALWAYS leaves the file pointer at 0; without this seek the text would overwrite
        // the start of the file.
        fr = f_lseek(fp, f_size(fp));
    }
    if (fr == FR_OK) {
        step = "f_write";
        fr = f_write(fp, text, len, &written);
    }
    if (fr == FR_OK) {
        step = "f_sync";
        fr = f_sync(fp);
    }
    if (fr != FR_OK) {
        append_debug(who, step, fr);
        f_close(fp);
        return 0;
    }
    // On a full volume f_write returns FR_OK with a short count, so the count needs its own check.
    if (written != len) {
        if (fileDbgFlg == 1) {
            uprintf("%s f_write error: write underrun", who);
            prn_nl();
        }
        f_close(fp);
        return 0;
    }
    fr = f_close(fp);
    if (fr != FR_OK) {
        append_debug(who, "f_close", fr);
        // The text was already synced to the card by now, so a caller may still count it as
        // written.
        return close_fail_counts ? 0 : 1;
    }
    return 1;
}

// Waits (bounded by the console's own drain) until the transmit ring has room for `n` bytes.
void wait_tx_room(int n) {
    while (UARTTxBytesFree() < n) console_idle();
}

// Key pressed while a chunk went out: sends the rest of the current line, one byte at a time, and
// returns the file position just after the last byte sent.
FSIZE_t finish_line(FIL* fp, FSIZE_t pos) {
    // Reads run ahead of what is sent, so the file's own pointer may lie beyond the newline; `pos`
    // counts only the bytes sent.
    char chunk[GDATA_CHUNK];
    for (;;) {
        UINT got = 0;
        const FRESULT fr = f_read(fp, chunk, GDATA_CHUNK, &got);
        if (fr != FR_OK) {
            uprintf("Error.txt f_read error: %s", StringFromFresult(fr));
            prn_nl();
            return pos;
        }
        for (UINT i = 0; i < got; ++i) {
            wait_tx_room(1);
            UARTwrite(&chunk[i], 1);
            ++pos;
            if (chunk[i] == '\n') return pos;
        }
        // A short read is the end of the file: the last line has no newline.
        if (got < GDATA_CHUNK) return pos;
    }
}
} // namespace

int init_uSDCard(void) {
    SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI0);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinConfigure(GPIO_PA2_SSI0CLK);
    GPIOPinConfigure(GPIO_PA3_SSI0FSS);
    GPIOPinConfigure(GPIO_PA4_SSI0RX);
    GPIOPinConfigure(GPIO_PA5_SSI0TX);
    GPIOPinTypeSSI(PIN_SD_PORT, PIN_SD_CLK | PIN_SD_CS | PIN_SD_RX | PIN_SD_TX);
    SSIConfigSetExpClk(SSI0_BASE, g_ui32SysClock, SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER,
                       MOUNT_BIT_RATE, 8);
    SSIEnable(SSI0_BASE);
    uint32_t stale = 0;
    // Bytes left in the receive FIFO would be taken for the card's first answers, since the driver
    // pairs each byte sent with one byte read. The FIFO depth bounds the loop.
    for (int i = 0; i < SSI_RX_FIFO_DEPTH && SSIDataGetNonBlocking(SSI0_BASE, &stale); ++i) {
    }
    // Option 1 mounts now instead of at the first file access, so a missing or unreadable card
    // shows up here.
    const FRESULT fr = f_mount(&g_sFatFs, "", 1);
    if (fr == FR_OK) {
        dirName[0] = '\0';
        return 1;
    }
    if (fileDbgFlg == 1) {
        uprintf("f_mount error: %s", StringFromFresult(fr));
        prn_nl();
    }
    return 0;
}

// Takes an int so that plain command results can be passed too. The returned text is a constant
// that the caller must not free.
const char* StringFromFresult(int fresult) {
    for (const FresultName& e : g_sFresultStrings)
        if (e.code == fresult) return e.name;
    return "UNKNOWN ERROR CODE";
}

int sd_fprintf(FIL* fp, const char* format, ...) {
    char text[UPRINTF_MAX + 1];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return 0;
    // vsnprintf returns the length the full text would have had, not what fitted: with a limit of
    // 255, a 300-character result gives n = 300 and is written as 255 bytes.
    const UINT len = static_cast<UINT>(n) < UPRINTF_MAX ? static_cast<UINT>(n) : UPRINTF_MAX;
    UINT written = 0;
    const FRESULT fr = f_write(fp, text, len, &written);
    if (fr != FR_OK) uprintf("f_write error: %s\r\n", StringFromFresult(fr));
    return static_cast<int>(written);
}

int get_pwd_str(char* buffer) {
    const FRESULT fr = f_getcwd(buffer, DIR_NAME_SIZE);
    if (fr != FR_OK) {
        uprintf("Unable to retrieve directory name, check microSD card");
        prn_nl();
    }
    return fr;
}

// The FAT has two entries more than there are clusters, and csize counts 512-byte sectors, hence
// the halving to KiB. With n_fatent = 1002, csize = 64 and 500 free clusters, the total is 1000 *
// 64 / 2 = 32000 and the free space 16000.
int get_storage_stat(uint32_t* total_kb, uint32_t* free_kb) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT fr = f_getfree("/", &free_clusters, &fs);
    if (fr != FR_OK || fs == nullptr) {
        *total_kb = 0;
        *free_kb = 0;
        // Success without a volume object becomes FR_INT_ERR, so zero sizes never come with FR_OK.
        return fr != FR_OK ? fr : FR_INT_ERR;
    }
    *total_kb = (fs->n_fatent - 2) * fs->csize / 2;
    *free_kb = free_clusters * fs->csize / 2;
    return FR_OK;
}

int appendBufferToSDCard(const char* text) {
    // The name field may be unterminated after a bad load: never read past it.
    std::memcpy(g_appendName, sys_data.fileName, sizeof g_appendName);
    g_appendName[sizeof g_appendName - 1] = '\0';
    return append_text(g_appendName, text, "appendBufferToSDCard", false);
}

int appendBufferToSDCardErrorLog(const char* text) {
    return append_text(ERROR_LOG_NAME, text, "appendBufferToSDCardErrorLog", true);
}

int appendLogToSDCard(const char* path, const char* text, uint32_t* out_size, const char* who,
                      bool report) {
    if (microSD_flg == 0) {
        dbg_printf("DBG MicroSD is disabled, likely due to f_open error\r\n");
        return 0;
    }
    FRESULT opened = FR_OK;
    uint32_t before = 0;
    const int ok = append_text(path, text, who, false, &opened, &before);
    if (opened != FR_OK) {
        if (report) {
            uprintf("%s f_open error: %s, uSD disabled with microSD_flg=0", who,
                    StringFromFresult(opened));
            prn_nl();
        }
        microSD_flg = 0;
        return 0;
    }
    if (out_size) *out_size = before + (ok ? static_cast<uint32_t>(std::strlen(text)) : 0);
    return ok;
}

void get_data(void) {
    FIL& file = g_appendFile; // no append runs while the data are streamed
    // Every return path below must switch the echo on again.
    UARTEchoSet(0);
    std::memcpy(g_appendName, sys_data.fileName, sizeof g_appendName);
    g_appendName[sizeof g_appendName - 1] = '\0';
    std::memset(&file, 0, sizeof file);
    // A missing data file is created empty, so the call then streams nothing instead of reporting
    // an error.
    FRESULT fr = f_open(&file, g_appendName, FA_READ | FA_OPEN_ALWAYS);
    if (fr != FR_OK) {
        uprintf("Error.txt f_open error: %s", StringFromFresult(fr));
        prn_nl();
        UARTEchoSet(1);
        return;
    }
    fr = f_lseek(&file, sys_samp.next_gdata_fptr);
    if (fr != FR_OK) {
        uprintf("Error.txt f_lseek error: %s", StringFromFresult(fr));
        prn_nl();
        f_close(&file);
        UARTEchoSet(1);
        return;
    }
    // In read mode a seek past the end stops at the file's size, so the real position is read
    // back: a stored 5000 in a 3000-byte file gives 3000.
    FSIZE_t pos = f_tell(&file);
    char chunk[GDATA_CHUNK];
    // After a read error in this loop the stored position stays as it was, so the next call sends
    // the same part again.
    bool failed = false;
    for (;;) {
        UINT got = 0;
        fr = f_read(&file, chunk, GDATA_CHUNK, &got);
        if (fr != FR_OK) {
            uprintf("Error.txt f_read error: %s", StringFromFresult(fr));
            failed = true;
            break;
        }
        // UARTwrite may queue fewer bytes than asked; waiting for room first keeps `pos` equal to
        // what really went out.
        wait_tx_room(static_cast<int>(GDATA_CHUNK) + 1);
        UARTwrite(chunk, got); // file bytes go out by length, never through a format
        pos += got;
        // A 200-byte remainder is read as 80, 80 and 40, and the short read ends the loop; with
        // 160 bytes a third read of 0 does.
        if (got < GDATA_CHUNK) break;
        // The key only stops the stream at a line end; it is not read here and stays in the
        // receive ring.
        if (UARTRxBytesAvail() > 0) {
            pos = finish_line(&file, pos);
            break;
        }
    }
    // The next call resumes right after the last byte that went out.
    if (!failed) sys_samp.next_gdata_fptr = pos;
    f_close(&file);
    UARTEchoSet(1);
}
