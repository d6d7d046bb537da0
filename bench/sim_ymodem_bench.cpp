// YMODEM throughput of the console, measured in one run against lrzsz: "ys" into rb and sb -k into
// "yr", a 1 MiB file, at 115200 and 460800 baud. The figure is payload bytes over what the line can
// carry in the same virtual time (virtual seconds x baud / 10), from the first byte of the header
// block to the acknowledgement of the last data block; the 1024-byte block's ceiling is 1024/1029.
// Goal: at least 0.90 each way.
//
// lrzsz runs on a pseudo-terminal pair of this program. Virtual time stands still while lrzsz has
// the board's last bytes and has not answered yet (its own thinking time is not the board's), runs
// ahead while bytes are on the line, and follows the wall clock while everything waits.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "state/records.h"
#include "state/i2c_fram.h"
#include "tests/common/factory_records.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t MS = sim::NS_PER_MS, US = sim::NS_PER_US, S = sim::NS_PER_S;
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06;
constexpr size_t FILE_BYTES = 1 << 20;
// Virtual time waits at most this long (wall) for lrzsz to answer, then follows the wall clock.
constexpr uint64_t PEER_THINK_LIMIT_MS = 2000;

uint64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * S + uint64_t(ts.tv_nsec);
}

std::string file_data() {
    std::string s(FILE_BYTES, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// A new board with the records of a new instrument, its console at `baud`, whose card holds
// BENCH.BIN.
bool provision(const std::string& dir, uint32_t baud, const std::string& host_file) {
    fs::remove_all(dir);
    {
        testboot::FactoryImages records = testboot::factory_images();
        records.data.baud_rate = baud;
        sim::SimBoard blank(sim::SimOptions().with_board_dir(dir).without_firmware());
        std::memcpy(blank.eeprom().bytes().data(), &records.data, sizeof records.data);
        std::memcpy(blank.fram().bytes().data() + FRAM_ADDR_SYS_SAMP, &records.samp,
                    sizeof records.samp);
        blank.save();
    }
    char head[512] = {};
    std::ifstream(dir + "/card.img", std::ios::binary).read(head, sizeof head);
    const auto* b = reinterpret_cast<const unsigned char*>(head);
    const uint64_t offset =
        uint64_t(b[454] | b[455] << 8 | b[456] << 16 | uint32_t(b[457]) << 24) * 512;
    const std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + dir + "/card.img@@" +
                            std::to_string(offset) + "' '" + host_file + "' ::/BENCH.BIN";
    return std::system(cmd.c_str()) == 0;
}

// Follows the sending side of a transfer: the first block's start and the EOT; and the
// receiving side's last acknowledgement before the EOT.
struct SenderTrack {
    size_t skip = 0;
    uint64_t first = 0, eot = 0, last_ack = 0;
    void ack(uint64_t t) {
        if (eot == 0) last_ack = t;
    }
    void byte(uint8_t c, uint64_t t) {
        if (skip > 0) {
            --skip;
        } else if (c == SOH || c == STX) {
            if (first == 0) first = t;
            skip = (c == STX ? 1024 : 128) + 4;
        } else if (c == EOT && first != 0 && eot == 0) {
            eot = t;
        }
    }
};

class Bridge {
public:
    Bridge(sim::SimBoard& board, uint32_t baud) : board_(board), byte_ns_(10 * S / baud) {
        termios t{};
        cfmakeraw(&t);
        char name[64] = {};
        if (openpty(&master_, &slave_, name, &t, nullptr) == 0) path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Bridge() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    // Starts an lrzsz program on the line, in `cwd`.
    bool start(const std::vector<std::string>& argv, const std::string& cwd) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int line = open(path_.c_str(), O_RDWR | O_NOCTTY);
            const int null = open("/dev/null", O_WRONLY);
            if (line < 0 || chdir(cwd.c_str()) != 0) _exit(126);
            dup2(line, 0);
            dup2(line, 1);
            dup2(null, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid_ > 0;
    }

    // Carries bytes both ways until the board has printed `text` and the program has ended.
    // False after `limit_s` wall seconds.
    bool run(const std::string& text, bool board_sends, int limit_s) {
        const uint64_t give_up = wall_ns() + uint64_t(limit_s) * S;
        sim::SerialPeer& line = board_.console();
        bool awaiting = false; // the peer has the board's last bytes and has not answered
        uint64_t awaited_since = 0;
        bool pacing = false;
        uint64_t anchor_wall = 0, anchor_virt = 0;
        for (;;) {
            if (wall_ns() > give_up) return false;
            // lrzsz -> board
            char buf[8192];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    const auto c = static_cast<uint8_t>(buf[i]);
                    const uint64_t at = board_.now_ns() + uint64_t(i + 1) * byte_ns_;
                    if (!board_sends) sender_.byte(c, at - byte_ns_);
                    if (board_sends && c == ACK) sender_.ack(at);
                }
                line.send(std::string(buf, size_t(n)));
                awaiting = false;
                pacing = false;
            }
            // board -> lrzsz
            const std::string out = line.output();
            if (!out.empty()) {
                const std::vector<uint64_t> times = line.output_times(); // stop bit of each byte
                line.take_output();
                for (size_t i = 0; i < out.size() && i < times.size(); ++i) {
                    const auto c = static_cast<uint8_t>(out[i]);
                    if (board_sends) sender_.byte(c, times[i] - byte_ns_);
                    if (!board_sends && c == ACK) sender_.ack(times[i]);
                }
                text_ += out;
                size_t done = 0;
                while (done < out.size()) {
                    const ssize_t w = write(master_, out.data() + done, out.size() - done);
                    if (w > 0) done += size_t(w);
                }
                awaiting = true;
                awaited_since = wall_ns();
                pacing = false;
            }
            if (text_.find(text) != std::string::npos && ended()) return true;
            const bool busy =
                board_.board().uarts[0]->busy() || line.queued() > 0 || line.sending();
            if (busy) {
                // As far as the bytes known to be on their way (the rest of a block), at least a
                // few byte times.
                uint64_t ahead = 4;
                if (line.queued() > ahead) ahead = line.queued();
                if (board_sends && sender_.skip > ahead) ahead = sender_.skip;
                board_.run_for(ahead * byte_ns_);
                continue;
            }
            if (awaiting && wall_ns() - awaited_since < PEER_THINK_LIMIT_MS * MS) {
                pollfd p{master_, POLLIN, 0};
                poll(&p, 1, 1);
                continue;
            }
            // Everything waits: virtual time follows the wall clock.
            if (!pacing) {
                pacing = true;
                anchor_wall = wall_ns();
                anchor_virt = board_.now_ns();
            }
            const uint64_t target = anchor_virt + (wall_ns() - anchor_wall);
            if (board_.now_ns() < target)
                board_.run_to(std::min(target, board_.now_ns() + MS));
            else {
                pollfd p{master_, POLLIN, 0};
                poll(&p, 1, 1);
            }
        }
    }

    // Payload over line capacity between the first header byte and the last data block's
    // acknowledgement.
    double ratio(size_t payload, uint32_t baud) const {
        if (sender_.first == 0 || sender_.eot == 0 || sender_.last_ack <= sender_.first) return 0.0;
        const double seconds = double(sender_.last_ack - sender_.first) / double(S);
        return double(payload) / (seconds * baud / 10.0);
    }
    const std::string& text() const { return text_; }

private:
    bool ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    sim::SimBoard& board_;
    uint64_t byte_ns_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    pid_t pid_ = -1;
    SenderTrack sender_;
    std::string text_;
};

// Types `line` and runs until the board has printed `until` (virtual time, at most `limit`).
bool command(sim::SimBoard& board, const std::string& line, const std::string& until,
             uint64_t limit = 10 * S) {
    board.console().send(line);
    const bool ok = board.run_until_output(until, limit);
    board.console().take_output();
    return ok;
}

struct Result {
    double ys = 0, yr = 0;
};

// `source` holds `data` on the host.
Result measure(uint32_t baud, const std::string& work, const std::string& source,
               const std::string& data) {
    Result r;
    const std::string dir = work + "/board", host = work + "/host";
    fs::create_directories(host);
    if (!provision(dir, baud, source)) return r;
    sim::SimBoard board(sim::SimOptions().with_board_dir(dir).with_power_on());
    board.console().set_follow_uart(true);
    if (!board.run_until_output("Compiled on", 2 * S)) return r;
    board.run_for(100 * MS);
    board.console().take_output();
    if (!command(board, "h\r", "\r\n>")) return r;

    {
        Bridge bridge(board, baud);
        if (!command(board, "ys bench.bin\r", "bytes...\r\n")) return r;
        bridge.start({"rb", "-y"}, host);
        if (bridge.run("Sent: BENCH.BIN", true, 600) &&
            std::ifstream(host + "/BENCH.BIN", std::ios::binary).good()) {
            std::ifstream f(host + "/BENCH.BIN", std::ios::binary);
            const std::string got((std::istreambuf_iterator<char>(f)), {});
            if (got == data) r.ys = bridge.ratio(data.size(), baud);
        }
    }
    board.run_for(100 * MS);
    board.console().take_output();
    command(board, "rm bench.bin\r", "\r\n>");
    {
        Bridge bridge(board, baud);
        if (!command(board, "yr\r", "Ymodem rcv:\r\n")) return r;
        bridge.start({"sb", "-k", source}, host);
        if (bridge.run("File received bench.bin, 1048576 bytes", false, 600))
            r.yr = bridge.ratio(data.size(), baud);
    }
    return r;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/velso-ymodem-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string work = tmpl;
    const std::string data = file_data();
    std::ofstream(work + "/bench.bin", std::ios::binary) << data;
    std::printf("ymodem: a 1 MiB file through lrzsz, payload over line capacity (ceiling 1024/1029 "
                "= %.3f, goal 0.90)\n",
                1024.0 / 1029.0);
    bool ok = true;
    for (uint32_t baud : {115200u, 460800u}) {
        const Result r =
            measure(baud, work + "/" + std::to_string(baud), work + "/bench.bin", data);
        std::printf("  %6u baud: ys into rb %.3f, sb -k into yr %.3f\n", baud, r.ys, r.yr);
        ok = ok && r.ys >= 0.90 && r.yr >= 0.90;
    }
    fs::remove_all(work);
    return ok ? 0 : 1;
}
