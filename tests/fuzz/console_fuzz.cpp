#include "tests/fuzz/console_fuzz.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cmd/cmd_line.h"
#include "state/records.h"
#include "tests/common/escaped.h"
#include "tests/common/fresh_board.h"
#include "tests/common/refusal.h"
#include "tests/common/stored_images.h"
#include "tests/common/text_lines.h"

namespace consolefuzz {
namespace {

using freshboard::FreshBoard;
using freshboard::Rest;

constexpr uint64_t S = sim::NS_PER_S;
// Whatever runs until a key gets keys after half a minute without rest ("q" and CR: any key, the
// quit key of the stress tests, and a second key for a test that ends at a key seen between two
// of its steps); a board that has not come to rest within ten minutes of virtual time hangs.
constexpr uint64_t KEY_GAP_NS = 30 * S;
constexpr uint64_t HANG_BOUND_NS = 10 * 60 * S;
constexpr const char* STOP_KEYS = "q\r";
// Output kept of one line: its start (for the refusal check) and its end (for a report).
constexpr size_t OUTPUT_KEPT = 64 * 1024;

void default_finding(const std::string& finding) {
    std::fprintf(stderr, "console fuzz finding: %s\n", finding.c_str());
    std::abort();
}

std::string tail(const std::string& text, size_t n = 400) {
    return escaped(text.size() > n ? std::string_view(text).substr(text.size() - n) : text, n);
}

struct Run {
    FreshBoard board;
    bool keyed = false; // a key was offered since the last line was sent
    std::string output; // console output since the last line was sent

    void keep(const std::string& more) {
        output += more;
        if (output.size() > 2 * OUTPUT_KEPT)
            output.erase(OUTPUT_KEPT / 2, output.size() - OUTPUT_KEPT);
    }

    // Runs to rest, offering a key every KEY_GAP_NS; busy only after HANG_BOUND_NS.
    Rest settle() {
        for (uint64_t waited = 0;;) {
            const Rest r = board.run_to_rest(KEY_GAP_NS);
            keep(board.take_output());
            if (r != Rest::busy) return r;
            waited += KEY_GAP_NS;
            if (waited >= HANG_BOUND_NS) return r;
            board.send(STOP_KEYS);
            keyed = true;
        }
    }

    std::string not_at_rest(Rest r, const std::string& after) {
        return std::string(r == Rest::halted ? "the board halted"
                                             : "the board did not come to rest") +
               " after " + after + "; output ends: " + tail(output);
    }
};

// The receiver starts a line only at these letters (either case).
bool start_letter(unsigned char c) {
    c = static_cast<unsigned char>(c | 0x20);
    return c >= 'a' && c <= 'z' && c != 'j' && c != 'u' && c != 'x';
}

bool letter(unsigned char c) {
    c = static_cast<unsigned char>(c | 0x20);
    return c >= 'a' && c <= 'z';
}

// Length of the next piece of `rest` to send: what the receiver takes as one line when it waits
// between lines (a line from a start letter to its CR or LF; a line begun by 0xAA up to the byte
// that ends its discarding; a CR; any other byte alone, answered NAK); elsewhere, up to and with
// the next line end.
size_t next_piece(std::string_view rest) {
    auto through_line_end = [&](size_t i) {
        while (i < rest.size() && rest[i] != '\r' && rest[i] != '\n') ++i;
        if (i < rest.size() && rest[i] == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n') ++i;
        return std::min(i + 1, rest.size());
    };
    if (!FreshBoard::at_command_loop()) return through_line_end(0);
    if (rx0.tick_ms_delim == 0) return 1; // every line ends after its first character
    const auto c = static_cast<unsigned char>(rest[0]);
    if (start_letter(c)) return through_line_end(1);
    if (c == 0xAA) {
        size_t i = 1;
        while (i < rest.size() && (letter(static_cast<unsigned char>(rest[i])) ||
                                   static_cast<unsigned char>(rest[i]) == 0xAA))
            ++i;
        return std::min(i + 1, rest.size());
    }
    return 1;
}

// CONSOLE_FUZZ_TRACE=1 in the environment: every line, how the board came to rest and what it
// answered, on standard error (to follow one input by hand).
bool tracing() {
    static const bool on = std::getenv("CONSOLE_FUZZ_TRACE") != nullptr;
    return on;
}

void trace(const std::string& what, Rest r, const std::string& output, uint64_t now_ns) {
    if (!tracing()) return;
    std::fprintf(stderr, "[%10.3f s] %s -> %s\n%s\n", double(now_ns) / double(S), what.c_str(),
                 freshboard::rest_name(r), output.c_str());
}

bool gate_open() {
    return databarFlg == 0 && sys_samp.state == IDLE;
}

} // namespace

void (*on_finding)(const std::string& finding) = &default_finding;

bool refused(const std::string& reply, const std::string& sent) {
    std::string echo(sent);
    while (!echo.empty() && (echo.back() == '\r' || echo.back() == '\n')) echo.pop_back();
    for (const std::string& line : split_lines(reply)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == '>' || l.front() == '<')) l.remove_prefix(1);
        if (l != echo && refusal::refuses(l)) return true;
    }
    return false;
}

std::string run_input(const uint8_t* data, size_t size) {
    if (size == 0) return "";
    const uint8_t mode = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    Run run;
    Rest r = run.settle();
    if (r != Rest::idle) return run.not_at_rest(r, "its start");
#if !defined(VELSO_BOARD_DRALO3)
    if ((mode & 3) != 2) run.board.line("h");
    if ((mode & 3) == 0 || (mode & 3) == 3) run.board.line("m2m");
#else
    if ((mode & 3) == 1) run.board.line("h");
#endif
    run.board.take_output();

    if (mode & 4) {
        run.output.clear();
        run.board.send(std::string(bytes));
        r = run.settle();
        trace("all at once", r, run.output, run.board.board().now_ns());
        if (r != Rest::idle && r != Rest::asleep) return run.not_at_rest(r, "the input");
    } else {
        size_t n = 0;
        for (size_t at = 0; at < bytes.size();) {
            ++n;
            const bool was_idle =
                run.board.last_rest() == Rest::idle && gate_open() && FreshBoard::at_command_loop();
            const std::string_view line = bytes.substr(at, next_piece(bytes.substr(at)));
            at += line.size();
            storedimg::StoredImages before;
            if (was_idle) before = storedimg::take(run.board.board());
            run.output.clear();
            run.keyed = false;
            run.board.send(std::string(line));
            r = run.settle();
            const std::string where = "line " + std::to_string(n) + " \"" + escaped(line) + "\"";
            trace(where, r, run.output, run.board.board().now_ns());
            if (r != Rest::idle && r != Rest::asleep) return run.not_at_rest(r, where);
            if (was_idle && r == Rest::idle && !run.keyed && gate_open() &&
                FreshBoard::at_command_loop() && refused(run.output, std::string(line))) {
                const std::string changed =
                    storedimg::changes(before, storedimg::take(run.board.board()));
                if (!changed.empty())
                    return "refused " + where + " changed " + changed +
                           "reply: " + tail(run.output);
            }
        }
    }
    // A line left unfinished is ended by the line time-out (or the board sleeps first).
    const bool unfinished = !bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n';
    if (unfinished && r == Rest::idle) {
        run.board.run_for((uint64_t(rx0.tick_ms_delim) + 100) * sim::NS_PER_MS);
        r = run.settle();
        if (r != Rest::idle && r != Rest::asleep) return run.not_at_rest(r, "the unfinished line");
    }
    return "";
}

} // namespace consolefuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string finding = consolefuzz::run_input(data, size);
    if (!finding.empty()) consolefuzz::on_finding(finding);
    return 0;
}
