// The board directory: EEPROM and FRAM images and the battery-backed hibernation state, loaded at
// start and saved atomically (temporary file and rename) at each hibernation and at the end.
//
//   eeprom.bin   the EEPROM, byte for byte
//   fram.bin     the FRAM, byte for byte
//   state.toml   format version, board configuration, hibernation registers, RTC, data words and
//   the
//                wall-clock time of saving (the RTC advances by the time the simulator was not
//                running)
#pragma once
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

struct StoredBoard {
    std::vector<uint8_t> eeprom, fram; // empty when not stored yet
    std::optional<HibState> hib;       // absent on a new board or after a battery change
    uint64_t saved_wall_ns = 0;
};

class BoardStore {
public:
    // Opens `dir` (creating it as a new board when missing) for the configuration `config_name`.
    // Checks everything before anything is written; throws BoardError.
    BoardStore(std::string dir, std::string config_name, uint32_t eeprom_bytes,
               uint32_t fram_bytes);
    ~BoardStore();
    BoardStore(const BoardStore&) = delete;
    BoardStore& operator=(const BoardStore&) = delete;

    const StoredBoard& loaded() const { return loaded_; }
    const std::string& dir() const { return dir_; }
    // Writes the three files; throws BoardError when a file cannot be written.
    void save(const std::vector<uint8_t>& eeprom, const std::vector<uint8_t>& fram,
              const HibState& hib);

    static uint64_t wall_ns();
    static std::string default_dir(const std::string& config_name);

private:
    void load_image(const std::string& name, size_t size, std::vector<uint8_t>& out);
    void load_state();
    void write_atomic(const std::string& name, const std::string& data);

    std::string dir_, config_;
    uint32_t eeprom_bytes_, fram_bytes_;
    StoredBoard loaded_;
    int lock_fd_ = -1;
};

} // namespace sim
