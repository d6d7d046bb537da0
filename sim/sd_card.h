// A microSD card in SPI mode, backed by an image file: command frames with R1/R3/R7 responses, CSD
// version 2 (high capacity, block addressed) or version 1 (standard capacity, byte addressed), data
// tokens with CRC-16, data responses and busy periods after writes. Card detect is a pin, low when
// a card is in. Tests can switch faults on.
#pragma once
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/activity_hook.h"
#include "sim/ssi_model.h"

namespace sim {

class GpioModel;

class SdCard : public SpiDevice {
public:
    // high: version 2, high capacity (SDHC, block addressed, CSD version 2);
    // standard: version 2, standard capacity (byte addressed, CSD version 1);
    // standard_v1: a version 1 card (no CMD8, byte addressed, CSD version 1).
    enum class Capacity { high, standard, standard_v1 };

    // Faults a test can switch on.
    struct Faults {
        bool never_ready = false; // holds its output low (busy) whenever selected
        bool stuck_idle = false;  // ACMD41 never finishes start-up
        bool reject_writes =
            false; // every data block answered "write error" (0x0D), nothing stored
        bool read_bad_token = false; // reads answered with an error token (0x08) instead of data
        bool read_no_token = false;  // reads never answered: no token follows the command's R1
        bool read_bad_crc = false;   // reads sent with a wrong CRC-16
        bool bad_r7_echo = false;    // CMD8 echoes a wrong check pattern
        // Power cut: after this many accepted block writes the card stops storing anything and
        // answers as if absent. -1 = never.
        long cut_after_writes = -1;
    };

    SdCard() = default;
    ~SdCard() override;
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    // Attaches the image file (created sparse with `create_bytes` when missing and create_bytes >
    // 0). Returns false when the file cannot be opened or is smaller than one sector.
    bool open(const std::string& path, Capacity capacity = Capacity::high);
    void close();
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    uint32_t sectors() const { return sectors_; }
    Capacity capacity() const { return capacity_; }

    // Makes `path` a new card of `bytes` (sparse), partitioned and FAT-formatted the way cards are
    // sold: an MBR with one FAT partition aligned to 4 MiB, formatted by mkfs.fat. Returns false on
    // failure (mkfs.fat missing, file not writable).
    static bool create_new_card(const std::string& path, uint64_t bytes);

    // Wires the card to the board: SSI0 with chip select PA3, card detect on PL5 (low = card in).
    void attach(SsiModel& ssi0, GpioModel& gpio);
    // Takes the card out (card detect high, nobody answers on the bus) or puts it back.
    void set_absent(bool absent);
    bool absent() const { return absent_; }

    // --- the bus ---
    void select() override { set_selected(true); }
    void deselect() override { set_selected(false); }
    uint8_t exchange(uint8_t mosi) override;

    Faults faults;

    // Statistics for tests and benchmarks.
    struct Stats {
        uint64_t commands = 0;
        uint64_t blocks_read = 0;
        uint64_t blocks_written = 0; // accepted data blocks
        uint64_t writes_rejected = 0;
        uint64_t crc_errors = 0; // command frames with a wrong CRC7 (CMD0, CMD8)
    };
    const Stats& stats() const { return stats_; }
    void reset_stats() { stats_ = {}; }
    // Accepted-write journal (sector numbers in order) kept while enabled, for power-cut replays.
    void record_writes(bool on) { record_ = on; }
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& journal() { return journal_; }
    bool power_cut() const { return cut_; }
    // A write is in progress: from the write command (CMD24, CMD25) to the end of the busy time
    // after its last block (a cut in between loses the block being received).
    bool writing() const {
        return bus_ == Bus::write_single || bus_ == Bus::write_multi || (wrote_ && busy_ > 0);
    }
    // Called as each write command is accepted.
    void set_write_begin_hook(ActivityHook hook) { write_begin_ = hook; }
    // The card lost its supply: it starts again from its power-up state (idle, no command or
    // block in progress); the blocks it accepted are kept.
    void power_lost() { reset_card(); }

    // Deferred writes (the board directory's card): written blocks are kept here, where reads find
    // them, until the board takes them for its journal; blocks read are kept too (the image file
    // is the simulator's alone while it runs). Off: every block is written to the file at once.
    void set_deferred(bool on);
    bool has_deferred() const { return deferred_count_ != 0; }
    // Hands each block written since the last call to `fn` (sector, 512 bytes), in sector order,
    // and keeps it as read data.
    template <class F> void take_deferred(F fn) {
        if (!deferred_count_) return;
        std::vector<uint32_t> sectors;
        for (auto& [sector, block] : cache_)
            if (block.dirty) sectors.push_back(sector);
        std::sort(sectors.begin(), sectors.end());
        for (uint32_t s : sectors) {
            Block& b = cache_[s];
            fn(s, b.data);
            b.dirty = false;
        }
        deferred_count_ = 0;
    }

    // Busy period after each written block, in byte clocks.
    uint32_t busy_bytes_after_write = 600;
    // ACMD41 polls a card needs before it leaves its idle state.
    uint32_t init_polls = 3;

    static uint8_t crc7(const uint8_t* data, size_t n);
    static uint16_t crc16(const uint8_t* data, size_t n);

private:
    enum class State { idle_mode, ready }; // card state: start-up (idle) or initialised
    enum class Bus { command, read_multi, write_single, write_multi };

    void set_selected(bool selected);
    void update_card_detect();
    void reset_card();
    void on_command();
    void respond(std::initializer_list<uint8_t> bytes);
    void queue(uint8_t b) { out_.push_back(b); }
    void queue_block(const uint8_t* data, size_t n);
    void queue_read_block(uint32_t sector);
    bool address_to_sector(uint32_t arg, uint32_t* sector, uint8_t* r1_error) const;
    void handle_write_byte(uint8_t b);
    void finish_write_block();
    bool read_sector(uint32_t sector, uint8_t* buf);
    bool write_sector(uint32_t sector, const uint8_t* buf);
    void build_csd(uint8_t csd[16]) const;
    uint8_t r1() const { return state_ == State::idle_mode ? 0x01 : 0x00; }

    struct Block {
        uint8_t data[512];
        bool dirty;
    };
    std::unordered_map<uint32_t, Block> cache_;
    bool deferred_ = false;
    size_t deferred_count_ = 0;

    int fd_ = -1;
    std::string path_;
    uint32_t sectors_ = 0;
    Capacity capacity_ = Capacity::high;

    GpioModel* gpio_ = nullptr;
    bool absent_ = false;
    bool selected_ = false;
    State state_ = State::idle_mode;
    Bus bus_ = Bus::command;
    bool app_cmd_ = false;
    uint32_t acmd41_polls_ = 0;

    uint8_t frame_[6] = {};
    size_t frame_len_ = 0;
    std::vector<uint8_t> out_; // bytes the card will send, in order
    size_t out_pos_ = 0;
    uint32_t busy_ = 0; // byte clocks of busy still to send

    uint32_t next_read_ = 0;    // next sector of a multi-block read
    uint32_t write_sector_ = 0; // sector of the block being received
    std::vector<uint8_t> wbuf_;
    size_t wneed_ = 0; // data + CRC bytes still to receive, 0 = waiting for a token

    bool cut_ = false;
    bool wrote_ = false; // the busy time running is that of a write
    ActivityHook write_begin_;
    bool record_ = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> journal_;
    Stats stats_;
};

} // namespace sim
