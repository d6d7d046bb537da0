// The float's pH sample on the ISFET front end.
#include "float/apf_ph.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/board_util.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/text.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "files/microsd.h"
#include "float/apf_calfiles.h"
#include "float/apf_errlog.h"
#include "float/apf_headers.h"
#include "float/apf_power.h"
#include "float/apf_profile.h"
#include "float/apf_records.h"
#include "float/apf_reply.h"
#include "float/apf_store.h"
#include "float/apf_util.h"
#include "measure/ads1248_iso.h"
#include "measure/ph_calc.h"
#include "measure/sample.h"
#include "records/output.h"
#include "state/records.h"

namespace {
constexpr char LAST_TAG[] = "PH,";
constexpr char LAST_NAK[] = "NAK,PH,";
// Readings nearer full scale than this (V) are clipped: the converter's input is out of range.
constexpr double FULL_SCALE_V = 2.047;

char g_reply[FRAM_APF_KOLT_LAST_SIZE];

// What one sample measured and computed.
struct Sample {
    double coefs[APF_KOLT_COEFS] = {};
    float vrse = NAN, vrse_sd = NAN, vk = NAN, vk_sd = NAN, ik = NAN, ib = NAN, vtherm = NAN;
    double therm = NAN, temp = NAN, sal = NAN, ph = NAN;
    bool ctd = false;
};
Sample g_s;

uint32_t message_flag(void) {
    return apf_eeprom.sys_message_enable;
}

const char* reason_of(int code) {
    switch (code) {
    case KOLT_ERR_LOW_SUPPLY:
        return "LowSupply";
    case KOLT_ERR_NO_CAL:
        return "NoCal";
    case KOLT_ERR_NO_DATA:
        return "NoData";
    case KOLT_ERR_BAD_READING:
        return "BadReading";
    case KOLT_ERR_CARD:
        return "CardError";
    default:
        return "Error";
    }
}

void pause_ms(uint32_t ms) {
    wait_until([] { return false; }, Deadline::ms(ms));
}

// The reply kept in FRAM for "sl" (it survives a sleep).
void keep_reply(const char* text) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    apf_fram.kolt_sendlast_byteCnt = fram_apf_kolt_last_store(text, n) == 1 ? n : 0;
    fram_apf_vars_store();
}

// The thermistor coefficients from the card, read at every sample: the file is the calibration.
int load_coefs(void) {
    int bad = 0;
    FRESULT fr = FR_OK;
    const int n = apf_kolt_coefs_quiet(g_s.coefs, &bad, &fr);
    if (n == APF_CAL_NO_FILE)
        return fr == FR_NO_FILE || fr == FR_NO_PATH ? KOLT_ERR_NO_CAL : KOLT_ERR_CARD;
    return n > 0 && bad == 0 ? 1 : KOLT_ERR_NO_CAL;
}

// One reading of pos - neg on multiplexer channel `mux` (-1: left as it is, no settle).
bool read(int mux, uint32_t pos, uint32_t neg, uint32_t sps, int trials, float* v, float* sd) {
    if (mux >= 0) {
        ADS1248_gpio_ADG1609_mux(static_cast<uint32_t>(mux));
        pause_ms(SAMPLE_SETTLE_MS);
    }
    return is_ok(ads1248_iso_read(pos, neg, trials, 1, sps, v, sd));
}

// The front end on, the readings, the front end off again whatever happened.
int acquire(void) {
    const apfCfgGlobals& c = apf_eeprom;
    const systemData& d = sys_data;
    uint32_t n = c.kolt_atod_readings;
    n = n < 1 ? 1 : n > KOLT_READINGS_MAX ? KOLT_READINGS_MAX : n;
    const int trials = static_cast<int>(n);
    apf.kolt_atod_pwr = 1;
    if (c.kolt_led_enable == 1) led_sampling_on();
    // The settle counts from power-up: the converter's own start-up runs inside it.
    const uint32_t settle =
        c.kolt_atod_delay < KOLT_DELAY_MAX_MS ? c.kolt_atod_delay : KOLT_DELAY_MAX_MS;
    const uint32_t on = Timer_1ms();
    bool ok = is_ok(ads1248_iso_open());
    if (ok) {
        const uint32_t spent = Timer_1ms() - on;
        if (spent < settle) pause_ms(settle - spent);
        ADS1248_gpio_init();
    }
    float unused = 0.0f, ik = NAN, ib = NAN;
    Sample& s = g_s;
    ok = ok && read(-1, 0, 6, d.Vtherm_sps, trials, &s.vtherm, &unused);
    ok = ok && read(0, 1, 6, d.Vrse_sps, trials, &s.vrse, &s.vrse_sd);
    ok = ok && read(1, 1, 6, d.Vk_sps, trials, &s.vk, &s.vk_sd);
    ok = ok && read(1, 1, 5, d.Ik_sps, trials, &ik, &unused);
    ok = ok && read(2, 1, 6, d.Ib_sps, trials, &ib, &unused);
    closeADS1248_iso();
    apf.kolt_atod_pwr = 0;
    led_sampling_off();
    if (!ok) return KOLT_ERR_NO_DATA;
    s.ik = static_cast<float>((ik - static_cast<float>(d.offset_Ik)) * IK_PER_VOLT);
    s.ib = 1000.0f * ib;
    apf.VrsExt = s.vrse;
    apf.StdDevVrs = s.vrse_sd;
    apf.Vk = s.vk;
    apf.StdDevVk = s.vk_sd;
    apf.Ik = s.ik;
    apf.Ib = s.ib;
    for (const float v : {s.vtherm, s.vrse, s.vk, ik, ib})
        if (!(std::fabs(double(v)) < FULL_SCALE_V)) return KOLT_ERR_BAD_READING;
    return 1;
}

// Temperature and salinity (the float's CTD this run, else the thermistor and 35) and the pH.
int compute(void) {
    Sample& s = g_s;
    s.therm = kolt_therm_temp(s.vtherm, s.coefs);
    s.ctd = apf.CTD_Time != 0; // no CTD values is a zero time, never a temperature
    s.temp = s.ctd ? double(apf.CTD_Temp) : s.therm;
    s.sal = s.ctd ? double(apf.CTD_Salinity) : APF_DEFAULT_SALINITY;
    if (!(s.therm >= KOLT_TEMP_MIN_C && s.therm <= KOLT_TEMP_MAX_C)) return KOLT_ERR_BAD_READING;
    s.ph = calc_pHext(s.vrse, static_cast<float>(s.temp), static_cast<float>(s.sal));
    if (!std::isfinite(s.ph)) return KOLT_ERR_BAD_READING;
    apf.kolt_pH = static_cast<float>(s.ph);
    return 1;
}

// The reply line and what it was computed with, in the Kolt profile log.
void log_lines(bool with_cal) {
    if (microSD_flg != 1) return;
    TextAppender line(prnBuf, PRNBUF_SIZE);
    line.clear();
    line.put("%s\r\n", g_reply);
    if (with_cal)
        line.put("KCAL,%.6f,%.9e,%.9e,%.9e,%.9e\r\n", double(sys_data.k0ext), g_s.coefs[0],
                 g_s.coefs[1], g_s.coefs[2], g_s.coefs[3]);
    apf_sample_log(APF_HEADER_KOLT, prnBuf);
}

// (The front end is already off: acquire() switches it off on every path.)
int fail(int code) {
    char text[64];
    std::snprintf(text, sizeof text, "pH sample failed: %s", reason_of(code));
    LogErrorMsg(text, code, message_flag());
    char value[12];
    std::snprintf(value, sizeof value, "%d", code);
    std::snprintf(g_reply, sizeof g_reply, "%s%s: %d", LAST_NAK, reason_of(code), code);
    keep_reply(g_reply);
    log_lines(false);
    apf_nak("PH", reason_of(code), value);
    return code;
}

// The kept reply of the last pH sample ("" when none).
const char* last_reply(void) {
    static char last[FRAM_APF_KOLT_LAST_SIZE];
    const uint32_t n = apf_fram.kolt_sendlast_byteCnt;
    last[0] = '\0';
    if (n == 0 || n >= sizeof last || fram_apf_kolt_last_retrieve(last, n) != 1) return last;
    last[n] = '\0';
    if (std::strncmp(last, LAST_TAG, 3) != 0 && std::strncmp(last, LAST_NAK, 7) != 0)
        last[0] = '\0';
    return last;
}
} // namespace

double kolt_therm_temp(double v_therm, const double a[4]) {
    if (!(v_therm > 0.0 && v_therm < THERM_EXCITATION_V)) return NAN;
    return rtot(a, THERM_REF_OHM / (THERM_EXCITATION_V / v_therm - 1.0));
}

int apf_take_sample_pH(int flag) {
    const uint32_t t0 = Timer_1ms();
    rtc.data_time = read_hib_rtcc();
    g_s = Sample{};
    apf.kolt_pH = NAN;
    if (apf_supply_low(sys_data.kolt_vin_min_volt)) return fail(KOLT_ERR_LOW_SUPPLY);
    int r = load_coefs();
    if (r != 1) return fail(r);
    r = acquire();
    if (r != 1) return fail(r);
    r = compute();
    if (r != 1) return fail(r);
    apf.acquire_time = static_cast<float>(Timer_1ms() - t0) / 1000.0f;
    ++apf_fram.kolt_sample_ctr;
    ++apf_fram.kolt_sampleCnt_perProfile;
    apf_fram.kolt_sample_time = rtc.data_time;
    char when[24];
    systime_format(rtc.data_time, TimeText::mdy_long, when, sizeof when);
    const Sample& s = g_s;
    std::snprintf(g_reply, sizeof g_reply,
                  "%s%s,%.4f,%.3f,%.3f,%u,%.3f,%.6f,%.3e,%.6f,%.3e,%.3f,%.3f,%.6f,%u", LAST_TAG,
                  when, s.ph, s.temp, s.sal, unsigned(s.ctd ? 1 : 0), s.therm, double(s.vrse),
                  double(s.vrse_sd), double(s.vk), double(s.vk_sd), double(s.ik), double(s.ib),
                  double(s.vtherm), unsigned(apf_fram.kolt_sample_ctr));
    keep_reply(g_reply);
    log_lines(true);
    if (flag == 1)
        apf_line(g_reply);
    else
        apf_ack("PH", "");
    return 1;
}

void apf_send_last_pH(void) {
    apf_send_kept(last_reply());
}

void apf_pH(int, const char*) {
    static constexpr ApfColumn COLUMNS[] = {{"ph", 2},    {"temp", 3}, {"sal", 4},   {"ctd", 5},
                                            {"therm", 6}, {"time", 1}, {"count", 14}};
    apf_query_kept("PH", last_reply(), 15, COLUMNS, sizeof COLUMNS / sizeof COLUMNS[0]);
}
