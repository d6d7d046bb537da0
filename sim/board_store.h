// The board directory: what survives a board's power-down, kept in files that follow the firmware's
// stores, so that nothing the firmware stored is lost when the simulator ends, however it ends.
//
//   state.toml        format version and board configuration
//   eeprom.bin        the EEPROM, byte for byte (mapped)
//   fram.bin          the FRAM, byte for byte (mapped)
//   hibernation.bin   the battery-backed hibernation module: registers, RTC, data words, whether
//   the
//                     board hibernates, and the wall-clock time they were stored at (mapped; the
//                     RTC advances by the time the simulator was not running)
//   card.img          the microSD card (see sd_card.h)
//   ds3231.toml       the DS3231 clock (see ds3231_model.h)
//   journal.bin       changes on their way into the files above (mapped)
//   .lock             held by the simulator that uses the directory
//   .console.lock     held while a run's console output is still being written
//
// Stores go into the journal first; commit() makes everything staged since the previous commit
// durable at once with one atomic word, which also records how much console output goes with it
// (ConsoleWriter in sim/console_writer.h prints output only up to that mark). A process killed at
// any instant therefore leaves a directory whose files agree with each other and with the output
// that was printed; the next open applies a committed journal that was not applied yet.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/hib_model.h"

namespace sim {

// A board directory that cannot be used; the message names the file.
class BoardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The hibernation module as stored.
struct StoredHib {
    HibState state;
    uint64_t stored_wall_ns = 0; // wall clock (CLOCK_REALTIME) at which the RTC value was taken
    // Awake since a wake from hibernation when last stored: a run that ended without saving while
    // awake goes back to that sleep at the next start (the interrupted wake happens again).
    bool awake_since_wake = false;
};

struct StoredBoard {
    std::vector<uint8_t> eeprom, fram; // empty when not stored yet
    std::optional<StoredHib> hib;      // absent on a new board
};

class BoardStore {
public:
    enum Target : uint32_t { EEPROM = 1, FRAM = 2, HIBERNATION = 3, CARD = 4 };

    // Opens `dir` (creating it as a new board when missing) for the configuration `config_name`.
    // Checks everything before anything is written, waits (up to `console_wait_ns`) for the console
    // output of a previous run to be written, then applies a journal that was committed but not
    // applied. Throws BoardError.
    BoardStore(std::string dir, std::string config_name, uint32_t eeprom_bytes, uint32_t fram_bytes,
               uint64_t console_wait_ns = 30'000'000'000ull);
    ~BoardStore();
    BoardStore(const BoardStore&) = delete;
    BoardStore& operator=(const BoardStore&) = delete;

    const StoredBoard& loaded() const { return loaded_; }
    const std::string& dir() const { return dir_; }
    std::string card_path() const { return dir_ + "/card.img"; }

    // Stages a store (copied now); it becomes durable at the next commit. A full journal commits
    // what it holds first, with the output mark last given to set_output_mark().
    void stage(Target target, uint64_t offset, const void* data, size_t len);
    bool room(size_t len) const;
    void set_output_mark(uint64_t mark) { output_mark_ = mark; }
    void stage_hibernation(const StoredHib& hib);
    bool staged() const;
    // Makes everything staged durable together with the console output up to `output_end`
    // (bytes since the directory's console writer started), then writes it into the files.
    void commit(uint64_t output_end);
    // The word commit() writes last: the console writer prints output only up to its mark.
    const std::atomic<uint64_t>* commit_word() const;
    static uint64_t output_mark(uint64_t word) { return word & OUTPUT_MASK; }
    uint64_t committed_output() const;
    // The lock a run's console writer holds until all of its output is written (the next run
    // waits for it); -1 when not held.
    int console_lock_fd() const { return console_lock_fd_; }
    void release_console_lock();

    static uint64_t wall_ns();
    static std::string default_dir(const std::string& config_name);
    // Reads the stored hibernation module of a board directory (no lock taken; for tools and
    // tests). False when there is none.
    static bool peek_hibernation(const std::string& dir, StoredHib& out);

private:
    static constexpr uint64_t OUTPUT_MASK = (uint64_t(1) << 48) - 1;
    struct Journal;
    struct Mapped {
        void* data = nullptr;
        size_t size = 0;
    };

    void close_all();
    void lock_dir();
    void wait_console_lock(uint64_t wait_ns);
    void load_state();
    void check_image(const std::string& name, size_t size);
    Mapped map_file(const std::string& name, size_t size, uint8_t fill);
    void open_journal();
    void recover();
    void apply_records();
    void write_state_toml();

    std::string dir_, config_;
    uint32_t eeprom_bytes_, fram_bytes_;
    StoredBoard loaded_;
    int lock_fd_ = -1, console_lock_fd_ = -1, card_fd_ = -1;
    bool migrate_state_ = false; // state.toml of the first format: rewritten after loading
    uint64_t output_mark_ = 0;   // output that goes with a commit forced by a full journal
    Mapped eeprom_, fram_, hib_, journal_;
};

} // namespace sim
