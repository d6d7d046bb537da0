// The nitrate sample, the lamp test, spectra scans and the lamp bake.
#include "float/apf_nitrate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "cmd/cmd_line.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "core/watchdog.h"
#include "files/fat.h"
#include "files/microsd.h"
#include "float/apf_errlog.h"
#include "float/apf_headers.h"
#include "float/apf_power.h"
#include "float/apf_input.h"
#include "float/apf_math.h"
#include "float/apf_profile.h"
#include "float/apf_records.h"
#include "float/apf_reply.h"
#include "float/apf_spectrum.h"
#include "float/apf_store.h"
#include "float/apf_util.h"
#include "float/apf_vesk.h"
#include "records/output.h"
#include "state/records.h"

namespace {
constexpr int FIT_ROWS = APF_FIT_MAX_POINTS + 1; // 1-based vectors
constexpr char LAST_TAG[] = "NO3,";
constexpr char LAST_NAK[] = "NAK,NO3,";

// Fit vectors (1-based) and the reply line.
double g_abs[FIT_ROWS], g_x[FIT_ROWS], g_y[FIT_ROWS], g_yfit[FIT_ROWS], g_resid[FIT_ROWS];
const double* g_rows[FIT_ROWS];
char g_reply[200];

struct Sample {
    double temp = 0.0, sal = 0.0; // used by the fit
    bool ctd = false;
    float dark = 0.0f;
    int points = 0, bad = 0;
    double results[APF_FIT_RESULTS] = {};
};
Sample g_s;

uint32_t message_flag(void) {
    return apf_eeprom.sys_message_enable;
}

const char* reason_of(int code) {
    switch (code) {
    case VESK_ERR_SPEC_POWER:
        return "SpecPower";
    case VESK_ERR_SPEC_TIMEOUT:
        return "SpecTimeout";
    case VESK_ERR_SPEC_GARBLED:
        return "SpecGarbled";
    case VESK_ERR_LAMP:
        return "LampOff";
    case VESK_ERR_LOW_SUPPLY:
        return "LowSupply";
    case VESK_ERR_FIT:
        return "FitFailed";
    case VESK_ERR_NO_CAL:
        return "NoCal";
    case VESK_ERR_SWITCH:
        return "PowerSwitch";
    case VESK_ERR_NO_SIGNAL:
        return "NoSignal";
    default:
        return "Error";
    }
}

// The reply kept in FRAM for "sl" (it survives a sleep).
void keep_reply(const char* text) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (fram_apf_dbuf_store(text, n) == 1)
        apf_fram.sendlast_byteCnt = n;
    else
        apf_fram.sendlast_byteCnt = 0;
    fram_apf_vars_store();
}

// Both off whatever happened; a switch that fails is reported once.
int all_off(void) {
    const int lamp = mms_lampPwrOff();
    const int spectrometer = mms_specPwrOff();
    return lamp != 1 ? lamp : spectrometer;
}

// Spectrometer on, integration time, dark scans, lamp on with its warm-up and check scan, the rest
// of the pre-scans, the light scans; everything off again.
int acquire(void) {
    const apfCfgGlobals& c = apf_eeprom;
    int r = mms_specPwrOn();
    if (r == 1) r = mms_set_integration(c.vesk_spec_period);
    if (r == 1) r = mms_scanSpectra(static_cast<int>(c.vesk_dark_num), DarkData, 0, 1, 0);
    g_s.dark = DataMean;
    if (r == 1) r = mms_lampPwrOnUsingSpec(ScratchData, 1); // the first pre-scan
    for (uint32_t i = 1; r == 1 && i < c.vesk_pre_scans; ++i)
        r = mms_scanSpectra(1, ScratchData, 1, 1, 0);
    if (r == 1) r = mms_scanSpectra(static_cast<int>(c.vesk_scan_num), SpecData, 1, 1, 0);
    const int off = all_off();
    return r != 1 ? r : off;
}

// Absorbance of the fit window against the calibration's reference, the fit.
int compute(void) {
    const apfCfgGlobals& c = apf_eeprom;
    const uint32_t beg = c.vesk_pixel_beg, end = c.vesk_pixel_end;
    const int ncomp = static_cast<int>(c.vesk_fit_concs);
    const int model = static_cast<int>(c.vesk_bsl_model);
    if (beg < 1 || end < beg || end >= APF_PIXELS || (ncomp != 2 && ncomp != 3) || model < 1 ||
        model > 4)
        return VESK_ERR_FIT;
    const int ma = ncomp + (model == 1 || model == 3 ? 2 : 3);
    g_s.ctd = apf.CTD_Time != 0; // no CTD values is a zero time, never a temperature
    g_s.temp = g_s.ctd ? double(apf.CTD_Temp) : apfArray.SwCalTemp;
    g_s.sal = g_s.ctd ? double(apf.CTD_Salinity) : APF_DEFAULT_SALINITY;
    apf_copyEcoefsFileToData();
    if (c.vesk_tcomp_mode == 1)
        apf_XformSwEcoefs(apfArray.LambdaData, apfArray.TcompCoefs, apfArray.SwCalTemp, g_s.temp);
    const int n = static_cast<int>(end - beg + 1);
    CalcAbs(apfArray.ZeroData + beg - 1, SpecData + beg - 1, g_abs, n, g_s.dark);
    // The points with light above the dark level and a usable reference, counted here.
    int m = 0;
    for (int j = 1; j <= n; ++j) {
        const uint32_t t = beg + static_cast<uint32_t>(j) - 1;
        const double ref = apfArray.ZeroData[t];
        if (!(double(SpecData[t]) - g_s.dark > 0.0) || !(ref > 0.0) || !std::isfinite(ref))
            continue;
        ++m;
        g_x[m] = apfArray.LambdaData[t];
        g_y[m] = g_abs[j];
        g_rows[m] = apf_EcoefData[t];
    }
    g_s.points = m;
    g_s.bad = n - m;
    if (m <= ma) return VESK_ERR_NO_SIGNAL;
    double* res = g_s.results;
    for (int i = 0; i < APF_FIT_RESULTS; ++i) res[i] = -1.0;
    res[0] = c.vesk_salfit_mode == 1 ? 0.0 : g_s.sal;
    const int r = model <= 2 ? LinFit(g_rows, g_x, g_y, g_yfit, g_resid, res, m, ncomp, model)
                             : NLinFit(g_rows, g_x, g_y, g_yfit, g_resid, res, m, ncomp, model);
    if (r <= 0) return VESK_ERR_FIT;
    apf.vesk_sal = res[0];
    apf.vesk_no3 = res[1];
    apf.vesk_hs = res[2];
    apf.vesk_err = res[6];
    return 1;
}

// The data window's counts of one spectrum as a log line, built in prnBuf.
int log_counts(const char* tag, const uint16_t* buf) {
    TextAppender line(prnBuf, PRNBUF_SIZE);
    line.clear();
    line.put("%s", tag);
    const uint32_t beg = apf_eeprom.vesk_datpixel_beg, end = apf_eeprom.vesk_datpixel_end;
    for (uint32_t t = beg; t <= end && t < APF_PIXELS; ++t) line.put(",%u", unsigned(buf[t]));
    line.put("\r\n");
    return apf_sample_log(APF_HEADER_VESK, prnBuf);
}

// The reply line in the profile log (a log that fails takes no more lines of this sample).
int log_reply(void) {
    char line[sizeof g_reply + 2];
    std::snprintf(line, sizeof line, "%s\r\n", g_reply);
    return apf_sample_log(APF_HEADER_VESK, line);
}

void log_sample(void) {
    if (log_reply() == 1 && log_counts("DARK", DarkData) == 1) log_counts("LIGHT", SpecData);
}

int fail(int code) {
    all_off();
    char text[64];
    std::snprintf(text, sizeof text, "nitrate sample failed: %s", reason_of(code));
    LogErrorMsg(text, code, message_flag());
    char value[12];
    std::snprintf(value, sizeof value, "%d", code);
    std::snprintf(g_reply, sizeof g_reply, "%s%s: %d", LAST_NAK, reason_of(code), code);
    keep_reply(g_reply);
    log_reply();
    apf_nak("NO3", reason_of(code), value);
    return code;
}
} // namespace

int apf_take_sample_nitrate(int flag) {
    const uint32_t t0 = Timer_1ms();
    rtc.data_time = read_hib_rtcc();
    apf.vesk_sal = apf.vesk_no3 = apf.vesk_hs = apf.vesk_err = -1.0;
    if (apfArray.ZcoefsCnt != 5 || apfArray.EcoefsCnt != APF_PIXELS) return fail(VESK_ERR_NO_CAL);
    if (apf_supply_low(sys_data.vesk_vin_min_volt)) return fail(VESK_ERR_LOW_SUPPLY);
    int r = acquire();
    if (r != 1) return fail(r);
    r = compute();
    if (r != 1) return fail(r);
    apf.acquire_time = static_cast<float>(Timer_1ms() - t0) / 1000.0f;
    ++apf_fram.vesk_sample_ctr;
    ++apf_fram.vesk_sampleCnt_perProfile;
    apf_fram.vesk_sample_time = rtc.data_time;
    char when[24];
    systime_format(rtc.data_time, TimeText::mdy_long, when, sizeof when);
    const double* res = g_s.results;
    std::snprintf(g_reply, sizeof g_reply, "%s%s,%.3f,%.3f,%.3f,%.3e,%.3f,%.3f,%u,%.1f,%d,%u",
                  LAST_TAG, when, res[1], res[0], res[2], res[6], g_s.temp, g_s.sal,
                  unsigned(g_s.ctd ? 1 : 0), double(g_s.dark), g_s.points,
                  unsigned(apf_fram.vesk_sample_ctr));
    keep_reply(g_reply);
    log_sample();
    if (flag == 1)
        apf_line(g_reply);
    else
        apf_ack("NO3", "");
    return 1;
}

namespace {
// The kept reply of the last nitrate sample ("" when none).
const char* last_reply(void) {
    static char last[sizeof g_reply];
    const uint32_t n = apf_fram.sendlast_byteCnt;
    last[0] = '\0';
    if (n == 0 || n >= sizeof last || fram_apf_dbuf_retrieve(last, n) != 1) return last;
    last[n] = '\0';
    if (std::strncmp(last, LAST_TAG, 4) != 0 && std::strncmp(last, LAST_NAK, 8) != 0)
        last[0] = '\0';
    return last;
}
} // namespace

void apf_send_last_nitrate(void) {
    apf_send_kept(last_reply());
}

void apf_nitrate(int, const char*) {
    static constexpr ApfColumn COLUMNS[] = {{"no3", 2}, {"sal", 3},  {"rms", 5},   {"temp", 6},
                                            {"ctd", 8}, {"time", 1}, {"count", 11}};
    apf_query_kept("NITRATE", last_reply(), 12, COLUMNS, sizeof COLUMNS / sizeof COLUMNS[0]);
}

// ---- lamp test ----
namespace {
FIL g_file;

double dew_point(double t, double rh) {
    if (!(rh > 0.0)) return NAN;
    const double a = 17.62, b = 243.12;
    const double g = std::log(rh / 100.0) + a * t / (b + t);
    return b * g / (a - g);
}

// The absorbance of every pixel (g_abs[k + 1] for pixel index k), -1.0 when no table is loaded.
void lamp_test_absorbance(double dark) {
    static double ref[APF_PIXELS + 1];
    static uint16_t counts[APF_PIXELS + 1];
    for (int i = 0; i <= APF_PIXELS; ++i) g_abs[i] = -1.0;
    if (apfArray.EcoefsCnt != APF_PIXELS) return;
    for (int k = 0; k < APF_PIXELS; ++k) {
        ref[k + 1] = apfArray.ZeroData[k];
        counts[k + 1] = SpecData[k];
    }
    CalcAbs(ref, counts, g_abs, APF_PIXELS, dark);
}
} // namespace

void mms_VeskLampTest(void) {
    uprintf("ina219 not, hih6130 not, mms_VeskLampTest in mms_test");
    float volts = 0.0f, amps = 0.0f;
    ina260_system_voltageCurrent(&volts, &amps);
    uprintf("\n  System Batt Voltage = %.3f\n", double(volts));
    uprintf("  System Load Current = %.4e\n", double(amps));
    float temp = 37.2f, hum = 20.0f;
    if (is_ok(bme280_read_data())) {
        temp = bme280_get_fTemperature();
        hum = static_cast<float>(bme280_get_uiHumidity());
    }
    uprintf("\n  Housing Temperature = %+06.2fC = %+06.2fF\n", double(temp), double(CtoF(temp)));
    uprintf("  Housing    Humidity = %5.1f%%  = %5.1fC (DP)\n", double(hum), dew_point(temp, hum));
    if (apf.vesk_lamp_pwr == 1) {
        mms_lampPwrOff();
        uprintf("\nLamp was turned off for inital DarkCurrent.\n");
        wait_until([] { return false; }, Deadline::ms(1000));
    }
    if (apf.vesk_spec_pwr != 1) {
        if (mms_specPwrOn() == 1) {
            uprintf("\n  Spec needed to be powered ON.\n");
        } else {
            uprintf("\n  Spec couldn't be powered ON - exiting!\n");
            mms_specPwrOff();
            LogErrorMsg("lamp test: spectrometer did not answer", VESK_ERR_SPEC_POWER,
                        message_flag());
            return;
        }
    }
    mms_set_integration(apf_eeprom.vesk_spec_period);
    wait_until([] { return false; }, Deadline::ms(500));
    uprintf("Taking DarkCurrent Scan with DU Lamp OFF\n");
    int r = mms_scanSpectra(1, DarkData, 0, 1, 0);
    const double dark = DataMean;
    // The lamp's own check scan fills SpecData; the light scan then replaces it.
    if (r == 1) r = mms_lampPwrOnUsingSpec(SpecData, 1);
    uprintf("Taking Spectra Scan\n");
    if (r == 1) r = mms_scanSpectra(1, SpecData, 1, 1, 0);
    LampCloseShutter();
    uprintf("Taking DarkCurrent Scans with DU Lamp ON\n");
    if (r == 1) r = mms_scanSpectra(1, ScratchData, 0, 1, 0);
    mms_lampPwrOff();
    uprintf("Taking DarkCurrent Scan with DU Lamp OFF\n");
    if (r == 1) r = mms_scanSpectra(1, ScratchData, 0, 1, 0);
    mms_specPwrOff();
    if (r != 1) {
        // A failed scan or a dark lamp: the file would hold nothing of the spectra.
        uprintf("Lamp test failed: %s (%d)\n", reason_of(r), r);
        LogErrorMsg("lamp test failed", r, message_flag());
        return;
    }
    lamp_test_absorbance(dark);
    std::memset(&g_file, 0, sizeof g_file);
    f_mkdir("/VESK");
    if (f_open(&g_file, APF_LAMPTEST_FILE, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        uprintf("DBG: lamptest.dat f_open failure, aborting mms_VeskLampTest()");
        prn_nl();
        return;
    }
    rtc.data_time = read_hib_rtcc();
    struct tm tm {};
    systime_to_tm(rtc.data_time, &tm);
    bool ok = sd_fprintf(&g_file, "#%02d/%02d/%02d %02d:%02d:%02d\n", tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec) > 0;
    ok = sd_fprintf(&g_file, "#WAVELENGTH,INTENSITY,DARK_CURRENT,ABSORBANCE\n") > 0 && ok;
    for (int k = 0; k < APF_PIXELS && ok; ++k) {
        wdog_pet();
        ok = sd_fprintf(&g_file, "%.5f,%hu,%hu,%.5f\n", apfArray.LambdaData[k], SpecData[k],
                        DarkData[k], g_abs[k + 1]) > 0;
    }
    if (f_close(&g_file) != FR_OK || !ok) {
        LogErrorMsg("lamp test: lamptest.dat not written", APF_ERR_STORAGE, message_flag());
        uprintf("DBG: lamptest.dat write failure");
        prn_nl();
        return;
    }
    if (QueryYesNo("\n  Output C:\\VESK\\LAMPTEST.DAT", false) == 1) DisplayFile();
}

void DisplayFile(void) {
    std::memset(&g_file, 0, sizeof g_file);
    if (f_open(&g_file, APF_LAMPTEST_FILE, FA_READ) != FR_OK) {
        uprintf("Can't open %s", APF_LAMPTEST_FILE);
        prn_nl();
        return;
    }
    char chunk[128];
    UINT got = 0;
    while (f_read(&g_file, chunk, sizeof chunk - 1, &got) == FR_OK && got > 0) {
        wdog_pet();
        chunk[got] = '\0';
        uprintf("%s", chunk);
        wait_consoleTx(); // the file is longer than the console's ring
    }
    f_close(&g_file);
}

// ---- bake ----
void mms_bake_handler(void) {
    const uint32_t secs = apf_eeprom.vesk_clean_lamp < 600 ? apf_eeprom.vesk_clean_lamp : 600;
    int r = mms_lampPwrOnUsingSpec(ScratchData, 0);
    if (r == 1) r = LampCloseShutter();
    if (r == 1) wait_until([] { return false; }, Deadline::ms(secs * 1000));
    const int off = mms_lampPwrOff();
    if (r == 1) r = off;
    if (r != 1) {
        LogErrorMsg("lamp bake: lamp switch failed", r, message_flag());
        char value[12];
        std::snprintf(value, sizeof value, "%d", r);
        apf_nak("BAKE", reason_of(r), value);
        return;
    }
    char value[12];
    std::snprintf(value, sizeof value, "%u", unsigned(secs));
    apf_ack("BAKE", value);
}

void apf_bake_uv_lamp(int, const char*) {
    mms_bake_handler();
}

// ---- spectra scans ----
namespace {
void print_scan(char tag, const uint16_t* buf, int verbose) {
    if (verbose == 1) {
        uprintf("%c", tag);
        for (int k = 0; k < APF_PIXELS; ++k) {
            if (k % 16 == 0) wait_consoleTx(); // a line longer than the console's ring
            uprintf(",%u", unsigned(buf[k]));
        }
    } else {
        uprintf("%c,%.1f,%.1f", tag, double(DataMean), double(DataStdDev));
    }
    prn_nl();
}

int scan_cycle(int light_per_dark, int verbose) {
    int r = mms_scanSpectra(1, DarkData, 0, 1, 0);
    if (r != 1) return r;
    print_scan('D', DarkData, verbose);
    for (int i = 0; i < light_per_dark; ++i) {
        r = mms_scanSpectra(1, SpecData, 1, 1, 0);
        if (r != 1) return r;
        print_scan('L', SpecData, verbose);
    }
    return 1;
}
} // namespace

void cmd_scan_spectra(int light_per_dark, int interval_s, int once, int verbose, int fast) {
    const char* tag = fast == 1 ? "SAMPFAST" : "SCANSPECTRA";
    int r = mms_specPwrOn();
    if (r == 1) r = mms_set_integration(apf_eeprom.vesk_spec_period);
    if (r == 1) r = mms_scanSpectra(1, DarkData, 0, 1, 0); // the dark level of the lamp's check
    if (r == 1) r = mms_lampPwrOnUsingSpec(ScratchData, 1);
    while (r == 1) {
        r = scan_cycle(light_per_dark, verbose);
        if (r != 1 || once == 1) break;
        // Until a key (or the float's next byte): the interval counts from the end of a cycle.
        if (wait_until([] { return kbhit() != 0; },
                       Deadline::ms(static_cast<uint32_t>(interval_s) * 1000)))
            break;
    }
    const int off = all_off();
    if (r == 1) r = off;
    if (r != 1) {
        LogErrorMsg("spectra scan failed", r, message_flag());
        char value[12];
        std::snprintf(value, sizeof value, "%d", r);
        apf_nak(tag, reason_of(r), value);
        return;
    }
    apf_ack(tag, "");
}

void cmd_sampfast_help(void) {
    uprintf(
        "sampfast[,h][,v][,<interval s>[,<light scans per dark>]]  dark and light scans until a "
        "key; v prints every pixel");
    prn_nl();
}

void apf_cmd_scanspectra(int, const char*) {
    cmd_scan_spectra(10, 0, 1, 1, 0);
}

void apf_cmd_sampfast(int, const char*) {
    constexpr int DEFAULT_INTERVAL = 1, DEFAULT_LIGHT = 10;
    // The words after "sampfast", split at commas.
    char line[64];
    size_t len = 0;
    for (; len + 1 < sizeof line && rx0.buf[len] != '\0'; ++len) line[len] = rx0.buf[len];
    line[len] = '\0';
    const char* words[6] = {};
    int n = 0;
    for (char* p = std::strchr(line, ','); p != nullptr && n < 6; p = std::strchr(p, ',')) {
        *p++ = '\0';
        words[n++] = p;
    }
    int w = 0, verbose = 0;
    if (n == 0) {
        uprintf("No or invalid arguments given; setting to default sampling interval %ds and  %d "
                "light scans per dark",
                DEFAULT_INTERVAL, DEFAULT_LIGHT);
        prn_nl();
        cmd_scan_spectra(DEFAULT_LIGHT, DEFAULT_INTERVAL, 0, 0, 1);
        return;
    }
    if (std::strcmp(words[w], "h") == 0) {
        cmd_sampfast_help();
        return;
    }
    if (std::strcmp(words[w], "v") == 0) {
        verbose = 1;
        ++w;
    }
    auto number = [](const char* text, int lo, int hi, int* out) {
        char* end = nullptr;
        const long v = text != nullptr ? std::strtol(text, &end, 10) : 0;
        if (text == nullptr || end == text || *end != '\0' || v < lo || v > hi) return false;
        *out = static_cast<int>(v);
        return true;
    };
    int interval = DEFAULT_INTERVAL, light = DEFAULT_LIGHT;
    if (!number(w < n ? words[w] : nullptr, 0, 3600, &interval)) {
        uprintf("No or invalid sampling interval specified; setting to default %ds",
                DEFAULT_INTERVAL);
        prn_nl();
        interval = DEFAULT_INTERVAL;
    }
    if (!number(w + 1 < n ? words[w + 1] : nullptr, 1, 100, &light)) {
        uprintf("No or invalid number of light scans per dark specified; setting to default %d",
                DEFAULT_LIGHT);
        prn_nl();
        light = DEFAULT_LIGHT;
    }
    cmd_scan_spectra(light, interval, 0, verbose, 1);
}
