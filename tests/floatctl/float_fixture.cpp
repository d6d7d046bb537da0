/*
 * Runs a simulated board out of a temporary directory that carries its state from one simulator
 * object to the next within a test. The console peer is built on the board, so the peer is dropped
 * first wherever both go. Restarting and adding card files save the board, destroy it and come
 * back through power_on(false), while configured starts from a fresh board and leaves it asleep.
 * The board and peer accessors may be used only after a power_on.
 */
#include "float_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "card_fixture.h"

namespace floattest {

void FloatBoard::SetUp() {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/velso-floatctl-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
}

void FloatBoard::TearDown() {
    peer_.reset();
    board_.reset();
    // If SetUp failed, dir_ is still empty and there is nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void FloatBoard::power_on(bool battery_changed, void (*before)(sim::SimBoard&)) {
    peer_.reset();
    // Dropped explicitly, because the assignment below would otherwise build the new board while
    // the old one still exists on the same directory.
    board_.reset();
    board_ = std::make_unique<sim::SimBoard>(
        sim::SimOptions().with_board_dir(dir_).with_power_on(battery_changed));
    // The firmware runs only while the test runs time: a fault set now is there from its first
    // instruction.
    if (before != nullptr) before(*board_);
    peer_ = std::make_unique<floatpeer::FloatPeer>(*board_);
}

void FloatBoard::configured() {
    power_on();
    ASSERT_EQ(fc().await_mark(), "?") << board().console().output();
    const auto lines = fc().command_lines(
        "defaults",
        [](const std::string& l) {
            return l == "run readz command to load zcoefs and ecoefs into FRAM";
        },
        30 * S);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "run readz command to load zcoefs and ecoefs into FRAM");
    ASSERT_EQ(fc().command("rtc," + std::to_string(CLOCK_UNIX)),
              "ACK,RTC," + std::to_string(CLOCK_UNIX))
        << board().console().output().substr(board().console().output().size() - 300);
    ASSERT_TRUE(fc().sleep());
}

void FloatBoard::restart(void (*before)(sim::SimBoard&)) {
    board_->save();
    power_on(false, before);
}

void FloatBoard::put_card_files(const std::vector<std::pair<std::string, std::string>>& files) {
    // The save has to come before the board is destroyed, and the board must be gone before mtools
    // changes the image behind it.
    board_->save();
    peer_.reset();
    board_.reset();
    const std::string image = dir_ + "/card.img";
    unsigned char mbr[512] = {};
    if (FILE* f = std::fopen(image.c_str(), "rb")) {
        ASSERT_EQ(std::fread(mbr, 1, sizeof mbr, f), sizeof mbr);
        std::fclose(f);
    }
    // A bare volume starts with its boot sector; a card as sold with its partition table.
    const bool bare = mbr[0] == 0xEB || mbr[0] == 0xE9;
    // The first partition entry stores its start sector in bytes 454 to 457, lowest byte first: 00
    // 08 00 00 is sector 2048, byte offset 1048576. The top byte is widened before the shift so
    // that it cannot overflow an int.
    const uint64_t start =
        bare ? 0 : (mbr[454] | mbr[455] << 8 | mbr[456] << 16 | uint64_t(mbr[457]) << 24);
    const std::string target = "'" + image + "@@" + std::to_string(start * 512) + "'";
    for (const auto& [path, data] : files) {
        const std::string host = dir_ + "/put_card_file.tmp";
        cardtest::write_file(host, data);
        const size_t slash = path.rfind('/');
        // A file in the root needs no directory. The result of mmd is ignored since the directory
        // may exist already; a real problem shows in the mcopy below.
        if (slash != std::string::npos && slash > 0)
            cardtest::run("MTOOLS_SKIP_CHECK=1 mmd -D s -i " + target +
                          " '::" + path.substr(0, slash) + "' >/dev/null 2>&1");
        ASSERT_EQ(cardtest::run("MTOOLS_SKIP_CHECK=1 mcopy -o -n -i " + target + " '" + host +
                                "' '::" + path + "' >/dev/null 2>&1"),
                  0)
            << path;
    }
    power_on(false);
}

bool FloatBoard::card_file(const std::string& card_path, std::string* data) {
    board_->save();
    const std::string volume = cardtest::bare_volume(dir_ + "/card.img");
    return cardtest::mcopy_out(volume, card_path, data);
}

std::string field(const std::string& reply, const std::string& key) {
    // The leading comma keeps a key from matching the tail of a longer one: "errors" does not find
    // "sys_errors".
    const std::string needle = "," + key + "=";
    const size_t at = reply.find(needle);
    if (at == std::string::npos) return "<no " + key + ">";
    const size_t from = at + needle.size();
    const size_t end = reply.find(',', from);
    return reply.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

} // namespace floattest
