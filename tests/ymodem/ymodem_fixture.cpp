/*
 * Builds a simulated instrument in a scratch directory, runs its firmware and works on its card
 * image from the host through shell commands. Two boards use the directory in turn: one without
 * firmware lays down the factory records, then, once the card is filled, another is powered on for
 * the test. Console output gathers until it is taken, and the waiting helpers search only what has
 * not been taken.
 */
#include "ymodem_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "state/records.h"
#include "state/i2c_fram.h"
#include "tests/common/factory_records.h"

namespace ymtest {

// Returns -1 when the pipe cannot be opened or the shell was ended by a signal. The pipe is
// drained before pclose, so a command with much output cannot stall on a full pipe.
int run(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = pclose(p);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The first 256 bytes count up from the seed and hold each value once: seed 1 gives 1, 2,
        // up to 255, then 0. Later bytes come from the xorshift state.
        s[i] = static_cast<char>(i < 256 ? (i + seed) & 0xFF : x & 0xFF);
    }
    return s;
}

namespace {
// FAT stores local time without a zone, so UTC keeps the times on the card independent of the
// host's setting.
const char* const MTOOLS = "MTOOLS_SKIP_CHECK=1 TZ=UTC ";
} // namespace

std::string scratch(const std::string& tag) {
    return (std::filesystem::temp_directory_path() /
            ("velso-ym-" + tag + "-" + std::to_string(::getpid())))
        .string();
}

void provision_board(const std::string& dir, const std::map<std::string, std::string>& files) {
    std::filesystem::remove_all(dir);
    {
        // The records of a new instrument: human mode, card logging on, the console at 115200.
        const testboot::FactoryImages records = testboot::factory_images();
        sim::SimBoard blank(sim::SimOptions().with_board_dir(dir).without_firmware());
        std::memcpy(blank.eeprom().bytes().data(), &records.data, sizeof records.data);
        std::memcpy(blank.fram().bytes().data() + FRAM_ADDR_SYS_SAMP, &records.samp,
                    sizeof records.samp);
        // The board that boot() starts later is a new object and shares only the directory with
        // this one, so the records must be saved there.
        blank.save();
    }
    const CardImage card(dir + "/card.img");
    for (const auto& [name, data] : files) ASSERT_TRUE(card.write(name, data, FILE_TIME)) << name;
}

std::string CardImage::volume_arg() const {
    std::string head(512, '\0');
    std::ifstream f(image_, std::ios::binary);
    if (!f.read(head.data(), 512)) return image_;
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    // Start sector of the first partition, little-endian: bytes 00 08 00 00 give 2048, so the
    // suffix becomes @@1048576. The top byte is widened before its shift to stay clear of an int's
    // sign bit.
    const uint32_t start = b[454] | b[455] << 8 | b[456] << 16 | uint32_t(b[457]) << 24;
    return image_ + "@@" + std::to_string(uint64_t(start) * 512);
}

bool CardImage::read(const std::string& name, std::string* data) const {
    const std::string out = scratch("read");
    std::filesystem::remove(out);
    const int rc = run(std::string(MTOOLS) + "mcopy -n -i '" + volume_arg() + "' '::/" + name +
                       "' '" + out + "' 2>/dev/null");
    if (rc != 0) return false;
    *data = read_file(out);
    std::filesystem::remove(out);
    return true;
}

bool CardImage::write(const std::string& name, const std::string& data, int64_t mtime) const {
    const std::string in = scratch("write");
    write_file(in, data);
    // mcopy -m carries over the host file's modification time, so it is set here first. FAT keeps
    // seconds in steps of two, so an odd time is not kept exactly.
    run("touch -d @" + std::to_string(mtime) + " '" + in + "'");
    const int rc = run(std::string(MTOOLS) + "mcopy -m -o -i '" + volume_arg() + "' '" + in +
                       "' '::/" + name + "' 2>/dev/null");
    std::filesystem::remove(in);
    return rc == 0;
}

std::vector<std::string> CardImage::names() const {
    std::string out;
    run(std::string(MTOOLS) + "mdir -b -i '" + volume_arg() + "' ::/ 2>/dev/null", &out);
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("::/", 0) == 0) names.push_back(line.substr(3));
    }
    return names;
}

int CardImage::fsck(std::string* report) const {
    const std::string arg = volume_arg();
    const size_t at = arg.find("@@");
    const std::string vol = scratch("fsck");
    // The volume is copied out so that fsck.fat finds it at the start of a file; an offset of
    // 1048576 becomes skip=2048 sectors.
    std::string cmd = at == std::string::npos
                          ? "cp --sparse=always '" + image_ + "' '" + vol + "'"
                          : "dd if='" + image_ + "' of='" + vol + "' bs=512 skip=" +
                                std::to_string(std::stoull(arg.substr(at + 2)) / 512) +
                                " conv=sparse status=none";
    run(cmd);
    const int rc = run("PATH=$PATH:/sbin:/usr/sbin fsck.fat -n '" + vol + "' 2>&1", report);
    std::filesystem::remove(vol);
    return rc;
}

void YmodemBoard::boot(const std::map<std::string, std::string>& files) {
    dir_ = scratch("board");
    provision_board(dir_, files);
    board_ =
        std::make_unique<sim::SimBoard>(sim::SimOptions().with_board_dir(dir_).with_power_on());
    ASSERT_TRUE(board_->run_until_output("Compiled on", 2 * S));
    board_->run_for(50 * MS);
    // Drops the startup text so that type() cannot take an earlier prompt for the answer to its
    // line.
    take();
    type("h\r"); // after a reset only one-letter lines work until "h"
}

void YmodemBoard::TearDown() {
    // The board goes first because it works on the directory removed next.
    board_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

bool YmodemBoard::run_until(const std::function<bool()>& done, uint64_t timeout) {
    return board_->run_until(done, timeout, MS);
}

bool YmodemBoard::wait_for(const std::string& text, uint64_t timeout) {
    return run_until([&] { return board_->console().output().find(text) != std::string::npos; },
                     timeout);
}

// The line is sent as given, so the caller supplies the carriage return. A timeout fails the test
// but still returns the output gathered so far.
std::string YmodemBoard::type(const std::string& line, const std::string& until, uint64_t timeout) {
    board_->console().send(line);
    EXPECT_TRUE(wait_for(until, timeout))
        << "waiting for \"" << until << "\" after \"" << line << "\":\n"
        << board_->console().output();
    board_->run_for(10 * MS);
    return take();
}

} // namespace ymtest
