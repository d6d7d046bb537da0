#include "measure/iv_logger.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "board/i2c_pcal64xx.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/text.h"
#include "core/ticks.h"
#include "core/watchdog.h"
#include "files/microsd.h"
#include "records/output.h"
#if defined(VELSO_BOARD_DRALO3)
#include "float/apf_profile.h"
#include "float/apf_records.h"
#endif

uint32_t tick_stateMachine, transitionFlag, cycleNum;

namespace {
constexpr uint32_t FAST_INTERVAL_MS = 100;
constexpr uint32_t SLOW_INTERVAL_MS = 1000;
// "//VESK//" takes 8 bytes, the longest name 11, ".txt" 4 and the terminator 1, which makes 24.
constexpr size_t LOG_PATH_SIZE = 24;
constexpr char LOG_DIR[] = "VESK";
constexpr char LOG_DIR_PATH[] = "/VESK"; // in the root, whatever the current directory

char g_logPath[LOG_PATH_SIZE];

// The leaving action of each state.
void all_off() {
    pcal6416_spec_pwr(0);
    pcal6416_lamp_pwr(0);
    pcal6416_tungsten(0);
    pcal6416_deuterium(0);
    led_green_on();
    led_red_off();
}
void spectrometer_on() {
    pcal6416_spec_pwr(1);
    led_green_off();
    led_red_on();
}
void spectrometer_off() {
    pcal6416_spec_pwr(0);
}
void lamp_supply_on() {
    pcal6416_lamp_pwr(1);
}
void tungsten_on() {
    pcal6416_tungsten(1);
}
void tungsten_off() {
    pcal6416_tungsten(0);
}
void deuterium_on() {
    pcal6416_deuterium(1);
}
void deuterium_off() {
    pcal6416_deuterium(0);
}
void lamp_supply_off() {
    pcal6416_lamp_pwr(0);
    // A cycle counts as complete here, as state 8 is the last before the sequence returns to 1.
    ++cycleNum;
    led_red_off();
    led_green_on();
}

struct Step {
    void (*leave)();
    uint32_t next;
};
// Indexed by the state being left. State 8 leads to 1, not 0, because its action leaves the last
// switch off. The waits of states 1 to 8 add up to 12000 ticks, so a cycle takes at least 120 s,
// the first 80 s of it with everything off.
constexpr Step STEPS[VESK_STATE_COUNT] = {
    {all_off, 1},        {spectrometer_on, 2}, {spectrometer_off, 3},
    {lamp_supply_on, 4}, {tungsten_on, 5},     {tungsten_off, 6},
    {deuterium_on, 7},   {deuterium_off, 8},   {lamp_supply_off, 1},
};

struct Readings {
    float vin = 0, iin = 0, vlamp = 0, ilamp = 0;
    float temp = 0, pressure = 0;
    uint32_t humidity = 0;
};

bool is_fat_forbidden(char c) {
    // strchr also finds the terminator, so '\0' counts as forbidden too.
    return std::strchr("/\\:*?\"<>|", c) != nullptr;
}

#if defined(VELSO_BOARD_DRALO3)
// The logger writes through the Vesk profile appender under its own name; the profile log's name
// and size it borrows are given back when it ends.
char g_profileName[sizeof apf_eeprom.logVesk];
uint32_t g_profileSize;
#endif

// The line's text goes to the log (Dralo3) or the console.
void emit(const char* line) {
#if defined(VELSO_BOARD_DRALO3)
    appendVeskProfileDataToSDCard(line);
#else
    console_write_all(line, std::strlen(line));
#endif
}

// The logger's lines are built in prnBuf.
TextAppender g_line(prnBuf, PRNBUF_SIZE);

void end_line() {
    if (sprn_nl(prnBuf, PRNBUF_SIZE, g_line.len) == 0) prnBuf[g_line.len] = '\0';
}

void form_header(bool env) {
    g_line.clear();
    g_line.put("Timestamp\tTimeElapsed_ms\t");
    if (env) g_line.put("BrdT_C\tHumidity\tPressure\t");
    g_line.put("CycleCt\tState\tTransFlag\tVin_V\tIin_A\tVlamp_V\tIlamp_A\t");
    end_line();
}

void form_line(const char* time, uint32_t elapsed, uint32_t state, bool env, const Readings& r) {
    g_line.clear();
    g_line.put("%s\t%u\t", time, unsigned(elapsed));
    if (env)
        g_line.put("%6.3f\t%u\t%6.3f\t", double(r.temp), unsigned(r.humidity), double(r.pressure));
    g_line.put("%u\t%u\t%u\t", unsigned(cycleNum), unsigned(state), unsigned(transitionFlag));
    g_line.put("%6.3f\t%6.3f\t%6.3f\t%6.3f\t", double(r.vin), double(r.iin), double(r.vlamp),
               double(r.ilamp));
    end_line();
}

void read_environment(Readings& r) {
    if (is_ok(bme280_read_data())) {
        r.temp = bme280_get_fTemperature();
        r.humidity = bme280_get_uiHumidity();
        r.pressure = bme280_get_fPressure();
    } else {
        r.temp = NAN;
        r.pressure = NAN;
        // An integer cannot hold NaN, so a failed humidity reads 0; the NaN temperature beside it
        // marks the failure.
        r.humidity = 0;
    }
}

#if defined(VELSO_BOARD_DRALO3)
// Names the log and announces it; false (with the reason) for a name that cannot be a file name.
bool start_log(const char* name, bool env, uint32_t interval) {
    if (!iv_log_name_ok(name)) {
        uprintf("Log name must be 1 to %u characters, no spaces, '/', '\\' or ':'",
                unsigned(IV_LOG_NAME_MAX));
        prn_nl();
        return false;
    }
    std::snprintf(g_logPath, sizeof g_logPath, "//%s//%s.txt", LOG_DIR, name);
    std::memcpy(g_profileName, apf_eeprom.logVesk, sizeof g_profileName);
    g_profileSize = apf_fram.logVesk_fsize;
    // Reads as many bytes as the profile field holds, so that field must not be longer than
    // g_logPath. The old name has to be saved before this.
    std::memcpy(apf_eeprom.logVesk, g_logPath, sizeof apf_eeprom.logVesk);
    uprintf("%s",
            env ? "Logging current, voltage, and environment" : "Logging current and voltage");
    uprintf(
        " while turning Vesk things on and off. Logging interval is %lums. Hit any key to exit.",
        static_cast<unsigned long>(interval));
    prn_nl();
    uprintf("Filename = %s", g_logPath);
    prn_nl();
    if (microSD_flg == 1)
        f_mkdir(LOG_DIR_PATH); // the folder of the logs; FR_EXIST when it is there
    return true;
}
// Call only after start_log returned true; otherwise stale copies would replace the profile's name
// and size.
void end_log() {
    std::memcpy(apf_eeprom.logVesk, g_profileName, sizeof apf_eeprom.logVesk);
    apf_fram.logVesk_fsize = g_profileSize;
}
#else
bool start_log(const char*, bool, uint32_t) {
    return true;
}
void end_log() {}
#endif
} // namespace

int iv_log_name_ok(const char* name) {
    if (name == nullptr) return 0;
    // Counting one past the limit is enough to tell a name that is too long.
    const size_t len = text_len(name, IV_LOG_NAME_MAX + 1);
    if (len == 0 || len > IV_LOG_NAME_MAX) return 0;
    for (size_t i = 0; i < len; ++i) {
        const char c = name[i];
        // Bytes above 0x7F fail either way: as negative values if char is signed, as values above
        // '~' if not.
        if (c <= ' ' || c > '~' || is_fat_forbidden(c)) return 0;
    }
    return 1;
}

const char* iv_log_path(void) {
    return g_logPath;
}

uint32_t VESKpowerLog_stateMachine(uint32_t state) {
    if (state >= VESK_STATE_COUNT) state = 0;
    // The unsigned difference stays right when the tick wraps. State 0 skips the wait, so the tick
    // need not be set before the first call.
    if (state != 0 && Timer_10ms() - tick_stateMachine < VESK_STATE_WAIT_10MS[state]) {
        transitionFlag = 0;
        return state;
    }
    STEPS[state].leave();
    // Taken after the action, so the next state's wait starts once the switching is done.
    tick_stateMachine = Timer_10ms();
    transitionFlag = 1;
    return STEPS[state].next;
}

void log_current_voltage(const char* name, int bmeflag) {
    const bool env = bmeflag == 1;
    const uint32_t interval = env ? SLOW_INTERVAL_MS : FAST_INTERVAL_MS;
    wdog_pet();
    if (!start_log(name, env, interval)) return;
    form_header(env);
    emit(prnBuf);

    const uint32_t start = Timer_1ms();
    uint32_t last = start;
    uint32_t state = VESKpowerLog_stateMachine(0);
    cycleNum = 0;
    Readings r;
    while (!kbhit()) { // (kbhit pets the watchdog)
        // One reading of the tick per pass: the line is due at the tick it reads.
        const uint32_t now = Timer_1ms();
        if (now - last < interval) continue;
        // The next interval counts from this pass, so late lines are not caught up: a line written
        // at 130 ms puts the next at 230 ms or later.
        last = now;
        char time[24];
        systime_format(read_hib_rtcc(), TimeText::mdy_long, time, sizeof time);
        // The line shows the state after this step: when state 1 ends, it reads state 2 with the
        // flag 1, and the spectrometer is already on.
        state = VESKpowerLog_stateMachine(state);
        // The calls work on copies, so a failed read repeats the previous values in the line.
        float v = r.vin, i = r.iin;
        if (is_ok(ina260_system_voltageCurrent(&v, &i))) r.vin = v, r.iin = i;
        v = r.vlamp, i = r.ilamp;
        if (is_ok(ina260_lamp_voltageCurrent(&v, &i))) r.vlamp = v, r.ilamp = i;
        if (env) read_environment(r);
        form_line(time, last - start, state, env, r);
        emit(prnBuf);
        wdog_pet();
    }
    uprintf("Received keyboard hit, exiting current/voltage log function.");
    prn_nl();
    // State 0 acts without waiting, whatever state the key interrupted. It lights the green LED,
    // so the LEDs must be switched off after it.
    VESKpowerLog_stateMachine(0);
    led_red_off();
    led_green_off();
    end_log();
}
