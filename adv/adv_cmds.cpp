// The velocimeter's commands, its deployment header lines and its bursts.
#include "adv/adv_cmds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "adv/adv.h"
#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "core/delay.h"
#include "core/error_log.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "files/commands.h"
#include "files/microsd.h"
#include "instruments/uart_port.h"
#include "records/output.h"
#include "state/records.h"

namespace {
// The velocimeter starts listening this long after its supply comes on.
constexpr uint32_t BOOT_MS = 1000;
// Ceilings that parse_amount puts on typed amounts. At 3600 s the tick count in record_stream is
// 360000, far inside 32 bits.
constexpr uint32_t MAX_SECONDS = 3600, MAX_RECORDS = 60000;

bool fitted(void) {
    return sys_data.app_cfg[APPCFG_ADV_FITTED] == 1;
}

// Supply on, port set up, booted.
void power_on(void) {
    adv_init();
    uart_port_open(AUX_PORT);
    // Blocks until the boot time has passed, so callers may talk to the velocimeter as soon as
    // power_on returns.
    delay_msec(BOOT_MS);
}

// Asks it to power down (a failed request is reported by the driver), then cuts its supply.
void power_off(void) {
    // The request needs the open port, so it has to come before uart_port_close.
    adv_powerDown();
    uart_port_close(AUX_PORT);
    uprintf("Velocimeter powered down");
    prn_nl();
}

// Command mode without narration, then the configuration.
bool wake_quietly(void) {
    if (adv_exitMeasModeNoNarration() != 0) {
        uprintf("Velocimeter did not enter command mode");
        prn_nl();
        return false;
    }
    // The driver returns 0 on success, while this shared flag holds 1 for a usable configuration.
    // adv_deploy_summary reads _adv_config only after this function returned true.
    adv_validUserConfig = adv_getUserConfig() == 0 ? 1 : 0;
    if (adv_validUserConfig == 0) {
        uprintf("Velocimeter did not send its configuration");
        prn_nl();
        return false;
    }
    return true;
}

// The clock's fields are BCD, so each is converted before printing. The result takes 19 characters
// and a terminator, which fits both callers' buffers.
void clock_line(const adv_clock& c, char* out, size_t size) {
    snprintf(out, size, "%04d/%02d/%02d %02d:%02d:%02d", adv_clockYear(&c),
             int(_adv_BCDToChar(c.cMonth)), int(_adv_BCDToChar(c.cDay)),
             int(_adv_BCDToChar(c.cHour)), int(_adv_BCDToChar(c.cMinute)),
             int(_adv_BCDToChar(c.cSecond)));
}

// Samples per second of the configuration (512 / AvgInterval).
unsigned rate_hz(void) {
    // An interval of 32 gives 16 Hz. The division drops fractions, so 100 gives 5, and 0 is caught
    // first because it would divide by zero.
    return _adv_config.AvgInterval != 0 ? 512u / _adv_config.AvgInterval : 0u;
}

// ---- a burst ----
int text_line(FIL* f, const char* text) {
    return adv_writeText(f, text, static_cast<uint32_t>(std::strlen(text)));
}

int line_end(FIL* f) {
    return text_line(f, "\r\n");
}

// Takes 10 ms ticks: 1205 becomes "12.05" and a tab. The zero padding matters, since without it
// the same value would read 12.5.
int elapsed_column(FIL* f, uint32_t ticks10) {
    char t[16];
    snprintf(t, sizeof t, "%lu.%02lu\t", static_cast<unsigned long>(ticks10 / 100),
             static_cast<unsigned long>(ticks10 % 100));
    return text_line(f, t);
}

// Progress of one burst. adv_burst owns it, so the count of records already written survives when
// record_stream gives up early.
struct Stream {
    uint32_t records = 0;
    bool system_written = false;
};

// Reads structures until the burst is over; false when the stream or the file failed.
bool record_stream(FIL* f, uint32_t amount, bool by_records, Stream& s) {
    // Taken before the data header is read, so the wait for the header counts towards both the
    // burst's seconds and the elapsed column.
    const uint32_t t0 = Timer_10ms();
    adv_dataHeader header{};
    if (adv_getDatHeader(&header) != 0) return false;
    if (adv_printDatHeader(&header, f) != 0 || line_end(f) != 0) return false;
    for (;;) {
        // Checked only between structures, so a timed burst finishes the structure it is reading
        // even if the time runs out meanwhile. 10 s is 1000 ticks. In record mode only velocity
        // records count, not system data.
        if (by_records ? s.records >= amount : is_timer_10ms_expired(t0, amount * 100u) != 0)
            return true;
        // Starts at 0 for every structure; the call that reads the ID and the one that reads the
        // body share it.
        uint16_t sum = 0;
        const int id = _adv_sortIncomingDataStruct(&sum);
        // Taken once the ID is in, before the body is read and the card written, so those delays
        // stay out of this record's time.
        const uint32_t elapsed = Timer_10ms() - t0;
        if (id == ADV_ID_SYSTEM) {
            adv_sysData sys{};
            // Read even when it will be dropped: bytes left in the stream would be taken for the
            // next structure's ID.
            if (adv_getSysData(&sys, &sum) != 0) return false;
            // The first system data, ahead of the velocity block; the others are read and left.
            if (s.system_written || s.records > 0) continue;
            s.system_written = true;
            if (adv_printSysDataHdr(f) != 0 || line_end(f) != 0 ||
                elapsed_column(f, elapsed) != 0 || adv_printSysData(&sys, f) != 0 ||
                line_end(f) != 0)
                return false;
        } else if (id == ADV_ID_VELOCITY) {
            adv_velocityData vel{};
            if (adv_getVelData(&vel, &sum) != 0) return false;
            // The column headings are written once, just ahead of the first velocity record.
            if (s.records == 0 && (adv_printVelDataHdr(f) != 0 || line_end(f) != 0)) return false;
            // Record numbers in the file start at 1. The count rises only after the whole line is
            // written, so a record that failed halfway is not counted.
            if (elapsed_column(f, elapsed) != 0 ||
                adv_printVelData(&vel, f, static_cast<int>(s.records + 1)) != 0 || line_end(f) != 0)
                return false;
            ++s.records;
        } else {
            // A negative ID ends the burst without this message; only an ID that was received but
            // is not expected here is shown.
            if (id >= 0) {
                uprintf("Did not receive correct structure ID. Got %#x", static_cast<unsigned>(id));
                prn_nl();
            }
            return false;
        }
    }
}

// Parses "<n>", "<n>s" or "<n>r" after the command word.
bool parse_amount(const char* line, uint32_t* amount, bool* by_records) {
    // Skips the command word, then any run of commas and spaces, so "advburst, 30" works as well
    // as "advburst,30".
    const char* p = line;
    while (*p != '\0' && *p != ',' && *p != ' ') ++p;
    while (*p == ',' || *p == ' ') ++p;
    // strtoul would accept a sign and turn "-5" into a huge number, so the first character must be
    // a digit.
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    // Too many digits make strtoul return its largest value, which the limit check below rejects.
    const unsigned long n = std::strtoul(p, &end, 10);
    *by_records = false;
    // The unit must touch the number: "30r" is 30 records, "30s" and "30" are 30 seconds, and "30
    // s" is refused.
    if (*end == 'r' || *end == 'R') {
        *by_records = true;
        ++end;
    } else if (*end == 's' || *end == 'S') {
        ++end;
    }
    while (*end == ' ') ++end;
    if (*end != '\0' || n == 0) return false;
    // The limit depends on the unit: 5000 passes as records but not as seconds. *amount is written
    // only on success, whereas *by_records may have changed on failure.
    if (n > (*by_records ? MAX_RECORDS : MAX_SECONDS)) return false;
    *amount = static_cast<uint32_t>(n);
    return true;
}
} // namespace

// tm_mon counts from 0 and tm_year from 1900, so December 2026 gives 11 + 1 = 12 and 126 % 100 =
// 26. The remainders keep each part to two digits, so the name always fits.
void adv_burst_file_name(uint32_t systime, char* out) {
    struct tm t;
    systime_to_tm(systime, &t);
    snprintf(out, ADV_BURST_NAME_SIZE, "v%02u%02u%02u.txt", unsigned(t.tm_mon + 1) % 100u,
             unsigned(t.tm_mday) % 100u, unsigned(t.tm_year) % 100u);
}

bool adv_burst(uint32_t amount, bool by_records, uint32_t* records) {
    char name[ADV_BURST_NAME_SIZE];
    adv_burst_file_name(read_hib_rtcc(), name);
    uprintf("Velocimeter burst: %lu %s to %s", static_cast<unsigned long>(amount),
            by_records ? "records" : "s", name);
    prn_nl();
    wait_consoleTx();
    power_on();
    Stream s;
    bool complete = false;
    bool opened = false;
    FIL* f = command_file();
    if (wake_quietly()) {
        // Opened before measuring starts, so a card failure leaves no stream running. Append mode
        // puts a second burst of the same day after the first.
        const FRESULT res = f_open(f, name, FA_WRITE | FA_OPEN_APPEND);
        if (res != FR_OK) {
            uprintf("Velocimeter burst: cannot open %s (%s)", name, StringFromFresult(res));
            prn_nl();
        } else if (adv_startMeasurement() != 0) {
            // Set although nothing will be recorded: the file is open and must still get its
            // closing note and f_close.
            opened = true;
            uprintf("Velocimeter did not start measuring");
            prn_nl();
        } else {
            opened = true;
            complete = record_stream(f, amount, by_records, s);
            // A break ends the measurement; what it still sent is dropped.
            adv_sendBreak();
            // The pause lets bytes still on their way arrive, so that the flush after it catches
            // them too.
            delay_msec(ADV_PAUSE_MS);
            _adv_flushRx();
        }
    }
    if (opened) {
        if (!complete) {
            text_line(f, "Burst ended early\r\n");
        }
        const FRESULT closed = f_close(f);
        // f_close writes out what is still buffered, so a failure here can lose data even after a
        // full recording.
        if (closed != FR_OK) complete = false;
    }
    power_off();
    if (complete) {
        uprintf("Velocimeter burst done: %lu velocity records in %s",
                static_cast<unsigned long>(s.records), name);
    } else {
        uprintf("Velocimeter burst incomplete: %lu velocity records in %s",
                static_cast<unsigned long>(s.records), name);
    }
    prn_nl();
    // Filled on failure as well; adv_sample_burst puts the partial count in its error entry.
    if (records != nullptr) *records = s.records;
    return complete;
}

void cmd_adv_burst(void) {
    uint32_t amount = 0;
    bool by_records = false;
    if (!parse_amount(rx0.buf, &amount, &by_records)) {
        uprintf("Use advburst,<seconds> (1-%lu) or advburst,<records>r (1-%lu)",
                static_cast<unsigned long>(MAX_SECONDS), static_cast<unsigned long>(MAX_RECORDS));
        prn_nl();
        return;
    }
    // The result is dropped because adv_burst prints its own ending.
    adv_burst(amount, by_records, nullptr);
}

void cmd_adv_info(void) {
    power_on();
    // When the greeting fails the queries are skipped, but power_off below still runs.
    if (adv_open() == 0) {
        char text[48];
        adv_clock clock{};
        if (adv_getCurrClock(&clock) == 0) {
            clock_line(clock, text, sizeof text);
            uprintf("Velocimeter clock:\t%s", text);
        } else {
            uprintf("Velocimeter clock:\tnot read");
        }
        prn_nl();
        int16_t battery = 0;
        // The driver reports tenths of a volt: 121 prints as 12.1 V.
        if (adv_getBatt(&battery) == 0)
            uprintf("Velocimeter battery:\t%.1f V", battery * 0.1);
        else
            uprintf("Velocimeter battery:\tnot read");
        prn_nl();
        int mode = -1;
        adv_getMode(text, &mode);
        uprintf("Velocimeter mode:\t%s", text);
        prn_nl();
        adv_printUserConfig(nullptr, 1);
        prn_nl();
    }
    power_off();
}

void adv_comm_check(void) {
    power_on();
    adv_comm_test();
    power_off();
}

void adv_deploy_summary(void) {
    if (!fitted()) return;
    power_on();
    char* out = prnBuf;
    size_t pos = 0;
    auto add = [&](const char* label, const char* value) {
        const int n =
            snprintf(out + pos, PRNBUF_SIZE - pos, "// Velocimeter %s:\t%s\r\n", label, value);
        // snprintf returns the length it wanted, not what fitted. Clamping pos to the last byte
        // keeps the remaining size at 1 or more, so later lines add nothing instead of running
        // past the buffer.
        if (n > 0) pos = pos + size_t(n) < PRNBUF_SIZE ? pos + size_t(n) : PRNBUF_SIZE - 1;
    };
    char v[40];
    if (wake_quietly()) {
        adv_clock clock{};
        if (adv_getCurrClock(&clock) == 0)
            clock_line(clock, v, sizeof v);
        else
            std::strcpy(v, "not read");
        add("clock", v);
        int16_t battery = 0;
        if (adv_getBatt(&battery) == 0)
            snprintf(v, sizeof v, "%.1f", battery * 0.1);
        else
            std::strcpy(v, "not read");
        add("battery (V)", v);
        snprintf(v, sizeof v, "%u", rate_hz());
        add("sampling rate (Hz)", v);
        static constexpr const char* COORDS[] = {"ENU", "XYZ", "BEAM"};
        add("coordinates",
            _adv_config.CoordSystem < 3 ? COORDS[_adv_config.CoordSystem] : "unknown");
        // The same count means different speeds: 250 is 25 mm/s with the fine scale and 250 mm/s
        // without it.
        add("velocity scale",
            (_adv_config.Mode & ADV_MODE_FINE_SCALE) ? "0.1 mm/s per count" : "1 mm/s per count");
        snprintf(v, sizeof v, "%u", unsigned(sys_data.app_cfg[APPCFG_ADV_BURST_S]));
        add("burst at each sample (s)", v);
    } else {
        add("status", "not answering");
    }
    power_off();
    console_write_all(prnBuf, pos);
    // The warning appears only while microSD_flg is 1, so an instrument not logging to a card
    // stays quiet. The precision stops the name at the field's size even if it has no terminator.
    if (appendBufferToSDCard(prnBuf) != 1 && microSD_flg == 1) {
        uprintf("Velocimeter lines not written to %.*s", int(sizeof sys_data.fileName),
                sys_data.fileName);
        prn_nl();
    }
}

void adv_sample_burst(void) {
    if (!fitted() || sys_data.app_cfg[APPCFG_ADV_BURST_S] == 0 || microSD_flg != 1) return;
    uint32_t records = 0;
    // Nobody may be watching the console during a deployment, so a failed burst also goes to the
    // error log with the records it did write.
    if (!adv_burst(sys_data.app_cfg[APPCFG_ADV_BURST_S], false, &records)) {
        char text[64];
        snprintf(text, sizeof text, "Velocimeter burst incomplete: %lu velocity records",
                 static_cast<unsigned long>(records));
        error_store(text);
    }
}
