/*
 * Carries out console file commands by calling the FAT layer, printing the output over the UART
 * and handing the FRESULT back as an int. The commands share the file, directory and info objects
 * below, so one must finish with them before another starts. A copy opens the source, uses the
 * destination object as a probe for "same file", and only then opens it for writing. Changing
 * directory and formatting also update dirName, the text shown in the prompt.
 */
#include "files/commands.h"

#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "files/microsd.h"

namespace {
constexpr UINT CAT_BLOCK = 255;
constexpr UINT CP_BLOCK = 256;
constexpr UINT PWD_SIZE = 320;
// Stamp given by "touch" to an existing file: 29 August 2031, 22:36:00.
constexpr WORD TOUCH_DATE = 0x671D;
// Packed as hour << 11 | minute << 5: 22 gives 0xB000 and 36 gives 0x480.
constexpr WORD TOUCH_TIME = 0xB480;

// Shared file objects of the commands (one command runs at a time; kept off the stack).
FIL g_src;
// Destination and probe of cp, and the handle with which touch creates a file.
FIL g_dst;
DIR g_dir;
FILINFO g_info;

bool key_pressed() {
    if (UARTRxBytesAvail() == 0) return false;
    UARTFlushRx(); // the key only stops the output
    return true;
}

void print_entry(const FILINFO& f) {
    // Unpacks the FAT stamp: a date of 0x671D is 51 + 1980, month 8, day 29, printed as
    // 2031/08/29.
    uprintf("%c%c%c%c%c %u/%02u/%02u %02u:%02u %9u  ", (f.fattrib & AM_DIR) ? 'D' : '-',
            (f.fattrib & AM_RDO) ? 'R' : '-', (f.fattrib & AM_HID) ? 'H' : '-',
            (f.fattrib & AM_SYS) ? 'S' : '-', (f.fattrib & AM_ARC) ? 'A' : '-',
            (f.fdate >> 9) + 1980u, (f.fdate >> 5) & 15u, f.fdate & 31u, f.ftime >> 11u,
            (f.ftime >> 5) & 63u, static_cast<unsigned>(f.fsize));
    // The name goes out on its own: a long name would not fit one formatted line.
    uprintf("%s", f.fname);
    uprintf("\r\n");
}

// Print helper for "<who> <call> error: <name>\r\n".
FRESULT report(const char* what, FRESULT fr) {
    // Hands fr back so that a caller can print and return in one statement.
    uprintf("%s error: %s\r\n", what, StringFromFresult(fr));
    return fr;
}

// True when `path` names the directory entry of the open file `open` (the same file). Uses the
// spare file object `probe`, closed again on return.
bool is_same_entry(const FIL& open, FIL* probe, const char* path) {
    // A path that does not open counts as a different file. The entry's position is compared, not
    // the path text, because one file can be spelled in several ways.
    if (f_open(probe, path, FA_READ) != FR_OK) return false;
    const bool same = probe->dir_sect == open.dir_sect && probe->dir_ofs == open.dir_ofs;
    f_close(probe);
    return same;
}
} // namespace

FIL* command_file(void) {
    // Cat and cp open this same object and format uses its buffer, so a borrower must close its
    // file before any of them runs.
    return &g_src;
}

int Cmd_ls(int argc, char* argv[]) {
    const char* path = argc >= 3 ? argv[2] : ".";
    FRESULT fr = f_opendir(&g_dir, path);
    if (fr != FR_OK) return fr;
    unsigned files = 0, dirs = 0;
    prn_nl();
    for (;;) {
        fr = f_readdir(&g_dir, &g_info);
        if (fr != FR_OK) {
            f_closedir(&g_dir);
            return fr;
        }
        // An empty name is how f_readdir reports the end of the directory, with FR_OK.
        if (g_info.fname[0] == '\0') break;
        (g_info.fattrib & AM_DIR) ? ++dirs : ++files;
        print_entry(g_info);
        wait_consoleTx();
        // A key press ends the listing early; the totals then cover just the entries printed so
        // far.
        if (key_pressed()) break;
    }
    uprintf("\r\n%4u File(s)\r\n%4u Dir(s)", files, dirs);
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    fr = f_getfree("/", &free_clusters, &fs);
    if (fr != FR_OK) {
        uprintf("\r\n\r\nf_getfree error! ");
        f_closedir(&g_dir);
        return fr;
    }
    prn_nl();
    // Sectors are 512 bytes, so halving the sector count gives KiB: 1000 free clusters of 8
    // sectors print as 4000K.
    uprintf("%10uK bytes free", static_cast<unsigned>(free_clusters * fs->csize / 2));
    prn_nl();
    prn_nl();
    fr = f_closedir(&g_dir);
    if (fr != FR_OK) return report("Cmd_ls f_closedir", fr);
    return FR_OK;
}

int Cmd_cd(int argc, char* argv[]) {
    if (argc < 2) return CMD_MISSING_ARGS;
    const FRESULT fr = f_chdir(argv[1]);
    if (fr != FR_OK) return report("Cmd_cd f_chdir", fr);
    // The prompt shows the directory as the file system resolved it, bounded to dirName.
    if (f_getcwd(dirName, DIR_NAME_SIZE) != FR_OK) {
        // The directory has already changed, so a failed f_getcwd is no failure of the command:
        // the typed path is shown instead. strncpy leaves a truncated copy unterminated, hence the
        // explicit NUL.
        std::strncpy(dirName, argv[1], DIR_NAME_SIZE - 1);
        dirName[DIR_NAME_SIZE - 1] = '\0';
    }
    return FR_OK;
}

int Cmd_pwd(int, char*[]) {
    static char cwd[PWD_SIZE];
    const FRESULT fr = f_getcwd(cwd, PWD_SIZE);
    if (fr == FR_OK) {
        uprintf("%s\r\n", cwd);
    } else {
        uprintf("Cmd_pwd f_getcwd error: %s", StringFromFresult(fr));
        prn_nl();
    }
    return fr;
}

int Cmd_cat(int argc, char* argv[]) {
    if (argc < 2) return CMD_MISSING_ARGS;
    FRESULT fr = f_open(&g_src, argv[1], FA_READ);
    if (fr != FR_OK) return fr;
    static char block[CAT_BLOCK + 1];
    UINT got = 0;
    // A short read means end of file. A 510-byte file takes three rounds of 255, 255 and 0 bytes.
    do {
        fr = f_read(&g_src, block, CAT_BLOCK, &got);
        if (fr != FR_OK) {
            prn_nl();
            f_close(&g_src);
            return fr;
        }
        block[got] = '\0';
        wait_consoleTx();
        // File bytes go out by length: a NUL inside the file must not cut the block short.
        UARTwrite(block, got);
    } while (got == CAT_BLOCK && !key_pressed());
    f_close(&g_src);
    return FR_OK;
}

int Cmd_cp(int argc, char* argv[]) {
    if (argc < 3) return CMD_MISSING_ARGS;
    FRESULT fr = f_open(&g_src, argv[1], FA_READ);
    if (fr != FR_OK) return report("Cmd_cp f_open src", fr);
    // Opening the source itself as the destination would truncate it before it is read.
    if (is_same_entry(g_src, &g_dst, argv[2])) {
        f_close(&g_src);
        return report("Cmd_cp f_open dst", FR_DENIED);
    }
    fr = f_open(&g_dst, argv[2], FA_WRITE | FA_CREATE_ALWAYS);
    if (fr != FR_OK) {
        report("Cmd_cp f_open dst", fr);
        f_close(&g_src);
        return fr;
    }
    f_sync(&g_dst);
    static BYTE block[CP_BLOCK];
    UINT got = 0, put = 0;
    // Full blocks keep the loop going: 600 bytes are copied as 256, 256 and 88.
    do {
        fr = f_read(&g_src, block, CP_BLOCK, &got);
        if (fr != FR_OK) {
            report("Cmd_cp f_read src", fr);
            break;
        }
        fr = f_write(&g_dst, block, got, &put);
        if (fr != FR_OK) {
            report("Cmd_cp f_write dst", fr);
            break;
        }
    } while (got == CP_BLOCK && put == CP_BLOCK);
    // f_write reports a full volume as FR_OK with a short count, so the counts must be compared to
    // turn it into an error.
    if (fr == FR_OK && got != put) fr = report("Cmd_cp f_write dst", FR_DENIED); // card full
    if (fr != FR_OK) {
        f_close(&g_src);
        f_close(&g_dst);
        return fr;
    }
    fr = f_sync(&g_dst);
    if (fr != FR_OK) {
        report("Cmd_cp f_sync dst", fr);
        f_close(&g_src);
        f_close(&g_dst);
        return fr;
    }
    f_close(&g_src);
    fr = f_close(&g_dst);
    if (fr != FR_OK) return report("Cmd_cp f_close dst", fr);
    return FR_OK;
}

int Cmd_mv(int argc, char* argv[]) {
    if (argc < 3) return CMD_MISSING_ARGS;
    const FRESULT fr = f_rename(argv[1], argv[2]);
    return fr == FR_OK ? fr : report("Cmd_mv f_rename", fr);
}

int Cmd_rm(int argc, char* argv[]) {
    if (argc < 2) return CMD_MISSING_ARGS;
    const FRESULT fr = f_unlink(argv[1]);
    return fr == FR_OK ? fr : report("Cmd_rm f_unlink", fr);
}

int Cmd_mkdir(int argc, char* argv[]) {
    if (argc < 2) return CMD_MISSING_ARGS;
    const FRESULT fr = f_mkdir(argv[1]);
    return fr == FR_OK ? fr : report("Cmd_mkdir f_mkdir", fr);
}

int Cmd_touch(int argc, char* argv[]) {
    if (argc < 2) return CMD_MISSING_ARGS;
    FRESULT fr = f_stat(argv[1], &g_info);
    if (fr == FR_OK) {
        // Replaces just the two stamp fields that f_utime takes from g_info.
        g_info.fdate = TOUCH_DATE;
        g_info.ftime = TOUCH_TIME;
        fr = f_utime(argv[1], &g_info);
        return fr == FR_OK ? fr : report("Cmd_touch f_utime", fr);
    }
    // Only a missing last name leads to creation; a missing directory on the way (FR_NO_PATH) ends
    // here.
    if (fr != FR_NO_FILE) {
        report("Cmd_touch f_stat", fr);
        return CMD_MISSING_ARGS;
    }
    fr = f_open(&g_dst, argv[1], FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
    if (fr != FR_OK) return report("Cmd_touch f_open", fr);
    fr = f_close(&g_dst);
    return fr == FR_OK ? fr : report("Cmd_touch f_close", fr);
}

int Cmd_format(int argc, char* argv[]) {
    if (argc < 1) return CMD_MISSING_ARGS;
    const char* drive = "0:";
    if (argc >= 2) {
        // Overlong names are turned away without a message; shorter ones other than "0:" are
        // printed as unknown.
        if (std::strlen(argv[1]) > 4) return CMD_MISSING_ARGS;
        drive = argv[1];
    }
    if (std::strcmp(drive, "0:") != 0) {
        uprintf("Cmd_format unknown drive: %s\r\n", drive);
        return CMD_MISSING_ARGS;
    }
    // The formatter's work sector borrows the idle source file's buffer.
    const MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    FRESULT fr = f_mkfs(drive, &opt, g_src.buf, sizeof g_src.buf);
    if (fr != FR_OK) return report("Cmd_format f_mkfs", fr);
    // The earlier mount describes the old layout. Option 1 mounts at once, so an unreadable new
    // volume is reported here and not by the next command.
    fr = f_mount(&g_sFatFs, "", 1);
    if (fr != FR_OK) return report("Cmd_format f_mount", fr);
    dirName[0] = '\0';
    return FR_OK;
}

int Cmd_chkdsk(int, char*[]) {
    uprintf("Cmd_chkdsk not implemented - FatFS does not have a chkdsk\r\n");
    return CMD_MISSING_ARGS;
}
