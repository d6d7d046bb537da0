/*
 * Turns a "test,..." console line into one action: cmdTestHandler compares the text after the
 * comma with the testCmd rows and calls the first match. The single-channel tests share
 * run_channel, which takes a Channel description, powers the isolated converter, polls, prints
 * through the channel's print function and powers down again. The bias battery test and the
 * board-sensor display poll through read_bias inside a similar power-up and power-down. Handlers
 * take no arguments, so those with options read them again from the shared line buffer rx0.buf,
 * partly at fixed character positions.
 */
#include "qa/test_cmds.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "cmd/cmd_line.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "measure/adc_onchip.h"
#include "measure/ads1248_iso.h"
#include "measure/iv_logger.h"
#include "measure/ph_calc.h"
#include "measure/sample.h"
#include "qa/hammer.h"
#include "records/output.h"
#include "state/records.h"

namespace {
constexpr size_t SUBCMD_POS = 5; // after "test,"
constexpr uint32_t REPEAT_RUNS = 5;
constexpr int KEY_LINE_S = 2; // for the line end of the key that ends a bounded display

// How one channel is reached and how its reading prints.
struct Channel {
    int8_t mux; // -1: left as it is
    uint8_t pos, neg;
    uint32_t systemData::*trials;
    uint32_t systemData::*sps;
    bool fixed_settings; // the configured trials and rate always
    void (*print)(float v, float sd, bool with_std);
};

void print_volts(float v, float sd, bool with_std) {
    uprintf("%8.6f", double(v));
    if (with_std) uprintf(", %8.6f", double(sd));
}

void print_tempc(float v, float sd, bool with_std) {
    uprintf("%8.3f", double(KoltFET_temp(v, sys_data.TCOffset)));
    if (with_std) uprintf(", %8.6f, %8.6f", double(v), double(sd));
}

// The offset is subtracted from the reading only; a constant offset does not change the spread, so
// the deviation is just scaled.
void print_ik(float v, float sd, bool with_std) {
    uprintf("%8.2f", (v - static_cast<float>(sys_data.offset_Ik)) * IK_PER_VOLT);
    if (with_std) uprintf(", %8.2f", sd * IK_PER_VOLT);
}

// Scales by 1000 after removing the offset: a reading of 0.0125 with an offset of 0.0025 prints
// 10.000, and a deviation of 0.0001 prints 0.100.
void print_ib(float v, float sd, bool with_std) {
    uprintf("%8.3f", double((v - static_cast<float>(sys_data.offset_Ib)) * 1000.0f));
    if (with_std) uprintf(", %8.3f", double(sd * 1000.0f));
}

// With fixed_settings set, the trials that a caller passes are ignored: the vtherm_std command
// asks for 5 and still gets Vtherm_trials.
constexpr Channel VTHERM{-1,   0,          6, &systemData::Vtherm_trials, &systemData::Vtherm_sps,
                         true, print_volts};
constexpr Channel TEMPC{-1,   0,          6, &systemData::Vtherm_trials, &systemData::Vtherm_sps,
                        true, print_tempc};
constexpr Channel VRSI{3,     1,          6, &systemData::Vrsi_trials, &systemData::Vrsi_sps,
                       false, print_volts};
constexpr Channel VRSE{0,     1,          6, &systemData::Vrse_trials, &systemData::Vrse_sps,
                       false, print_volts};
constexpr Channel VK{1, 1, 6, &systemData::Vk_trials, &systemData::Vk_sps, false, print_volts};
constexpr Channel IK{1, 1, 5, &systemData::Ik_trials, &systemData::Ik_sps, false, print_ik};
constexpr Channel IB{2, 1, 6, &systemData::Ib_trials, &systemData::Ib_sps, false, print_ib};

// Power has to be on before the converter is opened, and the 100 ms pause comes before the GPIO
// setup that the multiplexer switching relies on.
void front_end_on() {
    pwr_iso_on();
    openADS1248_iso();
    delay_msec(100);
    ADS1248_gpio_init();
}

void front_end_off() {
    closeADS1248_iso();
    pwr_iso_off();
}

// The front end is powered once for the whole set of num readings. A caller must not hold it open
// itself, because the closing front_end_off would cut its power.
void run_channel(const Channel& c, uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps,
                 uint32_t msec) {
    front_end_on();
    if (trials == 0 || c.fixed_settings) trials = sys_data.*c.trials;
    if (sps == 0 || c.fixed_settings) sps = sys_data.*c.sps;
    for (uint32_t i = 0; i < num; ++i) {
        if (c.mux >= 0) {
            ADS1248_gpio_ADG1609_mux(static_cast<uint32_t>(c.mux));
            delay_msec(SAMPLE_SETTLE_MS);
        }
        const float v = pollADS1248_iso(c.pos, c.neg, ads1248_trials(trials), 1, sps);
        // AD24_std is shared state that belongs to the poll just made, so it is copied before
        // anything else can poll again.
        const float sd = sys_samp.AD24_std;
        c.print(v, sd, stdFlg == 1);
        prn_nl();
        // The pause also follows the last reading of a set, which spaces the runs made by
        // repeated; a single reading has none.
        if (msec != 0 && num > 1) delay_msec(msec);
    }
    front_end_off();
}

// Bias battery: the discarded first reading lets the switch settle (display only).
float read_bias(uint32_t positive, bool settle_twice) {
    // The argument selects the battery: 0 the negative one, 1 the positive one. The result is
    // twice the polled voltage, so 1.5 V at the converter inputs returns 3.0.
    ADS1248_gpio3(positive);
    delay_msec(SAMPLE_SETTLE_MS);
    float v = pollADS1248_iso(7, 6, 5, 1, 20);
    if (settle_twice) {
        delay_msec(100);
        v = pollADS1248_iso(7, 6, 5, 1, 20);
    }
    return 2.0f * v;
}

#if defined(VELSO_BOARD_LUMBO)
// The number of runs: the word after the sub-command ("test,vrse,3" or "test vrse 3"), five when
// it is missing or not a positive number.
uint32_t repeat_runs() {
    // Each pass skips one word and the separators after it: in "test,vrse,3" the first pass stops
    // at the v and the second at the 3. At the end of the line both inner loops stop on the
    // terminator, giving n = 0 and the default.
    const char* p = rx0.buf;
    for (int word = 0; word < 2; ++word) {
        while (*p != '\0' && *p != ',' && *p != ' ') ++p;
        while (*p == ',' || *p == ' ') ++p;
    }
    uint32_t n = 0;
    for (; *p >= '0' && *p <= '9' && n < 100000; ++p) n = n * 10 + uint32_t(*p - '0');
    return n > 0 ? n : REPEAT_RUNS;
}
#else
uint32_t repeat_runs() {
    return REPEAT_RUNS;
}
#endif

// Runs a five-reading test up to five times (Lumbo: the runs the line asks for), stopping after a
// run when a key came.
void repeated(void (*test)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t), uint32_t stdFlg,
              uint32_t trials) {
    const uint32_t runs = repeat_runs();
    for (uint32_t run = 0; run < runs; ++run) {
        // Each run powers the front end up and down again and takes 5 readings with 500 ms after
        // each. A key is looked at only between runs, so a stop can wait for a full run.
        test(5, stdFlg, trials, 0, 500);
        if (kbhit()) return;
    }
}

void row_sampnum() {
    uprintf("#%07u", unsigned(sys_samp.current_sample));
    prn_nl();
}

// "test,file[,n]": the hammer test; n is the digit at position 10 (0 when there is none).
void row_file() {
    constexpr size_t DIGIT_POS = 10;
    const char c = text_len(rx0.buf, DIGIT_POS + 1) > DIGIT_POS ? rx0.buf[DIGIT_POS] : '\0';
    microsd_fatfs_hammer_test(c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0') : 0);
}

// "test,iv,<name>" (ten lines a second) and "test,ivt,<name>" (one a second, with the board's
// temperature, humidity and pressure).
void cmdIVTest() {
    constexpr size_t SLOW_POS = 7;
    const size_t len = text_len(rx0.buf, RX0_LINE_MAX);
    // Index 7 is the comma in "test,iv,name" and the t in "test,ivt,name", which also moves the
    // name from index 8 to 9.
    const bool slow = len > SLOW_POS && rx0.buf[SLOW_POS] == 't';
    const size_t name_pos = slow ? 9 : 8;
    const char first = len > name_pos ? rx0.buf[name_pos] : '\0';
    // Accepts only a printable, non-blank ASCII first character; a line with no name gives '\0'
    // here and ends in the hint too.
    if (first < 0x21 || first > 0x7E) {
        uprintf("%s", slow ? "Please follow 'test,ivt,' with a filename."
                           : "Please follow 'test,iv,' with a filename.");
        prn_nl();
        return;
    }
    log_current_voltage(rx0.buf + name_pos, slow ? 1 : 0);
}

void row_timestamp() {
    const uint32_t now = read_hib_rtcc();
    if (sys_data.data_cfg[CFG_TIMESTAMP] == 2) {
        uprintf("%13llu", static_cast<unsigned long long>(systime_epoch_ms(now)));
    } else if (sys_data.data_cfg[CFG_TIMESTAMP] == 1) {
        char text[32];
        systime_format(now, TimeText::mdy_long, text, sizeof text);
        uprintf("%s", text);
    }
}
} // namespace

// clang-format off
const tTestCmdRec testCmd[] = {
    {"ib",         2,  [] { test_ib(1, 0, 0, 0, 500); },                  ""},
    {"tempc",      5,  [] { test_tempc(1, 0, 0, 0, 500); },               ""},
    {"vbat",       4,  display_battery_boardSensors,                      ""},
    {"biasneg",    7,  [] { test_bias_bat(1, 1, 0, 0); },                 ""},
    {"biaspos",    7,  [] { test_bias_bat(1, 0, 1, 0); },                 ""},
    {"sampnum",    7,  row_sampnum,                                       ""},
    {"timestamp",  9,  row_timestamp,                                     ""},
    {"ik",         2,  [] { test_ik(1, 0, 0, 0, 500); },                  ""},
    {"vk_std",     6,  [] { test_vk(1, 1, 5, 0, 500); },                  ""},
    {"vk",         2,  [] { test_vk(1, 0, 0, 0, 500); },                  ""},
    {"vtherm_std", 10, [] { test_vtherm(1, 1, 5, 0, 500); },              ""},
    {"vtherm",     5,  [] { test_vtherm(1, 0, 0, 0, 500); },              ""},
    {"vrsi",       4,  [] { test_vrsi(1, 0, 0, 0, 500); },                "VRSI testing"},
    {"vrse_std",   8,  [] { repeated(test_vrse, 1, 10); },                ""},
    {"vrse",       4,  [] { repeated(test_vrse, 0, 0); },                 ""},
    {"file",       4,  row_file,                                          "microsd FATfs hammer_test [0123] 0=Big File, 1=Many Files, 2=Many Dirs+Files, 3=Long Dir and File names"},
    {"iv",         2,  cmdIVTest,                                         "current and voltage test iv[t],<filename> t=slow log, test,ivt,marmo.txt"},
    {"help",       4,  cmdTestHelp,                                       ""},
    {"",           0,  nullptr,                                           ""},
};
// clang-format on

void test_vtherm(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec) {
    run_channel(VTHERM, num, stdFlg, trials, sps, msec);
}
void test_tempc(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec) {
    run_channel(TEMPC, num, stdFlg, trials, sps, msec);
}
void test_vrsi(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec) {
    run_channel(VRSI, num, stdFlg, trials, sps, msec);
}
void test_vrse(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec) {
    run_channel(VRSE, num, stdFlg, trials, sps, msec);
}
void test_vk(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec) {
    run_channel(VK, num, stdFlg, trials, sps, msec);
}
void test_ik(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec) {
    run_channel(IK, num, stdFlg, trials, sps, msec);
}
void test_ib(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec) {
    run_channel(IB, num, stdFlg, trials, sps, msec);
}

void test_bias_bat(uint32_t num, uint32_t negFlg, uint32_t posFlg, uint32_t msec) {
    front_end_on();
    for (uint32_t i = 0; i < num; ++i) {
        if (negFlg == 1) uprintf("%7.3F ", double(read_bias(0, false)));
        if (posFlg == 1) uprintf("%7.3F ", double(read_bias(1, false)));
        prn_nl();
        if (msec != 0) delay_msec(msec);
    }
    front_end_off();
}

void display_battery_boardSensors(void) {
    display_battery_boardSensors_for(0);
}

bool display_battery_boardSensors_for(uint32_t limit_s) {
    pwr_env_mon_on();
    pwr_vbat_mon_on();
    pwr_iso_on();
    openADS1248_iso();
    delay_msec(100);
    uprintf("iso power on for reading bias batteries\r\r\n");
    ADS1248_gpio_init();
    adc_onchip_init();
    delay_msec(100);
    // Time is counted in 10 ms ticks, so limit_s = 30 ends the display at 3000. The unsigned
    // difference from start stays correct when the counter wraps.
    const uint32_t start = Timer_10ms();
    bool key = false;
    for (uint32_t i = 0;; ++i) {
        read_all_adc();
        const float bat = adc_vbat_volts(adc_data[ADC_VBAT]);
        const float temp = adc_brdtemp_c(adc_data[ADC_BRDTEMP]);
        const uint32_t water = adc_water_pct(adc_data[ADC_WATER]);
        const uint32_t humid = adc_humidity_pct(adc_data[ADC_HUMIDITY]);
        fBiasNeg = read_bias(0, true);
        fBiasPos = read_bias(1, true);
        char line[200];
        const int n = snprintf(line, sizeof line,
                               "Bat = %6.2fV   Humidity = %3u  Water = %3u   BoardTemp = %5.1fC   "
                               "bias(+,-) = %5.2fV, %5.2fV   i=%u\r",
                               double(bat), unsigned(humid), unsigned(water), double(temp),
                               double(fBiasPos), double(fBiasNeg), unsigned(i));
        // snprintf returns the length the full text would have had, so a cut line is sent as 199
        // characters. The text ends in \r alone, so each line overwrites the one before.
        if (n > 0) console_write_all(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
        // 500 ms to the next line; a key ends the wait (and the display) at once.
        key = wait_until([] { return UARTRxBytesAvail() > 0; }, Deadline::ms(500));
        // The limit is tested after a line has been printed, so even a short limit shows one line.
        if (key || (limit_s != 0 && Timer_10ms() - start >= limit_s * 100u)) break;
    }
    // Without a limit the loop ends only by a key, so one is waiting here and get_key takes it off
    // the input.
    if (limit_s == 0) {
        get_key();
    } else if (key) {
        consume_key_timed(KEY_LINE_S);
    }
    closeADS1248_iso();
    pwr_vbat_mon_off();
    pwr_iso_off();
    uprintf("\r\niso power off, vbat monitoring off\r\r\n");
    return key;
}

void cmdTestHandler(void) {
    if (text_len(rx0.buf, SUBCMD_POS) < SUBCMD_POS) return;
    const char* sub = rx0.buf + SUBCMD_POS;
    // A kwdLen of 0 ends the loop before the null function of the last row can be called. Only
    // kwdLen characters are compared, so "vtherm" needs just "vther", while "vrse_std" has to
    // stand before "vrse" or it would never be reached.
    for (const tTestCmdRec* r = testCmd; r->kwdLen != 0; ++r) {
        if (strncmp(sub, r->keyword, r->kwdLen) == 0) {
            r->func();
            return;
        }
    }
}

void cmdTestHelp(void) {
    // The second word of the line (split at ',' and ' ') names one row.
    char words[2][32] = {};
    int count = 0;
    size_t len = 0;
    for (const char* p = rx0.buf; *p != '\0' && count < 2; ++p) {
        if (*p == ',' || *p == ' ') {
            if (len > 0) ++count, len = 0;
            continue;
        }
        if (len < sizeof words[0] - 1) words[count][len++] = *p;
    }
    // The second word counts when the line ended inside it (count 1 with len above 0) or a
    // separator closed it (count 2). A bare "test" leaves count at 0 and lists each row.
    const bool one = (count == 1 && len > 0) || count == 2;
    for (const tTestCmdRec* r = testCmd; r->kwdLen != 0; ++r) {
        if (one && strncmp(words[1], r->keyword, r->kwdLen) != 0) continue;
        uprintf("test %s %s", r->keyword, r->helpText);
        prn_nl();
        wait_consoleTx();
        if (one) return;
    }
}
