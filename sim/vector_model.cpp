/*
 * Plays the instrument's end of the serial line: received bytes run a small command interpreter,
 * and timed events produce the measurement stream. A byte passes the break detector first, then
 * joins a two-letter command whose reply goes out after a short delay. ST starts a chain of events
 * in which system data and velocity records reschedule themselves. Event tags carry a generation
 * number that power-up, a break and ST raise, so events left from an earlier measurement are
 * ignored. Records take their values from the scenario at the current simulated time.
 */
#include "sim/vector_model.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/memmap.h"

namespace sim {
namespace {
constexpr int64_t CLOCK_BASE_UNIX = 1797552000; // 2026-12-18 00:00:00 UTC: the instrument's clock
constexpr char ACK = 0x06, NAK = 0x15;
constexpr uint8_t SYNC = 0xA5, BAD_SYNC = 0xA4;
constexpr char WAKE[] = "N2S%!V";

void put16(std::string& s, int value) {
    s.push_back(static_cast<char>(value & 0xFF));
    s.push_back(static_cast<char>((value >> 8) & 0xFF));
}

uint8_t bcd(int v) {
    return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

// Saturates instead of wrapping: 40000 is sent as 32767, where a plain cast would make it -25536.
int16_t clamp16(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}
} // namespace

VectorModel::VectorModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario)
    : SerialInstrument(kernel, gpio, uart, GPIO_PORTD_BASE, GPIO_PIN_3, 115200, scenario) {}

// The size counts the 16-bit words of the whole structure, hence the 6 extra bytes for sync and
// identifier, the size itself and the checksum: a 22-byte body gives (22 + 6) / 2 = 14. The body
// needs an even length, since an odd last byte would be left out of the sum. A size_words of 0 or
// more replaces the computed size.
std::string VectorModel::structure(uint8_t id, std::string body, bool with_size,
                                   int size_words) const {
    std::string s;
    s.push_back(static_cast<char>(faults.bad_sync ? BAD_SYNC : SYNC));
    s.push_back(static_cast<char>(id));
    if (with_size) {
        const int words = size_words >= 0 ? size_words : int(body.size() + 6) / 2;
        put16(s, words);
    }
    s += body;
    // Summed modulo 65536 from the sync byte on, so a bad sync byte or a forced size still comes
    // with a matching checksum.
    uint16_t sum = 0xB58C;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        sum = static_cast<uint16_t>(sum + (uint8_t(s[i]) | (uint8_t(s[i + 1]) << 8)));
    put16(s, sum);
    return s;
}

// Whole seconds after the base date, in UTC: t_s() = 65 gives the bytes 01 05 18 00 26 12.
std::string VectorModel::clock_bytes() const {
    const std::time_t t = static_cast<std::time_t>(CLOCK_BASE_UNIX + int64_t(t_s()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string s;
    for (int v : {tm.tm_min, tm.tm_sec, tm.tm_mday, tm.tm_hour, tm.tm_year % 100, tm.tm_mon + 1})
        s.push_back(static_cast<char>(bcd(v)));
    return s;
}

std::string VectorModel::config_structure() const {
    std::string b(506, '\0');                    // the words between the size word and the checksum
    // The body starts after sync, identifier and size word, hence the 4 subtracted: offset 38
    // lands in b[34] and b[35].
    auto word = [&b](size_t offset, int value) { // offset from the sync byte
        b[offset - 4] = static_cast<char>(value & 0xFF);
        b[offset - 3] = static_cast<char>((value >> 8) & 0xFF);
    };
    const InstrumentScenario& in = scenario().instruments;
    const int first[] = {2, 44,     4, 283, 5000, 1, int(std::lround(512.0 / in.vector_rate_hz)),
                         3, 0x0222, 1, 1,   1,    7, 1};
    for (size_t i = 0; i < 14; ++i) word(4 + 2 * i, first[i]);
    const char name[6] = {'V', 'E', 'L', 'S', 'O', '1'}; // all six used: no terminator
    for (int i = 0; i < 6; ++i) b[32 - 4 + i] = name[i];
    word(38, 1); // wrap when full
    // Deployment start 2026-12-01 08:30:00, on the wire minute, second, day, hour, year, month.
    const uint8_t deploy[6] = {0x30, 0x00, 0x01, 0x08, 0x26, 0x12};
    for (int i = 0; i < 6; ++i) b[40 - 4 + i] = static_cast<char>(deploy[i]);
    word(46, 10800); // diagnostics interval, low word
    word(48, 0);
    // Bit 0x0010 has to agree with the scale velocity_record() uses, or a reader would be off by a
    // factor of ten.
    const int mode = 0x0020 | (in.vector_fine_scale ? 0x0010 : 0);
    const int modes[] = {mode, 16657, 20, 1, 20, 0, 0, 13700};
    for (size_t i = 0; i < 8; ++i) word(50 + 2 * i, modes[i]);
    const std::string comment = "Simulated Vector on the aux port";
    std::copy(comment.begin(), comment.end(), b.begin() + (248 - 4));
    word(444, 1024);
    word(448, 6711);
    word(450, 0);
    word(454, 130);
    return structure(0x00, b, true);
}

std::string VectorModel::data_header() const {
    std::string b = clock_bytes();
    put16(b, 0); // records in the burst: continuous
    for (uint8_t v : {12, 11, 13, 0}) b.push_back(static_cast<char>(v)); // noise amplitude
    for (uint8_t v : {9, 8, 10, 0}) b.push_back(static_cast<char>(v));   // noise correlation
    b.append(20, '\0');
    std::string s = structure(0x12, b, true);
    if (faults.wrong_id) s[1] = 0x13;
    return s;
}

std::string VectorModel::system_data() const {
    const Scenario& sc = scenario();
    const double t = t_s();
    const double tc = sc.temperature_c.at(t);
    std::string b = clock_bytes();
    put16(b, int(std::lround(sc.instruments.vector_battery_v.at(t) * 10)));
    put16(b, int(std::lround(sensor::sound_speed_m_s(sc.salinity.at(t), tc) * 10)));
    put16(b, 1234); // heading 123.4
    put16(b, -25);  // pitch -2.5
    put16(b, 13);   // roll 1.3
    put16(b, clamp16(tc * 100));
    b.push_back(static_cast<char>(0x00)); // error
    b.push_back(static_cast<char>(0x34)); // status
    put16(b, 0);
    return structure(0x11, b, true, faults.wrong_size ? 15 : -1);
}

std::string VectorModel::velocity_record(uint8_t count) const {
    const Scenario& sc = scenario();
    const double t = t_s();
    const double scale = sc.instruments.vector_fine_scale ? 0.0001 : 0.001;
    const long pressure = std::lround(sc.instruments.vector_pressure_dbar.at(t) * 1000);
    std::string b;
    b.push_back(0);                                          // analog 2, low byte
    b.push_back(static_cast<char>(count));                   // ensemble counter
    b.push_back(static_cast<char>((pressure >> 16) & 0xFF)); // pressure, high byte
    b.push_back(0);                                          // analog 2, high byte
    put16(b, int(pressure & 0xFFFF));                        // pressure, low word
    put16(b, 0);                                             // analog 1
    for (const Series& v : sc.instruments.vector_velocity) put16(b, clamp16(v.at(t) / scale));
    for (uint8_t a : {120, 118, 121}) b.push_back(static_cast<char>(a));
    for (uint8_t c : {95, 94, 96}) b.push_back(static_cast<char>(c));
    std::string s = structure(0x10, b, false);
    if (faults.bad_checksum && count % 4 == 3) s.back() = static_cast<char>(s.back() ^ 0x01);
    return s;
}

void VectorModel::on_power_on() {
    listening_at_ = kernel().now() + wake_delay(BOOT_NS);
    asleep_ = false;
    measuring_ = false;
    ++generation_;
    at_count_ = 0;
    wake_index_ = 0;
    cmd_.clear();
    velocity_sent_ = 0;
}

// Data and acknowledgement leave as one transmission, data first. When refusing, two NAK replace
// both; with no_ack and no data, nothing is sent.
void VectorModel::answer(std::string data, bool ack) {
    if (faults.refuse) {
        send_after(ANSWER_NS, std::string(2, NAK));
        return;
    }
    if (ack && !faults.no_ack) data += std::string(2, ACK);
    if (!data.empty()) send_after(ANSWER_NS, data);
}

// True when the byte belongs to a break (taken by it).
bool VectorModel::break_byte(uint8_t byte) {
    // Six or more '@' arm the detector; the final 'V' completes the break in whatever state the
    // instrument was.
    if (at_count_ >= 6 && byte == static_cast<uint8_t>(WAKE[wake_index_])) {
        if (++wake_index_ < sizeof WAKE - 1) return true;
        at_count_ = 0;
        wake_index_ = 0;
        asleep_ = false;
        measuring_ = false;
        ++generation_;
        cmd_.clear();
        send_after(BREAK_ANSWER_NS, "\r\nVector velocimeter, command mode\r\n");
        return true;
    }
    if (byte == '@' && wake_index_ == 0) {
        ++at_count_;
        return true;
    }
    // A wrong byte restarts the search and goes on to the command parser, so an 'N' after five '@'
    // counts as a command letter.
    at_count_ = 0;
    wake_index_ = 0;
    return false;
}

void VectorModel::on_byte(uint8_t byte) {
    if (kernel().now() < listening_at_) return; // still booting
    // Breaks are tested before the state, since they must get through while asleep or measuring,
    // when other bytes are ignored.
    if (break_byte(byte)) return;
    if (asleep_ || measuring_) return;
    if (byte < 'A' || byte > 'Z') {
        cmd_.clear();
        return;
    }
    cmd_.push_back(static_cast<char>(byte));
    if (cmd_.size() < 2) return;
    const std::string c = cmd_;
    cmd_.clear();
    command(c);
}

void VectorModel::command(const std::string& c) {
    const InstrumentScenario& in = scenario().instruments;
    if (c == "PD") {
        answer("");
        asleep_ = true;
    } else if (c == "BV") {
        std::string w;
        put16(w, int(std::lround(in.vector_battery_v.at(t_s()) * 10)));
        answer(w);
    } else if (c == "II") {
        std::string w;
        put16(w, 2);
        answer(w);
    } else if (c == "MC") {
        answer("");
        if (!faults.refuse) send_after(50 * NS_PER_MS, "\r\nCommand mode\r\n");
    } else if (c == "RC") {
        answer(clock_bytes());
    } else if (c == "GC") {
        answer(config_structure());
    } else if (c == "ST") {
        answer("");
        if (faults.refuse) return;
        measuring_ = true;
        ++generation_;
        count_ = 0;
        // The tag holds the event kind in its low two bits and 24 bits of generation above:
        // generation 5 gives 3 + 4 * 5 = 23. The mask keeps the tag within a positive int.
        event_after(100 * NS_PER_MS, STARTED + 4 * int(generation_ & 0xFFFFFF));
    } else {
        send_after(ANSWER_NS, std::string(2, NAK));
    }
}

void VectorModel::on_event(int tag) {
    const int kind = tag % 4;
    // Tag 23 unpacks to kind 3 and generation 5. A stale tag ends its chain here, as nothing
    // schedules the next event.
    if (static_cast<uint32_t>(tag / 4) != (generation_ & 0xFFFFFF) || !measuring_) return;
    const int gen = 4 * int(generation_ & 0xFFFFFF);
    const uint64_t period = uint64_t(double(NS_PER_S) / scenario().instruments.vector_rate_hz);
    switch (kind) {
    case STARTED:
        send_after(0, data_header() + system_data());
        event_after(NS_PER_S, SYSTEM + gen);
        event_after(period, VELOCITY + gen);
        break;
    case SYSTEM:
        send_after(0, system_data());
        event_after(NS_PER_S, SYSTEM + gen);
        break;
    case VELOCITY:
        send_after(0, velocity_record(count_++));
        ++velocity_sent_;
        event_after(period, VELOCITY + gen);
        break;
    default:
        break;
    }
}

} // namespace sim
