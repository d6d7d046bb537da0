// Spectrometer and lamp of the Vesk nitrate instrument.
#include "float/apf_vesk.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/i2c_pcal64xx.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "core/watchdog.h"
#include "float/apf_records.h"
#include "float/apf_util.h"
#include "instruments/uart_port.h"

// Negative until the first scan has gone through; a real mean is never below 0.
float DataMean = -1.0f;
float DataStdDev = -1.0f;
uint16_t SpecData[APF_PIXELS];
uint16_t DarkData[APF_PIXELS];
uint16_t ScratchData[APF_PIXELS];
char mms_version[24];

namespace {
constexpr UartPort MMS_PORT = UartPort::uart6;
// A command's answer; a scan's first byte comes after the integration time and this.
constexpr uint32_t REPLY_MS = 300;
// Between two bytes of one reply.
constexpr uint32_t BYTE_GAP_MS = 50;
// 256 pixels of four digits make 1024 characters.
constexpr int SCAN_DIGITS = APF_PIXELS * 4;

uint32_t g_tint_ms = 100; // what the spectrometer was told last

// One reply line into `line` (at most `len` - 1 characters, the rest dropped), the first byte
// within `first_ms`. Its length, or -1 when nothing (or not the whole line) came.
int read_line(char* line, int len, uint32_t first_ms) {
    // Counts the characters kept, not those received.
    int n = 0;
    int c = uart_rx_byte(MMS_PORT, first_ms);
    while (c >= 0) {
        if (c == '\n') {
            line[n] = '\0';
            return n;
        }
        // One place is kept for the terminator: with `len` 12, eleven characters are stored and
        // later ones are read but dropped, so the line is still consumed up to its LF.
        if (c != '\r' && n + 1 < len) line[n++] = static_cast<char>(c);
        c = uart_rx_byte(MMS_PORT, BYTE_GAP_MS);
    }
    line[n] = '\0';
    return -1;
}

// Anything left from an earlier reply is flushed first, so the next read sees only what arrives
// after this command.
void send_command(const char* text) {
    uart_rx_bufr_flush(MMS_PORT);
    uart_write(MMS_PORT, text, static_cast<uint32_t>(std::strlen(text)));
    uart_write(MMS_PORT, "\r", 1);
}

// Upper-case digits only; a lower-case one gives -1 and makes the scan garbled.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One scan read straight off the link into `counts` (the reply is longer than any line buffer).
int read_scan(uint16_t* counts, int check_crc) {
    // Nothing arrives while the spectrometer integrates: at 100 ms the first byte gets 400 ms, the
    // later ones 50 ms each.
    const uint32_t first = g_tint_ms + REPLY_MS;
    if (uart_rx_byte(MMS_PORT, first) != 'S') return VESK_ERR_SPEC_TIMEOUT;
    if (uart_rx_byte(MMS_PORT, BYTE_GAP_MS) != ',') return VESK_ERR_SPEC_GARBLED;
    uint16_t crc = 0xFFFF;
    // A wrong digit is only noted here, so the rest of the reply is still read off the link.
    bool bad = false;
    for (int i = 0; i < SCAN_DIGITS; ++i) {
        const int c = uart_rx_byte(MMS_PORT, BYTE_GAP_MS);
        if (c < 0) return VESK_ERR_SPEC_TIMEOUT;
        // The CRC runs over the characters as received, not over the counts they stand for.
        crc = calcCRC(static_cast<uint8_t>(c), crc);
        const int d = hex_digit(static_cast<char>(c));
        if (d < 0) bad = true;
        uint16_t& v = counts[i / 4];
        // The first digit of a pixel replaces the old count and the next three shift in: "01A3"
        // becomes 0x01A3, 419.
        v = static_cast<uint16_t>(i % 4 == 0 ? d & 0xF : (v << 4) | (d & 0xF));
    }
    // Two zero bytes are run through after the last digit, before the comparison with the CRC
    // sent.
    crc = calcCRC(0, calcCRC(0, crc));
    char tail[12];
    if (read_line(tail, sizeof tail, BYTE_GAP_MS) < 0) return VESK_ERR_SPEC_TIMEOUT;
    unsigned sent = 0;
    char extra = 0;
    // The `%c` must find nothing and the length must be 5, so ",01A3" passes while ",1A3" or a
    // longer tail does not. This holds with `check_crc` 0 as well.
    if (bad || std::sscanf(tail, ",%4x%c", &sent, &extra) != 1 || std::strlen(tail) != 5)
        return VESK_ERR_SPEC_GARBLED;
    if (check_crc && sent != crc) return VESK_ERR_SPEC_GARBLED;
    return 1;
}

// The mean takes a first pass because the deviations need it. The spread is the sample form,
// divided by 255 for 256 pixels. Both results are also copied into the `apf` record.
void scan_statistics(const uint16_t* buf) {
    double sum = 0.0;
    for (int i = 0; i < APF_PIXELS; ++i) sum += buf[i];
    const double mean = sum / APF_PIXELS;
    double sq = 0.0;
    for (int i = 0; i < APF_PIXELS; ++i) sq += (buf[i] - mean) * (buf[i] - mean);
    DataMean = static_cast<float>(mean);
    DataStdDev = static_cast<float>(std::sqrt(sq / (APF_PIXELS - 1)));
    apf.DataMean = DataMean;
    apf.DataStdDev = DataStdDev;
}

bool set_line(uint8_t mask, int on) {
    return is_ok(pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, mask, on ? 1 : 0));
}
} // namespace

// The order is supply, UART, then the RS232 line; once the supply is on, a failure goes through
// mms_specPwrOff.
int mms_specPwrOn(void) {
    if (!is_ok(pcal6416_spec_pwr(1))) return VESK_ERR_SWITCH;
    apf.vesk_spec_pwr = 1;
    uart_init(MMS_PORT);
    uart_setup(MMS_PORT, MMS_BAUD, UART_PORT_CLOCK_HZ);
    uart_port_open(MMS_PORT);
    if (!set_line(PCAL6416_SPEC_RS232_EN, 1)) {
        mms_specPwrOff();
        return VESK_ERR_SWITCH;
    }
    // Asked every 200 ms until it answers: a spectrometer still booting drops what it hears.
    const uint32_t start = Timer_1ms();
    while (Timer_1ms() - start < MMS_BOOT_MS) {
        // The condition never holds, so this is a plain 150 ms pause. A silent spectrometer costs
        // up to 300 ms more in the version request, and a round begun just before MMS_BOOT_MS
        // still runs to its end.
        wait_until([] { return false; }, Deadline::ms(150));
        if (mms_check_mmsDig_version() == 1) {
            g_tint_ms = 100; // its value after power-on
            return 1;
        }
    }
    mms_specPwrOff();
    return VESK_ERR_SPEC_POWER;
}

// The port and link go down before the supply, and the flag is cleared only when both switches
// took.
int mms_specPwrOff(void) {
    uart_port_close(MMS_PORT);
    const bool link = set_line(PCAL6416_SPEC_RS232_EN, 0);
    // The supply is switched before `link` is looked at, so a failed link line does not keep the
    // spectrometer powered.
    if (!is_ok(pcal6416_spec_pwr(0)) || !link) return VESK_ERR_SWITCH;
    apf.vesk_spec_pwr = 0;
    return 1;
}

int LampCloseShutter(void) {
    return set_line(PCAL6416_LAMP_SHUTTER, 0) ? 1 : VESK_ERR_SWITCH;
}

int LampOpenShutter(void) {
    return set_line(PCAL6416_LAMP_SHUTTER, 1) ? 1 : VESK_ERR_SWITCH;
}

int mms_lampPwrOff(void) {
    // A shutter that fails is remembered and reported at the end, so it does not stop the lamps
    // from being switched off.
    const bool shutter = LampCloseShutter() == 1;
    const bool lamps = is_ok(pcal6416_deuterium(0)) && is_ok(pcal6416_tungsten(0));
    if (lamps) {
        apf.vesk_lamp_deuterium = 0;
        apf.vesk_lamp_tungsten = 0;
    }
    if (!lamps || !is_ok(pcal6416_lamp_pwr(0))) return VESK_ERR_SWITCH;
    // Booked before the flag is cleared and only while it is 1, so a second call adds no time
    // twice.
    if (apf.vesk_lamp_pwr == 1) apf_fram.vesk_lampOn_mSec += Timer_1ms() - apf.vesk_lampStart_msec;
    apf.vesk_lamp_pwr = 0;
    return shutter ? 1 : VESK_ERR_SWITCH;
}

int mms_lampPwrOnUsingSpec(uint16_t* buf, int check) {
    if (!is_ok(pcal6416_lamp_pwr(1))) return VESK_ERR_SWITCH;
    // A lamp that is already on keeps its start time and is not counted again.
    if (apf.vesk_lamp_pwr != 1) {
        apf.vesk_lampStart_msec = Timer_1ms();
        ++apf_fram.vesk_lampOn_ctr;
    }
    apf.vesk_lamp_pwr = 1;
    // The supply is on by now, so failing here goes through mms_lampPwrOff, which also books the
    // time.
    if (!is_ok(pcal6416_deuterium(1)) || LampOpenShutter() != 1) {
        mms_lampPwrOff();
        return VESK_ERR_SWITCH;
    }
    apf.vesk_lamp_deuterium = 1;
    if (check != 1) return 1;
    // Warm-up, then one scan: the dark level is the last scan's mean, the lamp must add light.
    const float dark = DataMean;
    // A stored 90 is cut to 60 s.
    const uint32_t warm_s =
        apf_eeprom.vesk_warm_lamp < MMS_WARM_MAX_S ? apf_eeprom.vesk_warm_lamp : MMS_WARM_MAX_S;
    wait_until([] { return false; }, Deadline::ms(warm_s * 1000));
    // This overwrites DataMean, which is why the dark level was copied beforehand.
    const int r = mms_scanSpectra(1, buf, 1, 1, 0);
    if (r != 1) {
        mms_lampPwrOff();
        return r;
    }
    // With a dark mean of 500 the light mean must exceed 700; exactly 700 counts as unlit.
    if (!(DataMean > dark + MMS_LAMP_LIT_COUNTS)) {
        mms_lampPwrOff();
        return VESK_ERR_LAMP;
    }
    return 1;
}

int mms_set_integration(uint32_t ms) {
    if (ms < 1 || ms > 65535) return VESK_ERR_SPEC_GARBLED;
    char cmd[12], want[12], got[24];
    std::snprintf(cmd, sizeof cmd, "I%u", unsigned(ms));
    std::snprintf(want, sizeof want, "I,%u", unsigned(ms));
    send_command(cmd);
    if (read_line(got, sizeof got, REPLY_MS) < 0) return VESK_ERR_SPEC_TIMEOUT;
    // The echo must match to the letter: "I250" is accepted only on "I,250".
    if (std::strcmp(got, want) != 0) return VESK_ERR_SPEC_GARBLED;
    // Taken over only after the echo, because read_scan derives its first timeout from it.
    g_tint_ms = ms;
    return 1;
}

// Each scan lands in `buf` before it is added up, so after an error `buf` holds raw or partial
// counts, and DataMean and DataStdDev keep their old values.
int mms_scanSpectra(int scans, uint16_t* buf, int light, int check_crc, int) {
    if (scans < 1) scans = 1;
    const int shutter = light == 1 ? LampOpenShutter() : LampCloseShutter();
    if (shutter != 1) return shutter;
    // Static to keep 1024 bytes off the stack, so two calls must not overlap. A sum has room for
    // 65000 full-scale scans.
    static uint32_t sum[APF_PIXELS];
    std::memset(sum, 0, sizeof sum);
    for (int s = 0; s < scans; ++s) {
        // Each scan can block for its whole integration time.
        wdog_pet();
        send_command("S");
        const int r = read_scan(buf, check_crc);
        if (r != 1) return r;
        for (int i = 0; i < APF_PIXELS; ++i) sum[i] += buf[i];
    }
    // Half the divisor is added to round to nearest: a sum of 10 over 4 scans gives 12 / 4 = 3,
    // not 2.
    for (int i = 0; i < APF_PIXELS; ++i)
        buf[i] = static_cast<uint16_t>((sum[i] + static_cast<uint32_t>(scans) / 2) / scans);
    scan_statistics(buf);
    return 1;
}

int mms_check_mmsDig_version(void) {
    // Two more than `mms_version`, for the "V," that is cut off below.
    char got[sizeof mms_version + 2];
    send_command("V");
    if (read_line(got, sizeof got, REPLY_MS) < 0) return VESK_ERR_SPEC_TIMEOUT;
    if (std::strncmp(got, "V,", 2) != 0) return VESK_ERR_SPEC_GARBLED;
    std::snprintf(mms_version, sizeof mms_version, "%s", got + 2);
    return 1;
}

float mms_window_mean(const uint16_t* buf, uint32_t first, uint32_t last) {
    if (last >= APF_PIXELS) last = APF_PIXELS - 1;
    // Also catches a window wholly past the array: 300..400 becomes 300..255 and gives 0.
    if (first > last) return 0.0f;
    double sum = 0.0;
    for (uint32_t i = first; i <= last; ++i) sum += buf[i];
    return static_cast<float>(sum / (last - first + 1));
}
