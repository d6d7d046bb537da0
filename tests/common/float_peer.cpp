#include "tests/common/float_peer.h"

#include <gtest/gtest.h>

namespace floatpeer {

Reply classify(const std::string& line) {
    if (line.rfind("ACK", 0) == 0) return Reply::ack;
    if (line.rfind("NAK", 0) == 0) return Reply::nak;
    if (line == "EOF") return Reply::eof;
    return Reply::other;
}

FloatPeer::FloatPeer(sim::SimBoard& board, uint32_t baud) : board_(board) {
    set_baud(baud);
    read_pos_ = board_.console().output().size();
}

void FloatPeer::set_baud(uint32_t baud) {
    board_.console().set_baud(baud);
}

void FloatPeer::send(std::string_view bytes) {
    board_.console().send(bytes);
}

bool FloatPeer::next_line(std::string* line, uint64_t timeout_ns) {
    auto& con = board_.console();
    auto complete = [&] { return con.output().find("\r\n", read_pos_) != std::string::npos; };
    if (!complete() && !board_.run_until(complete, timeout_ns, MS)) return false;
    const std::string& out = con.output();
    const size_t end = out.find("\r\n", read_pos_);
    *line = out.substr(read_pos_, end - read_pos_);
    last_line_start_ns_ = read_pos_ < con.output_times().size() ? con.output_times()[read_pos_] : 0;
    read_pos_ = end + 2;
    return true;
}

void FloatPeer::drain() {
    read_pos_ = board_.console().output().size();
}

std::string FloatPeer::await_mark(uint64_t timeout_ns) {
    const uint64_t end = board_.now_ns() + timeout_ns;
    std::string line;
    while (board_.now_ns() < end) {
        if (!next_line(&line, end - board_.now_ns())) break;
        if (line == "!" || line == "?") return line;
    }
    return "";
}

std::string FloatPeer::wake(uint64_t timeout_ns) {
    drain();
    send("\r");
    return await_mark(timeout_ns);
}

std::string FloatPeer::command(std::string_view line, uint64_t timeout_ns) {
    send(std::string(line) + "\r");
    std::string reply;
    return next_line(&reply, timeout_ns) ? reply : "";
}

std::vector<std::string> FloatPeer::command_lines(std::string_view line,
                                                  bool (*last)(const std::string&),
                                                  uint64_t timeout_ns) {
    send(std::string(line) + "\r");
    std::vector<std::string> lines;
    const uint64_t end = board_.now_ns() + timeout_ns;
    std::string reply;
    while (board_.now_ns() < end && next_line(&reply, end - board_.now_ns())) {
        lines.push_back(reply);
        if (last(reply)) break;
    }
    return lines;
}

std::vector<std::string> FloatPeer::command_all(std::string_view line, uint64_t quiet_ns) {
    send(std::string(line) + "\r");
    std::vector<std::string> lines;
    std::string reply;
    // The first line may take a while (the command runs); the rest follow closely.
    if (!next_line(&reply, 10 * S)) return lines;
    lines.push_back(reply);
    while (next_line(&reply, quiet_ns)) lines.push_back(reply);
    return lines;
}

std::vector<std::string> FloatPeer::fetch_error_log(size_t max_records) {
    std::vector<std::string> records;
    for (;;) {
        const std::string line = command("se");
        if (line == "EOF") return records;
        if (line.empty() || classify(line) == Reply::nak) {
            ADD_FAILURE() << "the error log fetch ended with \"" << line << "\" after "
                          << records.size() << " records";
            return records;
        }
        records.push_back(line);
        if (records.size() > max_records) {
            ADD_FAILURE() << "more than " << max_records << " error-log records";
            return records;
        }
    }
}

bool FloatPeer::sleep(uint64_t timeout_ns) {
    if (command("slp", timeout_ns) != "*") return false;
    return board_.run_until([this] { return board_.hibernating(); }, timeout_ns, MS);
}

} // namespace floatpeer
