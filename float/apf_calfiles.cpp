// Calibration files, the coefficient arrays' defaults and the calibration listings.
#include "float/apf_calfiles.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/ticks.h"
#include "core/watchdog.h"
#include "files/fat.h"
#include "files/microsd.h"
#include "float/apf_arrays.h"
#include "float/apf_console.h"
#include "float/apf_errlog.h"
#include "float/apf_records.h"
#include "float/apf_spectrum.h"
#include "float/apf_store.h"
#include "float/apf_util.h"
#include "records/output.h"
#include "state/records.h"

namespace {
// Loads calibration text files from the card into coefficient arrays, and lists calibration data
// to the float line by line. The loaders read through OpenFile and LineReader, collect values in
// temporary storage and hand them over at the end. The initialisers load the wavelength
// coefficients first, go on to the extinction file only if some were read, and keep the result in
// apfArray and FRAM. The listings pass each line to a Lister, which waits for the float's answer
// and sums the CRC sent in the closing line.
constexpr size_t Z_LINE_MAX = 255;
constexpr size_t E_LINE_MAX = 511;
constexpr size_t K_LINE_MAX = 149;
constexpr size_t LIST_LINE_MAX = 511;
constexpr int E_READ_ROWS = APF_ARRAY_ROWS; // rows the tables hold
constexpr int E_VALUES = 5;
constexpr double DEFAULT_CAL_TEMP = 20.0;
constexpr double TCOMP_DEFAULT[5] = {1.1500276, 0.0284, -0.3101349, 0.001222, 0.0};
constexpr char MODULE_TEXT[] = "Module Number ";

// Lines of an open file, read through a small buffer. A line longer than the caller's buffer is
// read to its end and marked too long.
struct LineReader {
    // Borrowed: the OpenFile that owns it has to outlive the reader.
    FIL* f;
    char buf[128] = {};
    UINT n = 0, pos = 0;
    bool failed = false;
    explicit LineReader(FIL* file) : f(file) {}

    // Gives -1 both at the end of the file and on a read error, so callers check `failed` once
    // their loop ends. The cast to unsigned char keeps a 0xFF byte at 255, apart from that -1.
    int next_char() {
        if (pos == n) {
            pos = n = 0;
            if (f_read(f, buf, sizeof buf, &n) != FR_OK) {
                failed = true;
                n = 0;
            }
            if (n == 0) return -1;
        }
        return static_cast<unsigned char>(buf[pos++]);
    }

    // The next line with its line end (when it had one) into `line` (NUL-terminated); false at the
    // end of the file.
    bool read(char* line, size_t size, bool* too_long) {
        size_t len = 0;
        *too_long = false;
        // Reading one character ahead separates the end of the file, which returns false, from a
        // last line without a line end, which still returns true.
        int c = next_char();
        if (c < 0) return false;
        for (; c >= 0; c = next_char()) {
            // One byte stays free for the NUL: a 256-byte buffer keeps 255 characters, line end
            // included. The excess is read and dropped so that the next call starts on a new line.
            if (len + 1 < size)
                line[len++] = static_cast<char>(c);
            else
                *too_long = true;
            if (c == '\n') break;
        }
        line[len] = '\0';
        return true;
    }
};

// Closes the file on every return path of its user. Without a mounted card f_open is not called
// and the result is FR_NOT_READY. Do not copy an object of this type, since both copies would
// close the file.
struct OpenFile {
    FIL f;
    FRESULT fr;
    explicit OpenFile(const char* path) {
        std::memset(&f, 0, sizeof f);
        fr = microSD_flg == 1 ? f_open(&f, path, FA_READ) : FR_NOT_READY;
    }
    ~OpenFile() {
        if (fr == FR_OK) f_close(&f);
    }
    bool ok() const { return fr == FR_OK; }
};

bool blank(const char* s) {
    for (; *s != '\0'; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// A whole field as a finite number: leading and trailing white space only.
bool number(const char* s, const char* end, double* out) {
    // The copy ends the text where the field ends. Reading "1.5,2.0" in place would stop at the
    // comma, and blank() would then refuse the field because of the text after it. Fields of 64
    // characters or more are refused.
    char text[64];
    const size_t len = static_cast<size_t>(end - s);
    if (len == 0 || len >= sizeof text) return false;
    std::memcpy(text, s, len);
    text[len] = '\0';
    char* stop = nullptr;
    const double v = std::strtod(text, &stop);
    if (stop == text || !blank(stop) || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool number(const char* s, double* out) {
    return number(s, s + std::strlen(s), out);
}

void line_text(const char* fmt, const char* text) {
    uprintf(fmt, text);
    prn_nl();
}

// The line without its line end, for messages.
void chomp(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
}

// ---- wavelength file ----
void module_number(const char* line, bool* found) {
    const char* start = std::strstr(line, MODULE_TEXT);
    if (start == nullptr) {
        uprintf("moduleNumberStart == NULL");
        prn_nl();
        return;
    }
    // sizeof counts the NUL as well, so this steps over the 14 characters of the text.
    start += sizeof MODULE_TEXT - 1;
    char* end = nullptr;
    // strtoul would skip spaces and accept a sign. Without a digit here `end` stays null, and the
    // test below reports that no number was found.
    const unsigned long n =
        std::isdigit(static_cast<unsigned char>(*start)) ? std::strtoul(start, &end, 10) : 0;
    if (end == nullptr || end == start) {
        uprintf("moduleNumberStart == endPtr, no Mod Num found");
        prn_nl();
        return;
    }
    apfArray.ModuleNum = static_cast<uint32_t>(n);
    *found = true;
}

// ---- extinction file ----
struct EStage {
    double file[APF_ARRAY_ROWS][APF_ECOEF_COLS];
    double zeros[APF_ARRAY_ROWS];
    double lambda[APF_ARRAY_ROWS];
};
// Static because 260 rows of five doubles take 10400 bytes, a lot for a stack. Only one load may
// run at a time.
EStage g_stage; // staged rows: the tables change only when the whole file was good

// "E,<wl>,<sw>,<no3>,<third>,<zero>": exactly five numbers.
bool e_row(const char* line, double* v) {
    // The caller has already matched the 'E'. In "E,217.5,0.1,0.2,0,0.3" the loop cuts at each
    // comma and the fifth value has to reach the end of the line. An empty field, as in
    // "E,1,,2,3,4", fails in number().
    const char* p = line + 1;
    if (*p != ',') return false;
    ++p;
    for (int i = 0; i < E_VALUES; ++i) {
        const char* end = std::strchr(p, ',');
        if (i == E_VALUES - 1) {
            if (end != nullptr) return false; // a sixth value
            end = p + std::strlen(p);
        } else if (end == nullptr) {
            return false;
        }
        if (!number(p, end, &v[i])) return false;
        p = end + 1;
    }
    return true;
}

// `row` is the number of good rows before this one, so the first row is reported as 0.
void bad_row(int row, const char* rest) {
    prn_nl();
    uprintf("  Bad data at %d in ECoef File!", row);
    prn_nl();
    uprintf("%s", rest);
    prn_nl();
}

// ---- Kolt file ----
bool k_comment(const char* line) {
    // A mark anywhere makes the whole line a comment, even when it follows a value.
    return std::strchr(line, '/') != nullptr || std::strchr(line, '*') != nullptr;
}

// ---- listings ----
// The float's answer to a listed line: 1 "ACK", 0 another line, -1 nothing within the wait.
int float_answer(uint32_t wait_ms) {
    char line[16];
    size_t len = 0;
    const uint32_t t0 = Timer_1ms();
    for (;;) {
        // Unsigned subtraction stays right when the millisecond counter wraps. The limit covers
        // the whole answer, not each byte, so a slow trickle of characters cannot prolong the
        // wait.
        const uint32_t spent = Timer_1ms() - t0;
        if (spent >= wait_ms) return -1;
        const int c = UART_rx_byte_timeout(wait_ms - spent);
        if (c == APF_RX_TIMEOUT) return -1;
        if (c == '\r' || c == '\n' || c == '\0') {
            if (len == 0) continue; // the end of the previous line
            line[len] = '\0';
            return MatchACK(line) == APF_MATCH_ACK ? 1 : 0;
        }
        // A longer answer is cut to 15 characters but still read up to its line end, so its tail
        // is not taken for the next answer.
        if (len + 1 < sizeof line) line[len++] = static_cast<char>(c);
    }
}

// State of one listing: send() runs once for each line in order, then finish() once. Both members
// count acknowledged lines only, so a fresh object is needed for every listing.
struct Lister {
    uint16_t crc = 0xFFFF;
    uint32_t lines = 0;

    // Sends one line until the float acknowledges it; its bytes enter the CRC once.
    ApfListEnd send(const char* text, size_t len) {
        for (int attempt = 0; attempt < APF_LIST_TRIES; ++attempt) {
            console_write_all(text, len);
            wait_consoleTx();
            const int answer = float_answer(APF_ACK_WAIT_MS);
            // Silence ends the listing at once. Only an answer other than ACK leads to another
            // try, up to APF_LIST_TRIES in all.
            if (answer < 0) return ApfListEnd::no_ack;
            if (answer == 1) {
                for (size_t i = 0; i < len; ++i) crc = calcCRC(static_cast<uint8_t>(text[i]), crc);
                ++lines;
                return ApfListEnd::sent;
            }
        }
        return ApfListEnd::refused;
    }

    ApfListing finish() {
        // Two zero bytes close the CRC, so a receiver has to add them as well before comparing.
        // The closing line itself is not part of the CRC, and no answer to it is awaited.
        crc = calcCRC(0, crc);
        crc = calcCRC(0, crc);
        uprintf("CAL,EOF,0x%04X", unsigned(crc));
        prn_nl();
        return {ApfListEnd::sent, lines, crc};
    }
};

enum DType : uint8_t { DTypeUnknown, DTypeFloat, DTypeEng5, DTypeString };
// `type` alone decides how `data` is read: as a float for DTypeFloat and DTypeEng5, as characters
// for DTypeString. The compiler cannot check this, so a double entered as DTypeFloat would print a
// wrong value.
struct tTableDisplay {
    const char* format;
    DType type;
    const void* data;
    size_t size; // of a text
};

#define PH_F(fmt, v)                                                                               \
    tTableDisplay {                                                                                \
        fmt, DTypeFloat, &(v), 0                                                                   \
    }
#define PH_E(fmt, v)                                                                               \
    tTableDisplay {                                                                                \
        fmt, DTypeEng5, &(v), 0                                                                    \
    }
// `v` has to be a char array; for a pointer, sizeof would give the pointer's size instead of the
// text's.
#define PH_S(fmt, v)                                                                               \
    tTableDisplay {                                                                                \
        fmt, DTypeString, (v), sizeof(v)                                                           \
    }
// Holds addresses, not values, so a listing shows sys_data as it is at that moment. The order of
// entries is the order of sending and affects the CRC. The DTypeUnknown entry ends the table and
// has to stay last.
const tTableDisplay phCALFileDisplay[] = {
    PH_S("sensor_SN = %s", sys_data.sensor_SN),
    PH_S("pH_CalFile = %s", sys_data.cal_filename),
    PH_S("PT_Cal_date = %s", sys_data.PT_Cal_date),
    PH_S("k0_Cal_date = %s", sys_data.k0_Cal_date),
    PH_F("k0_SW=%f", sys_data.k0_SW),
    PH_E("k2[0]=%.5e", sys_data.K2_Cal[0]),
    PH_E("k2[1]=%.5e", sys_data.K2_Cal[1]),
    PH_E("k2[2]=%.5e", sys_data.K2_Cal[2]),
    PH_E("k2[3]=%.5e", sys_data.K2_Cal[3]),
    PH_E("fp[0]=%.5e", sys_data.fP_Cal[0]),
    PH_E("fp[1]=%.5e", sys_data.fP_Cal[1]),
    PH_E("fp[2]=%.5e", sys_data.fP_Cal[2]),
    PH_E("fp[3]=%.5e", sys_data.fP_Cal[3]),
    PH_E("fp[4]=%.5e", sys_data.fP_Cal[4]),
    PH_E("fp[5]=%.5e", sys_data.fP_Cal[5]),
    PH_E("fp[6]=%.5e", sys_data.fP_Cal[6]),
    PH_E("fp[7]=%.5e", sys_data.fP_Cal[7]),
    PH_E("fp[8]=%.5e", sys_data.fP_Cal[8]),
    PH_E("fp[9]=%.5e", sys_data.fP_Cal[9]),
    tTableDisplay{"", DTypeUnknown, nullptr, 0},
};
#undef PH_F
#undef PH_E
#undef PH_S

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One line of the table, with the console's line end.
size_t ph_line(const tTableDisplay& t, char* out, size_t size) {
    int n = 0;
    switch (t.type) {
    case DTypeFloat:
    case DTypeEng5:
        n = std::snprintf(out, size, t.format, double(*static_cast<const float*>(t.data)));
        break;
    case DTypeString: {
        char text[64];
        // The search is bounded by the field's size, since a field filled to its last byte has no
        // NUL.
        const void* nul = std::memchr(t.data, '\0', t.size);
        const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) -
                                                     static_cast<const char*>(t.data))
                               : t.size;
        std::snprintf(text, sizeof text, "%.*s", int(len), static_cast<const char*>(t.data));
        n = std::snprintf(out, size, t.format, text);
        break;
    }
    default:
        n = std::snprintf(out, size, "%s UNKNOWN table data type", t.format);
        break;
    }
    // snprintf returns the length it wanted: 140 for a 128-byte buffer is cut to 127 here.
    // Otherwise `out + len` would point past the buffer and `size - len` would wrap.
    size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1);
    std::snprintf(out + len, size - len, "%s", eol_str());
    return std::strlen(out);
}
#pragma GCC diagnostic pop
} // namespace

// Settings other than 1 and 2 give CR LF. The result is a string literal, so nobody has to free
// it.
const char* eol_str(void) {
    switch (sys_data.app_cfg[APPCFG_SER_LINETERM_MODE]) {
    case 1:
        return "\r";
    case 2:
        return "\n";
    default:
        return "\r\n";
    }
}

namespace {
// The reading half of LoadVeskZCoefs: kept out of line so that its file object and line buffer
// are off the stack before a missing file is logged (the error log opens a file of its own).
[[gnu::noinline]] int read_vesk_zcoefs(double* coefs) {
    OpenFile file(APF_ZCOEF_FILE);
    if (!file.ok()) return APF_CAL_NO_FILE;
    LineReader reader(&file.f);
    char line[Z_LINE_MAX + 1];
    double got[APF_ZCOEFS] = {};
    int count = 0;
    bool module_found = false;
    const uint32_t module_before = apfArray.ModuleNum;
    apfArray.ModuleNum = 0;
    bool too_long = false;
    while (reader.read(line, sizeof line, &too_long)) {
        wdog_pet();
        if (std::strchr(line, '/') != nullptr || std::strchr(line, '*') != nullptr) {
            if (!module_found) module_number(line, &module_found);
            continue;
        }
        if (blank(line)) continue;
        chomp(line);
        if (count == APF_ZCOEFS) {
            uprintf("%s: ignoring additional file content: ", "LoadVeskZCoefs");
            console_write_all(line, std::strlen(line));
            prn_nl();
            break;
        }
        double v = 0.0;
        if (too_long || std::strlen(line) < 4 || !number(line + 3, &v)) {
            uprintf("LoadVeskZCoefs: bad data line %d: ", count + 1);
            console_write_all(line, std::strlen(line));
            prn_nl();
            apfArray.ModuleNum = module_before;
            return APF_CAL_BAD_DATA;
        }
        got[count++] = v;
    }
    if (reader.failed) {
        apfArray.ModuleNum = module_before;
        return APF_CAL_BAD_DATA;
    }
    for (int i = 0; i < APF_ZCOEFS; ++i) coefs[i] = i < count ? got[i] : 0.0;
    apfArray.ZcoefsCnt = static_cast<uint32_t>(count);
    fram_apfArray_store();
    return count;
}
} // namespace

int LoadVeskZCoefs(double* coefs) {
    const int result = read_vesk_zcoefs(coefs);
    if (result == APF_CAL_NO_FILE) {
        LogErrorMsg("Can't open \\VESK\\ZCOEFDAT.CAL", APF_ERR_CAL_FILE,
                    apf_eeprom.sys_message_enable);
        prn_nl();
        uprintf("Error: Can't open \\vesk\\zcoefdat.cal!");
        prn_nl();
    }
    return result;
}

// Stages the rows in g_stage and copies them out only once the whole file has passed. `zeros` and
// a non-null `lambda` need room for APF_ARRAY_ROWS values, and `cal_date` for as many bytes as
// CalDate. EcoefFile and ZerosCnt are written directly into apfArray, while EcoefsCnt and the FRAM
// store are left to the caller.
int apf_loadVeskECoefs(double* lambda, double* zeros, double* tcomp, double* cal_temp,
                       char* cal_date) {
    // Done before the file is opened, so these five values are set even when the load fails. Later
    // entries of a longer array are not touched.
    std::memcpy(tcomp, TCOMP_DEFAULT, sizeof TCOMP_DEFAULT);
    OpenFile file(APF_ECOEF_FILE);
    if (!file.ok()) {
        uprintf("LoadVeskECoefs in apfutil, f_open failed, %d", int(file.fr));
        prn_nl();
        return APF_CAL_NO_FILE;
    }
    LineReader reader(&file.f);
    static char line[E_LINE_MAX + 1];
    bool date_found = false, temp_found = false;
    char date[sizeof apfArray.CalDate] = {};
    double temp = DEFAULT_CAL_TEMP;
    int rows = 0, ignored = 0;
    bool too_long = false;
    while (reader.read(line, sizeof line, &too_long)) {
        wdog_pet();
        if (line[0] == 'H') {
            int a = 0, b = 0, c = 0;
            double t = 0.0;
            // The first header line with three numbers parted by slashes gives the date, and the
            // first one like "H,CalTemp,21.5" gives the temperature. Other header lines are
            // skipped. The length test keeps `line + 2` inside the text.
            if (!date_found && std::strlen(line) > 2 &&
                std::sscanf(line + 2, "%d/%d/%d,,,,\n", &a, &b, &c) == 3) {
                std::snprintf(date, sizeof date, "%02d/%02d/%02d", a, b, c);
                date_found = true;
            } else if (!temp_found && std::strlen(line) > 2 &&
                       std::sscanf(line + 2, "CalTemp,%lf,,,\n", &t) == 1 && std::isfinite(t)) {
                temp = t;
                temp_found = true;
            }
            continue;
        }
        if (line[0] != 'E') continue;
        chomp(line);
        double v[E_VALUES];
        // A line that was cut could still hold five numbers, the last of them shortened, so
        // too_long refuses it by itself. One bad row rejects the whole file.
        if (too_long || !e_row(line, v)) {
            bad_row(rows, line + 1);
            wait_consoleTx();
            return APF_CAL_BAD_DATA;
        }
        // Rows past the table are still checked above, so a bad row 300 rejects the file although
        // a good one would just be ignored.
        if (rows >= E_READ_ROWS) {
            ++ignored;
            continue;
        }
        g_stage.lambda[rows] = v[0];
        for (int k = 0; k < APF_ECOEF_COLS; ++k) g_stage.file[rows][k] = v[1 + k];
        g_stage.zeros[rows] = v[4];
        ++rows;
    }
    wait_consoleTx();
    if (reader.failed) {
        bad_row(rows, "(read error)");
        return APF_CAL_BAD_DATA;
    }
    if (rows == 0) {
        prn_nl();
        uprintf("  NULL ret in Ext. Coef / Zero Data!");
        prn_nl();
        return APF_CAL_EMPTY;
    }
    if (ignored > 0) {
        uprintf("  %d ECoef rows beyond row %d ignored", ignored, E_READ_ROWS);
        prn_nl();
    }
    // The whole file was good: take it.
    for (int r = 0; r < APF_ARRAY_ROWS; ++r) {
        // Rows past the end of the file are zeroed; otherwise a shorter file would leave rows of
        // an earlier calibration behind.
        const bool in = r < rows;
        for (int k = 0; k < APF_ECOEF_COLS; ++k)
            apfArray.EcoefFile[r][k] = in ? g_stage.file[r][k] : 0.0;
        zeros[r] = in ? g_stage.zeros[r] : 0.0;
        if (lambda != nullptr) lambda[r] = in ? g_stage.lambda[r] : 0.0;
    }
    apfArray.ZerosCnt = static_cast<uint32_t>(rows);
    std::snprintf(cal_date, sizeof apfArray.CalDate, "%s", date_found ? date : "NODATEFOUND");
    *cal_temp = temp;
    return rows;
}

namespace {
// The Kolt file's coefficients by label; `quiet` prints nothing (the float's sample reports for
// itself). The count placed, or APF_CAL_NO_FILE with the open's result in `*fr`.
int read_kolt_coefs(double* coefs, bool quiet, int* bad_lines, FRESULT* fr) {
    OpenFile file(APF_KOLT_COEF_FILE);
    *fr = file.fr;
    *bad_lines = 0;
    if (!file.ok()) {
        if (!quiet) {
            prn_nl();
            uprintf("  Can't open SHHCOEFS.CAL!");
            prn_nl();
        }
        return APF_CAL_NO_FILE;
    }
    LineReader reader(&file.f);
    char line[K_LINE_MAX + 1];
    double got[APF_KOLT_COEFS] = {};
    bool placed[APF_KOLT_COEFS] = {};
    bool too_long = false;
    while (reader.read(line, sizeof line, &too_long)) {
        wdog_pet();
        if (k_comment(line)) continue;
        const char* a = std::strchr(line, 'A');
        if (a == nullptr) continue;
        chomp(line);
        const int place = a[1] - '0';
        double v = 0.0;
        if (too_long || place < 0 || place >= APF_KOLT_COEFS || std::strlen(a) < 4 ||
            !number(a + 3, &v)) {
            ++*bad_lines;
            if (!quiet) line_text("LoadKoltFetIIITCoefs: bad line: %s", line);
            continue;
        }
        got[place] = v;
        placed[place] = true;
    }
    if (reader.failed) {
        *fr = FR_DISK_ERR;
        return APF_CAL_NO_FILE;
    }
    int count = 0;
    for (int i = 0; i < APF_KOLT_COEFS; ++i) {
        coefs[i] = got[i];
        count += placed[i] ? 1 : 0;
    }
    return count;
}
} // namespace

int LoadKoltFetIIITCoefs(double* coefs) {
    int bad = 0;
    FRESULT fr = FR_OK;
    return read_kolt_coefs(coefs, false, &bad, &fr);
}

int apf_kolt_coefs_quiet(double* coefs, int* bad_lines, FRESULT* fr) {
    return read_kolt_coefs(coefs, true, bad_lines, fr);
}

int init_zcoef_ecoef_apfArray_into_fram(void) {
    uprintf("Reading \\VESK\\ZCOEFDAT.CAL file");
    prn_nl();
    const int z = LoadVeskZCoefs(apfArray.ZeissCoefs);
    // A failure code becomes count 0, which ends the initialisation below. One to four values are
    // enough to go on.
    apfArray.ZcoefsCnt = z < 0 || z > APF_ZCOEFS ? 0 : static_cast<uint32_t>(z);
    fram_apfArray_store();
    uprintf("Zcoef count = %u", unsigned(apfArray.ZcoefsCnt));
    prn_nl();
    // Cleared before the early return, so that without wavelength coefficients the stored record
    // claims no extinction rows either.
    apfArray.EcoefsCnt = 0;
    if (apfArray.ZcoefsCnt == 0) {
        uprintf("Error reading ZCOEFDAT.CAL, apfArray.ZcoefsCnt should be 5");
        prn_nl();
        return fram_apfArray_store();
    }
    return init_ecoef_apfArray_into_fram();
}

int init_ecoef_apfArray_into_fram(void) {
    uprintf("Reading VESK\\ECOEFZER.CAL file");
    prn_nl();
    InitLambdaArray();
    // With nullptr the file's wavelength column is checked but not kept.
    const int e = apf_loadVeskECoefs(nullptr, apfArray.ZeroData, apfArray.TcompCoefs,
                                     &apfArray.SwCalTemp, apfArray.CalDate);
    // A negative result is stored unchanged: -1 would become 0xFFFFFFFF, which apf_array_sanitize
    // reads back as signed.
    apfArray.EcoefsCnt = static_cast<uint32_t>(e);
    const int stored = fram_apfArray_store();
    apf_copyEcoefsFileToData();
    uprintf("EcoefsCnt = %u, stored in nonvolatile FRAM", unsigned(apfArray.EcoefsCnt));
    prn_nl();
    // Reports the FRAM store, not the loading of the file; for that, callers look at EcoefsCnt.
    return stored;
}

// The placeholders are set before the files are read. A failed load leaves the date "00/00/00" and
// the temperature -11.0 in place, which marks the record as uncalibrated.
void apf_init_apfArray_struct_defaults(void) {
    std::memset(&apfArray, 0, sizeof apfArray);
    std::snprintf(apfArray.CalDate, sizeof apfArray.CalDate, "%s", "00/00/00");
    for (uint32_t i = 0; i < 4; ++i) apfArray.spare[i] = i;
    apfArray.SwCalTemp = -11.0;
    init_zcoef_ecoef_apfArray_into_fram();
    prn_nl();
    uprintf("  ApfArray Default Values stored in NonVolatile FRAM");
    prn_nl();
    LogErrorMsg("ApfArray Default Values stored in NonVolatile FRAM", APF_ERR_DEFAULTS,
                apf_eeprom.sys_message_enable);
}

ApfListing apf_list_cal_file(const char* path) {
    OpenFile file(path);
    if (serDbgFlg == 1) {
        uprintf("DBG: %s fRes = %d", path, int(file.fr));
        prn_nl();
    }
    if (!file.ok()) {
        if (serDbgFlg == 1) {
            uprintf("DBG: fileopen failed %d", int(file.fr));
            prn_nl();
        }
        return {ApfListEnd::no_file, 0, 0};
    }
    LineReader reader(&file.f);
    // The reader fills at most 511 characters and a NUL. The two further bytes leave room for CR
    // LF after a last line that has no line end.
    static char line[LIST_LINE_MAX + 3];
    Lister lister;
    UARTFlushRx(); // only answers to the listing count
    bool too_long = false;
    while (reader.read(line, LIST_LINE_MAX + 1, &too_long)) {
        wdog_pet();
        // Stops before a cut line is sent. Like the other failed endings, it returns the number of
        // acknowledged lines and a CRC of 0.
        if (too_long) return {ApfListEnd::bad_line, lister.lines, 0};
        size_t len = std::strlen(line);
        if (len == 0 || line[len - 1] != '\n') { // the last line without its end
            std::snprintf(line + len, sizeof line - len, "%s", eol_str());
            len = std::strlen(line);
        }
        const ApfListEnd end = lister.send(line, len);
        if (end != ApfListEnd::sent) return {end, lister.lines, 0};
    }
    if (reader.failed) return {ApfListEnd::bad_line, lister.lines, 0};
    return lister.finish();
}

int read_print_ecoefs_Cal_file(void) {
    // A missing file, a bad line, a refusal and silence all give 0; call apf_list_cal_file() to
    // tell them apart.
    return apf_list_cal_file(APF_ECOEF_FILE).end == ApfListEnd::sent ? 1 : 0;
}

// Sends the table's lines by the same exchange as a file listing, but builds them from sys_data in
// RAM, so it needs no card.
ApfListing apf_list_ph_cal(void) {
    Lister lister;
    UARTFlushRx();
    char line[128];
    for (const tTableDisplay* t = phCALFileDisplay; t->type != DTypeUnknown; ++t) {
        wdog_pet();
        const size_t len = ph_line(*t, line, sizeof line);
        const ApfListEnd end = lister.send(line, len);
        if (end != ApfListEnd::sent) return {end, lister.lines, 0};
    }
    return lister.finish();
}

int read_print_pH_Cal_file(void) {
    return apf_list_ph_cal().end == ApfListEnd::sent ? 1 : 0;
}
