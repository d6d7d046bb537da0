// YMODEM against lrzsz, the way a person moves files from picocom or minicom: the simulator runs
// in real time on a pseudo-terminal, "yr" and "ys" are typed on it, and sb, sb -k and rb run on
// the same line. The card is read back with mtools and checked with fsck.fat.
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <thread>

#include "pty_board.h"
#include "ymodem_fixture.h"

namespace ymtest {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The number is padded to six digits, so 0 gives "s000000.bin" and 102400 gives "s102400.bin". The
// names are distinct and sort in order of size.
std::string sized_name(size_t size) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "s%06zu.bin", size);
    return buf;
}

// Sizes on both sides of the 128 and 1024 byte block limits, an empty file, a mixed case (1500 is
// 1024 + 476) and one of exactly 100 large blocks. The batch test spells out "10 files", so that
// text must change with this list.
const size_t SIZES[] = {0, 1, 127, 128, 129, 1023, 1024, 1025, 1500, 100 * 1024};

// Gives -1 when the file cannot be examined, so a file that never arrived fails a comparison with
// a real time.
int64_t mtime_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtime) : -1;
}

// "YYYY/MM/DD HH:MM" of a Unix time, as "ls" on the board shows it.
std::string board_date(int64_t t) {
    const time_t tt = time_t(t);
    struct tm g {};
    // UTC keeps the expected text independent of the host's time zone. Seconds are left out:
    // 1700000000 becomes "2023/11/14 22:13".
    gmtime_r(&tt, &g);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", g.tm_year + 1900, g.tm_mon + 1,
                  g.tm_mday, g.tm_hour, g.tm_min);
    return buf;
}

// Holds one simulated board and one host directory per test. There is no SetUp: each test calls
// start() itself, because the files on the card differ, and nothing may use board() before that.
class Lrzsz : public ::testing::Test {
protected:
    void start(const std::map<std::string, std::string>& files = {}) {
        // The test's name goes into both directory names, so that no two tests work on the same
        // card or host files.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = scratch("pty-" + name);
        host_ = scratch("host-" + name);
        // The card must be filled before PtyBoard is made, since the simulator starts on this
        // directory.
        provision_board(dir_, files);
        // Clears what an interrupted earlier run may have left, so that a file found here later
        // was put here by this test.
        fs::remove_all(host_);
        fs::create_directories(host_);
        board_ = std::make_unique<PtyBoard>(dir_);
        ASSERT_TRUE(board_->ok()) << "the simulator did not open its pseudo-terminal";
        board_->human_mode();
    }
    void TearDown() override {
        // The board goes first, so its directory is not deleted while it is still in use. The
        // paths are empty if the test ended before start(), and then there is nothing to remove.
        board_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
        if (!host_.empty()) fs::remove_all(host_);
    }

    // A host file in the lrzsz directory with modification time `mtime`.
    void host_file(const std::string& name, const std::string& data, int64_t mtime) {
        write_file(host_ + "/" + name, data);
        // "@" makes touch read the number as seconds since 1970. The quotes hold names with spaces
        // together, so a name must not contain a single quote itself.
        run("touch -d @" + std::to_string(mtime) + " '" + host_ + "/" + name + "'");
    }
    // Runs an lrzsz program on the board's line from the host directory; its exit status.
    int lrzsz(const std::vector<std::string>& argv, std::string* err = nullptr) {
        // Blocks until the program has ended. What the board prints about the transfer is
        // therefore picked up afterwards by the caller with until().
        LineProgram p(argv, host_, board_->path());
        const int rc = p.wait(180);
        if (err != nullptr) *err = p.err();
        return rc;
    }
    // The result starts with the echo of the typed line and runs to the next prompt. parse_gc()
    // and the "ec" test rely on that echo to find where the output begins.
    std::string command(const std::string& line) {
        board_->type(line + "\r");
        return board_->until("\r\n>");
    }
    // Builds a new CardImage for each call, so a check after a transfer does not work on an object
    // made before it.
    CardImage card() const { return CardImage(dir_ + "/card.img"); }
    PtyBoard& board() { return *board_; }
    const std::string& host() const { return host_; }

private:
    std::string dir_, host_;
    std::unique_ptr<PtyBoard> board_;
};

// Sends two batches, one with sb -k and one without, and collects both in `sent` and `times`. The
// checks at the end then cover all 13 files, so the second batch must also have left the first one
// intact.
TEST_F(Lrzsz, SbIntoYrEverySizeAndABatchOfThree) {
    start();
    std::map<std::string, std::string> sent;
    std::map<std::string, int64_t> times;
    std::vector<std::string> argv = {"sb", "-k"};
    size_t total = 0;
    int64_t t = 1700000000; // 2023-11-14 22:13:20 UTC, then a day and 2 s more for each
    for (size_t size : SIZES) {
        const std::string name = sized_name(size);
        // The second argument differs for each size, so that files swapped within the batch do not
        // pass as equal.
        sent[name] = pattern(size, unsigned(size) + 1);
        times[name] = t;
        host_file(name, sent[name], t);
        // The step is even because FAT stores times in units of 2 s. Ten steps add only 20 s to
        // the clock time, so it stays at 22:13 while the date moves on each time; a time given to
        // the wrong file shows up as a wrong day.
        t += 86402;
        argv.push_back(name);
        total += size;
    }
    board().type("yr\r");
    // Taking the prompt off the line first makes sure that "yr" is waiting before sb starts on the
    // same line.
    board().until("Ymodem rcv:\r\n");
    std::string err;
    ASSERT_EQ(lrzsz(argv, &err), 0) << err;
    // The sizes add up to 107357, so the board must count the bytes of the files and not the
    // padded blocks.
    board().until("... 10 files, " + std::to_string(total) + " bytes in all\r\n");
    board().until("\r\n>");

    // Three files in 128-byte blocks (sb without -k), one with a long name.
    const std::map<std::string, std::string> three = {
        {"Three files, the first.txt", pattern(3000, 31)}, {"b.dat", pattern(129, 32)}, {"c", ""}};
    for (const auto& [name, data] : three) {
        host_file(name, data, t);
        times[name] = t;
        sent[name] = data;
    }
    board().type("yr\r");
    board().until("Ymodem rcv:\r\n");
    ASSERT_EQ(lrzsz({"sb", "Three files, the first.txt", "b.dat", "c"}, &err), 0) << err;
    const std::string out = board().until("\r\n>");
    for (const char* line : {"File received Three files, the first.txt, 3000 bytes\r\n",
                             "File received b.dat, 129 bytes\r\n", "File received c, 0 bytes\r\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;

    for (const auto& [name, data] : sent) {
        std::string got;
        ASSERT_TRUE(card().read(name, &got)) << name;
        EXPECT_EQ(got.size(), data.size()) << name;
        EXPECT_TRUE(got == data) << name << ": contents differ";
    }
    std::string report;
    EXPECT_EQ(card().fsck(&report), 0) << report;
    // Each file has the modification time sb gave.
    const std::string ls = command("ls");
    for (const auto& [name, mtime] : times) {
        // "ls" sets the size right-aligned in ten columns: 3000 gets six spaces before it, then
        // two spaces and the name follow. The subtraction is unsigned, so a size must not have
        // more than ten digits.
        const std::string size = std::to_string(sent[name].size());
        EXPECT_TRUE(has(ls, board_date(mtime) + std::string(10 - size.size(), ' ') + size + "  " +
                                name + "\r\n"))
            << name << "\n"
            << ls;
    }
}

// Each file is a transfer of its own, with a new rb for every "ys". A size of 0 checks that an
// empty file is still created with its time.
TEST_F(Lrzsz, YsIntoRbEverySize) {
    std::map<std::string, std::string> files;
    for (size_t size : SIZES) files[sized_name(size)] = pattern(size, unsigned(size) + 7);
    start(files);
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        board().type("ys " + name + "\r");
        board().until("Ymodem sending " + name + ", " + std::to_string(data.size()) +
                      " bytes...\r\n");
        std::string err;
        EXPECT_EQ(lrzsz({"rb", "-y"}, &err), 0) << err;
        board().until("\r\nSent: " + name + "\r\n");
        // Waiting for the prompt keeps the next "ys" from being typed into a transfer that is
        // still ending.
        board().until("\r\n>");
        EXPECT_TRUE(read_file(host() + "/" + name) == data) << "contents differ";
        EXPECT_EQ(mtime_of(host() + "/" + name), FILE_TIME) << "the header's time";
    }
}

// Between lrzsz (on a pseudo-terminal pair of its own) and the board's line: copies both ways and
// spoils one byte of one direction once.
class Relay {
public:
    enum class Fault { corrupt, drop };
    // `at` counts from zero in the bytes that flow in the spoiled direction: towards the board if
    // `to_board` is set, otherwise towards lrzsz. The board's descriptor is borrowed and is not
    // closed here.
    Relay(int board_fd, bool to_board, size_t at, Fault fault)
        : board_(board_fd), to_board_(to_board), at_(at), fault_(fault) {
        termios t{};
        // Raw mode stops the terminal layer from translating or acting on bytes of the protocol,
        // such as CR or 0x03.
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        char name[64] = {};
        // On failure path() stays empty and no thread runs; the test checks for that before it
        // starts lrzsz.
        if (openpty(&master_, &slave_, name, &t, nullptr) != 0) return;
        path_ = name;
        // Started in the constructor's body, when every member is initialised, including those
        // declared after thread_.
        thread_ = std::thread([this] { loop(); });
    }
    // The thread must be joined before the descriptors are closed, as loop() uses them until it
    // sees stop_. An idle loop notices within the 20 ms of its poll.
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    const std::string& path() const { return path_; }
    // NAKs the receiving side sent back (a block was asked for again).
    int naks() const { return naks_; }
    bool spoiled() const { return spoiled_; }

private:
    // Moves one chunk of up to 4096 bytes. The spoiling and the NAK count are asked for in
    // opposite directions: the fault sits among the file's bytes, the NAKs among the receiver's
    // answers.
    void pass(int from, int to, bool faulty, bool count_naks) {
        char buf[4096];
        const ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) return;
        std::string data(buf, size_t(n));
        // count_ is the number of bytes read before this chunk, so the fault falls in the first
        // chunk that reaches past at_. With at_ 3000, 2048 bytes gone by and a chunk of 1000, the
        // sum 3048 exceeds 3000 and index 952 is hit.
        if (faulty && !spoiled_ && count_ + data.size() > at_) {
            const size_t i = at_ - count_;
            // XOR with a nonzero value is sure to change the byte. A drop instead moves all later
            // bytes of the chunk up by one, so the block arrives one byte short.
            if (fault_ == Fault::corrupt)
                data[i] = static_cast<char>(data[i] ^ 0x55);
            else
                data.erase(i, 1);
            spoiled_ = true;
        }
        // Adds the bytes read, not data.size(), which is one less after a drop.
        if (faulty) count_ += size_t(n);
        if (count_naks)
            for (char c : data) naks_ += c == 0x15;
        size_t done = 0;
        // A write may take only part of the chunk, so the rest is offered again, after 1 ms if
        // nothing was taken. The look at stop_ ends the retries when the relay is being destroyed.
        while (done < data.size() && !stop_) {
            const ssize_t w = write(to, data.data() + done, data.size() - done);
            if (w > 0)
                done += size_t(w);
            else
                usleep(1000);
        }
    }
    void loop() {
        while (!stop_) {
            pollfd p[2] = {{master_, POLLIN, 0}, {board_, POLLIN, 0}};
            // A timeout or an error just goes round again, which is where stop_ is looked at.
            if (poll(p, 2, 20) <= 0) continue;
            // For an upload this direction is spoiled and the one below is searched for NAKs; for
            // a download it is the other way round.
            if (p[0].revents & POLLIN) pass(master_, board_, to_board_, !to_board_);
            if (p[1].revents & POLLIN) pass(board_, master_, !to_board_, to_board_);
        }
    }

    int board_;
    bool to_board_;
    size_t at_;
    Fault fault_;
    // -1 means not opened. The relay keeps slave_ open itself, since on Linux reading the master
    // fails once the last user of the slave side has closed it.
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread thread_;
    // These three are shared between the relay's thread and the test, hence atomic. count_ is
    // touched by the thread alone and needs no such care.
    std::atomic<bool> stop_{false};
    std::atomic<int> naks_{0};
    std::atomic<bool> spoiled_{false};
    size_t count_ = 0;
};

// Runs each fault in each direction. Success needs three things together: the fault really
// happened, a NAK was seen, and the file still came out identical.
TEST_F(Lrzsz, ARelayThatSpoilsAByteIsRecoveredFrom) {
    const std::string data = pattern(12000, 41);
    start({{"DOWN.BIN", data}});
    host_file("up.bin", data, FILE_TIME);
    // The offsets lie beyond the header block, which takes at most 1029 bytes with its framing,
    // and well before the end of the 12000 bytes, so a data block is hit.
    struct Case {
        bool upload;
        size_t at;
        Relay::Fault fault;
    } cases[] = {{true, 3000, Relay::Fault::corrupt},
                 {true, 5000, Relay::Fault::drop},
                 {false, 2000, Relay::Fault::corrupt},
                 {false, 7000, Relay::Fault::drop}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.upload ? "sb -k" : "rb") + " with a byte " +
                     (c.fault == Relay::Fault::corrupt ? "corrupted" : "dropped") + " at " +
                     std::to_string(c.at));
        // Otherwise the second download could be compared with the copy left by the first.
        fs::remove(host() + "/DOWN.BIN");
        board().type(c.upload ? "yr\r" : "ys down.bin\r");
        // Must be done before the relay exists, because from then on its thread reads the board's
        // descriptor.
        board().until(c.upload ? "Ymodem rcv:\r\n" : "bytes...\r\n");
        std::string err;
        {
            // The scope ends the relay before until() is used again, so that the two do not
            // compete for the board's output.
            Relay relay(board().fd(), c.upload, c.at, c.fault);
            ASSERT_FALSE(relay.path().empty());
            LineProgram p(c.upload ? std::vector<std::string>{"sb", "-k", "up.bin"}
                                   : std::vector<std::string>{"rb", "-y"},
                          host(), relay.path());
            EXPECT_EQ(p.wait(120), 0) << p.err();
            EXPECT_TRUE(relay.spoiled());
            EXPECT_GE(relay.naks(), 1) << "the spoilt block was not asked for again";
        }
        board().until(c.upload ? "File received up.bin, 12000 bytes\r\n" : "Sent: DOWN.BIN\r\n");
        board().until("\r\n>");
        std::string got;
        if (c.upload)
            ASSERT_TRUE(card().read("up.bin", &got));
        else
            got = read_file(host() + "/DOWN.BIN"); // rb keeps the name as it came
        EXPECT_TRUE(got == data) << "contents differ: " << got.size() << " bytes; "
                                 << (got.size() > 16 ? got.substr(0, 16) : got);
    }
}

TEST_F(Lrzsz, ACancelledTransferLeavesNoFileAndTheConsoleAnswersAtOnce) {
    start({{"KEEP.BIN", "kept"}});
    // 300 KiB leaves plenty still to send when sb is killed after about 8 KiB.
    host_file("KEEP.BIN", pattern(300 * 1024, 51), FILE_TIME);
    board().type("yr\r");
    board().until("Ymodem rcv:\r\n");
    {
        // The sender dies mid-file (a program that ends on a pseudo-terminal may take its own
        // cancel with it), and the person types Ctrl-X twice, as at any YMODEM prompt.
        LineProgram sb({"sb", "-k", "KEEP.BIN"}, host(), board().path());
        ASSERT_TRUE(sb.stderr_until("/ 8k")) << sb.err(); // some blocks have gone
        sb.signal(SIGKILL);
        // A program ended by a signal is reported as 128 plus the signal's number, here 137. Any
        // other status would mean that sb ended by itself before the kill.
        EXPECT_EQ(sb.wait(30), 128 + SIGKILL);
    }
    // Ctrl-X is 0x18, the CAN byte of the protocol, so typing it twice looks to the board like a
    // sender's cancel.
    board().type("\x18\x18");
    board().until("\r\nYmodem aborted: \r\n");
    board().until("\r\n>");
    const std::string ls = command("ls");
    // Nine spaces and "4" fill the ten columns of the size: the four bytes of "kept", not the part
    // of the new file that had arrived.
    EXPECT_TRUE(has(ls, std::string(9, ' ') + "4  KEEP.BIN\r\n")) << ls; // the old file
    // Beside it only the error log, which holds the power-on's note on the unset clock.
    EXPECT_TRUE(has(ls, "   2 File(s)")) << ls;
    std::string kept;
    ASSERT_TRUE(card().read("KEEP.BIN", &kept));
    EXPECT_EQ(kept, "kept");
    std::string report;
    EXPECT_EQ(card().fsck(&report), 0) << report;
}

TEST_F(Lrzsz, YsOfAMissingFileCancelsTheReceiver) {
    start();
    board().type("ys nothere.bin\r");
    board().until("\nYmodem aborted\nf_open error: FR_NO_FILE\r\n");
    std::string err;
    // rb starts after the board has already reported the error, so the cancel it sees must be an
    // answer to its own request.
    EXPECT_NE(lrzsz({"rb", "-y"}, &err), 0);
    EXPECT_TRUE(has(err, "Cancelled")) << err;
    board().until("\r\n>", 20);
    EXPECT_TRUE(has(command("pwd"), "pwd\r\n/\r\n")) << "the console did not answer";
    EXPECT_FALSE(fs::exists(host() + "/nothere.bin"));
}

// ---- the calibration coefficients over YMODEM ----

// The calibration values "gc" printed: texts, then numbers.
struct Gc {
    std::vector<std::string> texts;
    std::vector<double> numbers;
};

// Needs the echoed "gc\r\n" in `out`; the 4 skips those four characters. Only the one line after
// it is read.
Gc parse_gc(const std::string& out) {
    const size_t start = out.find("gc\r\n") + 4;
    const std::string line = out.substr(start, out.find("\r\n", start) - start);
    Gc g;
    std::istringstream fields(line);
    std::string f;
    for (int i = 0; std::getline(fields, f, '\t'); ++i) {
        // Fields 0 to 3, 18 and 22 are texts. Positions in `numbers` are therefore not field
        // numbers: number 0 is field 4, and number 14 is field 19 because field 18 was left out.
        if (i < 4 || i == 18 || i == 22)
            g.texts.push_back(f);
        else
            g.numbers.push_back(std::strtod(f.c_str(), nullptr));
    }
    return g;
}

// `a` is the reference and sets the tolerance: with 1e-6, a value of 123456 may be off by about
// 0.12, while a zero must be met exactly. `why` is written only when the answer is false.
bool same_within(const Gc& a, const Gc& b, double relative, std::string* why) {
    if (a.texts != b.texts) {
        *why = "texts differ";
        return false;
    }
    // The loop below indexes both lists by the length of `a`, so the lengths must agree first.
    if (a.numbers.size() != b.numbers.size()) {
        *why = "number count differs";
        return false;
    }
    for (size_t i = 0; i < a.numbers.size(); ++i) {
        if (std::fabs(a.numbers[i] - b.numbers[i]) > relative * std::fabs(a.numbers[i])) {
            *why = "value " + std::to_string(i) + ": " + std::to_string(a.numbers[i]) + " vs " +
                   std::to_string(b.numbers[i]);
            return false;
        }
    }
    return true;
}

// Every number is multiplied by `scale`, which also becomes the serial number: 1.0 gives "S1" and
// 3.0 gives "S3". Two scales thus make files that differ in each coefficient while the dates stay
// the same.
std::string cal_file(double scale) {
    char buf[2048];
    // The 15 arguments follow the order of the conversions: the serial, four k2, seven fP and
    // three k0 values. They cover both signs and sizes from 1.5e-7 to 123456; %e keeps seven
    // significant digits, enough for the comparison within 1e-6.
    std::snprintf(buf, sizeof buf,
                  "Sensor_SN,S%.0f\r\nISFET_SN,I-45\r\nISE_SN,E-6\r\nPT_Cal_date,2024-05-06\r\n"
                  "k2_C0,%e\r\nk2_C1,%e\r\nk2_C2,%e\r\nk2_C3,%e\r\n"
                  "fP_0,%e\r\nfP_1,%e\r\nfP_2,%e\r\nfP_3,%e\r\nfP_4,%e\r\nfP_5,%e\r\nfP_6,%e\r\n"
                  "k0_Cal_date,2024-07-08\r\nk0_HCl,%e\r\nk0_SW,%e\r\nk0std_SW,%e\r\n"
                  "service_date,2025-01-02\r\n",
                  scale, -0.00123 * scale, 0.0456 * scale, -7.89 * scale, 1.5e-7 * scale,
                  1.1 * scale, -2.2 * scale, 3.3 * scale, -4.4e3 * scale, 5.5e-5 * scale,
                  -6.6 * scale, 7.7 * scale, -1.25 * scale, -1.5e-3 * scale, 123456.0 * scale);
    return buf;
}

class LrzszCal : public Lrzsz {
protected:
    Gc gc() { return parse_gc(command("gc")); }
    // The calibration dialogue from the configuration menu, every value kept, `file` taken over
    // YMODEM with "sb -k". Returns what the board said about the file.
    std::string import(const std::string& file) {
        board().type("menu,1\r");
        board().until("Enter Selection: ");
        board().type("4\r");
        std::string out;
        for (;;) {
            // Index 0 is a question for a value, answered with an empty line to keep it; index 1
            // is the yes/no question about the file; a negative result means neither came.
            const int which = board().until_any({"]: ", "[N]? "}, &out);
            if (which < 0) {
                // ADD_FAILURE with a return, because the ASSERT macros work only in functions that
                // return void.
                ADD_FAILURE() << "the dialogue stopped asking:\n" << out;
                return out;
            }
            if (which == 1) break;
            board().type("\r");
        }
        EXPECT_TRUE(has(out, "Transfer Cal file via Teraterm YMODEM? (Y/N) [N]? ")) << out;
        board().type("y\r");
        board().until("TeraTerm: File->Transfer->Ymodem->Send *.cal file\r\n");
        std::string err;
        EXPECT_EQ(lrzsz({"sb", "-k", file}, &err), 0) << err;
        std::string said;
        // The dialogue may go on with more values after the transfer, until the menu's own prompt
        // returns. The text is gathered over all rounds, since the message about the file can
        // stand before any of these prompts.
        for (;;) {
            const int which = board().until_any({"]: ", "Enter Selection: "}, &out);
            said += out;
            if (which < 0) {
                ADD_FAILURE() << "the dialogue stopped asking:\n" << said;
                return said;
            }
            if (which == 1) break;
            board().type("\r");
        }
        board().type("9\r"); // leave the configuration menu
        // Leaves the console at its prompt, so gc() or another import() can follow directly.
        board().until("\r\n>");
        return said;
    }
};

// Loads a.cal, saves what "ec" prints, loads b.cal over it and then sends the saved text back.
// Without b.cal in between, a back.cal that was ignored would pass as well.
TEST_F(LrzszCal, EcSentBackWithSbKLeavesEveryCoefficientUnchanged) {
    start();
    write_file(host() + "/a.cal", cal_file(1.0));
    write_file(host() + "/b.cal", cal_file(3.0));
    EXPECT_TRUE(has(import("a.cal"), "Calibration coefficients taken from a.cal\r\n"));
    const Gc taken = gc();
    EXPECT_EQ(taken.texts[0], "S1");
    // The output of "ec" as the terminal showed it, saved as a file.
    std::string ec = command("ec");
    // Cuts off the echoed command in front and then the prompt at the end, leaving only what "ec"
    // printed.
    ec = ec.substr(ec.find("ec\r\n") + 4);
    ec = ec.substr(0, ec.rfind("\r\n>"));
    ASSERT_LE(ec.size(), 500u) << ec;
    write_file(host() + "/back.cal", ec);
    EXPECT_TRUE(has(import("b.cal"), "taken from b.cal"));
    std::string why;
    EXPECT_FALSE(same_within(gc(), taken, 1e-6, &why)) << "the second file changed nothing";
    const std::string said = import("back.cal");
    EXPECT_TRUE(has(said, "Calibration coefficients taken from back.cal\r\n")) << said;
    EXPECT_FALSE(has(said, "File write error")) << said;
    EXPECT_TRUE(same_within(gc(), taken, 1e-6, &why)) << why;
}

// ---- the README's own words ----

// The README's section on YMODEM: the picocom line and the lines it says to type at the prompt.
struct ReadmeTransfer {
    std::string send_cmd, receive_cmd;
    std::vector<std::string> typed; // after ">"
};

// If the README cannot be opened or the section is gone, the result stays empty, and the test's
// first assertions report it.
ReadmeTransfer readme_transfer() {
    std::ifstream f(std::string(VELSO_SOURCE_ROOT) + "/README.md");
    ReadmeTransfer r;
    bool in_section = false;
    for (std::string line; std::getline(f, line);) {
        // Only a second-level heading opens or closes the section. A "### " line does not begin
        // with "## ", so subsections stay inside it.
        if (line.rfind("## ", 0) == 0) in_section = has(line, "YMODEM");
        if (!in_section) continue;
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || indent < 4) continue; // code lines are indented
        const std::string code = line.substr(indent);
        // Returns the text between the quotes after `flag`, or nothing if the flag is not on this
        // line. The 2 covers the space and the opening quote.
        auto quoted = [&](const std::string& flag) {
            const size_t at = code.find(flag + " \"");
            if (at == std::string::npos) return std::string();
            const size_t from = at + flag.size() + 2;
            return code.substr(from, code.find('"', from) - from);
        };
        if (code.rfind("picocom ", 0) == 0) {
            r.send_cmd = quoted("--send-cmd");
            r.receive_cmd = quoted("--receive-cmd");
        } else if (code[0] == '>') {
            // Takes the text after ">" up to the first double space, where a remark may follow: in
            // ">yr  remark" the spaces start at 3, so 2 characters are kept. Without a double
            // space the count is huge and substr takes the rest of the line.
            r.typed.push_back(code.substr(1, code.find("  ") - 1));
        }
    }
    return r;
}

// Splits at white space only and knows no quoting, so the README's commands and file name must not
// contain quoted spaces.
std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

// The README's lines are checked before the board is started and then run as they stand, so a
// change to that section can fail this test.
TEST_F(Lrzsz, TheReadmeYmodemSectionWorksAsWritten) {
    const ReadmeTransfer r = readme_transfer();
    ASSERT_FALSE(r.send_cmd.empty());
    ASSERT_FALSE(r.receive_cmd.empty());
    ASSERT_EQ(r.typed.size(), 2u);
    ASSERT_EQ(r.typed[0], "yr");
    const std::vector<std::string> ys = words(r.typed[1]);
    ASSERT_EQ(ys.size(), 2u);
    ASSERT_EQ(ys[0], "ys");
    const std::string file = ys[1];
    start();
    const std::string data = "Notes of the day\r\n" + pattern(5000, 61);
    host_file(file, data, FILE_TIME);
    // yr, then picocom's send command with the file name it asks for.
    board().type(r.typed[0] + "\r");
    board().until("Ymodem rcv:\r\n");
    std::vector<std::string> send = words(r.send_cmd);
    send.push_back(file);
    std::string err;
    ASSERT_EQ(lrzsz(send, &err), 0) << err;
    board().until("File received " + file + ", " + std::to_string(data.size()) + " bytes\r\n");
    board().until("\r\n>");
    // The host's own copy must go, or the last comparison would succeed without rb having received
    // anything.
    fs::remove(host() + "/" + file);
    // ys, then picocom's receive command.
    board().type(r.typed[1] + "\r");
    board().until("bytes...\r\n");
    ASSERT_EQ(lrzsz(words(r.receive_cmd), &err), 0) << err;
    board().until("Sent: " + file + "\r\n");
    // Looks under the README's spelling of the name, so the board must send the name back just as
    // sb delivered it.
    EXPECT_TRUE(read_file(host() + "/" + file) == data);
}

} // namespace
} // namespace ymtest
