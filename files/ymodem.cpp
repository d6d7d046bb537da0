#include "files/ymodem.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/systime.h"
#include "core/text.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "files/fat.h"
#include "files/microsd.h"
#include "state/records.h"

namespace {
// Control bytes.
constexpr uint8_t SOH = 0x01; // 128-byte block
constexpr uint8_t STX = 0x02; // 1024-byte block
constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t PAD = 0x1A;        // fills the last block after the file's end
constexpr uint8_t CRC_REQUEST = 'C'; // the receiver asks for a header or CRC blocks

// Answers awaited (await() takes a set of bytes).
constexpr char ACK_OR_NAK[] = {char(ACK), char(NAK), '\0'};
constexpr char HEADER_ANSWERS[] = {char(ACK), char(NAK), char(CRC_REQUEST), '\0'};
constexpr char ASK[] = {char(CRC_REQUEST), '\0'}; // a header or the data asked for

constexpr uint32_t SMALL = 128, LARGE = 1024;
constexpr uint32_t FRAME_EXTRA = 5; // start byte, number, complement, two CRC bytes

// Time limits (ms) and retry counts.
constexpr uint32_t BYTE_MS = 1000;      // between two bytes of one block
constexpr uint32_t BLOCK_MS = 10000;    // for the next block, or for an answer
constexpr uint32_t REQUEST_MS = 1000;   // 'C' cadence while no sender has started
constexpr uint32_t START_REQUESTS = 60; // 'C's before the receiver gives up (one minute)
constexpr uint32_t MAX_ERRORS = 10;     // bad blocks or time-outs in a row
constexpr uint32_t SENDER_START_MS = 30000;
constexpr uint32_t HEADER_TRIES = 11, BLOCK_TRIES = 12, EOT_TRIES = 10, BATCH_END_TRIES = 5;
constexpr uint32_t BATCH_END_MS = 1000; // for the answer to the end of a batch
constexpr uint32_t CAN_PAIR_MS = 1000;  // the second CAN of a cancel follows within this
// After a bad block the line must be quiet this long (at most PURGE_LIMIT_MS in all), so that the
// rest of a block in flight is not taken for the next one.
constexpr uint32_t PURGE_QUIET_MS = 200, PURGE_LIMIT_MS = 3000;
// Before the closing message of a transfer the line rests this long: the peer program has then
// ended and its terminal shows the message (a program that ends flushes what it has not read).
constexpr uint32_t SETTLE_MS = 500;
// How long a send that cannot start still answers a receiver (see cancel_waiting_receiver): longer
// than a receiver waits before it asks again.
constexpr uint32_t LINGER_MS = 12000, LINGER_STEP_MS = 100;
// Garbage bytes between blocks before the receiver asks again, as after a time-out.
constexpr uint32_t GARBAGE_LIMIT = 2 * (LARGE + FRAME_EXTRA);
constexpr uint32_t SLOWEST_BAUD = 4800;

constexpr uint32_t FILE_MODE = 0100644; // regular file, rw-r--r--
// A received file is written under this name and renamed when it is complete.
constexpr const char* TEMP_NAME = "~YMODEM.TMP";
// Received files named in the summary.
constexpr unsigned REPORTED_FILES = 4;

struct Crc16Table {
    uint16_t v[256];
};
constexpr Crc16Table make_crc16_table() {
    Crc16Table t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        t.v[i] = crc;
    }
    return t;
}
constexpr Crc16Table CRC16_TABLE = make_crc16_table();
static_assert(CRC16_TABLE.v[1] == 0x1021);

// One block on the wire, both directions: start byte, number, complement, data, CRC high, low.
uint8_t packet_data[FRAME_EXTRA + LARGE];
uint8_t* const block_data = packet_data + 3;
// The one file object of a transfer.
FIL FileObject;

// ---- console bytes ----

// Time a block of `bytes` takes on the line at the console's rate (the slowest rate when unknown).
uint32_t line_ms(uint32_t bytes) {
    const uint32_t baud = sys_data.baud_rate >= SLOWEST_BAUD ? sys_data.baud_rate : SLOWEST_BAUD;
    return static_cast<uint32_t>(uint64_t{bytes} * 10000u / baud) + 1;
}

// Queues `count` bytes for the line, waiting for room in the transmit ring. False when the ring
// does not move (transmitter stopped).
bool put_bytes(const uint8_t* bytes, uint32_t count) {
    const uint32_t stall_ms = line_ms(CONSOLE_RING_SIZE) + 100;
    while (count > 0) {
        const uint32_t n =
            static_cast<uint32_t>(UARTwrite(reinterpret_cast<const char*>(bytes), count));
        bytes += n;
        count -= n;
        if (count > 0 && !wait_until([] { return UARTTxBytesFree() > 1; }, Deadline::ms(stall_ms)))
            return false;
    }
    return true;
}

void put_byte(uint8_t byte) {
    put_bytes(&byte, 1);
}

// The next byte from the peer, or -1 when none comes within `limit_ms`.
int get_byte(uint32_t limit_ms) {
    uint8_t byte = 0;
    if (UARTread(&byte, 1) == 1) return byte;
    if (!wait_until([&byte] { return UARTread(&byte, 1) == 1; }, Deadline::ms(limit_ms))) return -1;
    return byte;
}

// Fills `buffer` with `count` bytes, each within `gap_ms` of the one before. False on a gap.
bool get_bytes(uint8_t* buffer, uint32_t count, uint32_t gap_ms) {
    while (count > 0) {
        uint32_t n = UARTread(buffer, count);
        if (n == 0 &&
            !wait_until([&] { return (n = UARTread(buffer, count)) != 0; }, Deadline::ms(gap_ms)))
            return false;
        buffer += n;
        count -= n;
    }
    return true;
}

// Discards input until the line has been quiet for `quiet_ms` (at most PURGE_LIMIT_MS).
void purge(uint32_t quiet_ms = PURGE_QUIET_MS) {
    const uint32_t start = tick_1ms_peek();
    while (get_byte(quiet_ms) >= 0) {
        if (tick_1ms_peek() - start > PURGE_LIMIT_MS) break;
    }
}

// Waits up to `limit_ms` for one of the bytes in `wanted`, skipping any other. Returns the byte,
// CAN for two CANs in a row (the peer cancelled), or -1.
int await(uint32_t limit_ms, const char* wanted) {
    const uint32_t start = tick_1ms_peek();
    bool after_can = false;
    for (;;) {
        const uint32_t spent = tick_1ms_peek() - start;
        if (spent > limit_ms) return -1;
        const int c = get_byte(limit_ms - spent);
        if (c < 0) return -1;
        if (c == CAN) {
            if (after_can) return CAN;
            after_can = true;
            continue;
        }
        after_can = false;
        if (c != 0 && strchr(wanted, c) != nullptr) return c;
    }
}

// The console echo is off for a transfer and as before afterwards.
class EchoOff {
public:
    EchoOff() : was_(UARTEchoGet()) { UARTEchoSet(0); }
    ~EchoOff() { UARTEchoSet(was_); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    uint8_t was_;
};

// Two CANs end the transfer for the peer; what it still had on the way is discarded.
void cancel_transfer(void) {
    const uint8_t cancel[2] = {CAN, CAN};
    put_bytes(cancel, sizeof cancel);
    purge(SETTLE_MS);
}

// After a send that cannot start: a receiver started for it asks with 'C' (or NAK) and is
// cancelled at once, so that it ends instead of waiting out its time-out. Any other byte (a key)
// ends the wait and stays for the command line. True when a receiver was cancelled.
bool cancel_waiting_receiver(void) {
    const uint32_t start = tick_1ms_peek();
    while (tick_1ms_peek() - start < LINGER_MS) {
        if (!wait_until([] { return UARTRxBytesAvail() != 0; }, Deadline::ms(LINGER_STEP_MS)))
            continue;
        if (UARTPeek(CRC_REQUEST) != 0 && UARTPeek(NAK) != 0) return false;
        cancel_transfer();
        return true;
    }
    return false;
}

// ---- blocks ----

uint32_t block_size(uint8_t start) {
    return start == STX ? LARGE : SMALL;
}

// Frames the `len` data bytes already in block_data as block `number`.
void frame_block(uint8_t number, uint32_t len) {
    packet_data[0] = len == LARGE ? STX : SOH;
    packet_data[1] = number;
    packet_data[2] = static_cast<uint8_t>(0xFF - number);
    const uint16_t crc = crc16(block_data, len);
    block_data[len] = static_cast<uint8_t>(crc >> 8);
    block_data[len + 1] = static_cast<uint8_t>(crc);
}

// ---- time stamps (UTC) ----

// Unix time of a FAT date and time, 0 when it is no real date.
uint32_t fat_to_unix(WORD fdate, WORD ftime) {
    struct tm t = {};
    t.tm_year = ((fdate >> 9) & 0x7F) + 80;
    t.tm_mon = ((fdate >> 5) & 0x0F) - 1;
    t.tm_mday = fdate & 0x1F;
    t.tm_hour = ftime >> 11;
    t.tm_min = (ftime >> 5) & 0x3F;
    t.tm_sec = (ftime & 0x1F) * 2;
    uint32_t c = 0;
    if (!tm_to_systime(&t, &c)) return 0;
    const int64_t unix_time = systime_to_unix(c);
    return unix_time > 0 ? static_cast<uint32_t>(unix_time) : 0;
}

// FAT date and time of a Unix time; false outside what both the clock and FAT can hold.
bool unix_to_fat(uint64_t unix_time, FILINFO* out) {
    const uint64_t c = unix_time + SYSTIME_UNIX_OFFSET;
    if (c > 0xFFFFFFFFull) return false;
    struct tm t = {};
    systime_to_tm(static_cast<uint32_t>(c), &t);
    const int year = t.tm_year + 1900;
    if (year < 1980) return false;
    out->fdate = static_cast<WORD>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    out->ftime = static_cast<WORD>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return true;
}

// ---- sending ----

enum class SendEnd : uint8_t { sent, no_receiver, no_answer, cancelled, read_error };

// Sends the header framed in packet_data until the receiver acknowledges it. It also goes again
// when the receiver asks once more with 'C': a receiver that discards its input right after asking
// (as lrzsz's rb does) may have lost the start of the first copy. A short wait is not repeated.
SendEnd send_header_block(uint32_t len, uint32_t tries, uint32_t wait_ms = BLOCK_MS) {
    const uint32_t limit_ms = wait_ms + line_ms(len + FRAME_EXTRA);
    for (uint32_t i = 0; i < tries; ++i) {
        if (!put_bytes(packet_data, len + FRAME_EXTRA)) return SendEnd::no_answer;
        const int c = await(limit_ms, HEADER_ANSWERS);
        if (c == ACK) return SendEnd::sent;
        if (c == CAN) return SendEnd::cancelled;
        if (c < 0 && wait_ms < BLOCK_MS) break;
    }
    return SendEnd::no_answer;
}

// Header: "name NUL size mtime mode" (decimal, octal, octal); 128 bytes, 1024 for a long name.
uint32_t build_header(const FILINFO& info) {
    memset(block_data, 0, LARGE);
    const size_t name_len = text_len(info.fname, sizeof info.fname - 1);
    memcpy(block_data, info.fname, name_len);
    char* fields = reinterpret_cast<char*>(block_data) + name_len + 1;
    const int n = snprintf(fields, LARGE - name_len - 1, "%lu %lo %lo",
                           static_cast<unsigned long>(info.fsize),
                           static_cast<unsigned long>(fat_to_unix(info.fdate, info.ftime)),
                           static_cast<unsigned long>(FILE_MODE));
    const uint32_t used = static_cast<uint32_t>(name_len + 1 + (n > 0 ? n : 0) + 1);
    return used <= SMALL ? SMALL : LARGE;
}

SendEnd send_header(const FILINFO& info) {
    const uint32_t len = build_header(info);
    frame_block(0, len);
    const SendEnd e = send_header_block(len, HEADER_TRIES);
    if (e != SendEnd::sent) return e;
    const int c = await(BLOCK_MS, ASK); // the receiver asks for the data
    if (c == CAN) return SendEnd::cancelled;
    return c == CRC_REQUEST ? SendEnd::sent : SendEnd::no_answer;
}

// The data blocks: 1024 bytes, 128 for a last part that fits (padded with 0x1A), no block after
// the last byte. While a block goes out (the transmit ring holds all of it), the next one is read
// from the card; a block that must go again is read once more.
SendEnd send_data(FRESULT* fr) {
    uint8_t number = 1;
    FSIZE_t offset = 0;
    UINT got = 0;
    *fr = f_read(&FileObject, block_data, LARGE, &got);
    while (*fr == FR_OK && got > 0) {
        const uint32_t len = got <= SMALL ? SMALL : LARGE;
        const uint32_t limit_ms = BLOCK_MS + line_ms(len + FRAME_EXTRA);
        UINT next = 0;
        SendEnd e = SendEnd::no_answer;
        for (uint32_t i = 0; i < BLOCK_TRIES && e == SendEnd::no_answer; ++i) {
            if (i > 0) { // the buffer holds the next block by now
                UINT again = 0;
                *fr = f_lseek(&FileObject, offset);
                if (*fr == FR_OK) *fr = f_read(&FileObject, block_data, got, &again);
                if (*fr == FR_OK && again != got) *fr = FR_INT_ERR; // the file changed
                if (*fr != FR_OK) return SendEnd::read_error;
            }
            memset(block_data + got, PAD, len - got);
            frame_block(number, len);
            if (!put_bytes(packet_data, len + FRAME_EXTRA)) return SendEnd::no_answer;
            if (got == LARGE) *fr = f_read(&FileObject, block_data, LARGE, &next);
            if (*fr != FR_OK) return SendEnd::read_error;
            const int c = await(limit_ms, ACK_OR_NAK);
            if (c == ACK) e = SendEnd::sent;
            if (c == CAN) return SendEnd::cancelled;
        }
        if (e != SendEnd::sent) return e;
        offset += got;
        ++number;
        got = next;
    }
    return *fr == FR_OK ? SendEnd::sent : SendEnd::read_error;
}

// EOT until it is acknowledged, then the end of the batch when the receiver asks for another
// header. A receiver that does not ask has everything already.
SendEnd send_end(void) {
    bool acked = false;
    for (uint32_t i = 0; i < EOT_TRIES && !acked; ++i) {
        put_byte(EOT);
        const int c = await(BLOCK_MS, ACK_OR_NAK);
        if (c == CAN) return SendEnd::cancelled;
        acked = c == ACK;
    }
    if (!acked) return SendEnd::no_answer;
    if (await(BLOCK_MS, ASK) != CRC_REQUEST) return SendEnd::sent;
    // The file is complete whatever the answer to the end of the batch. A receiver that ends at
    // once may take its last ACK with it (a program that flushes its line as it exits), so the
    // answer is not waited for long.
    memset(block_data, 0, SMALL);
    frame_block(0, SMALL);
    send_header_block(SMALL, BATCH_END_TRIES, BATCH_END_MS);
    return SendEnd::sent;
}

SendEnd send_file(const FILINFO& info, FRESULT* fr) {
    const int c = await(SENDER_START_MS, ASK);
    if (c == CAN) return SendEnd::cancelled;
    if (c != CRC_REQUEST) return SendEnd::no_receiver;
    SendEnd e = send_header(info);
    if (e == SendEnd::sent) e = send_data(fr);
    if (e == SendEnd::sent) e = send_end();
    return e;
}

void report_send_failure(SendEnd e, FRESULT fr) {
    switch (e) {
    case SendEnd::no_receiver:
        uprintf("No receiver started within %u s\r\n", unsigned(SENDER_START_MS / 1000));
        break;
    case SendEnd::no_answer:
        uprintf("The receiver stopped answering\r\n");
        break;
    case SendEnd::cancelled:
        uprintf("Cancelled by the receiver\r\n");
        break;
    case SendEnd::read_error:
        uprintf("f_read error: %s\r\n", StringFromFresult(fr));
        break;
    case SendEnd::sent:
        break;
    }
}

// ---- receiving ----

enum class RxEnd : uint8_t {
    going, // not ended
    done,  // the batch ended normally
    open_error,
    write_error,
    too_large,
    timeout,
    cancelled,
    name_refused,
    cal_refused,
};

struct Incoming {
    char name[YMODEM_NAME_MAX + 1];
    uint32_t size; // announced size, valid when size_known
    bool size_known;
    bool has_mtime;
    FILINFO stamp;  // modification time from the header
    uint32_t taken; // bytes kept so far
};

struct Receiver {
    // Calibration mode: one file into `cal_text`.
    bool cal;
    char* cal_text;
    uint32_t cal_capacity;

    Incoming file;
    bool in_file;                      // a header was taken and its EOT has not come
    bool temp_open;                    // FileObject holds the temporary file
    bool eot_refused;                  // the first EOT of a short file was answered NAK
    uint8_t expected;                  // number of the next block
    uint32_t blocks;                   // data blocks of the file taken
    uint32_t requests;                 // 'C's sent while no sender has started
    uint32_t errors;                   // bad blocks and time-outs in a row
    uint32_t garbage;                  // bytes between blocks that start no block
    unsigned files;                    // files complete
    uint32_t bytes;                    // bytes of the complete files
    FRESULT fr;                        // the FAT result behind an open or write error
    char refused[YMODEM_NAME_MAX + 1]; // a refused name, made printable
    char reported[REPORTED_FILES][YMODEM_NAME_MAX + 1];
    uint32_t reported_size[REPORTED_FILES];
};

// One transfer at a time: the directory entry of the file being sent, or the receiver's state.
union Transfer {
    FILINFO sending;
    Receiver receiving;
};
Transfer g_transfer;
FILINFO& g_info = g_transfer.sending;
Receiver& rx = g_transfer.receiving;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare without regard to case, as on the card.
bool same_name(const char* a, const char* b) {
    while (*a != '\0' && lower(*a) == lower(*b)) ++a, ++b;
    return lower(*a) == lower(*b);
}

// The extension begins with ".cal", in any case.
bool cal_extension(const char* name) {
    const char* dot = strrchr(name, '.');
    if (dot == nullptr) return false;
    const char* want = ".cal";
    while (*want != '\0' && lower(*dot) == *want) ++dot, ++want;
    return *want == '\0';
}

// A name from a header is the peer's text: refused when empty, "." or "..", longer than
// YMODEM_NAME_MAX, or with a path separator, a drive colon or a control character.
bool name_acceptable(const char* name, size_t len) {
    if (len == 0 || len > YMODEM_NAME_MAX) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = static_cast<uint8_t>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return !same_name(name, TEMP_NAME); // the receiver's own, not for the peer to choose
}

// The name as it may be printed: control bytes as '?', cut to YMODEM_NAME_MAX characters.
void printable_name(const char* name, size_t len, char* out) {
    if (len > YMODEM_NAME_MAX) len = YMODEM_NAME_MAX;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = static_cast<uint8_t>(name[i]);
        out[i] = c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    }
    out[len] = '\0';
}

// Decimal size: the first field after the name, digits up to a blank. Empty: unknown; too many
// digits saturate (and are refused as too large).
void parse_size(const char*& p, const char* end, Incoming& f) {
    uint64_t v = 0;
    bool digits = false;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
        digits = true;
        ++p;
    }
    f.size_known = digits;
    f.size = static_cast<uint32_t>(v);
}

// Octal modification time: the second field, when it is one.
void parse_mtime(const char* p, const char* end, Incoming& f) {
    if (p >= end || *p != ' ') return;
    ++p;
    uint64_t v = 0;
    bool digits = false;
    while (p < end && *p >= '0' && *p <= '7') {
        v = v * 8 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFFull) return; // beyond any date the card holds
        digits = true;
        ++p;
    }
    if (!digits || (p < end && *p != ' ' && *p != '\0')) return;
    f.has_mtime = v != 0 && unix_to_fat(v, &f.stamp);
}

// Takes the header in block_data (`len` bytes). RxEnd::going when the file may come.
RxEnd take_header(uint32_t len) {
    const char* text = reinterpret_cast<const char*>(block_data);
    const char* end = text + len;
    const size_t name_len = text_len(text, len);
    Incoming& f = rx.file;
    f = Incoming{};
    if (name_len == len || !name_acceptable(text, name_len)) {
        printable_name(text, name_len, rx.refused);
        return RxEnd::name_refused;
    }
    memcpy(f.name, text, name_len);
    f.name[name_len] = '\0';
    const char* p = text + name_len + 1;
    parse_size(p, end, f);
    parse_mtime(p, end, f);
    if (rx.cal) {
        if (rx.files > 0 || !cal_extension(f.name) ||
            (f.size_known && f.size > YMODEM_CAL_SIZE_MAX))
            return RxEnd::cal_refused;
        return RxEnd::going;
    }
    if (f.size_known && f.size > YMODEM_SIZE_MAX) return RxEnd::too_large;
    // An existing entry of that name is replaced at the end: it must be a writable file.
    FILINFO existing;
    rx.fr = f_stat(f.name, &existing);
    if (rx.fr == FR_OK && (existing.fattrib & (AM_DIR | AM_RDO))) {
        rx.fr = FR_DENIED;
        return RxEnd::open_error;
    }
    if (rx.fr != FR_OK && rx.fr != FR_NO_FILE) return RxEnd::open_error;
    rx.fr = f_open(&FileObject, TEMP_NAME, FA_WRITE | FA_CREATE_ALWAYS);
    if (rx.fr != FR_OK) return RxEnd::open_error;
    rx.temp_open = true;
    return RxEnd::going;
}

// Keeps the data of a good block: at most what the header announced.
RxEnd take_data(uint32_t len) {
    Incoming& f = rx.file;
    uint32_t keep = len;
    if (f.size_known) keep = f.size - f.taken < len ? f.size - f.taken : len;
    if (rx.cal) {
        if (f.taken + keep > rx.cal_capacity - 1) return RxEnd::cal_refused;
        memcpy(rx.cal_text + f.taken, block_data, keep);
    } else if (keep > 0) {
        UINT written = 0;
        rx.fr = f_write(&FileObject, block_data, keep, &written);
        if (rx.fr == FR_OK && written != keep) rx.fr = FR_DENIED; // the card is full
        if (rx.fr != FR_OK) return RxEnd::write_error;
    }
    f.taken += keep;
    return RxEnd::going;
}

// The file's EOT: the temporary file becomes the file, with the header's time stamp.
RxEnd finish_file(void) {
    Incoming& f = rx.file;
    if (rx.cal) {
        rx.cal_text[f.taken] = '\0';
    } else {
        rx.temp_open = false;
        rx.fr = f_close(&FileObject);
        if (rx.fr == FR_OK) {
            const FRESULT gone = f_unlink(f.name);
            if (gone != FR_OK && gone != FR_NO_FILE) rx.fr = gone;
        }
        if (rx.fr == FR_OK) rx.fr = f_rename(TEMP_NAME, f.name);
        if (rx.fr != FR_OK) {
            f_unlink(TEMP_NAME);
            return RxEnd::write_error;
        }
        if (f.has_mtime) f_utime(f.name, &f.stamp);
    }
    if (rx.files < REPORTED_FILES) {
        memcpy(rx.reported[rx.files], f.name, sizeof f.name);
        rx.reported_size[rx.files] = f.taken;
    }
    ++rx.files;
    rx.bytes += f.taken;
    rx.in_file = false;
    return RxEnd::going;
}

// A block that arrived whole with a good CRC.
RxEnd take_block(uint32_t len) {
    const uint8_t number = packet_data[1];
    if (!rx.in_file) {
        if (number != 0) { // not a header
            put_byte(NAK);
            ++rx.errors;
            return RxEnd::going;
        }
        if (block_data[0] == 0) { // end of batch
            put_byte(ACK);
            return RxEnd::done;
        }
        const RxEnd e = take_header(len);
        if (e != RxEnd::going) return e;
        rx.in_file = true;
        rx.eot_refused = false;
        rx.expected = 1;
        rx.blocks = 0;
        const uint8_t answer[2] = {ACK, CRC_REQUEST};
        put_bytes(answer, sizeof answer);
        return RxEnd::going;
    }
    if (number == rx.expected) {
        // Acknowledged before it is written: the next block arrives in the receive ring while the
        // card writes this one. A write that fails cancels the transfer at once, so the sender
        // learns it at its next block (or its EOT).
        ++rx.expected;
        ++rx.blocks;
        put_byte(ACK);
        return take_data(len);
    } else if (number == static_cast<uint8_t>(rx.expected - 1)) {
        // The sender missed the acknowledgement of its last block (or of the header) and sent
        // it again.
        put_byte(ACK);
        if (rx.blocks == 0) put_byte(CRC_REQUEST);
    } else {
        put_byte(NAK);
        ++rx.errors;
    }
    return RxEnd::going;
}

RxEnd take_eot(void) {
    if (rx.in_file) {
        // An EOT before the announced size is confirmed by a second one (a noise byte is not).
        if (rx.file.size_known && rx.file.taken < rx.file.size && !rx.eot_refused) {
            rx.eot_refused = true;
            put_byte(NAK);
            return RxEnd::going;
        }
        const RxEnd e = finish_file();
        if (e != RxEnd::going) return e;
    }
    const uint8_t answer[2] = {ACK, CRC_REQUEST};
    put_bytes(answer, sizeof answer);
    rx.expected = 0;
    return RxEnd::going;
}

// Reads the block that `start` begins and acts on it.
RxEnd take_packet(uint8_t start) {
    const uint32_t len = block_size(start);
    packet_data[0] = start;
    const bool whole = get_bytes(packet_data + 1, len + FRAME_EXTRA - 1, BYTE_MS);
    if (!whole || (packet_data[1] ^ packet_data[2]) != 0xFF || crc16(block_data, len + 2) != 0) {
        purge();
        ++rx.errors;
        put_byte(NAK);
        return RxEnd::going;
    }
    rx.errors = 0;
    rx.garbage = 0;
    return take_block(len);
}

bool started(void) {
    return rx.in_file || rx.files > 0;
}

// Asks for the next block after a time-out or a stream of garbage. False when it is time to stop.
bool ask_again(void) {
    rx.garbage = 0;
    if (started() ? ++rx.errors > MAX_ERRORS : ++rx.requests > START_REQUESTS) return false;
    put_byte(rx.in_file ? NAK : CRC_REQUEST);
    return true;
}

RxEnd receive_batch(void) {
    put_byte(CRC_REQUEST);
    for (;;) {
        const int c = get_byte(started() ? BLOCK_MS : REQUEST_MS);
        if (c < 0) {
            if (!ask_again()) return RxEnd::timeout;
            continue;
        }
        RxEnd e = RxEnd::going;
        switch (c) {
        case SOH:
        case STX:
            e = take_packet(static_cast<uint8_t>(c));
            break;
        case EOT:
            e = take_eot();
            break;
        case CAN:
            if (get_byte(CAN_PAIR_MS) == CAN) e = RxEnd::cancelled;
            break;
        case CTRL_C:
        case 'Q':
        case 'S':
        case 'q':
        case 's':
            e = RxEnd::timeout; // typed at the console: the user gave up
            break;
        default:
            if (++rx.garbage > GARBAGE_LIMIT && !ask_again()) e = RxEnd::timeout;
            break;
        }
        if (e != RxEnd::going) return e;
        if (rx.errors > MAX_ERRORS) return RxEnd::timeout;
    }
}

// Runs a receive with the console echo off; cancels and cleans up a failed one.
RxEnd run_receiver(void) {
    EchoOff echo;
    UARTFlushRx(); // the rest of the command line
    const RxEnd e = receive_batch();
    if (e == RxEnd::done) {
        purge(SETTLE_MS);
        return e;
    }
    cancel_transfer();
    if (rx.temp_open) {
        f_close(&FileObject);
        f_unlink(TEMP_NAME);
        rx.temp_open = false;
    }
    return e;
}

void report_receive_failure(RxEnd e) {
    uprintf("\r\nYmodem aborted: ");
    switch (e) {
    case RxEnd::open_error:
        uprintf("File open error\r\n");
        uprintf("%s: %s\r\n", rx.file.name, StringFromFresult(rx.fr));
        break;
    case RxEnd::write_error:
        uprintf("File write error\r\n");
        uprintf("%s: %s\r\n", rx.file.name, StringFromFresult(rx.fr));
        break;
    case RxEnd::too_large:
        uprintf("File size larger than: %d kB\r\n", int(YMODEM_SIZE_MAX / 1024));
        break;
    case RxEnd::timeout:
        uprintf("Packet timeout error\r\n");
        break;
    case RxEnd::name_refused:
        uprintf("File name refused: \"%s\"\r\n", rx.refused);
        uprintf("A name has 1 to %u characters, no '/', '\\', ':' or control characters\r\n",
                unsigned(YMODEM_NAME_MAX));
        break;
    case RxEnd::cal_refused:
        uprintf("File write error\r\n");
        uprintf("A calibration file is one *.cal file of at most %u bytes\r\n",
                unsigned(YMODEM_CAL_SIZE_MAX));
        break;
    case RxEnd::cancelled:
    case RxEnd::going:
    case RxEnd::done:
        prn_nl();
        break;
    }
    if (rx.files > 0) uprintf("%u file(s) received before\r\n", rx.files);
}

void start_receiver(bool cal, char* text, uint32_t capacity) {
    rx = Receiver{};
    rx.cal = cal;
    rx.cal_text = text;
    rx.cal_capacity = capacity;
}
} // namespace

uint16_t crc16(const uint8_t* buffer, uint32_t count) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ CRC16_TABLE.v[((crc >> 8) ^ buffer[i]) & 0xFF]);
    return crc;
}

int ymodem_send(int argc, char* argv[]) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) return -1;
    EchoOff echo;
    FRESULT fr = f_stat(argv[1], &g_info);
    if (fr == FR_OK && (g_info.fattrib & AM_DIR)) fr = FR_NO_FILE;
    if (fr == FR_OK) fr = f_open(&FileObject, argv[1], FA_READ);
    if (fr != FR_OK) {
        // Two CANs for a receiver already waiting; one that asks later is cancelled when it asks.
        const uint8_t cancel[2] = {CAN, CAN};
        put_bytes(cancel, sizeof cancel);
        for (int told = 0; told < 2; ++told) {
            uprintf("\nYmodem aborted\n");
            uprintf("f_open error: %s\r\n", StringFromFresult(fr));
            wait_consoleTx();
            // Said again when a receiver was started meanwhile (it may have taken the text).
            if (told == 1 || !cancel_waiting_receiver()) break;
        }
        return -1;
    }
    g_info.fsize = f_size(&FileObject);
    uprintf("Ymodem sending %s, %lu bytes...\r\n", g_info.fname,
            static_cast<unsigned long>(g_info.fsize));
    wait_consoleTx();
    fr = FR_OK;
    const SendEnd e = send_file(g_info, &fr);
    f_close(&FileObject);
    if (e == SendEnd::sent) {
        purge(SETTLE_MS);
        uprintf("\r\nSent: %s\r\n", g_info.fname);
        return 0;
    }
    cancel_transfer();
    uprintf("\nYmodem aborted\n");
    report_send_failure(e, fr);
    return -1;
}

int ymodem_receive(int, char*[]) {
    uprintf("Ymodem rcv:\r\n");
    wait_consoleTx();
    start_receiver(false, nullptr, 0);
    const RxEnd e = run_receiver();
    if (e != RxEnd::done) {
        report_receive_failure(e);
        return 0;
    }
    prn_nl();
    for (unsigned i = 0; i < rx.files && i < REPORTED_FILES; ++i)
        uprintf("File received %s, %lu bytes\r\n", rx.reported[i],
                static_cast<unsigned long>(rx.reported_size[i]));
    if (rx.files > REPORTED_FILES)
        uprintf("... %u files, %lu bytes in all\r\n", rx.files,
                static_cast<unsigned long>(rx.bytes));
    if (rx.files == 0) uprintf("No file received\r\n");
    return 0;
}

bool ymodem_receive_cal(char* text, uint32_t capacity, uint32_t* length, char* name,
                        uint32_t name_size) {
    if (text == nullptr || capacity < YMODEM_CAL_SIZE_MAX + 1) return false;
    start_receiver(true, text, capacity);
    const RxEnd e = run_receiver();
    if (e == RxEnd::done && rx.files == 1) {
        if (length != nullptr) *length = rx.file.taken;
        if (name != nullptr && name_size > 0) snprintf(name, name_size, "%s", rx.file.name);
        return true;
    }
    if (e == RxEnd::done) {
        uprintf("\r\nNo calibration file received\r\n");
    } else {
        report_receive_failure(e);
    }
    return false;
}
