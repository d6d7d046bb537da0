/*
 * Simulates the DS3231 by letting its time registers lag and catching them up on demand: they hold
 * the time as of base_ns_, and materialise() adds the whole seconds of kernel time since then. A
 * bus transfer runs from start() through write() or read() to stop(); time bytes are stored as
 * they arrive but judged as a date by revalidate() at the next START or STOP. An invalid date
 * stands still until the registers form a valid one. save() and load() carry registers, second
 * fraction and wall-clock time from run to run, so that time away counts.
 */
#include "sim/ds3231_model.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

#include <toml++/toml.h>

#include "sim/board_store.h"

namespace sim {
namespace {

constexpr int64_t FORMAT_VERSION = 1;
constexpr int64_t DAY_S = 86400;
// The chip's calendar: every year whose two digits divide by 4 is a leap year; the century flag
// toggles when the year rolls from 99 to 00.
constexpr int64_t CENTURY_DAYS = 100 * 365 + 25;
constexpr int64_t CALENDAR_S = 2 * CENTURY_DAYS * DAY_S; // the flag's two centuries

enum : uint8_t {
    SEC,
    MIN,
    HOUR,
    DOW,
    DATE,
    MONTH,
    YEAR,
    CTRL = 14,
    STATUS = 15,
    TEMPH = 17,
    TEMPL = 18
};
constexpr uint8_t TIME_REGS = 7;
constexpr uint8_t WRITE_MASK[TIME_REGS] = {0x7F, 0x7F, 0x7F, 0x07, 0x3F, 0x9F, 0xFF};
constexpr uint8_t CENTURY = 0x80, HOUR_12 = 0x40, CTRL_CONV = 0x20;
constexpr uint8_t STATUS_OSF = 0x80, STATUS_EN32K = 0x08, STATUS_FLAGS = 0x03;
constexpr uint8_t POWER_ON[Ds3231Model::REGS] = {
    0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0x88, 0x00, 0x19, 0x00};

// Rejects a nibble above 9 and then leaves *out unset: 0x59 gives 59, 0x5A fails.
bool bcd(uint8_t v, unsigned* out) {
    if ((v & 0x0F) > 9 || (v >> 4) > 9) return false;
    *out = (v >> 4) * 10u + (v & 0x0Fu);
    return true;
}

uint8_t to_bcd(unsigned v) {
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

unsigned month_days(unsigned yy, unsigned month) {
    static constexpr unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && yy % 4 == 0 ? 29 : DAYS[month - 1];
}

// Seconds since 2000-01-01 00:00:00 of the time registers, -1 when they are not a valid 24-hour
// date and time.
int64_t parse(const uint8_t* r) {
    unsigned s, m, h, d, mo, y;
    if (!bcd(r[SEC] & 0x7F, &s) || !bcd(r[MIN] & 0x7F, &m) || (r[HOUR] & HOUR_12) ||
        !bcd(r[HOUR] & 0x3F, &h) || !bcd(r[DATE] & 0x3F, &d) || !bcd(r[MONTH] & 0x1F, &mo) ||
        !bcd(r[YEAR], &y))
        return -1;
    const unsigned dow = r[DOW] & 0x07;
    // The month range is tested before month_days() uses it as an array index.
    if (s > 59 || m > 59 || h > 23 || dow < 1 || mo < 1 || mo > 12 || d < 1 ||
        d > month_days(y, mo))
        return -1;
    // (y + 3) / 4 counts the leap years before year y, with year 00 as the first: 1 for y = 1 to
    // 4, 2 for y = 5.
    int64_t days = (r[MONTH] & CENTURY ? CENTURY_DAYS : 0) + y * 365 + (y + 3) / 4;
    for (unsigned i = 1; i < mo; ++i) days += month_days(y, i);
    days += d - 1;
    return days * DAY_S + h * 3600 + m * 60 + s;
}

// Time registers of a count (the day of week is counted separately).
void format(int64_t count, uint8_t* r) {
    // Past the second century the calendar starts over at year 00 with the century flag clear. The
    // count must not be negative.
    count %= CALENDAR_S;
    const bool century = count >= CENTURY_DAYS * DAY_S;
    int64_t days = count / DAY_S - (century ? CENTURY_DAYS : 0);
    const int64_t rem = count % DAY_S;
    unsigned y = 0;
    while (days >= (y % 4 == 0 ? 366 : 365)) days -= (y++ % 4 == 0 ? 366 : 365);
    unsigned mo = 1;
    while (days >= month_days(y, mo)) days -= month_days(y, mo++);
    r[SEC] = to_bcd(static_cast<unsigned>(rem % 60));
    r[MIN] = to_bcd(static_cast<unsigned>(rem / 60 % 60));
    r[HOUR] = to_bcd(static_cast<unsigned>(rem / 3600));
    r[DATE] = to_bcd(static_cast<unsigned>(days + 1));
    r[MONTH] = static_cast<uint8_t>(to_bcd(mo) | (century ? CENTURY : 0));
    r[YEAR] = to_bcd(y);
}

// Rounds towards minus infinity for a positive b, so -1 ns is second -1 and not second 0.
int64_t floor_div(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

Ds3231Model::Ds3231Model(Kernel& kernel) : kernel_(kernel) {
    battery_lost();
}

void Ds3231Model::battery_lost() {
    std::memcpy(regs_.data(), POWER_ON, REGS);
    base_ns_ = static_cast<int64_t>(kernel_.now());
    valid_ = true;
}

void Ds3231Model::set_frozen(bool frozen) {
    // Catching up before the flag changes counts the time run until a freeze, and leaves out the
    // frozen time when the clock is released.
    materialise();
    frozen_ = frozen;
}

// Sets the clock back by the seconds it missed, not below zero, and raises the oscillator-stop
// flag even if the date is invalid. base_ns_ stays, so the phase within the second is kept.
void Ds3231Model::oscillator_stopped(int64_t lost_s) {
    materialise();
    const int64_t held = parse(regs_.data());
    if (valid_ && held >= 0) {
        const int64_t lagging = held > lost_s ? held - lost_s : 0;
        // The weekday moves by midnights crossed, not by whole days lost: from 100 s after
        // midnight, losing 200 s gives -1, and weekday 1 becomes 7.
        const int64_t days = lagging / DAY_S - held / DAY_S; // not positive
        const int64_t dow = (((regs_[DOW] & 0x07) - 1 + days) % 7 + 7) % 7;
        format(lagging, regs_.data());
        regs_[DOW] = static_cast<uint8_t>(dow + 1);
    }
    regs_[STATUS] |= STATUS_OSF;
}

// Brings the time registers up to now, keeping the phase of the one-second countdown.
void Ds3231Model::materialise() {
    const auto now = static_cast<int64_t>(kernel_.now());
    if (!valid_ || frozen_) {
        base_ns_ = now; // a stopped calendar or oscillator: time stands still
        return;
    }
    const int64_t elapsed = floor_div(now - base_ns_, static_cast<int64_t>(NS_PER_S));
    if (elapsed <= 0) return;
    const int64_t before = parse(regs_.data());
    const int64_t after = before + elapsed;
    // Taken from the unwrapped count, so the weekday runs on even where format() wraps the
    // calendar.
    const int64_t days = after / DAY_S - before / DAY_S;
    const int64_t dow = ((regs_[DOW] & 0x07) - 1 + days) % 7;
    format(after, regs_.data());
    regs_[DOW] = static_cast<uint8_t>(dow + 1);
    // Advances by whole seconds, not to now: with 2.7 s elapsed the registers gain 2 s and 0.7 s
    // stays for the next call.
    base_ns_ += elapsed * static_cast<int64_t>(NS_PER_S);
}

// Judges the date once a whole write is in, since single bytes can pass through impossible dates,
// such as day 31 before the month has changed from February. Without a write to the seconds, a
// valid date keeps its running phase.
void Ds3231Model::revalidate() {
    valid_ = parse(regs_.data()) >= 0;
    if (seconds_written_)
        base_ns_ = seconds_written_at_; // the countdown restarts
    else if (!valid_)
        base_ns_ = static_cast<int64_t>(kernel_.now());
    seconds_written_ = time_written_ = false;
}

void Ds3231Model::write_reg(uint8_t r, uint8_t value) {
    // Counts attempts too: writes to read-only registers and writes of an unchanged value.
    ++changes_;
    if (r < TIME_REGS) {
        regs_[r] = value & WRITE_MASK[r];
        time_written_ = true;
        if (r == SEC) {
            seconds_written_ = true;
            // The new second starts when this byte arrives, so time spent on the rest of the
            // transfer is not lost.
            seconds_written_at_ = static_cast<int64_t>(kernel_.now());
        }
        return;
    }
    switch (r) {
    case CTRL:
        regs_[r] = value & ~CTRL_CONV; // a conversion finishes at once here
        return;
    case STATUS: // flags are cleared by writing 0 and never set by writing 1
        // Holding 0x81, a write of 0x08 clears both flags and gives 0x08; holding 0x01, a write of
        // 0x83 leaves 0x01.
        regs_[r] = static_cast<uint8_t>((regs_[r] & value & (STATUS_OSF | STATUS_FLAGS)) |
                                        (value & STATUS_EN32K));
        return;
    case TEMPH:
    case TEMPL:
        return; // read-only
    default:
        regs_[r] = value;
    }
}

bool Ds3231Model::start(uint8_t, bool read) {
    if (absent_) return false;
    if (time_written_) revalidate(); // a repeated START ends the write like a STOP
    // Must follow revalidate(), or the new registers would be advanced from the old base. read()
    // does not catch up again, so a multi-byte read sees one instant and cannot tear between 59
    // and 00.
    materialise();
    expect_pointer_ = !read;
    return true;
}

bool Ds3231Model::write(uint8_t byte) {
    if (expect_pointer_) {
        // The pointer outlives the transfer: a read after a repeated START begins where this byte
        // set it.
        pointer_ = static_cast<uint8_t>(byte % REGS);
        expect_pointer_ = false;
        return true;
    }
    write_reg(pointer_, byte);
    pointer_ = static_cast<uint8_t>((pointer_ + 1) % REGS);
    return true;
}

uint8_t Ds3231Model::read(bool) {
    const uint8_t v = regs_[pointer_];
    pointer_ = static_cast<uint8_t>((pointer_ + 1) % REGS);
    return v;
}

void Ds3231Model::stop() {
    expect_pointer_ = false;
    if (time_written_) revalidate();
}

uint8_t Ds3231Model::reg(uint8_t r) {
    materialise();
    return regs_[r % REGS];
}

// Unlike a bus write, each poke is judged on its own, so the order of pokes can make the date
// invalid in between.
void Ds3231Model::poke(uint8_t r, uint8_t value) {
    materialise();
    write_reg(static_cast<uint8_t>(r % REGS), value);
    if (time_written_) revalidate();
}

void Ds3231Model::set_temperature(double celsius) {
    // Quarter degrees, left-aligned in 16 bits: 25.25 gives 101, shifted to 0x1940, so the
    // registers get 0x19 and 0x40. The unsigned cast keeps the bit pattern of negative values
    // through the shift.
    const auto quarters = static_cast<int16_t>(std::lround(celsius * 4.0));
    const auto raw = static_cast<uint16_t>(static_cast<uint16_t>(quarters) << 6);
    regs_[TEMPH] = static_cast<uint8_t>(raw >> 8);
    regs_[TEMPL] = static_cast<uint8_t>(raw & 0xC0);
}

int64_t Ds3231Model::seconds_since_2000() {
    materialise();
    return valid_ ? parse(regs_.data()) : -1;
}

bool Ds3231Model::load(const std::string& dir, std::string& error) {
    const std::string path = dir + "/" + FILE_NAME;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return true; // a new board: the power-on state
    auto damaged = [&](const std::string& why) {
        error = "DS3231 state file " + path + " is damaged: " + why;
        return false;
    };
    toml::table t;
    try {
        t = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        return damaged(std::string(e.description()));
    }
    // A missing key compares unequal as well and is rejected here.
    if (t["format"].value<int64_t>() != FORMAT_VERSION) return damaged("unknown format version");
    auto saved = t["saved_wall_ns"].value<int64_t>();
    auto sub = t["subsecond_ns"].value<int64_t>();
    const toml::array* regs = t["registers"].as_array();
    if (!saved || *saved < 0) return damaged("missing or invalid 'saved_wall_ns'");
    if (!sub || *sub < 0 || *sub >= static_cast<int64_t>(NS_PER_S))
        return damaged("missing or invalid 'subsecond_ns'");
    if (!regs || regs->size() != REGS) return damaged("'registers' must hold 19 bytes");
    // Collected aside, so a damaged file leaves the model's registers and time as they were.
    std::array<uint8_t, REGS> loaded{};
    for (size_t i = 0; i < REGS; ++i) {
        auto v = (*regs)[i].value<int64_t>();
        if (!v || *v < 0 || *v > 0xFF) return damaged("invalid register " + std::to_string(i));
        loaded[i] = static_cast<uint8_t>(*v);
    }
    regs_ = loaded;
    const auto wall = static_cast<int64_t>(BoardStore::wall_ns());
    const int64_t away = wall > *saved ? wall - *saved : 0; // the cell kept it counting
    valid_ = parse(regs_.data()) >= 0;
    // Backdating the base lets the next materialise() add the time away: 0.4 s saved and 10.7 s
    // away advance the clock by 11 s and leave 0.1 s. An invalid date gets no such credit.
    base_ns_ = static_cast<int64_t>(kernel_.now()) - (valid_ ? *sub + away : 0);
    return true;
}

bool Ds3231Model::save(const std::string& dir, std::string& error) {
    // Leaves less than a second since base_ns_, which load() requires of 'subsecond_ns'.
    materialise();
    std::ostringstream s;
    s << "# DS3231 of the simulated baseboard: registers and the wall-clock time of saving.\n";
    s << "format = " << FORMAT_VERSION << "\n";
    s << "saved_wall_ns = " << BoardStore::wall_ns() << "\n";
    s << "subsecond_ns = " << (valid_ ? static_cast<int64_t>(kernel_.now()) - base_ns_ : 0) << "\n";
    s << "registers = [";
    for (int i = 0; i < REGS; ++i) s << (i ? ", " : "") << unsigned(regs_[static_cast<size_t>(i)]);
    s << "]\n";
    // Written beside the old file and renamed over it, so a failed write leaves the previous state
    // in place.
    const std::string data = s.str(), path = dir + "/" + FILE_NAME, tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered data may fail to reach the file only at closing, so this result counts too.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        // The message is built before remove(), which may change errno.
        error = "cannot write board file " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace sim
