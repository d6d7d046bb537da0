#include "measure/sample.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/error_log.h"
#include "core/hib.h"
#include "core/sleep.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "core/watchdog.h"
#include "files/microsd.h"
#include "instruments/ctd.h"
#include "instruments/port_dispatch.h"
#include "measure/adc_onchip.h"
#include "measure/ads1248_iso.h"
#include "measure/ph_calc.h"
#include "records/data_line.h"
#include "records/output.h"
#include "state/fram_store.h"
#include "state/records.h"
#if defined(VELSO_BOARD_DRALO3)
#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "float/apf_records.h"
#endif

float fBiasPos, fBiasNeg;

namespace {
constexpr uint8_t CTD_FIRST = 6;
constexpr int LOW_BAT_ROUNDS = 5;
// Longest an instrument exchange may take to finish once the readings are done; every exchange
// has its own shorter deadlines, so this catches only a machine that never ends.
constexpr uint32_t INSTRUMENT_GUARD_MS = 30000;

// Step timing of the diagnostics: each line shows the step's ms and the running total.
struct StepClock {
    bool on;
    uint32_t t0, last;
    void mark(const char* fmt) {
        if (!on) return;
        const uint32_t now = Timer_1ms();
        uprintf(fmt, unsigned(now - last), unsigned(now - t0));
        last = now;
    }
};

bool flag(uint8_t index) {
    return sys_data.data_cfg[index] != 0;
}

bool uart3_on() {
    return sys_data.data_cfg[CFG_UART3_INST] != 0;
}

bool uart4_on() {
    return sys_data.data_cfg[CFG_UART4_INST] >= CTD_FIRST;
}

// One electrode reading of the cycle, in cycle order.
struct Reading {
    uint8_t flag;
    int8_t mux; // -1: the multiplexer is left as it is (and no settle)
    uint8_t pos, neg;
    uint32_t systemData::*sps;
    uint32_t systemData::*trials;
    const char* diag;
    void (*store)(float v, float sd, SampleExtras& x);
};

// clang-format off
constexpr Reading READINGS[] = {
    {CFG_IB, 2, 1, 6, &systemData::Ib_sps, &systemData::Ib_trials, "\r\nIb Substrate = %5u,   %5u",
     [](float v, float, SampleExtras&) { sampl.fIb = 1000.0f * v; }},
    {CFG_IK, 1, 1, 5, &systemData::Ik_sps, &systemData::Ik_trials, "\r\nIk Cntr E    = %5u,   %5u",
     [](float v, float sd, SampleExtras&) {
         sampl.fIk = static_cast<float>((v - static_cast<float>(sys_data.offset_Ik)) * IK_PER_VOLT);
         sampl.fIk_std = static_cast<float>(sd * IK_PER_VOLT);
     }},
    {CFG_VK, 1, 1, 6, &systemData::Vk_sps, &systemData::Vk_trials, "\r\nVk Cntr E    = %5u,   %5u",
     [](float v, float sd, SampleExtras&) { sampl.fVk = v; sampl.fVk_std = sd; }},
    {CFG_VTHERM, -1, 0, 6, &systemData::Vtherm_sps, &systemData::Vtherm_trials,
     "\r\nVtherm       = %5u,   %5u",
     [](float v, float sd, SampleExtras&) { sampl.fVtherm = v; sampl.fVtherm_std = sd; }},
    {CFG_VRSI_B, 3, 1, 5, &systemData::Vrsi_sps, &systemData::Vrsi_trials, "\r\nVrsi_B       = %5u,   %5u",
     [](float v, float sd, SampleExtras& x) { x.vrsi_b = v; x.vrsi_b_std = sd; }},
    {CFG_VRSI, 3, 1, 6, &systemData::Vrsi_sps, &systemData::Vrsi_trials, "\r\nVrsi         = %5u,   %5u",
     [](float v, float sd, SampleExtras&) { sampl.fVrsi = v; sampl.fVrsi_std = sd; }},
    {CFG_VRSE_B, 0, 1, 5, &systemData::Vrse_sps, &systemData::Vrse_trials, "\r\nVrse_B       = %5u,   %5u",
     [](float v, float sd, SampleExtras& x) { x.vrse_b = v; x.vrse_b_std = sd; }},
    {CFG_VRSE, 0, 1, 6, &systemData::Vrse_sps, &systemData::Vrse_trials, "\r\nVrse         = %5u,   %5u",
     [](float v, float sd, SampleExtras&) { sampl.fVrse = v; sampl.fVrse_std = sd; }},
};
// clang-format on

float read_channel(const Reading& r) {
    if (r.mux >= 0) {
        ADS1248_gpio_ADG1609_mux(static_cast<uint32_t>(r.mux));
        delay_msec(SAMPLE_SETTLE_MS);
    }
    return pollADS1248_iso(r.pos, r.neg, ads1248_trials(sys_data.*r.trials), 1, sys_data.*r.sps);
}

float read_bias(uint32_t positive) {
    ADS1248_gpio3(positive);
    delay_msec(SAMPLE_SETTLE_MS);
    return 2.0f *
           pollADS1248_iso(7, 6, ads1248_trials(sys_data.Vbias_trials), 1, sys_data.Vbias_sps);
}

void time_stamp(char* text, size_t size) {
    text[0] = '\0';
    const uint8_t type = sys_data.data_cfg[CFG_TIMESTAMP];
    if (type != 1 && type != 2) return;
    const uint32_t now = read_hib_rtcc();
    sampl.timestamp = now;
    if (type == 2) {
        const unsigned long long ms = systime_epoch_ms(now);
        snprintf(text, size, "%13llu", ms);
        return;
    }
    systime_format(now, TimeText::mdy_long, text, size);
}

void instruments_step(int& u3, int& u4, StepClock& clock) {
    if (uart3_on()) {
        u3 = uart3_stateMachine(u3);
        clock.mark("\r\nUart3 St8Ma = %5u,   %5u");
    }
    if (uart4_on()) {
        u4 = uart4_stateMachine(u4);
        clock.mark("\r\nCTD    St8Ma = %5u,   %5u");
    }
}

// Runs a port's exchange to its end; past the guard the instrument is switched off and logged.
void finish_port(int& u, int (*step)(int), void (*abandon)(void), const char* log) {
    if (u == 0) return;
    if (wait_until([&u, step] { return (u = step(u)) == 0; }, Deadline::ms(INSTRUMENT_GUARD_MS)))
        return;
    abandon();
    error_store(log);
    u = 0;
}

void instruments_finish(int& u3, int& u4, StepClock& clock) {
    if (uart3_on()) {
        finish_port(u3, uart3_stateMachine, uart3_abandon,
                    "Optode port instrument did not finish its exchange");
        clock.mark("\r\nUart3 Inst   = %5u,   %5u");
    }
    wdog_pet();
    if (uart4_on()) {
        finish_port(u4, uart4_stateMachine, uart4_abandon,
                    "CTD port instrument did not finish its exchange");
        clock.mark("\r\nUart4 Inst   = %5u,   %5u");
    }
}

void power_down() {
    pwr_vbat_mon_off();
    pwr_env_mon_off();
    closeADS1248_iso();
}

// One scan of the on-chip ADC; a scan that never completed is reported and reads as missing.
void scan_onchip() {
    read_all_adc();
    if (adc_data[ADC_VBAT] != ADC_MISSING) return;
    prn_nl();
    uprintf("hang in read_all_adc() waiting for ADC complete");
    prn_nl();
}

#if defined(VELSO_BOARD_DRALO3)
// The Dralo3 board has no on-chip housekeeping inputs: its supply comes from the system power
// monitor and the housing climate from the environment sensor. A monitor that does not answer
// leaves its readings missing.
void read_monitors() {
    float volts = NAN, amps = NAN;
    if (!is_ok(ina260_system_voltageCurrent(&volts, &amps))) volts = amps = NAN;
    sampl.fVbat_main = volts;
    sampl.fsysAmp = amps;
    if (!flag(CFG_BRDTEMP) && !flag(CFG_BRDHUMID)) return;
    if (is_ok(bme280_read_data())) {
        sampl.fBrdTempC = bme280_get_fTemperature();
        sampl.uiHumidity = bme280_get_uiHumidity();
    } else {
        sampl.fBrdTempC = NAN;
        sampl.uiHumidity = 0;
    }
}
#else
void read_onchip() {
    scan_onchip();
    scan_onchip();
    sampl.fVbat_main = adc_vbat_volts(adc_data[ADC_VBAT]);
    if (flag(CFG_BRDTEMP)) sampl.fBrdTempC = adc_brdtemp_c(adc_data[ADC_BRDTEMP]);
    if (flag(CFG_BRDHUMID)) sampl.uiHumidity = adc_humidity_pct(adc_data[ADC_HUMIDITY]);
}

// A battery below its limit is read again up to five times; when it stays low (and the timing
// diagnostics are off) the front end is powered down, the event logged and the deployment ended.
void low_battery_check(bool diag) {
    const double limit = sys_data.kolt_vin_min_volt;
    if (!(double(sampl.fVbat_main) < limit + 0.005)) return;
    pwr_vbat_mon_on();
    delay_msec(10);
    adc_onchip_init();
    delay_msec(100);
    bool exit = false;
    for (int round = 0; round < LOW_BAT_ROUNDS; ++round) {
        if (round < LOW_BAT_ROUNDS - 1)
            uprintf("\r\nLow battery voltage (%.2f < %.2f) !\r\n", double(sampl.fVbat_main), limit);
        else
            uprintf("\r\nLow battery voltage (%.2f < %.2f) ! Exiting deploy mode...\r\n",
                    double(sampl.fVbat_main), limit);
        wait_consoleTx();
        delay_msec(150);
        scan_onchip();
        scan_onchip();
        sampl.fVbat_main = adc_vbat_volts(adc_data[ADC_VBAT]);
        if (sampl.fVbat_main > sys_data.kolt_vin_min_volt) return;
        if (!diag) exit = true;
        led_sampling_on();
        led_power_off();
        delay_msec(500);
        led_red_off();
        led_power_on();
        delay_msec(500);
    }
    if (!exit) return;
    power_down(); // nothing stays powered through the hibernation
    error_store("Low battery! Exiting deploy mode");
    sleep(IDLE, 0);
}
#endif

// Set once a sample line could not be written to the card during this wake (every wake starts
// from a reset, so each wake reports at most once).
bool g_card_failure_reported;

// With "logsamples" on, each sample of a deployment also goes to the end of the data file, after
// the console has the line. A card that fails is reported and the sample goes on.
void log_sample_line(void) {
    if (sys_data.app_cfg[APPCFG_LOG_SAMPLES] != 1 || sys_samp.state != DEPLOYED) return;
    if (sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 0) return; // card logging switched off
    if (appendBufferToSDCard(prnBuf) == 1 || g_card_failure_reported) return;
    g_card_failure_reported = true;
    uprintf("Card error: sample %u not written to %.*s, sampling goes on", unsigned(sampl.sampNum),
            int(sizeof sys_data.fileName - 1), sys_data.fileName);
    prn_nl();
    wait_consoleTx();
}

void compute(StepClock& clock) {
    sampl.fTempC = 20.0f;
    if (flag(CFG_TEMPC)) {
        sampl.fTempC = KoltFET_temp(sampl.fVtherm, sys_data.TCOffset);
        clock.mark("\r\nCalc TempC   = %5u,   %5u");
    }
    if (flag(CFG_PH_VRSE)) {
#if defined(VELSO_BOARD_DRALO3)
        // The float's CTD values when it gave some this run, else the sensor's own temperature
        // and the ocean's mean salinity.
        const bool ctd = apf.CTD_Time != 0;
        sampl.pHext = calc_pHext(sampl.fVrse, ctd ? apf.CTD_Temp : sampl.fTempC,
                                 ctd ? apf.CTD_Salinity : static_cast<float>(APF_DEFAULT_SALINITY));
#else
        sampl.pHext = calc_pHext(sampl.fVrse, sampl.fTempC, ctd_salinity_for_ph());
#endif
        clock.mark("\r\nCalc pH Ext  = %5u,   %5u");
    }
    if (flag(CFG_PH_VRSI)) {
        sampl.pHint = calc_pHint(sampl.fVrsi, sampl.fTempC);
        clock.mark("\r\nCalc pH Int  = %5u,   %5u");
    }
}
} // namespace

void get_sample(int printFlg) {
    const uint32_t t0 = Timer_1ms();
    StepClock clock{sys_data.app_cfg[APPCFG_SAMPLING_DIAG] == 1, t0, t0};
    if (sys_data.test_mode == 1) {
        prn_nl();
        uprintf("Sampling...");
    }
    wdog_pet();
    clock.mark("\r\nPump         = %5u,   %5u");

    char time_text[51];
    time_stamp(time_text, sizeof time_text);

    // The instruments start first: their start-up delays run while the front end powers up.
    int u3 = 0, u4 = 0;
    if (uart3_on()) u3 = 1;
    if (uart4_on()) u4 = 1;
    instruments_step(u3, u4, clock);

    openADS1248_iso();
    delay_msec(100);
    wdog_pet();
    ADS1248_gpio_init();
    pwr_env_mon_on();
    pwr_vbat_mon_on();
    delay_msec(1);
    adc_onchip_init();
    clock.mark("\r\nPwr on, init = %5u,   %5u");
    instruments_step(u3, u4, clock);

    if (flag(CFG_BIASNEG)) {
        fBiasNeg = 0.0f;
        sampl.fBiasNeg = fBiasNeg = read_bias(0);
    }
    wdog_pet();
    instruments_step(u3, u4, clock);
    if (flag(CFG_BIASPOS)) sampl.fBiasPos = fBiasPos = read_bias(1);
    wdog_pet();
    instruments_step(u3, u4, clock);
    if (flag(CFG_BIASPOS) || flag(CFG_BIASNEG)) clock.mark("\r\nBias Bat     = %5u,   %5u");

    // The instrument exchanges go on beside the electrode readings (a step after each) and are
    // finished before the pH computation, which needs the CTD's salinity.
    SampleExtras extras{time_text, 0.0f, 0.0f, 0.0f, 0.0f, clock.on, 0};
    for (const Reading& r : READINGS) {
        wdog_pet();
        if (!flag(r.flag)) continue;
        if (r.flag == CFG_VRSE) sampl.fVrse = 0.0f;
        const float v = read_channel(r);
        r.store(v, sys_samp.AD24_std, extras);
        clock.mark(r.diag);
        instruments_step(u3, u4, clock);
    }
    instruments_finish(u3, u4, clock);

    wdog_pet();
    while (Timer_1ms() - t0 < SAMPLE_MIN_MS) delay_msec(5);
    wdog_pet();
#if defined(VELSO_BOARD_DRALO3)
    read_monitors();
    clock.mark("\r\nbm280 ina260 = %5u,   %5u");
#else
    read_onchip();
    wdog_pet();
    clock.mark("\r\nOnchip ADC   = %5u,   %5u");
    low_battery_check(clock.on);
#endif
    power_down();
    compute(clock);

    // The number is taken, and stored, before the line goes out: a power cut after the line
    // (on the console, or on its way to the card) must not give the next sample the same number.
    sampl.sampNum = sys_samp.current_sample;
    sys_samp.current_sample += 1;
    fram_sys_samp_store();
    extras.elapsed_ms = Timer_1ms() - t0;
    build_sample_line(prnBuf, PRNBUF_SIZE, extras);
    if (clock.on) {
        prn_nl();
        clock.mark("format data  = %5u,   %5u");
        prn_nl();
        prn_nl();
    }
    if (printFlg == 1) print_sampBuf();
    wait_consoleTx();
    log_sample_line();
    if (clock.on) {
        prn_nl();
        clock.mark("wait TX      = %5u,   %5u");
        prn_nl();
        uprintf("------------------------------");
        prn_nl();
        uprintf("total (msec) =          %5u", unsigned(Timer_1ms() - t0));
        prn_nl();
    }
#if defined(VELSO_BOARD_DRALO3)
    led_sampling_off();
#else
    led_red_off();
#endif
}

float read_vbat(void) {
    pwr_env_mon_on();
    pwr_vbat_mon_on();
    adc_onchip_init();
    delay_msec(150);
    scan_onchip();
    const float v = adc_vbat_volts(adc_data[ADC_VBAT]);
    pwr_vbat_mon_off();
    return v;
}
