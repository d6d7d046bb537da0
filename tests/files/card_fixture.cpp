/*
 * Creates SD card images on the host and runs firmware functions against them on a simulated
 * board. An image is made in the scratch directory, filled with mcopy_in and handed to CardBoard,
 * which attaches it to the board. mount() then starts the firmware's card driver, and cmd() calls
 * a command function with a split line. Results are read through output(), or from the image with
 * mcopy_out, bare_volume and fsck. The external tools all go through run(), and the scratch
 * directory is shared until the process exits.
 */
#include "card_fixture.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "cmd/user_io.h"
#include "core/delay.h"
#include "files/microsd.h"
#include "platform/platform.h"
#include "tests/common/bring_up.h"

extern int microSD_flg;

namespace cardtest {
namespace {
std::string g_scratch;

void remove_scratch() {
    if (!g_scratch.empty()) run("rm -rf '" + g_scratch + "'");
}
} // namespace

std::string scratch_dir() {
    if (g_scratch.empty()) {
        char tmpl[] = "/tmp/velso-files-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (dir == nullptr) std::abort();
        g_scratch = dir;
        // Registered once, on first use. Exit handlers run in reverse order, so one registered
        // after g_scratch was constructed still finds the string alive.
        std::atexit(remove_scratch);
    }
    return g_scratch;
}

// Returns the exit status, or -1 if the command could not be started or was ended by a signal.
// Only standard output is captured, so callers add 2>&1 when they want error text too.
int run(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
    const int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string make_fat_image(const std::string& name, int fat_bits, int mib) {
    const std::string path = scratch_dir() + "/" + name;
    // mkfs.fat -C refuses to overwrite an existing file.
    run("rm -f '" + path + "'");
    const int rc =
        run("PATH=$PATH:/sbin:/usr/sbin mkfs.fat -C -F " + std::to_string(fat_bits) +
            " --invariant '" + path + "' " + std::to_string(mib * 1024) + " >/dev/null 2>&1");
    EXPECT_EQ(rc, 0) << "mkfs.fat failed for " << path;
    return path;
}

std::string make_new_card(const std::string& name, int mib) {
    const std::string path = scratch_dir() + "/" + name;
    EXPECT_TRUE(sim::SdCard::create_new_card(path, static_cast<uint64_t>(mib) << 20));
    return path;
}

int mcopy_in(const std::string& image, const std::string& host_file, const std::string& card_path) {
    return run("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + image + "' '" + host_file +
               "' '::" + card_path + "' 2>&1");
}

bool mcopy_out(const std::string& image, const std::string& card_path, std::string* data) {
    const std::string host = scratch_dir() + "/mcopy_out.bin";
    // Removes the previous copy, so that a failed mcopy cannot pass off old data as new.
    run("rm -f '" + host + "'");
    if (run("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + image + "' '::" + card_path + "' '" + host +
            "' 2>&1") != 0)
        return false;
    *data = read_file(host);
    return true;
}

std::string bare_volume(const std::string& image) {
    std::string head(512, '\0');
    std::ifstream(image, std::ios::binary).read(head.data(), 512);
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    const bool boot_sector = head.size() == 512 && (b[0] == 0xEB || b[0] == 0xE9) && b[11] == 0 &&
                             b[12] == 2; // 512 bytes per sector
    if (boot_sector) return image;
    // The first partition entry starts at byte 446, with its start sector at offset 8 and its
    // length at offset 12, both little-endian. Bytes 00 08 00 00 give sector 2048.
    const uint32_t start =
        b[454] | b[455] << 8 | b[456] << 16 | static_cast<uint32_t>(b[457]) << 24;
    const uint32_t count =
        b[458] | b[459] << 8 | b[460] << 16 | static_cast<uint32_t>(b[461]) << 24;
    const std::string vol = image + ".vol";
    run("dd if='" + image + "' of='" + vol + "' bs=512 skip=" + std::to_string(start) +
        " count=" + std::to_string(count) + " conv=sparse status=none");
    return vol;
}

int fsck(const std::string& image, std::string* report) {
    return run("PATH=$PATH:/sbin:/usr/sbin fsck.fat -n '" + image + "' 2>&1", report);
}

CardBoard::CardBoard(const std::string& image, sim::SdCard::Capacity capacity) {
    sim::SimOptions options;
    options.run_firmware = false;
    board_ = std::make_unique<sim::SimBoard>(options);
    sim::Kernel::restore_firmware_image(); // every firmware global from its reset value
    EXPECT_TRUE(card_.open(image, capacity)) << image;
    card_.attach(board_->ssi(0), board_->gpio());
    testboot::clock_pins_tick_rtc();
    // Discards start-up text, so a test's first output() holds only what it caused.
    output();
}

CardBoard::~CardBoard() {
    card_.close();
}

std::string CardBoard::output() {
    wait_consoleTx();
    return board_->console().take_output();
}

void CardBoard::type(const std::string& keys) {
    board_->console().send(keys);
    // Let the bytes arrive (and the receive time-out interrupt take them) before the firmware
    // looks.
    const uint64_t per_byte_us = 10ULL * 1000000 / 115200 + 1;
    // A byte is 10 bits on the line, 87 us after rounding up. 100 keys wait 2 + 8 = 10 ms.
    delay_msec(static_cast<uint32_t>(2 + keys.size() * per_byte_us / 1000));
}

void CardBoard::set_rtc(uint32_t systime) {
    HibernateRTCSet(systime);
}

bool CardBoard::mount() {
    microSD_flg = init_uSDCard() > 0 ? 1 : 0;
    return microSD_flg == 1;
}

// strtok writes into its input, hence the copy. At most eight words are kept, which leaves the
// ninth slot for the closing null. The buffers are static, so the next call overwrites them.
int cmd(int (*fn)(int, char*[]), const std::string& line) {
    // Words split at spaces, as the command receiver splits them.
    static char buf[800];
    static char* argv[9];
    std::snprintf(buf, sizeof buf, "%s", line.c_str());
    int argc = 0;
    for (char* p = std::strtok(buf, " "); p != nullptr && argc < 8; p = std::strtok(nullptr, " "))
        argv[argc++] = p;
    argv[argc] = nullptr;
    return fn(argc, argv);
}

} // namespace cardtest
