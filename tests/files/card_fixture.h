// A simulated board with a card in its slot and the firmware's card stack called directly from the
// test thread: clock, tick (for the driver's count-downs), console and real-time clock are brought
// up the way the boot does, every firmware global starts from its reset value.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/sd_card.h"

namespace cardtest {

// A scratch directory removed at the end of the test program.
std::string scratch_dir();
// Runs a shell command; returns its exit status and, when `out` is given, its standard output.
int run(const std::string& command, std::string* out = nullptr);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// Images: a bare FAT volume made by mkfs.fat (FAT 12, 16 or 32) of `mib` MiB, or a new card
// (partitioned and formatted as sold).
std::string make_fat_image(const std::string& name, int fat_bits, int mib);
std::string make_new_card(const std::string& name, int mib);
// mtools on a bare volume image: "::/path" names.
int mcopy_in(const std::string& image, const std::string& host_file, const std::string& card_path);
bool mcopy_out(const std::string& image, const std::string& card_path, std::string* data);
// The FAT volume of a card image as a file of its own: the image itself when the volume starts at
// sector 0, else a copy of its first partition.
std::string bare_volume(const std::string& image);
// fsck.fat -n: exit status and its report.
int fsck(const std::string& image, std::string* report = nullptr);

class CardBoard {
public:
    // A board (no firmware thread) with the card image in its slot.
    explicit CardBoard(const std::string& image,
                       sim::SdCard::Capacity capacity = sim::SdCard::Capacity::high);
    ~CardBoard();

    sim::SimBoard& board() { return *board_; }
    sim::SdCard& card() { return card_; }
    // Console output since the last call, after the transmit ring has drained.
    std::string output();
    // Bytes typed on the console; they arrive at the console's baud rate as time runs.
    void type(const std::string& keys);
    // Sets the real-time clock (system time: seconds since 1900-01-01 06:00:00 UTC).
    void set_rtc(uint32_t systime);
    // Mounts through the firmware (init_uSDCard) and sets microSD_flg like the boot.
    bool mount();

private:
    std::unique_ptr<sim::SimBoard> board_;
    sim::SdCard card_;
};

// Runs a file command with the words of `line`.
int cmd(int (*fn)(int, char*[]), const std::string& line);

} // namespace cardtest
