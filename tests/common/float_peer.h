// A scripted float controller on the console line of a simulated Dralo3 board, as a profiling
// float's controller speaks to its sensor controller: it wakes the board with one byte (lost to the
// wake), waits for the power-on mark ("!", or "?" after a boot error), sends command lines and
// reads the reply lines, fetches the error log record by record with "se" until "EOF", and puts
// the board to sleep with "slp" (answered "*").
//
//   floatpeer::FloatPeer fc(board);           // 9600 baud, the float link's rate
//   ASSERT_EQ(fc.wake(), "!");
//   EXPECT_EQ(fc.command("tint,?"), "TINT,ms=1000");
//   auto log = fc.fetch_error_log();          // every record, in order
//   ASSERT_TRUE(fc.sleep());
//
// Lines are CR LF ended on the wire and returned without their line end. Bytes the board sends at
// another baud rate (start-up messages before the console switches to its stored rate) arrive as
// garbage; the peer skips whatever precedes the mark.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/harness.h"

namespace floatpeer {

inline constexpr uint64_t MS = sim::NS_PER_MS;
inline constexpr uint64_t S = sim::NS_PER_S;
inline constexpr uint32_t FLOAT_BAUD = 9600;

// What a reply line is.
enum class Reply { ack, nak, eof, timeout, other };
Reply classify(const std::string& line);

// The float's end of a reply: a line that acknowledges or refuses ("ACK,..." or "NAK,..."), for
// FloatPeer::command_lines.
inline bool is_ack_or_nak(const std::string& line) {
    return line.rfind("ACK,", 0) == 0 || line.rfind("NAK,", 0) == 0;
}

class FloatPeer {
public:
    explicit FloatPeer(sim::SimBoard& board, uint32_t baud = FLOAT_BAUD);

    // Sends one byte to wake a hibernating board (or to a board that is starting) and returns the
    // power-on mark line, "" when none came within `timeout_ns`.
    std::string wake(uint64_t timeout_ns = 5 * S);
    // The mark of a board that restarts by itself (a watchdog reset, power restored).
    std::string await_mark(uint64_t timeout_ns = 5 * S);
    // Sends "<line>\r" and returns the first reply line ("" when none came in time).
    std::string command(std::string_view line, uint64_t timeout_ns = 5 * S);
    // Sends "<line>\r" and returns the reply lines up to and including the first for which
    // `last(line)` holds (all lines received when the time ran out).
    std::vector<std::string> command_lines(std::string_view line, bool (*last)(const std::string&),
                                           uint64_t timeout_ns = 10 * S);
    // Sends "<line>\r" and returns every line that arrives within `quiet_ns` of the previous one.
    std::vector<std::string> command_all(std::string_view line, uint64_t quiet_ns = 500 * MS);
    // "se" until "EOF": the records in order. Stops (and fails the test) on a NAK, a silence or
    // more than `max_records` records.
    std::vector<std::string> fetch_error_log(size_t max_records = 1000);
    // "slp": true when "*" came and the board hibernates.
    bool sleep(uint64_t timeout_ns = 5 * S);

    // Sends raw bytes; reads the next complete line (false when none came in time).
    void send(std::string_view bytes);
    bool next_line(std::string* line, uint64_t timeout_ns);
    // Lines received but not yet read, dropped.
    void drain();
    void set_baud(uint32_t baud);
    sim::SimBoard& board() { return board_; }
    // Virtual time of the first byte of the last line read.
    uint64_t last_line_start_ns() const { return last_line_start_ns_; }

private:
    sim::SimBoard& board_;
    size_t read_pos_ = 0; // in the console's output
    uint64_t last_line_start_ns_ = 0;
};

} // namespace floatpeer
