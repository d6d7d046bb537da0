// Header blocks, status display, calendar helpers.
#include "float/apf_headers.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/hib.h"
#include "core/systime.h"
#include "files/microsd.h"
#include "float/apf_arrays.h"
#include "float/apf_calfiles.h"
#include "float/apf_records.h"
#include "float/apf_store.h"
#include "float/apf_util.h"
#include "records/output.h"
#include "state/records.h"
#include "state/version.h"

namespace {
// Builds the header text for the console and for files, prints the status display, and supplies
// the calendar arithmetic behind its dates. Header lines collect through `put` and `eol` in one
// shared buffer, and Sink::flush sends that chunk to the console, the file or both and then
// empties it. print_write_veskkolt_header drives this: it clears the buffer, sends the common
// chunk, then adds the part for the requested type. The status display skips the buffer and prints
// through `line`. Since the buffer and its length are shared, two headers cannot be built at the
// same time.
constexpr uint32_t MS_PER_S = 1000;
constexpr uint32_t hdiv = 3600; // odometer: seconds per hour
constexpr uint32_t mdiv = 60;   // seconds per minute

char prnBufHdr[APF_HEADER_BUF_SIZE];
// Characters now in `prnBufHdr`, without the terminator; it stays at or below the buffer size
// minus 1.
size_t g_len;

// The attribute lets the compiler check the arguments against the format string.
void put(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void put(const char* fmt, ...) {
    // Once the buffer is full, further text is dropped until the next flush.
    if (g_len >= sizeof prnBufHdr - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(prnBufHdr + g_len, sizeof prnBufHdr - g_len, fmt, ap);
    va_end(ap);
    if (n > 0) g_len += static_cast<size_t>(n);
    // vsnprintf returns the length it wanted, not what it stored. In a buffer of 100 with 90 used,
    // a text of 20 stores 9 characters and would move the length to 110; the clamp brings it back
    // to 99, the true end.
    if (g_len > sizeof prnBufHdr - 1) g_len = sizeof prnBufHdr - 1;
}
void eol() {
    put("%s", eol_str());
}

// "MM/DD/YYYY hh:mm:ss".
const char* mdy(uint32_t t, char* out, size_t size) {
    struct tm b;
    systime_to_tm(t, &b);
    std::snprintf(out, size, "%02d/%02d/%02d %02d:%02d:%02d", b.tm_mon + 1, b.tm_mday,
                  b.tm_year + 1900, b.tm_hour, b.tm_min, b.tm_sec);
    return out;
}
void time_line(const char* label, uint32_t t) {
    char text[80];
    put("%s%s", label, mdy(t, text, sizeof text));
    eol();
}

// Carries the targets and the file result across the chunks of one header. After the first file
// error `failed` stays set: later chunks skip the file, `fr` keeps that error, and the console
// still gets everything.
struct Sink {
    int to_console, to_file;
    FIL* file;
    FRESULT fr = FR_OK;
    bool failed = false;

    // Sends the chunk built so far and starts the next.
    void flush() {
        if (to_console == 1) {
            console_write_all(prnBufHdr, g_len);
            wait_consoleTx();
        }
        if (to_file == 1 && !failed) {
            // Without an enabled, mounted card and a file handle the chunk is not written. This
            // path leaves `fr` and `failed` alone, so it does not count as a write error.
            if (sys_data.app_cfg[APPCFG_MICROSD_ENABLE] != 1 || microSD_flg != 1 ||
                file == nullptr) {
                if (serDbgFlg == 1) {
                    uprintf("ERR: tried to write to disabled uSD, "
                            "sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = %u",
                            unsigned(sys_data.app_cfg[APPCFG_MICROSD_ENABLE]));
                    prn_nl();
                }
            } else {
                UINT written = 0;
                fr = f_write(file, prnBufHdr, static_cast<UINT>(g_len), &written);
                if (fr == FR_OK && written != g_len) fr = FR_DENIED; // the card is full
                // Syncing after each chunk puts it on the card at once, so a later power loss does
                // not take the chunks already sent.
                if (fr == FR_OK) fr = f_sync(file);
                if (fr != FR_OK) {
                    failed = true;
                    if (serDbgFlg == 1) {
                        uprintf("f_write error: %s, bytes attempted = %u, bytes written = %u",
                                StringFromFresult(fr), unsigned(g_len), unsigned(written));
                        prn_nl();
                    }
                }
            }
        }
        // Runs whatever the targets did, so the next chunk starts empty even after an error.
        g_len = 0;
        prnBufHdr[0] = '\0';
    }
};

const char* baseline_text(uint32_t model) {
    switch (model) {
    case 1:
        return "(ax + b)";
    case 2:
        return "(ax^2 + bx + c)";
    case 3:
        return "exp(ax + b)";
    case 4:
        return "exp(ax^2 + bx + c)";
    default:
        // Null tells the caller to print the model number instead.
        return nullptr;
    }
}

double lambda_at(uint32_t pixel) {
    // The pixel comes from the stored configuration, so it is checked against the array; one out
    // of range shows as 0.000.
    return pixel < APF_ARRAY_ROWS ? apfArray.LambdaData[pixel] : 0.0;
}

// Leaves its text in the buffer for the caller to flush. It also refreshes `rtc.current_time` and
// the storage figures in `apf`.
void first_chunk() {
    const apfVolatileGlobals& v = apf_fram;
    put("H, Datalogger Serial Num , SN:%04hu",
        static_cast<unsigned short>(apf_eeprom.sys_serial_num));
    eol();
    put("H, Application      Name , %s", FIRMWARE_VERSION);
    eol();
    put("H, App Build        Date , %s, %s", __DATE__, __TIME__);
    eol();
    time_line("H, Power Up Time   (GMT) , ", v.sys_reset_time);
    rtc.current_time = read_hib_rtcc();
    time_line("H, Current  Time   (GMT) , ", rtc.current_time);
    put("H, Serial Inactive Sleep , %u sec", unsigned(APF_SERIAL_INACTIVE_SLEEP_S));
    eol();
    put("H, Dralo3 Info             , Tiva 1290 running Velso v5");
    eol();
    uint32_t size = 0, free_kb = 0;
    // Both figures drop to 0 when there is no card or the query fails, and the size of 0 then
    // selects the 0.0 branch of the percentage below instead of a division by zero.
    if (microSD_flg != 1 || get_storage_stat(&size, &free_kb) != FR_OK) size = free_kb = 0;
    apf.storage_size = size;
    apf.storage_free = free_kb;
    put("H, Storage          Size , %ld", long(size));
    eol();
    // The factor 100.0 makes this a floating-point division: 2000 free of 8000 gives 25.00%, where
    // integers would lose the fraction.
    put("H, Storage          Left , %.2f%%", size == 0 ? 0.0 : 100.0 * free_kb / size);
    eol();
    put("H, WatchDog      Counter , %lu", static_cast<unsigned long>(v.sys_wdog_ctr));
    eol();
    put("H, System Reset  Counter , %lu", static_cast<unsigned long>(v.sys_reset_ctr));
    eol();
    put("H, System Error  Counter , %lu", static_cast<unsigned long>(v.sys_error_ctr));
    eol();
    put("H, Last System     Error , %d", int(v.sys_last_error));
    eol();
    time_line("H, Last System ErrorTime , ", v.sys_error_time);
}

// Sends its text in two chunks and leaves the buffer empty. The coefficient counts in `apfArray`
// decide which calibration lines appear.
void vesk_chunks(Sink& out) {
    fram_apfArray_refresh();
    const apfVolatileGlobals& v = apf_fram;
    const apfCfgGlobals& c = apf_eeprom;
    const apfVeskArrays& a = apfArray;
    put("H, VESK  Error   Counter , %lu", static_cast<unsigned long>(v.vesk_error_ctr));
    eol();
    put("H, Last VESK       Error , %d", int(v.vesk_last_error));
    eol();
    time_line("H, Last VESK Error  Time , ", v.vesk_error_time);
    put("H, VESK Sample   Counter , %lu", static_cast<unsigned long>(v.vesk_sample_ctr));
    eol();
    time_line("H, Last Sample Rec. Time , ", v.vesk_sample_time);
    // Whole seconds, the rest is cut. 7384000 ms is 7384 s: 7384 / 3600 = 2 hours, the remaining
    // 184 / 60 = 3 minutes, and 7384 % 60 = 4 seconds, shown as 02:03:04.
    const uint32_t s = v.vesk_lampOn_mSec / MS_PER_S;
    put("H, Fiberlite    Odometer , %02ld:%02ld:%02ld", long(s / hdiv), long(s % hdiv / mdiv),
        long(s % mdiv));
    eol();
    put("H, Fiberlite      Cycles , %hu", static_cast<unsigned short>(v.vesk_lampOn_ctr));
    eol();
    put("H, Spec Intensity LampON , %hu", static_cast<unsigned short>(c.vesk_ref_limit));
    eol();
    put("H, Spec Integration Time , %lu", static_cast<unsigned long>(c.vesk_spec_period));
    eol();
    put("H, Spec Pre  scans taken , %hu", static_cast<unsigned short>(c.vesk_pre_scans));
    eol();
    put("H, Spec Lite scans taken , %hu", static_cast<unsigned short>(c.vesk_scan_num));
    eol();
    put("H, Spec Dark scans taken , %hu", static_cast<unsigned short>(c.vesk_dark_num));
    eol();
    if (a.ZcoefsCnt == 0) {
        put("H, Zceof Not Loaded      , ZCoefs = %d", int(a.ZcoefsCnt));
        eol();
    }
    // The calibration date is shown only for a complete table; any other count is printed as a
    // number.
    if (a.EcoefsCnt != APF_ECOEF_FULL) {
        put("H, Eceof Not Loaded      , ECoefs = %d", int(static_cast<int32_t>(a.EcoefsCnt)));
    } else {
        char date[sizeof a.CalDate];
        // The precision stops the copy at one less than the field size, so `CalDate` is not read
        // past its end even if it has no terminator.
        std::snprintf(date, sizeof date, "%.*s", int(sizeof date - 1), a.CalDate);
        put("H, Calibration      Date , %s", date);
    }
    eol();
    put("H, Sw Calibration   Temp , %.2f", a.SwCalTemp);
    eol();
    put("H, Wavelength Fit  Range , %.3f <-> %.3f", lambda_at(c.vesk_pixel_beg),
        lambda_at(c.vesk_pixel_end));
    eol();
    put("H, Pixel Fit       Range , %d <-> %d", int(c.vesk_pixel_beg), int(c.vesk_pixel_end));
    eol();
    put("H, Fitted Concentrations , %d", int(c.vesk_fit_concs));
    eol();
    // A model outside 1..4 is shown by its number: the line still ends.
    if (const char* model = baseline_text(c.vesk_bsl_model))
        put("H, Baseline        Model , %s", model);
    else
        put("H, Baseline        Model , unknown (%u)", unsigned(c.vesk_bsl_model));
    eol();
    // Only the value 1 means enabled; any other value shows as DISABLED.
    put("H, Br Temp  Compensation , %s", c.vesk_tcomp_mode == 1 ? "ENABLED" : "DISABLED");
    eol();
    // Empties the buffer midway, so the lines below start a new chunk and the buffer need not hold
    // the whole block.
    out.flush();
    put("H, Bromide Term in Model , %s", c.vesk_salfit_mode == 1
                                             ? "will be FIT (to absorbance data)"
                                             : "will be FIXED (to external CTD value)");
    eol();
    // The opposite case of the "Not Loaded" line above: a header has one or the other, never both.
    if (a.ZcoefsCnt != 0) {
        put("H, Zeiss Coefficient Vals, %e,%e,%e,%e,%e", a.ZeissCoefs[0], a.ZeissCoefs[1],
            a.ZeissCoefs[2], a.ZeissCoefs[3], a.ZeissCoefs[4]);
        eol();
    }
    out.flush();
}

void kolt_chunk(Sink& out) {
    const apfVolatileGlobals& v = apf_fram;
    put("H, KOLT  Error   Counter , %lu", static_cast<unsigned long>(v.kolt_error_ctr));
    eol();
    put("H, Last KOLT       Error , %d", int(v.kolt_last_error));
    eol();
    time_line("H, Last KOLT Error  Time , ", v.kolt_error_time);
    put("H, KOLT Sample   Counter , %lu", static_cast<unsigned long>(v.kolt_sample_ctr));
    eol();
    time_line("H, Last Sample Rec. Time , ", v.kolt_sample_time);
    out.flush();
}

void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Uses its own 160-byte buffer, so it can run without disturbing a header chunk; longer text is
// cut. It waits for the console after each line.
void line(const char* fmt, ...) {
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in it is not taken as a format.
    uprintf("%s", text);
    prn_nl();
    wait_consoleTx();
}

// Dew point (degC) of a temperature and relative humidity by the Magnus formula.
double dew_point(double t, double rh) {
    // The logarithm needs a positive humidity. A NaN passes this test and comes out as NaN too.
    if (rh <= 0.0) return NAN;
    constexpr double b = 17.62, c = 243.12;
    // For 20 degC and 50 %, g is -0.693 + 1.339 = 0.646, and 243.12 * 0.646 / (17.62 - 0.646)
    // gives about 9.3 degC.
    const double g = std::log(rh / 100.0) + b * t / (c + t);
    return c * g / (b - g);
}

void DisplayTimes() {
    char text[80];
    line("  Current        Time = %s", mdy(read_hib_rtcc(), text, sizeof text));
    line("  Power Up       Time = %s", mdy(apf_fram.sys_reset_time, text, sizeof text));
    line("  Profile Start  Time = %s", mdy(apf_fram.profileStartTime, text, sizeof text));
}
} // namespace

int print_write_veskkolt_header(int to_console, int to_file, int type, FIL* file, FRESULT* fr) {
    Sink out{to_console, to_file, file};
    // Drops any text left in the shared buffer before the new header starts.
    g_len = 0;
    first_chunk();
    out.flush();
    // Any other type gets the common chunk alone.
    if (type == APF_HEADER_VESK)
        vesk_chunks(out);
    else if (type == APF_HEADER_KOLT)
        kolt_chunk(out);
    if (fr != nullptr) *fr = out.fr;
    // 0 means a file write failed; a header sent only to the console returns 1.
    return out.failed ? 0 : 1;
}

void print_vesk_header(void) {
    fram_apfArray_refresh();
    print_write_veskkolt_header(1, 0, APF_HEADER_VESK, nullptr);
}

void print_kolt_header(void) {
    print_write_veskkolt_header(1, 0, APF_HEADER_KOLT, nullptr);
}

void print_apf_nitrate_sampl(void) {
    uprintf("print_apf_nitrate_sampl, apf_util, Imp es Nada");
    prn_nl();
}

void print_apf_pH_sampl(void) {
    uprintf("print_apf_pH_sampl, apf_util, Imp es Nada");
    prn_nl();
}

void DisplaySystemInfo(void) {
    const apfVolatileGlobals& v = apf_fram;
    const bool spec_was_on = apf.vesk_spec_pwr == 1;
    line("DisplaySystemInfo Imp in progress, spec_was_on power state needs work, apf_util");
    prn_nls(2);
    line("  Drumo Serial Number : %04hu", static_cast<unsigned short>(apf_eeprom.sys_serial_num));
    prn_nl();
    // sizeof counts the terminator, so the loop copies it too and `version` ends properly. This
    // works because FIRMWARE_VERSION is an array or literal; for a pointer, sizeof would give the
    // pointer's size.
    char version[sizeof FIRMWARE_VERSION];
    for (size_t i = 0; i < sizeof version; ++i)
        version[i] =
            static_cast<char>(std::toupper(static_cast<unsigned char>(FIRMWARE_VERSION[i])));
    line("  Dralo3 App: %s Date: %s %s", version, __DATE__, __TIME__);
    uint32_t size = 0, free_kb = 0;
    if (microSD_flg != 1 || get_storage_stat(&size, &free_kb) != FR_OK) size = free_kb = 0;
    apf.storage_size = size;
    apf.storage_free = free_kb;
    line("  uSD Card: Size=%ld Avail=%.2f%%", long(size), size == 0 ? 0.0 : 100.0 * free_kb / size);
    prn_nl();
    DisplayTimes();
    float volts = NAN, amps = NAN;
    // A failed reading sets both values to NaN, so the display shows nan and not a half-filled
    // pair.
    if (!is_ok(ina260_system_voltageCurrent(&volts, &amps))) volts = amps = NAN;
    line("  System Batt Voltage = %.3f", double(volts));
    line("  System Load Current = %.2e", double(amps));
    double t = NAN, rh = NAN;
    if (is_ok(bme280_read_data())) {
        t = bme280_get_fTemperature();
        // The driver's humidity is in 1/1024 %: 51200 becomes 50.0. If the read fails, both values
        // stay NaN and the two housing lines show nan.
        rh = bme280_get_humidity() / 1024.0;
    }
    line("  Housing Temperature = %+06.2fC = %+06.2fF", t, double(CtoF(static_cast<float>(t))));
    line("  Housing    Humidity = %5.1f%%  = %5.1fC (DP)", rh, dew_point(t, rh));
    line("  Watchdog      Count = %lu", static_cast<unsigned long>(v.sys_wdog_ctr));
    line("  System Reset  Count = %lu", static_cast<unsigned long>(v.sys_reset_ctr));
    line("  System Error  Count = %lu", static_cast<unsigned long>(v.sys_error_ctr));
    line("  Last System   Error = %d", int(v.sys_last_error));
    line("  Last Error     Time = %s", DisplayFormattedTime(v.sys_error_time));
    line("  VESK Error    Count = %lu", static_cast<unsigned long>(v.vesk_error_ctr));
    line("  Last VESK     Error = %d", int(v.vesk_last_error));
    line("  Last Error     Time = %s", DisplayFormattedTime(v.vesk_error_time));
    line("  KOLT Error    Count = %lu", static_cast<unsigned long>(v.kolt_error_ctr));
    line("  Last KOLT     Error = %d", int(v.kolt_last_error));
    line("  Last Error     Time = %s", DisplayFormattedTime(v.kolt_error_time));
    // The same split into hours, minutes and seconds as in the header, with the plain seconds
    // added.
    const uint32_t s = v.vesk_lampOn_mSec / MS_PER_S;
    line("  Fiberlite  Odometer = %02ld:%02ld:%02ld = %lu secs", long(s / hdiv),
         long(s % hdiv / mdiv), long(s % mdiv), static_cast<unsigned long>(s));
    line("  Fiberlite    Cycles = %hu", static_cast<unsigned short>(v.vesk_lampOn_ctr));
    prn_nl();
    // No spectrometer driver in this firmware yet: its power flag is all there is to show.
    line("  Spectrometer Status = %s",
         spec_was_on ? "power on (not fitted)" : "power off (not fitted)");
    if (apfArray.ZcoefsCnt == 0)
        line("  Zeiss Coef File Not Found!");
    else
        line("  Zeiss Coef File Found %d coefs loaded.", int(apfArray.ZcoefsCnt));
    // Only a count of 0 is "not found" here. A partial table shows its count, while the header
    // calls anything short of the full count not loaded.
    if (apfArray.EcoefsCnt == 0)
        line("  Ecoef File Not Found!");
    else
        line("  Ecoef File Found %d coefs loaded.", int(static_cast<int32_t>(apfArray.EcoefsCnt)));
}

const char* DisplayFormattedTime(uint32_t t) {
    // The order must match DayOfWeek, which returns 0 for Sunday.
    static constexpr const char* DAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    // Static, so the returned pointer stays valid, but the next call overwrites it: print or copy
    // one result before asking for another.
    static char text[64];
    struct tm b;
    systime_to_tm(t, &b);
    const int year = b.tm_year + 1900, month = b.tm_mon + 1;
    // Weekday, day of the year, date, time: midnight on 1 March 2024 gives "Friday 61 03/01/2024
    // 00:00:00".
    std::snprintf(text, sizeof text, "%s %d %02d/%02d/%04d %02d:%02d:%02d",
                  DAYS[DayOfWeek(year, month, b.tm_mday)], DayOfYear(year, month, b.tm_mday), month,
                  b.tm_mday, year, b.tm_hour, b.tm_min, b.tm_sec);
    return text;
}

int DisplayLambdaInfo(FIL* file) {
    // Without both coefficient sets and a file it returns 0 and writes nothing. A later write
    // error also returns 0, but what was already written stays in the file.
    if (apfArray.ZcoefsCnt == 0 || apfArray.EcoefsCnt != APF_ECOEF_FULL || file == nullptr)
        return 0;
    char text[24];
    constexpr int LAST = APF_ECOEF_DATA_ROWS - 1; // LambdaData[0..256]
    UINT head = 0;
    if (f_write(file, "L,", 2, &head) != FR_OK || head != 2) return 0;
    for (int i = 0; i <= LAST; ++i) {
        // The last value ends with a newline in place of the comma, so the row has no empty field
        // at its end.
        const int n =
            std::snprintf(text, sizeof text, i < LAST ? "%.1f," : "%.1f\n", apfArray.LambdaData[i]);
        UINT written = 0;
        if (f_write(file, text, static_cast<UINT>(n), &written) != FR_OK ||
            written != static_cast<UINT>(n))
            return 0;
    }
    return 1;
}

void DisplayByteVal(const char* name, uint8_t value) {
    char bits[9];
    // Tests the highest bit first, so the text reads in normal binary order: 0xA5 gives 10100101.
    for (int i = 0; i < 8; ++i) bits[i] = (value & (0x80 >> i)) ? '1' : '0';
    bits[8] = '\0';
    uprintf("%s = 0x%02Xh = %sb\n", name, unsigned(value), bits);
}

int DayOfYear(int year, int month, int day) {
    // Before 1583 every fourth year is a leap year; from then on a century must also divide by
    // 400, so 1900 is not one and 2000 is.
    const bool leap = year % 4 == 0 && (year < 1583 || year % 100 != 0 || year % 400 == 0);
    const int k = leap ? 1 : 2;
    // All divisions are integer. (month + 9) / 12 is 0 for January and February and 1 from March,
    // so the leap correction starts in March. For 1 March 2024: 1 + 825 / 9 - 1 - 30 = 1 + 91 - 31
    // = 61.
    return day + (275 * month) / 9 - ((month + 9) / 12) * k - 30;
}

int DayOfWeek(int year, int month, int day) {
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (month < 3) {
        month += 12;
        --year;
    }
    const int y = year;
    // Adding 6 * (y / 100) equals subtracting the centuries modulo 7 but keeps the sum positive.
    // For 15 January 2024, month 13 of 2023: 15 + 36 + 2023 + 505 + 120 + 5 - 1 = 2703, and 2703 %
    // 7 = 1, Monday.
    return (day + (26 * month + 26) / 10 + y + y / 4 + 6 * (y / 100) + y / 400 - 1) % 7;
}

uint32_t check_storage_remaining(void) {
    uint32_t size = 0, free_kb = 0;
    // 0 stands for no card, a failed query or a full card alike, so the caller cannot tell them
    // apart. The figures in `apf` are not updated here.
    if (microSD_flg != 1 || get_storage_stat(&size, &free_kb) != FR_OK) return 0;
    return free_kb;
}
