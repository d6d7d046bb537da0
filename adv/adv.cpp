// The velocimeter driver: commands, structures read as a stream, record writers.
#include "adv/adv.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "cmd/user_io.h"
#include "core/delay.h"
#include "core/systime.h"
#include "core/wait.h"
#include "files/microsd.h"
#include "instruments/uart_port.h"
#include "records/output.h"

// Drives the velocimeter over one UART: a break gets its attention, two-letter commands go out,
// and an acknowledgement pair follows any answer. A structure starts in
// `_adv_sortIncomingDataStruct`, which seeds the running checksum; a reader then adds the body and
// compares the final word. The system and velocity readers leave that first step to the caller,
// who picks the reader by identifier. `_adv_config`, filled by "GC", supplies the velocity scale,
// so it has to be read before velocity records are printed. The writers all compose in the shared
// `prnBuf`, so they must not be interleaved.
adv_userConfig _adv_config;
// Written only by `adv_open` here. A direct call of `adv_getUserConfig` leaves it alone, and 0
// does not mean `_adv_config` is unchanged: the structure may have arrived whole and only the
// acknowledgement failed.
int adv_validUserConfig;

namespace {
constexpr UartPort PORT = AUX_PORT;
constexpr uint32_t BAUD = 115200;
constexpr uint8_t ACK = 0x06, NAK = 0x15;
constexpr uint32_t BREAK_GAP_MS = 100;

// The console form of a text: every LF as the configured line end.
void console_text(const char* text, size_t len) {
    // `start` marks the first character not yet written. "a\nb" goes out as "a", a line end, then
    // "b" from the write after the loop. An LF next to another or at the end makes a write of
    // length 0.
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] != '\n') continue;
        console_write_all(text + start, i - start);
        prn_nl();
        start = i + 1;
    }
    console_write_all(text + start, len - start);
}

// A message of the driver on the console (its LFs as the configured line end).
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // `vsnprintf` returns the length the full text would have had, so a message of 200 characters
    // is cut to the 127 that were stored; an encoding error (negative) prints nothing.
    if (n > 0) console_text(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

// Composes the word from bytes, so neither alignment nor the processor's byte order matters: 0xA5,
// 0x12 gives 0x12A5.
uint16_t word_of(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Adds the words of `n` bytes (n even, low byte first) to the running checksum.
void add_words(uint16_t& sum, const uint8_t* b, uint32_t n) {
    // The cast after each addition keeps the sum modulo 65536: 0xFFFF + 0x0002 becomes 0x0001.
    for (uint32_t i = 0; i + 1 < n; i += 2) sum = static_cast<uint16_t>(sum + word_of(b + i));
}

// `count` has to stay within what the receive ring can hold, or the condition can never come true.
// The callers ask for at most six bytes; longer bodies go through `take`.
bool wait_bytes(int count, Deadline deadline) {
    return wait_until([count] { return uart_rx_bytes_avail(PORT) >= count; }, deadline);
}

// Takes `n` bytes as they arrive, all of them before `deadline`; false when it passes first.
bool take(uint8_t* dst, uint32_t n, Deadline& deadline) {
    // Waiting byte by byte lets a body longer than the ring pass through it. The caller's deadline
    // covers the whole body, not each byte. On false, `dst` holds the bytes that did arrive and
    // they are gone from the ring.
    for (uint32_t i = 0; i < n; ++i) {
        if (!wait_until([] { return uart_rx_bytes_avail(PORT) > 0; }, deadline)) return false;
        dst[i] = static_cast<uint8_t>(uart_rx_byte(PORT, 0));
    }
    return true;
}

void no_bytes(void) {
    say("Bytes not available on port.\n");
}

void bad_id(int id) {
    say("Did not receive correct structure ID. Got %#x\n", static_cast<unsigned>(id));
}

void bad_size(int words) {
    say("Problem with size bytes.  Got %d words.\n", words);
}

// The clock bytes in wire order: minute, second, day, hour, year, month.
void clock_from_wire(adv_clock& c, const uint8_t* b) {
    c.cMinute = b[0];
    c.cSecond = b[1];
    c.cDay = b[2];
    c.cHour = b[3];
    c.cYear = b[4];
    c.cMonth = b[5];
}

// Reads the size word into the checksum; false (message printed) when it is not `expected`.
bool size_word(uint16_t expected, uint16_t& sum, Deadline& deadline) {
    // The size word counts towards the structure's checksum, so it is added here, before the
    // comparison. A wrong size stops the reader early, leaving the rest of the body unread.
    uint8_t b[2];
    if (!take(b, 2, deadline)) {
        no_bytes();
        return false;
    }
    add_words(sum, b, 2);
    if (word_of(b) != expected) {
        bad_size(word_of(b));
        return false;
    }
    return true;
}

// Reads the checksum word; the structure's checksum flag.
bool checksum_word(uint16_t sum, int8_t& flag, Deadline& deadline) {
    uint8_t b[2];
    if (!take(b, 2, deadline)) {
        no_bytes();
        return false;
    }
    // The checksum word itself is not added to `sum`. A mismatch still returns true: false is kept
    // for bytes that did not come, and the caller judges the data by the flag.
    flag = word_of(b) == sum ? 0 : 1;
    return true;
}

// Broken-down time of a BCD clock (weekday filled); false when the fields are not a date.
bool clock_to_tm(const adv_clock& c, struct tm& out) {
    // The fields are range-checked after conversion. `_adv_BCDToChar` never gives a negative
    // value, so hour, minute and second need only an upper limit.
    const int year = adv_clockYear(&c);
    const int month = _adv_BCDToChar(c.cMonth), day = _adv_BCDToChar(c.cDay);
    const int hour = _adv_BCDToChar(c.cHour), minute = _adv_BCDToChar(c.cMinute),
              second = _adv_BCDToChar(c.cSecond);
    // February has 29 here so that the table check passes a leap day; the separate test below
    // rejects 29 February in other years. `month` is tested first in the condition, which keeps
    // the index within the table.
    static constexpr uint8_t DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1] || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    out = {};
    out.tm_year = year - 1900;
    out.tm_mon = month - 1;
    out.tm_mday = day;
    out.tm_hour = hour;
    out.tm_min = minute;
    out.tm_sec = second;
    out.tm_isdst = -1;
    // Weekday (Sakamoto's rule).
    static constexpr int T[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as part of the previous year, so the leap day falls at the end of
    // the counted year. For 15 March 2024: 2024 + 506 - 20 + 5 + 2 + 15 = 2532, and 2532 % 7 = 5,
    // Friday.
    const int y = month < 3 ? year - 1 : year;
    out.tm_wday = (y + y / 4 - y / 100 + y / 400 + T[month - 1] + day) % 7;
    return true;
}

// "%A, %B %d %Y, %I:%M %p" of a BCD clock (C locale, formatted here: the C library's strftime
// brings its time-zone state into RAM); false when the clock is not a date.
bool clock_text(const adv_clock& c, char* out, size_t size) {
    static constexpr const char* DAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    static constexpr const char* MONTHS[] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
    struct tm t;
    if (!clock_to_tm(c, t)) return false;
    // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 01 PM.
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    const int n =
        snprintf(out, size, "%s, %s %02d %d, %02d:%02d %s", DAYS[t.tm_wday], MONTHS[t.tm_mon],
                 t.tm_mday, t.tm_year + 1900, hour12, t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
    // A text cut short counts as failure too. The longest form, such as "Wednesday, September 30
    // 2026, 12:00 PM", has 38 characters, so the callers' 48 bytes are enough.
    return n > 0 && size_t(n) < size;
}

// ---- text in prnBuf ----
size_t text_pos;

// Discards whatever was composed before. A writer that calls another writer has to do so before
// its own `text_start`, or its text is lost.
void text_start(void) {
    text_pos = 0;
    prnBuf[0] = '\0';
}

void add(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void add(const char* fmt, ...) {
    // Once the buffer is full, further pieces are dropped silently and no caller is told. Anything
    // long must therefore be written out in portions that fit.
    if (text_pos >= PRNBUF_SIZE - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(prnBuf + text_pos, PRNBUF_SIZE - text_pos, fmt, ap);
    va_end(ap);
    // `n` is the untruncated length, so `text_pos` can run past the buffer after a cut; the clamp
    // below puts it back on the terminating NUL, which keeps `write_text` within the stored text.
    if (n > 0) text_pos += static_cast<size_t>(n);
    if (text_pos > PRNBUF_SIZE - 1) text_pos = PRNBUF_SIZE - 1;
}

const char* bit_text(uint32_t value, int bit, const char* clear, const char* set) {
    return (value >> bit) & 1u ? set : clear;
}

int write_text(FIL* file) {
    return adv_writeText(file, prnBuf, static_cast<uint32_t>(text_pos));
}

// One portion of the configuration listing: to the console and/or the file.
int listing_out(FIL* file, int console) {
    // Only the value 1 selects the console; a null `file` is skipped and counts as success. The
    // same portion can go to both.
    if (console == 1) {
        console_text(prnBuf, text_pos);
        UARTFlushTx(0);
    }
    return file != nullptr ? write_text(file) : 0;
}

// The configuration structure's words by byte offset from its sync byte.
void config_word(adv_userConfig& c, uint32_t at, const uint8_t* b) {
    // These tables of member pointers follow the order on the wire, not the order in the struct.
    // Byte offset 14 gives index (14 - 4) / 2 = 5, `NPings`. A changed order here would put values
    // in the wrong fields without any error.
    static constexpr uint16_t adv_userConfig::*FIRST[] = {
        &adv_userConfig::T1,          &adv_userConfig::T2,
        &adv_userConfig::T3,          &adv_userConfig::T4,
        &adv_userConfig::T5,          &adv_userConfig::NPings,
        &adv_userConfig::AvgInterval, &adv_userConfig::NBeams,
        &adv_userConfig::TimCtrlReg,  &adv_userConfig::CompassUpdRate,
        &adv_userConfig::CoordSystem, &adv_userConfig::NBins,
        &adv_userConfig::BinLength,   &adv_userConfig::MeasInterval};
    static constexpr uint16_t adv_userConfig::*MODES[] = {
        &adv_userConfig::Mode,           &adv_userConfig::AdjSoundSpeed, &adv_userConfig::NSampDiag,
        &adv_userConfig::NBeamsCellDiag, &adv_userConfig::NPingsDiag,    &adv_userConfig::ModeTest,
        &adv_userConfig::AnaInAddr,      &adv_userConfig::SWVersion};
    const uint16_t w = word_of(b);
    if (at >= 4 && at < 32) {
        c.*FIRST[(at - 4) / 2] = w;
    } else if (at >= 32 && at < 38) {
        // Offsets 32, 34 and 36 fill characters 0 to 5 in pairs, in the order received, with no
        // terminator added.
        c.DeployName[at - 32] = static_cast<char>(b[0]);
        c.DeployName[at - 31] = static_cast<char>(b[1]);
    } else if (at == 38) {
        c.WrapMode = w;
    } else if (at == 40) {
        // The same wire order as in `clock_from_wire`, spread over three words because this
        // function sees only two bytes at a time.
        c.clockDeploy.cMinute = b[0];
        c.clockDeploy.cSecond = b[1];
    } else if (at == 42) {
        c.clockDeploy.cDay = b[0];
        c.clockDeploy.cHour = b[1];
    } else if (at == 44) {
        c.clockDeploy.cYear = b[0];
        c.clockDeploy.cMonth = b[1];
    } else if (at == 46) {
        // The 32-bit interval comes low word first, and each half is replaced without disturbing
        // the other: 0x5180 then 0x0001 gives 0x00015180, 86400 seconds.
        c.DiagInterval = (c.DiagInterval & 0xFFFF0000u) | w;
    } else if (at == 48) {
        c.DiagInterval = (c.DiagInterval & 0xFFFFu) | (uint32_t(w) << 16);
    } else if (at >= 50 && at < 66) {
        // Offsets 50 to 64 map to indices 0 to 7, `Mode` to `SWVersion`.
        c.*MODES[(at - 50) / 2] = w;
    } else if (at == 444) {
        // From here on only single words are kept. Offsets that match no branch fall through
        // without effect; `read_config` has already added them to the checksum.
        c.B1 = w;
    } else if (at == 448) {
        c.AnaOutScale = w;
    } else if (at == 450) {
        c.CorrThresh = w;
    } else if (at == 454) {
        c.TiLag2 = w;
    }
}

// The configuration structure (after "GC"), into `_adv_config`.
bool read_config(void) {
    uint16_t sum = 0;
    const int id = _adv_sortIncomingDataStruct(&sum);
    // The message for this case has already been printed by the call above.
    if (id < 0) return false;
    if (id != ADV_ID_USER_CONFIG) {
        bad_id(id);
        return false;
    }
    Deadline deadline = Deadline::ms(ADV_BODY_MS);
    if (!size_word(ADV_WORDS_USER_CONFIG, sum, deadline)) return false;
    // Filled aside and copied to `_adv_config` only when the checksum word has arrived, so a
    // broken-off transfer leaves the previous configuration whole. A checksum mismatch does not
    // stop the copy; it travels along in `checksumFlag`.
    adv_userConfig c{};
    // Starts behind the sync/identifier word and the size word and stops before the checksum word:
    // offsets 4 to 508 of the 512 bytes, 253 words.
    for (uint32_t at = 4; at < ADV_WORDS_USER_CONFIG * 2u - 2u; at += 2) {
        uint8_t b[2];
        if (!take(b, 2, deadline)) {
            no_bytes();
            return false;
        }
        add_words(sum, b, 2);
        config_word(c, at, b);
    }
    if (!checksum_word(sum, c.checksumFlag, deadline)) return false;
    _adv_config = c;
    return true;
}

// Waits for `count` answer bytes of a command; false with the message when they do not come.
bool answer(int count) {
    // Only waits; the bytes stay in the ring for the caller to take.
    if (wait_bytes(count, Deadline::ms(ADV_ANSWER_MS))) return true;
    no_bytes();
    return false;
}

void pause(void) {
    delay_msec(ADV_PAUSE_MS);
}
} // namespace

// ---- the port ----
void adv_init(void) {
    uart_init(PORT);
    uart_setup(PORT, BAUD, UART_PORT_CLOCK_HZ);
    uart_echo_set(PORT, 0);
}

// Returns how many bytes the port accepted, which is less than `len` when it stays full. A null
// pointer counts as nothing sent.
int _adv_write(const uint8_t* bytes, uint32_t len) {
    if (bytes == nullptr) return 0;
    uint32_t n = 0;
    for (; n < len; ++n) {
        // A refused byte gets one more attempt after a wait of up to 100 ms. The limit applies to
        // each byte, so a long text may take longer in total.
        if (!uart_tx_byte(PORT, bytes[n])) {
            // Room comes back at the line rate.
            if (!wait_until([] { return uart_tx_bufr_bytes_free(PORT) > 1; }, Deadline::ms(100)) ||
                !uart_tx_byte(PORT, bytes[n]))
                break;
        }
    }
    return static_cast<int>(n);
}

int _adv_putc(uint8_t byte) {
    return _adv_write(&byte, 1) == 1 ? 0 : 1;
}

int _adv_getc(void) {
    return uart_rx_byte(PORT, 0);
}

int adv_rxBytesAvail(void) {
    return uart_rx_bytes_avail(PORT);
}

void _adv_flushRx(void) {
    uart_rx_bufr_flush(PORT);
}

void _adv_flushTx(void) {
    uart_tx_bufr_flush(PORT, 0);
}

// ---- commands ----
void adv_sendBreak(void) {
    static constexpr uint8_t AT[6] = {'@', '@', '@', '@', '@', '@'};
    static constexpr uint8_t WAKE[6] = {'N', '2', 'S', '%', '!', 'V'};
    _adv_write(AT, sizeof AT);
    _adv_flushTx();
    // The gap belongs between the two sequences, so the first is flushed before the delay starts.
    delay_msec(BREAK_GAP_MS);
    _adv_write(WAKE, sizeof WAKE);
    _adv_flushTx();
}

int _adv_sendTwoCharCmd(const char* cmd) {
    // A text longer than two characters is refused before anything is sent, so no part of it
    // reaches the instrument.
    if (cmd == nullptr || std::strlen(cmd) > 2) return 1;
    return _adv_write(reinterpret_cast<const uint8_t*>(cmd),
                      static_cast<uint32_t>(std::strlen(cmd))) == static_cast<int>(std::strlen(cmd))
               ? 0
               : 1;
}

int _adv_receiveAck(void) {
    // The first byte within 1.5 s, the second right behind it.
    if (!wait_bytes(1, Deadline::ms(ADV_ACK_MS)) ||
        !wait_bytes(2, Deadline::ms(ADV_ACK_SECOND_MS))) {
        say("Timed out waiting for ADV ack.\n");
        return 2;
    }
    // Both bytes are consumed whatever they are, and a mixed pair gives 2. After a timeout nothing
    // is taken, so a single byte that did come stays in the ring.
    const int a = _adv_getc(), b = _adv_getc();
    if (a == ACK && b == ACK) return 0;
    if (a == NAK && b == NAK) return 1;
    return 2;
}

// Returns 1 when nothing was waiting and 0 when something was shown. Silence is not an error for
// the callers here, which ignore the result.
int adv_flushPort(void) {
    if (adv_rxBytesAvail() == 0) return 1;
    say("Received from ADV:\n");
    // What is waiting now (and what comes while it is shown, up to two rings' worth).
    char chunk[32];
    uint32_t shown = 0;
    // An instrument that keeps sending would otherwise hold this loop for as long as it sends. The
    // limit is checked between chunks, so up to 31 bytes more may be shown.
    const uint32_t limit = 2 * uart_rx_ring_size(PORT);
    while (shown < limit && adv_rxBytesAvail() > 0) {
        uint32_t n = 0;
        // The room in `chunk` is tested before `_adv_getc`, so no byte is taken from the ring
        // without a place to put it.
        for (int b; n < sizeof chunk && (b = _adv_getc()) >= 0;) chunk[n++] = static_cast<char>(b);
        console_write_all(chunk, n);
        shown += n;
    }
    return 0;
}

int adv_getUserConfig(void) {
    if (_adv_sendTwoCharCmd("GC") != 0) return 2;
    if (!read_config()) {
        // Drops the rest of the broken structure that has arrived so far, so that the next command
        // does not read it as its answer. A refusal sent in place of the structure also ends here,
        // as a wrong sync byte, and gives 2 rather than 1.
        _adv_flushRx();
        return 2;
    }
    return _adv_receiveAck();
}

int adv_open(void) {
    // Old bytes go first, so that what `adv_flushPort` shows after the pause came after the break.
    // That call also empties the ring before "GC", whose answer must start with the sync byte.
    _adv_flushRx();
    adv_sendBreak();
    pause();
    adv_flushPort();
    if (adv_getUserConfig() == 0) {
        say("\nSuccessfully read in ADV's user config info.\n");
        adv_validUserConfig = 1;
        return 0;
    }
    say("\nDid not succeed in reading ADV's user config info.\n");
    adv_validUserConfig = 0;
    return 1;
}

// Refusal and timeout are both reported as 1, unlike in `adv_startMeasurement`, which passes the
// acknowledgement's own result on.
int adv_powerDown(void) {
    if (_adv_sendTwoCharCmd("PD") != 0) return 1;
    return _adv_receiveAck() == 0 ? 0 : 1;
}

int adv_startMeasurement(void) {
    if (_adv_sendTwoCharCmd("ST") != 0) return 2;
    return _adv_receiveAck();
}

int adv_getMode(char* text, int* mode) {
    if (text == nullptr || mode == nullptr) return 1;
    if (_adv_sendTwoCharCmd("II") != 0) return 1;
    // Up to this point a failure leaves `text` and `mode` untouched. Afterwards `mode` is set even
    // when the result is 1, so callers have to check the result first.
    if (!answer(2)) return 1;
    *mode = _adv_getc();
    // The answer is a word with the low byte first; the high byte is taken only to bring the
    // acknowledgement to the front of the ring.
    _adv_getc();
    static constexpr const char* MODES[] = {"Firmware upgrade mode", "Measurement mode",
                                            "Command mode",          nullptr,
                                            "Data retrieval mode",   "Confirmation mode"};
    // Value 3 has no name in the table, so it is treated like a value outside 0 to 5.
    const char* name = *mode >= 0 && *mode < 6 ? MODES[*mode] : nullptr;
    if (name == nullptr) {
        std::strcpy(text, "[Error in getting mode]");
        return 1;
    }
    std::strcpy(text, name);
    if (_adv_receiveAck() == 0) return 0;
    std::strcpy(text, "[Error in getting mode - no Ack received]");
    return 1;
}

int adv_getBatt(int16_t* battery) {
    if (battery == nullptr) return 1;
    if (_adv_sendTwoCharCmd("BV") != 0 || !answer(2)) return 1;
    uint8_t b[2];
    b[0] = static_cast<uint8_t>(_adv_getc());
    b[1] = static_cast<uint8_t>(_adv_getc());
    *battery = static_cast<int16_t>(word_of(b));
    // `battery` is already written when the acknowledgement is checked, so its value counts only
    // with a result of 0.
    return _adv_receiveAck() == 0 ? 0 : 1;
}

int adv_getCurrClock(adv_clock* clock) {
    if (clock == nullptr) return 1;
    if (_adv_sendTwoCharCmd("RC") != 0 || !answer(6)) return 1;
    uint8_t b[6];
    for (uint8_t& x : b) x = static_cast<uint8_t>(_adv_getc());
    // The clock is filled only after the acknowledgement, so on failure the caller's structure
    // keeps its old content.
    if (_adv_receiveAck() != 0) return 1;
    clock_from_wire(*clock, b);
    return 0;
}

int adv_exitMeasMode(void) {
    adv_sendBreak();
    // Throws away data that was still arriving around the break, so that mostly the instrument's
    // reply is left to show after the pause.
    _adv_flushRx();
    pause();
    adv_flushPort();
    say("\n\nSending MC.\n");
    if (_adv_sendTwoCharCmd("MC") != 0 || _adv_receiveAck() != 0) return 1;
    pause();
    adv_flushPort();
    return 0;
}

// Unlike `adv_exitMeasMode`, this one shows nothing the instrument sends and takes silence as
// failure: bytes must arrive in the pause after the break and again after "MC". Finally it asks
// for the mode and succeeds only if that is command mode.
int adv_exitMeasModeNoNarration(void) {
    adv_sendBreak();
    _adv_flushRx();
    pause();
    if (adv_rxBytesAvail() == 0) return 1;
    _adv_flushRx();
    if (_adv_sendTwoCharCmd("MC") != 0 || _adv_receiveAck() != 0) return 1;
    pause();
    if (adv_rxBytesAvail() == 0) return 1;
    _adv_flushRx();
    char text[48];
    int mode = -1;
    if (adv_getMode(text, &mode) != 0) return 1;
    return mode == ADV_MODE_COMMAND ? 0 : 1;
}

// Despite its name it starts no measurement: it runs the quiet exit to command mode and passes its
// result on. `adv_startMeasurement` is the call that sends "ST".
int adv_measure(void) {
    return adv_exitMeasModeNoNarration();
}

void adv_comm_test(void) {
    say("\nWelcome to the ADV menu!  meow!\n");
    // The result is dropped; a caller finds the outcome in `adv_validUserConfig`.
    adv_open();
}

// ---- structures ----
int _adv_sortIncomingDataStruct(uint16_t* checksum) {
    // Seeds the sum and adds the first word, so the caller hands the same variable to the body
    // reader without resetting it. For a velocity header: 0xB58C + 0x12A5 = 0xC831. Both bytes are
    // consumed even when the sync is wrong; there is no search for the next sync byte.
    if (checksum == nullptr) return -1;
    *checksum = ADV_CHECKSUM_BASE;
    if (!wait_bytes(2, Deadline::ms(ADV_ANSWER_MS))) {
        no_bytes();
        return -1;
    }
    uint8_t b[2];
    b[0] = static_cast<uint8_t>(_adv_getc());
    b[1] = static_cast<uint8_t>(_adv_getc());
    if (b[0] != ADV_SYNC) {
        say("Did not receive correct sync byte. Got %#x\n", static_cast<unsigned>(b[0]));
        return -1;
    }
    add_words(*checksum, b, 2);
    return b[1];
}

int adv_getProbeChkDat(adv_probeChkData* data) {
    if (data == nullptr) return 1;
    uint16_t sum = 0;
    const int id = _adv_sortIncomingDataStruct(&sum);
    if (id < 0) return 1;
    if (id != ADV_ID_PROBE_CHECK) {
        bad_id(id);
        return 1;
    }
    Deadline deadline = Deadline::ms(ADV_BODY_MS);
    // The 910 bytes are 4 of header and size, 4 of sample counts, 900 amplitudes and 2 of
    // checksum.
    if (!size_word(ADV_WORDS_PROBE_CHECK, sum, deadline)) return 1;
    uint8_t b[4];
    if (!take(b, 4, deadline)) {
        no_bytes();
        return 1;
    }
    add_words(sum, b, 4);
    data->Samples = word_of(b);
    data->FirstSample = word_of(b + 2);
    // The amplitudes arrive beam by beam, 300 bytes each, and go straight into the caller's
    // structure. A failure midway therefore leaves `data` partly overwritten.
    uint8_t* amp = &data->Amp[0][0];
    for (uint32_t i = 0; i < sizeof data->Amp; i += 2) {
        if (!take(amp + i, 2, deadline)) {
            no_bytes();
            return 1;
        }
        add_words(sum, amp + i, 2);
    }
    return checksum_word(sum, data->checksumFlag, deadline) ? 0 : 1;
}

int adv_getDatHeader(adv_dataHeader* data) {
    if (data == nullptr) return 1;
    uint16_t sum = 0;
    const int id = _adv_sortIncomingDataStruct(&sum);
    if (id < 0) return 1;
    if (id != ADV_ID_VELOCITY_HEADER) {
        bad_id(id);
        return 1;
    }
    Deadline deadline = Deadline::ms(ADV_BODY_MS);
    if (!size_word(ADV_WORDS_VELOCITY_HEADER, sum, deadline)) return 1;
    // The 6 bytes taken off are sync, identifier, size and checksum, which leaves 36. All 36 must
    // be read and summed although only the first 16 are kept.
    uint8_t b[ADV_WORDS_VELOCITY_HEADER * 2 - 6]; // clock to the last spare word
    if (!take(b, sizeof b, deadline)) {
        no_bytes();
        return 1;
    }
    add_words(sum, b, sizeof b);
    clock_from_wire(data->timestamp, b);
    data->NRecords = word_of(b + 6);
    std::memcpy(data->Noise, b + 8, 4);
    std::memcpy(data->Correlation, b + 12, 4);
    return checksum_word(sum, data->checksumFlag, deadline) ? 0 : 1;
}

// Call it after `_adv_sortIncomingDataStruct` has returned `ADV_ID_SYSTEM`, with the checksum that
// call filled in. `data` is left untouched unless the body arrives whole.
int adv_getSysData(adv_sysData* data, uint16_t* checksum) {
    if (data == nullptr || checksum == nullptr) return 1;
    Deadline deadline = Deadline::ms(ADV_BODY_MS);
    if (!size_word(ADV_WORDS_SYSTEM, *checksum, deadline)) return 1;
    uint8_t b[ADV_WORDS_SYSTEM * 2 - 6];
    if (!take(b, sizeof b, deadline)) {
        no_bytes();
        return 1;
    }
    add_words(*checksum, b, sizeof b);
    clock_from_wire(data->timestamp, b);
    data->Battery = word_of(b + 6);
    data->SoundSpeed = word_of(b + 8);
    data->Heading = static_cast<int16_t>(word_of(b + 10));
    data->Pitch = static_cast<int16_t>(word_of(b + 12));
    data->Roll = static_cast<int16_t>(word_of(b + 14));
    data->Temperature = static_cast<int16_t>(word_of(b + 16));
    data->Error = b[18];
    data->Status = b[19];
    data->AnaIn = word_of(b + 20);
    return checksum_word(*checksum, data->checksumFlag, deadline) ? 0 : 1;
}

int adv_getVelData(adv_velocityData* data, uint16_t* checksum) {
    if (data == nullptr || checksum == nullptr) return 1;
    Deadline deadline = Deadline::ms(ADV_BODY_MS);
    // Velocity structures carry no size word, so only sync, identifier and checksum come off the
    // 24 bytes, and no `size_word` call belongs here. As in `adv_getSysData`, the checksum comes
    // in already started.
    uint8_t b[ADV_VELOCITY_BYTES - 4];
    if (!take(b, sizeof b, deadline)) {
        no_bytes();
        return 1;
    }
    add_words(*checksum, b, sizeof b);
    data->AnaIn2LSB = b[0];
    data->Count = b[1];
    data->PressureMSB = b[2];
    data->AnaIn2MSB = b[3];
    data->PressureLSW = word_of(b + 4);
    data->AnaIn1 = word_of(b + 6);
    for (int i = 0; i < 3; ++i) data->Vel[i] = static_cast<int16_t>(word_of(b + 8 + 2 * i));
    std::memcpy(data->Amp, b + 14, 3);
    std::memcpy(data->Corr, b + 17, 3);
    return checksum_word(*checksum, data->checksumFlag, deadline) ? 0 : 1;
}

// ---- time ----
uint8_t _adv_BCDToChar(uint8_t bcd) {
    // Caps the result at 99: 0xFF gives 99, which `clock_to_tm` then rejects as a month, day,
    // hour, minute or second. An ordinary value such as 0x47 gives 4 * 10 + 7 = 47.
    if (bcd > 0x99) bcd = 0x99;
    return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F));
}

int adv_clockYear(const adv_clock* clock) {
    const int y = _adv_BCDToChar(clock->cYear);
    return y < 90 ? 2000 + y : 1900 + y;
}

int adv_convertClock(const adv_clock* clock, uint32_t* systime) {
    if (clock == nullptr || systime == nullptr) return 1;
    struct tm t;
    if (!clock_to_tm(*clock, t)) return 1;
    return tm_to_systime(&t, systime) ? 0 : 1;
}

// ---- record writers ----
int adv_writeText(FIL* file, const char* text, uint32_t len) {
    if (file == nullptr) return 1;
    UINT written = 0;
    const FRESULT res = f_write(file, text, len, &written);
    // FatFs reports a full volume as FR_OK with fewer bytes written, so the count is checked as
    // well; that case is shown as a disk error.
    if (res != FR_OK || written != len) {
        say("f_write error: %s\n", StringFromFresult(res != FR_OK ? res : FR_DISK_ERR));
        return 1;
    }
    return 0;
}

namespace {
// These columns have to match `vel_record` field by field. The record starts with its number,
// under "#", so the caller writes the elapsed time and its tab before each record.
void vel_columns(bool snr) {
    add("Elapsed time when rcvd (s)\t");
    add("#\tVel (B1/X/E) (m/s)\tVel (B2/Y/N) (m/s)\tVel (B3/Z/U) (m/s)\t");
    add("Ampl (B1) (counts)\tAmpl (B2) (counts)\tAmpl (B3) (counts)\t");
    if (snr) add("SNR (B1) (dB)\tSNR (B2) (dB)\tSNR (B3) (dB)\t");
    add("Corr (B1) (%%)\tCorr (B2) (%%)\tCorr (B3) (%%)\t");
    add("Analog 1 (counts)\tAnalog 2 (counts)\tPressure (dBar)\tChecksum");
}

void vel_record(const adv_velocityData& d, const adv_dataHeader* header, int record) {
    // A raw velocity of 1234 prints as 1.2340 m/s, or as 0.1234 with the fine scale. While no
    // configuration has been read, `_adv_config` is all zero and the coarse scale applies.
    const double scale = (_adv_config.Mode & ADV_MODE_FINE_SCALE) ? 0.0001 : 0.001;
    add("%d\t%.4f\t", record, d.Vel[0] * scale);
    add("%.4f\t%.4f\t", d.Vel[1] * scale, d.Vel[2] * scale);
    for (uint8_t a : d.Amp) add("%u\t", unsigned(a));
    // A given header adds the three ratio columns: the amplitude above the noise, in counts, times
    // 0.55 dB. Amplitude 120 over noise 50 gives 38.5; a beam below its noise gives a negative
    // value.
    if (header != nullptr)
        for (int i = 0; i < 3; ++i) add("%.1f\t", (int(d.Amp[i]) - int(header->Noise[i])) * 0.55);
    for (uint8_t c : d.Corr) add("%u\t", unsigned(c));
    add("%u\t%u\t", unsigned(d.AnaIn1), unsigned(d.AnaIn2LSB + 256u * d.AnaIn2MSB));
    // The pressure has 24 bits, split into a high byte and a low word: 1 and 1000 give 66536,
    // printed as 66.536.
    add("%.3f\t", (65536.0 * d.PressureMSB + d.PressureLSW) * 0.001);
    add("%d", int(d.checksumFlag));
}

void bits8(uint8_t v) {
    char b[10];
    // Highest bit first, so 0x05 prints as 00000101 followed by a tab.
    for (int i = 0; i < 8; ++i) b[i] = (v >> (7 - i)) & 1 ? '1' : '0';
    b[8] = '\t';
    b[9] = '\0';
    add("%s", b);
}
} // namespace

int adv_printVelDataHdr(FIL* file) {
    if (file == nullptr) return 1;
    text_start();
    vel_columns(false);
    return write_text(file);
}

int adv_printVelDataHdr_wSNR(FIL* file) {
    if (file == nullptr) return 1;
    text_start();
    vel_columns(true);
    return write_text(file);
}

int adv_printVelData(const adv_velocityData* data, FIL* file, int record) {
    if (data == nullptr || file == nullptr) return 1;
    text_start();
    vel_record(*data, nullptr, record);
    return write_text(file);
}

int adv_printVelData_wSNR(const adv_velocityData* data, const adv_dataHeader* header, FIL* file,
                          int record) {
    if (data == nullptr || header == nullptr || file == nullptr) return 1;
    text_start();
    vel_record(*data, header, record);
    return write_text(file);
}

int adv_printSysDataHdr(FIL* file) {
    if (file == nullptr) return 1;
    text_start();
    add("Elapsed time when rcvd (s)\t");
    // The date columns in the order adv_printClock writes them.
    add("Yr\tMon\tDay\tHr\tMin\tSec\tErr Code\tStatus code\tBatt V (V)\t");
    add("Soundspeed (m/s)\tHeading (degrees)\tPitch (degrees)\tRoll (degrees)\t");
    add("Temp (degrees)\tChecksum");
    return write_text(file);
}

int adv_printClock(const adv_clock* clock, FIL* file) {
    if (clock == nullptr || file == nullptr) return 1;
    text_start();
    // The fields are converted but not checked as a date, so an impossible clock still fills its
    // six columns and the row stays aligned. The last value ends with a tab, ready for the next
    // column.
    add("%d\t", adv_clockYear(clock));
    for (uint8_t v : {clock->cMonth, clock->cDay, clock->cHour, clock->cMinute, clock->cSecond})
        add("%d\t", int(_adv_BCDToChar(v)));
    return write_text(file);
}

int adv_printSysData(const adv_sysData* data, FIL* file) {
    if (data == nullptr || file == nullptr) return 1;
    // The clock goes to the file first because `adv_printClock` uses the same `prnBuf`. If the
    // second write fails, the date columns are already in the file.
    if (adv_printClock(&data->timestamp, file) != 0) return 1;
    text_start();
    bits8(data->Error);
    bits8(data->Status);
    add("%.1f\t%.1f\t", data->Battery * 0.1, data->SoundSpeed * 0.1);
    add("%.1f\t%.1f\t", data->Heading * 0.1, data->Pitch * 0.1);
    add("%.1f\t%.2f\t", data->Roll * 0.1, data->Temperature * 0.01);
    add("%d", int(data->checksumFlag));
    return write_text(file);
}

int adv_printDatHeader(const adv_dataHeader* data, FIL* file) {
    if (data == nullptr || file == nullptr) return 1;
    char when[48];
    // A bad timestamp does not stop the output here; the other fields are still written.
    // `adv_printUserConfig` gives up in the same case.
    if (!clock_text(data->timestamp, when, sizeof when)) std::strcpy(when, "(not a date)");
    text_start();
    add("Vector velocity data header:\n");
    add("\tTimestamp:\t%s\n", when);
    add("\tNumber of velocity samples:\t%d\n", int(data->NRecords));
    add("\tNoise amplitudes:\n");
    for (int i = 0; i < 3; ++i) add("\t\tBeam %d:\t%d\n", i + 1, int(data->Noise[i]));
    add("\tNoise correlations:\n");
    for (int i = 0; i < 3; ++i) add("\t\tBeam %d:\t%d\n", i + 1, int(data->Correlation[i]));
    add("\nChecksum flag (1=fail):\t%d", int(data->checksumFlag));
    return write_text(file);
}

int adv_printProbeChkDat(const adv_probeChkData* data, FIL* file) {
    if (data == nullptr || file == nullptr) return 1;
    text_start();
    add("Probe check data:\n");
    add("Samples:\t%d\n", int(data->Samples));
    add("First sample:\t%d\n", int(data->FirstSample));
    add("Checksum flag (1=error):\t%d\n", int(data->checksumFlag));
    add("Sample\tAmp B1 (counts)\tAmp B2 (counts)\tAmp B3 (counts)");
    if (write_text(file) != 0) return 1;
    // Four portions of 75 rows. A row takes at most 16 characters ("\n300\t255\t255\t255"), so a
    // portion needs up to 1200, and it must fit `prnBuf` because `add` drops the excess. Each row
    // begins with its LF, so the table ends without one.
    constexpr int ROWS = 300, PORTION = 75;
    for (int first = 0; first < ROWS; first += PORTION) {
        text_start();
        for (int row = first; row < first + PORTION; ++row) {
            add("\n%d", row + 1);
            for (int beam = 0; beam < 3; ++beam) add("\t%d", int(data->Amp[beam][row]));
        }
        if (write_text(file) != 0) return 1;
    }
    return 0;
}

int adv_printUserConfig(FIL* file, int console) {
    // A null file is allowed when the listing goes to the console; with neither destination there
    // is nothing to do.
    if (file == nullptr && console != 1) return 1;
    const adv_userConfig& c = _adv_config;
    char when[48];
    // Done before any output, so a bad deployment date leaves neither file nor console with half a
    // listing.
    if (!clock_text(c.clockDeploy, when, sizeof when)) {
        say("ADV convert clock failed\n");
        return 1;
    }
    text_start();
    add("Deployment configuration information:\n");
    add("\tTransmit pulse length (counts) [T1]:\t%d\n", int(c.T1));
    add("\tBlanking distance (counts) [T2]:\t%d\n", int(c.T2));
    add("\tReceive length (counts) [T3]:\t%d\n", int(c.T3));
    add("\tTime between pings (counts) [T4]:\t%d\n", int(c.T4));
    add("\tTime between burst sequences (counts) [T5]:\t%d\n", int(c.T5));
    add("\tNumber of beam sequences per burst [NPings]:\t%d\n", int(c.NPings));
    add("\t512 / Sampling Rate [AvgInterval]:\t%d\n", int(c.AvgInterval));
    add("\tNumber of Beams [NBeams]:\t%d\n", int(c.NBeams));
    add("\tTiming controller information [TimCtrlReg]:\n");
    add("\t\tProfile:\t%s", bit_text(c.TimCtrlReg, 1, "single\n", "continuous\n"));
    add("\t\tMode:\t%s", bit_text(c.TimCtrlReg, 2, "burst\n", "continuous\n"));
    // Bits 5 and 6 as a number from 0 to 3: a register value of 0x0062 gives level 3.
    add("\t\tPower level:\t%d\n", int((c.TimCtrlReg >> 5) & 3u));
    add("\t\tSynchout position:\t%s",
        bit_text(c.TimCtrlReg, 7, "middle of sample\n", "end of sample\n"));
    add("\t\tSample on synch:\t%s",
        bit_text(c.TimCtrlReg, 8, "disabled\n", "enabled, rising edge\n"));
    add("\t\tStart on synch:\t%s",
        bit_text(c.TimCtrlReg, 9, "disabled\n", "enabled, rising edge\n"));
    add("\tCompass update rate [CompassUpdRate]:\t%d\n", int(c.CompassUpdRate));
    static constexpr const char* COORDS[] = {"ENU\n", "XYZ\n", "BEAM\n"};
    // The range check guards the table: any value above 2 prints the error text instead of
    // indexing past the end. `WrapMode` below is handled the same way.
    add("\tCoordinate system [CoordSystem]:\t%s",
        c.CoordSystem < 3 ? COORDS[c.CoordSystem] : "Error in reading\n");
    add("\tNumber of cells [NBins]:\t%d\n", int(c.NBins));
    add("\tCell size [BinLength]:\t%d\n", int(c.BinLength));
    add("\tMeasurement interval [MeasInterval]:\t%d\n", int(c.MeasInterval));
    add("\tRecorder deployment name [DeployName]:\t%.*s\n", int(sizeof c.DeployName),
        c.DeployName); // stops at a NUL or after six
    static constexpr const char* WRAPS[] = {"no wrap\n", "wrap when full\n"};
    add("\tRecorder wrap mode [WrapMode]:\t%s",
        c.WrapMode < 2 ? WRAPS[c.WrapMode] : "Error in reading\n");
    add("\tDeployment start time [clockDeploy]:\t%s\n", when);
    add("\tNumber of secs btwn diagnostics measurements [DiagInterval]:\t%d\n",
        int(c.DiagInterval));
    // The first portion leaves here, before `text_start` reuses the buffer for the second. If its
    // write fails the second is not attempted, and the file keeps what was written.
    if (listing_out(file, console) != 0) return 1;

    text_start();
    add("\tMode [Mode]: \n");
    add("\t\tUse user spec'd sound speed:\t%s", bit_text(c.Mode, 0, "no\n", "yes\n"));
    add("\t\tDiagnostics/wave mode:\t%s", bit_text(c.Mode, 1, "disabled\n", "enabled\n"));
    add("\t\tAnalog output mode:\t%s", bit_text(c.Mode, 2, "disabled\n", "enabled\n"));
    add("\t\tOutput format:\t%s", bit_text(c.Mode, 3, "Vector\n", "ADV\n"));
    add("\t\tScaling:\t%s", bit_text(c.Mode, 4, "1 mm\n", "0.1 mm\n"));
    add("\t\tSerial output:\t%s", bit_text(c.Mode, 5, "disabled\n", "enabled\n"));
    add("\t\tStage:\t%s", bit_text(c.Mode, 7, "disabled\n", "enabled\n"));
    add("\t\tOutput power for analog input:\t%s", bit_text(c.Mode, 8, "disabled\n", "enabled\n"));
    add("\tUser input sound speed adjustment factor [AdjSoundSpeed]:\t%d\n", int(c.AdjSoundSpeed));
    add("\t# samples in diagnostics mode [NSampDiag]:\t%d\n", int(c.NSampDiag));
    add("\t# beams/cell number to measure in diagnostics mode [NBeamsCellDiag]:\t%d\n",
        int(c.NBeamsCellDiag));
    add("\t\t# pings in diagnostics/wave mode [NPingsDiag]:\t%d\n", int(c.NPingsDiag));
    add("\tMode test [ModeTest]: \n");
    add("\t\tCorrect using DSP filter:\t%s", bit_text(c.ModeTest, 0, "no filter\n", "filter\n"));
    add("\t\tFilter data output:\t%s",
        bit_text(c.ModeTest, 1, "total corrected velocity\n", "only correction part\n"));
    add("\tAnalog input address [AnaInAddr]:\t%d\n", int(c.AnaInAddr));
    add("\tSoftware version [SWVersion]:\t%d\n", int(c.SWVersion));
    add("\tNumber of samples per burst [B1]:\t%d\n", int(c.B1));
    add("\tAnalog output scale factor [AnaOutScale]:\t%d\n", int(c.AnaOutScale));
    add("\tCorrelation threshold for resolving ambiguities [CorrThresh]:\t%d\n", int(c.CorrThresh));
    add("\tTransmit pulse length (counts) second lag [TiLag2]:\t%d\n", int(c.TiLag2));
    add("\nChecksum flag (1=fail):\t%d", int(c.checksumFlag));
    return listing_out(file, console);
}
