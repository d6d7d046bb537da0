// A running simulated board (the whole firmware on its thread) with a card, in human mode, and the
// card image read and written with mtools while the firmware waits.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"

namespace ymtest {

inline constexpr uint64_t MS = sim::NS_PER_MS;
inline constexpr uint64_t S = sim::NS_PER_S;
// Modification time of the files a test puts on the card: 2023-06-15 10:20:30 UTC.
inline constexpr int64_t FILE_TIME = 1686824430;

// Runs a shell command; its exit status, and its standard output in `out` when given.
int run(const std::string& command, std::string* out = nullptr);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// `n` bytes that differ from block to block and include every byte value (control bytes too).
std::string pattern(size_t n, unsigned seed = 1);

// The FAT volume of a card image (behind its partition table), through mtools and fsck.fat.
class CardImage {
public:
    explicit CardImage(std::string image) : image_(std::move(image)) {}
    const std::string& path() const { return image_; }
    // "::/NAME" read into `data`; false when missing.
    bool read(const std::string& name, std::string* data) const;
    // Copies `data` in as NAME with its modification time `mtime` (Unix seconds, UTC).
    bool write(const std::string& name, const std::string& data, int64_t mtime) const;
    // Names in the root directory.
    std::vector<std::string> names() const;
    // fsck.fat -n on a copy of the volume: its exit status and report.
    int fsck(std::string* report) const;

private:
    std::string volume_arg() const; // "image@@offset"
    std::string image_;
};

// Makes `dir` a new board with the records of a new instrument (human mode, card logging on,
// console at 115200) whose card holds `files` (name -> data, modification time FILE_TIME).
void provision_board(const std::string& dir, const std::map<std::string, std::string>& files);
// A scratch path for this test program, `tag` naming it.
std::string scratch(const std::string& tag);

class YmodemBoard : public ::testing::Test {
protected:
    void TearDown() override;

    // Boots a board whose card holds `files` (name -> data, modification time 2023-06-15
    // 10:20:30 UTC) and enters human mode.
    void boot(const std::map<std::string, std::string>& files = {});
    // Types `line` and runs until the output since the last take contains `until`. Returns that
    // output (and takes it).
    std::string type(const std::string& line, const std::string& until = "\r\n>",
                     uint64_t timeout = 20 * S);
    // Runs until `text` appears in the output since the last take (which is kept).
    bool wait_for(const std::string& text, uint64_t timeout = 20 * S);
    std::string take() { return board_->console().take_output(); }
    bool run_until(const std::function<bool()>& done, uint64_t timeout);
    sim::SimBoard& board() { return *board_; }
    // The card image as the board has stored it so far (what the firmware wrote is committed to
    // the board directory first).
    CardImage card() const {
        if (board_) board_->board().commit();
        return CardImage(dir_ + "/card.img");
    }

private:
    std::string dir_;
    std::unique_ptr<sim::SimBoard> board_;
};

} // namespace ymtest
