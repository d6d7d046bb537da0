// The float link's wake-up in virtual time, on a configured Dralo3 board: from the byte that wakes
// the hibernating board to the end of the answer to the float's first command ("w"), split into
// the start-up up to the power-on mark and the command itself, with the share of it spent reading
// the float records from FRAM (every I2C read of the FRAM whose address lies in the float
// variables' or the coefficient arrays' block, timed from its START to its STOP).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/harness.h"
#include "sim/i2c_model.h"
#include "state/i2c_fram.h"

#if defined(VELSO_BOARD_DRALO3)
#include "float/apf_records.h"

namespace {
constexpr uint64_t MS = sim::NS_PER_MS;
constexpr uint64_t S = sim::NS_PER_S;
constexpr int WAKES = 10;

// Sits between the bus and the FRAM and times its reads by block. A read is the write of the two
// memory-address bytes and the read that follows it (with a repeated START or after a STOP).
class FramSpy : public sim::I2cDevice {
public:
    FramSpy(sim::I2cDevice& fram, sim::Kernel& kernel) : fram_(fram), kernel_(kernel) {}

    bool start(uint8_t address, bool read) override {
        if (read) {
            if (!reading_) read_started_ns_ = addressed_ ? address_started_ns_ : kernel_.now();
            reading_ = true;
        } else {
            address_started_ns_ = kernel_.now();
            address_bytes_ = 0;
            addressed_ = false;
        }
        return fram_.start(address, read);
    }
    bool write(uint8_t byte) override {
        if (address_bytes_ < 2) {
            next_address_ = (address_bytes_ == 0 ? 0 : next_address_ << 8) | byte;
            if (++address_bytes_ == 2) {
                memory_address_ = next_address_;
                addressed_ = true;
            }
        } else {
            addressed_ = false; // a data write, not only an address
        }
        return fram_.write(byte);
    }
    uint8_t read(bool ack) override { return fram_.read(ack); }
    void stop() override {
        fram_.stop();
        if (!reading_) return;
        const uint64_t ns = kernel_.now() - read_started_ns_;
        all_reads_ns += ns;
        if (in_float_blocks(memory_address_)) float_reads_ns += ns;
        reading_ = addressed_ = false;
    }

    uint64_t all_reads_ns = 0, float_reads_ns = 0;

private:
    static bool in_float_blocks(uint32_t a) {
        return a >= FRAM_ADDR_APF_VARS && a < FRAM_ADDR_APF_ARRAY + sizeof(apfVeskArrays);
    }
    sim::I2cDevice& fram_;
    sim::Kernel& kernel_;
    bool reading_ = false, addressed_ = false;
    int address_bytes_ = 0;
    uint32_t next_address_ = 0, memory_address_ = 0;
    uint64_t address_started_ns_ = 0, read_started_ns_ = 0;
};

// Console lines, read one by one from the board's output.
struct Reader {
    sim::SimBoard& board;
    size_t pos = 0;
    uint64_t line_end_ns = 0;
    bool next(std::string* line, uint64_t timeout_ns) {
        auto& con = board.console();
        auto complete = [&] { return con.output().find("\r\n", pos) != std::string::npos; };
        if (!complete() && !board.run_until(complete, timeout_ns, 10 * sim::NS_PER_US))
            return false;
        const size_t end = con.output().find("\r\n", pos);
        *line = con.output().substr(pos, end - pos);
        line_end_ns = con.output_times()[end + 1];
        pos = end + 2;
        return true;
    }
    bool until(const std::string& want, uint64_t timeout_ns) {
        std::string line;
        const uint64_t end = board.now_ns() + timeout_ns;
        while (board.now_ns() < end)
            if (next(&line, end - board.now_ns()) && line == want) return true;
        return false;
    }
    void skip() { pos = board.console().output().size(); }
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "float bench: %s\n", what);
    std::exit(1);
}
} // namespace

int main() {
    char dir[] = "/tmp/velso-float-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) fail("no temporary directory");
    uint64_t to_mark = 0, to_reply = 0, float_reads = 0, all_reads = 0;
    {
        sim::SimBoard board(sim::SimOptions().with_board_dir(dir).with_power_on(true));
        board.console().set_baud(9600);
        Reader in{board};
        // A new board: its defaults, the clock, asleep.
        if (!in.until("?", 10 * S)) fail("no power-on mark");
        board.console().send("defaults\r");
        if (!in.until("run readz command to load zcoefs and ecoefs into FRAM", 60 * S))
            fail("defaults did not finish");
        board.console().send("rtc,1767225600\r");
        if (!in.until("ACK,RTC,1767225600", 5 * S)) fail("clock not set");
        board.console().send("slp\r");
        if (!in.until("*", 5 * S) || !board.run_until([&] { return board.hibernating(); }, 5 * S))
            fail("no sleep");

        FramSpy spy(board.fram(), board.kernel());
        board.i2c().detach(FRAM_I2C_ADDR);
        board.i2c().attach(FRAM_I2C_ADDR, &spy);
        for (int i = 0; i < WAKES; ++i) {
            board.run_for(10 * S);
            in.skip();
            const uint64_t spy_all = spy.all_reads_ns, spy_float = spy.float_reads_ns;
            const uint64_t t0 = board.now_ns();
            board.console().send("\r"); // lost to the wake
            if (!in.until("!", 5 * S)) fail("no mark after the wake");
            to_mark += in.line_end_ns - t0;
            board.console().send("w\r");
            std::string reply;
            if (!in.next(&reply, 5 * S) || reply.rfind("W,SN=", 0) != 0) fail("no answer to w");
            to_reply += in.line_end_ns - t0;
            all_reads += spy.all_reads_ns - spy_all;
            float_reads += spy.float_reads_ns - spy_float;
            board.console().send("slp\r");
            if (!in.until("*", 5 * S) ||
                !board.run_until([&] { return board.hibernating(); }, 5 * S))
                fail("no sleep after the answer");
        }
        board.i2c().detach(FRAM_I2C_ADDR);
        board.i2c().attach(FRAM_I2C_ADDR, &board.fram());
    }
    std::system((std::string("rm -rf ") + dir).c_str());

    const double n = WAKES;
    std::printf("float link wake-up (dralo3, 9600 baud), mean of %d wakes in virtual time:\n",
                WAKES);
    std::printf("  wake byte to the power-on mark:      %8.3f ms\n", to_mark / n / MS);
    std::printf("  wake byte to the end of the answer:  %8.3f ms (the command: %.3f of it)\n",
                to_reply / n / MS, double(to_reply - to_mark) / double(to_reply));
    std::printf("  FRAM reads of the float records:     %8.3f ms, %.4f of wake-to-answer\n",
                float_reads / n / MS, double(float_reads) / double(to_reply));
    std::printf("  all FRAM reads:                      %8.3f ms, %.4f of wake-to-answer\n",
                all_reads / n / MS, double(all_reads) / double(to_reply));
    return 0;
}
#else
int main() {
    std::printf("float link wake-up: a Dralo3 benchmark (this build is %s)\n", VELSO_SIM_BOARD);
    return 0;
}
#endif
