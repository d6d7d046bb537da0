/*
 * Stresses the SD card, the lamp and deuterium supplies and the I2C sensors together, for as long
 * as nobody presses a key. An optional first phase monitors or logs in a long loop, then the file
 * phase opens one numbered file after another and switches the lamp while writing samples to it.
 * The phases share the latest readings, one line buffer and one file name, so a line must be
 * written out before the next is formatted. The first phases return true when a key stopped them,
 * which skips the file phase.
 */
#include "qa/hammer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "board/i2c_pcal64xx.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/ticks.h"
#include "core/watchdog.h"
#include "files/commands.h"
#include "files/fat.h"
#include "files/microsd.h"

namespace {
constexpr uint32_t LOOP_ITERATIONS = 100000000;
constexpr uint32_t RISE_SAMPLES = 1000;
constexpr float LAMP_DONE_V = 11.5f;
constexpr char CTRL_C = 0x03;
constexpr size_t LINE_SIZE = 200;

// A band (lo, hi] and the marker printed for a reading inside it.
struct Band {
    // The lower limit is excluded and the upper one included, so neighbouring bands can share a
    // limit without overlapping: 3.0 V belongs to the first lamp band and 3.1 V to the second.
    float lo, hi;
    const char* mark;
};
constexpr Band LAMP_VOLTAGE_BANDS[] = {
    {0.0f, 3.0f, "1 "}, {3.0f, 6.0f, "2 "}, {6.0f, 9.0f, "3 "}, {9.0f, 11.8f, "4 "}};
constexpr Band DEUTERIUM_CURRENT_BANDS[] = {
    {0.0f, 0.1f, "5 "}, {0.1f, 0.2f, "6 "}, {0.2f, 0.3f, "7 "}, {0.3f, 0.32f, "8 "}};

struct Readings {
    float vin = 0, iin = 0, vlamp = 0, ilamp = 0;
    float temp = 0, pressure = 0;
    uint32_t humidity = 0;
};

// Latest readings, shared by all phases. The supply half and the environment half are refreshed
// separately, so they can differ in age; in the lamp cycles only the supplies are read anew.
Readings g_r;
char g_line[LINE_SIZE];
char g_name[32];

// Both supplies; a failed read keeps that monitor's last values.
void read_supplies() {
    // The locals start from the stored pair and are copied back only on success, so voltage and
    // current always change together.
    float v = g_r.vin, i = g_r.iin;
    if (is_ok(ina260_system_voltageCurrent(&v, &i))) g_r.vin = v, g_r.iin = i;
    v = g_r.vlamp, i = g_r.ilamp;
    if (is_ok(ina260_lamp_voltageCurrent(&v, &i))) g_r.vlamp = v, g_r.ilamp = i;
}

void read_environment() {
    if (is_ok(bme280_read_data())) {
        g_r.temp = bme280_get_fTemperature();
        g_r.humidity = bme280_get_uiHumidity();
        g_r.pressure = bme280_get_fPressure();
    } else {
        // NAN makes a failed reading visible in the printed line. Humidity is an integer and has
        // no such value, so it falls back to 0.
        g_r.temp = NAN;
        g_r.pressure = NAN;
        g_r.humidity = 0;
    }
}

void lamp_and_deuterium_off() {
    pcal6416_lamp_pwr(0);
    pcal6416_deuterium(0);
}

void stop_by_key(const char* why) {
    uprintf("%s", why);
    prn_nl();
    lamp_and_deuterium_off();
}

// Builds the line in g_line, where snprintf cuts it at the buffer size. t_loop is the time since
// the previous reading and t_total the time since the phase began, both in milliseconds.
void format_monitor_line(uint32_t i, bool lamp, uint32_t t_loop, uint32_t t_total) {
    std::snprintf(g_line, sizeof g_line,
                  "%07u Vin = %6.3f, Iin = %6.3f, Vlamp = %6.3f, Ilamp = %6.3f, BrdTempC = %5.2f, "
                  "Humidity = %u, Pressure = %6.3f, %u, t=%u,  %u \r\n",
                  unsigned(i), double(g_r.vin), double(g_r.iin), double(g_r.vlamp),
                  double(g_r.ilamp), double(g_r.temp), unsigned(g_r.humidity), double(g_r.pressure),
                  unsigned(lamp), unsigned(t_loop), unsigned(t_total));
}

#if defined(VELSO_BOARD_DRALO3)
// The first phases write a big log in the Vesk log folder.
constexpr char LOG_DIR[] = "VESK";
constexpr char LOG_DIR_PATH[] = "/VESK"; // in the root, whatever the current directory
void name_big_log(uint32_t n) {
    std::snprintf(g_name, sizeof g_name, "//%s//PORK%04lu.log", LOG_DIR,
                  static_cast<unsigned long>(n));
    // The folder is made only when a card is mounted. The result is ignored because on later runs
    // the folder already exists.
    if (microSD_flg == 1) f_mkdir(LOG_DIR_PATH);
}
void log_line(const char* line) {
    appendLogToSDCard(g_name, line, nullptr);
}
#else
void log_line(const char*) {}
#endif

// Phase 0: every tenth reading switches the lamp; every fifth line is printed. True when a key
// ended the test.
bool monitor_phase() {
#if defined(VELSO_BOARD_DRALO3)
    name_big_log(0);
    uprintf("Test 0: writing a big file, so big, something will break.  Filename = %s", g_name);
    prn_nl();
#endif
    bool lamp = false;
    const uint32_t start = Timer_1ms();
    uint32_t previous = start;
    for (uint32_t i = 0; i < LOOP_ITERATIONS; ++i) {
        // Counting from i + 1 puts the first switch at i = 9, so nine readings are taken with the
        // lamp off; it goes on at 9, off at 19, on again at 29.
        if ((i + 1) % 10 == 0) {
            if (!lamp) {
                pcal6416_lamp_pwr(1);
                delay_msec(1);
            } else {
                pcal6416_lamp_pwr(0);
            }
            lamp = !lamp;
            // lamp has already been flipped here, so the deuterium supply follows the new state:
            // it goes on after the lamp, and off after it too.
            pcal6416_deuterium(lamp ? 1 : 0);
            wait_consoleTx();
        }
        read_supplies();
        read_environment();
        const uint32_t now = Timer_1ms();
        format_monitor_line(i, lamp, now - previous, now - start);
        previous = now;
        // Every reading goes to the log, while only i = 4, 9, 14 and so on reach the console.
        log_line(g_line);
        if ((i + 1) % 5 == 0) uprintf("%s", g_line);
        if (kbhit()) {
            stop_by_key("DBG: kbhit()");
            return true;
        }
    }
    return false;
}

// Takes one waiting key and discards it unless it is Q, q or ctrl-c, so stray input does not end
// the idle phase.
bool quit_key() {
    if (UARTRxBytesAvail() == 0) return false;
    const char c = static_cast<char>(getChar());
    return c == 'Q' || c == 'q' || c == CTRL_C;
}

// Phase 1: the idle loop (Dralo3: the same line appended again and again, with the append time).
bool idle_phase() {
#if defined(VELSO_BOARD_DRALO3)
    name_big_log(1);
    uprintf("Test 1: writing a big file, so big, something will break. no i2c, no sprintf  "
            "Filename = %s, ctrl-c or Q to stop",
            g_name);
    prn_nl();
#endif
    // The line is read and formatted once, before the loop, so the loop spends its time on appends
    // and not on I2C or formatting.
    read_supplies();
    read_environment();
    format_monitor_line(0, false, 0, 0);
    for (uint32_t i = 0; i < LOOP_ITERATIONS; ++i) {
#if defined(VELSO_BOARD_DRALO3)
        const uint32_t t0 = Timer_1ms();
        uint32_t size = 0;
        appendLogToSDCard(g_name, g_line, &size);
        const uint32_t took = Timer_1ms() - t0;
#endif
        // The progress display and the key check below run only every tenth pass. The 10000 step
        // still works because it is a multiple of 10.
        if (i % 10 != 0) continue;
        if (i % 10000 == 0) {
            prn_nl();
#if defined(VELSO_BOARD_DRALO3)
            uprintf("logVesk_fsize = %u", unsigned(size));
            prn_nl();
            if (size % 1000000 == 0) {
                uprintf("filesize = %u MB", unsigned(size / 1000000));
                prn_nl();
            }
#endif
        }
#if defined(VELSO_BOARD_DRALO3)
        // The backspaces move the cursor back over the counter, so the next one overwrites it in
        // place.
        uprintf("[%07u, %07u]\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b", unsigned(i),
                unsigned(took));
#endif
        if (quit_key()) {
            stop_by_key("DBG: kbhit()");
            return true;
        }
    }
    return false;
}

// Returns nullptr for a value in no band: above the last limit, but also at or below the first
// lower one, such as exactly 0.
const Band* band_of(float value, const Band* bands, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (value > bands[i].lo && value <= bands[i].hi) return &bands[i];
    return nullptr;
}

// Samples 1 ms apart until the watched reading leaves every band, printing its band each time.
template <size_t N> void rise_time(const Band (&bands)[N], bool watch_current) {
    // Bounds the wait: a supply that stays inside the bands is given up after 1000 samples,
    // without the summary line.
    for (uint32_t k = 0; k < RISE_SAMPLES; ++k) {
        read_supplies();
        const Band* b = band_of(watch_current ? g_r.ilamp : g_r.vlamp, bands, N);
        if (b == nullptr) {
            prn_nl();
            // k is the number of samples that were still inside a band. The real time per sample
            // is 1 ms plus the two monitor reads and the printing, so k is not an exact time in
            // milliseconds.
            uprintf("LampV = %7.3f, LampI = %7.3f %u ", double(g_r.vlamp), double(g_r.ilamp),
                    unsigned(k));
            prn_nl();
            break;
        }
        uprintf("%s", b->mark);
        delay_msec(1);
    }
    wait_consoleTx();
}

void write_line(const char* line) {
    UINT written = 0;
    const FRESULT fr =
        f_write(command_file(), line, static_cast<UINT>(std::strlen(line)), &written);
    if (fr != FR_OK) uprintf("f_write error: %s\r\n", StringFromFresult(fr));
}

// Lamp cycles: true when a key ended them.
bool lamp_cycles() {
    for (uint32_t cycle = 0; cycle < HAMMER_LAMP_CYCLES; ++cycle) {
        pcal6416_lamp_pwr(1);
        for (uint32_t j = 0; j < HAMMER_CYCLE_SAMPLES; ++j) {
            // Waits for the previous line to leave the console before taking the next sample,
            // which also sets the pace of the loop.
            wait_consoleTx();
            read_supplies();
            std::snprintf(g_line, sizeof g_line,
                          "Vin = %6.3f, Iin = %6.3f, Vlamp = %6.3f, Ilamp = %6.3f, BrdTempC = "
                          "%5.2f, Humidity = %u\r\n",
                          double(g_r.vin), double(g_r.iin), double(g_r.vlamp), double(g_r.ilamp),
                          double(g_r.temp), unsigned(g_r.humidity));
            uprintf("%s", g_line);
            UINT written = 0;
            const FRESULT fr =
                f_write(command_file(), g_line, static_cast<UINT>(std::strlen(g_line)), &written);
            if (fr != FR_OK) {
                uprintf("f_write error: %s\r\n", StringFromFresult(fr));
                // Leaves only the sample loop: the lamp is still switched off below and the next
                // cycle starts.
                break;
            }
            // The lamp counts as up above 11.5 V, so a cycle normally ends here, long before its
            // sample limit.
            if (g_r.vlamp > LAMP_DONE_V) {
                uprintf("Lamp Volts = %7.3f, jndx = %u", double(g_r.vlamp), unsigned(j));
                prn_nl();
                break;
            }
            delay_msec(1);
        }
        pcal6416_lamp_pwr(0);
        write_line(g_line);
        // Keys are looked at once per cycle, after the lamp is off, so a key never leaves the lamp
        // on; it may take the rest of a cycle to be noticed.
        if (UARTRxBytesAvail() > 0) {
            const uint8_t c = getChar();
            // Control characters print as a dot so they cannot disturb the terminal; the hex value
            // still identifies them.
            uprintf("getChar = %c, 0x%02x", c >= ' ' && c <= '~' ? c : '.', c);
            prn_nl();
            return true;
        }
    }
    return false;
}

void print_directory(const FILINFO& info) {
    uprintf("Size: %lu\r\n", static_cast<unsigned long>(info.fsize));
    // FAT packs the date as 7 bits of years since 1980, 4 of month and 5 of day, so a year field
    // of 45 prints as 2025. The time holds the hour in its top 5 bits and the minute in the next
    // 6.
    uprintf("Timestamp: %u-%02u-%02u, %02u:%02u\r\n", (info.fdate >> 9) + 1980u,
            (info.fdate >> 5) & 15u, info.fdate & 31u, unsigned(info.ftime >> 11),
            (info.ftime >> 5) & 63u);
    uprintf("Attributes: %c%c%c%c%c\r\n", (info.fattrib & AM_DIR) ? 'D' : '-',
            (info.fattrib & AM_RDO) ? 'R' : '-', (info.fattrib & AM_HID) ? 'H' : '-',
            (info.fattrib & AM_SYS) ? 'S' : '-', (info.fattrib & AM_ARC) ? 'A' : '-');
}

// Reports the directory if it exists and creates it if not. A failure is only printed; the file
// phase goes on, and each f_open then reports its own error.
void check_directory() {
    FILINFO info{};
    const FRESULT fr = f_stat(HAMMER_DIR, &info);
    if (fr == FR_OK) {
        print_directory(info);
    } else if (fr == FR_NO_FILE || fr == FR_NO_PATH) {
        uprintf("TEST directory does not exist, creating.\r\n");
        const FRESULT made = f_mkdir(HAMMER_DIR);
        if (made != FR_OK) {
            uprintf("Failed to create TEST3. (%d)", int(made));
            prn_nl();
        }
    } else {
        uprintf("ERR: An error occurred f_stat KOLT directory. (%d)\r\n", int(fr));
    }
}

// One file: rise times, then lamp cycles written to it.
void hammer_file() {
    // The file object is borrowed from the command module and used for one file after another, so
    // it is cleared before each open.
    std::memset(command_file(), 0, sizeof(FIL));
    // Append mode keeps what an earlier run wrote: a file of the same name grows instead of being
    // replaced.
    FRESULT fr = f_open(command_file(), g_name, FA_OPEN_APPEND | FA_WRITE | FA_READ);
    if (fr != FR_OK) {
        uprintf("f_open error: %s", StringFromFresult(fr));
        prn_nl();
        return;
    }
    // If the seek fails, the measurements are skipped but the file is still closed below.
    if (f_lseek(command_file(), f_size(command_file())) == FR_OK) {
        read_supplies();
        read_environment();
        prn_nls(2);
        pcal6416_lamp_pwr(1);
        uprintf("DBG: measurement of Lamp voltage rise time.");
        prn_nl();
        // The lamp was switched on just before, with only the message in between, so the first
        // samples can catch the voltage while it climbs.
        rise_time(LAMP_VOLTAGE_BANDS, false);
        pcal6416_deuterium(1);
        uprintf("DBG: measurement of Deuterium Current rise time.");
        prn_nl();
        rise_time(DEUTERIUM_CURRENT_BANDS, true);
        pcal6416_deuterium(1);
        pcal6416_lamp_pwr(0);
        // The result is dropped on purpose of the flow: a key here ends this file's cycles, and
        // file_phase moves on to the next file.
        lamp_cycles();
    }
    fr = f_close(command_file());
    if (fr != FR_OK) {
        uprintf("f_close error: %s", StringFromFresult(fr));
        prn_nl();
    }
}

void file_phase() {
    led_power_on();
    wdog_pet();
    const uint32_t start = Timer_1ms();
    prn_nl();
    uprintf("Time         = %5u,   %5u", unsigned(Timer_1ms() - start),
            unsigned(Timer_1ms() - start));
    prn_nl();
    // Without a mounted card there is nothing to write to, so the phase ends before any directory
    // or file call.
    if (microSD_flg == 0) {
        uprintf("microsd_fatfs_hammer_test: microSD card not mounted, no files written");
        prn_nl();
        return;
    }
    check_directory();
    uint32_t previous = start;
    for (uint32_t n = 0; n < HAMMER_FILES; ++n) {
        wait_consoleTx();
        // Checked before a file is opened, so stopping here leaves no file open.
        if (kbhit()) {
            uprintf("DBG: fileCnt kbhit()");
            prn_nl();
            return;
        }
        // The path is relative to the current directory, and FatFs accepts the backslash as a
        // separator: n = 7 gives TEST3\pooBear0007.txt.
        std::snprintf(g_name, sizeof g_name, "%s\\pooBear%04u.txt", HAMMER_DIR, unsigned(n));
        const uint32_t now = Timer_1ms();
        uprintf("%s    deltaTime = %5u, totTime = %5u", g_name, unsigned(now - previous),
                unsigned(now - start));
        prn_nl();
        previous = now;
        hammer_file();
    }
}
} // namespace

void microsd_fatfs_hammer_test(uint32_t testNum) {
    led_power_on();
    wdog_pet();
    // Clears readings kept from an earlier run, which a failed supply read would otherwise show as
    // current.
    g_r = Readings{};
    bool stopped = false;
    if (testNum == 0) stopped = monitor_phase();
    if (testNum == 1) stopped = idle_phase();
    // Reached with stopped still false when testNum is neither 0 nor 1, or when a first phase ran
    // through all its iterations.
    if (!stopped) file_phase();
}
