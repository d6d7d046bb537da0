// What differs between the simulated boards: the chip's identity and memories, and the board's
// pins.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

enum class BoardKind { fenwo, dralo3, lumbo };

// A named board pin: the supply switches, LEDs and inputs of the board's pin table.
struct BoardPin {
    const char* name;
    uint32_t port;  // GPIO port base
    uint8_t pin;    // pin mask
    int idle_level; // level of the pin as an input nobody drives (-1: floating, reads 0)
};

struct BoardConfig {
    BoardKind kind;
    const char* name;
    const char* chip;
    bool tm4c129;          // TM4C1290 (different reset cause on wake, larger memories)
    uint32_t did0;         // device identification register 0
    uint32_t eeprom_bytes; // on-chip EEPROM
    uint32_t fram_bytes;   // I2C FRAM on the processor module
    bool
        fram_two_byte_addr; // memory addresses sent as two bytes (else 9-bit scheme over 0x50/0x51)
    std::span<const BoardPin> pins;
};

const BoardConfig& board_config(BoardKind kind);
std::optional<BoardKind> board_kind_from_name(std::string_view name);
// The configuration this build was made for.
BoardKind build_board_kind();
const BoardPin* find_board_pin(const BoardConfig& config, std::string_view name);

} // namespace sim
