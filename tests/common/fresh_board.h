// Boards that all start from one configured state, many times per process and cheaply: for the
// console fuzz target and the bad-input table, which each want a board that no earlier input has
// touched.
//
// The configured state (the baseline) is made once per process, on a board of its own, through the
// console as a user makes it: Fenwo and Lumbo "h", "def" and the clock set with "time"; Dralo3
// "defaults" and the clock set with "rtc". Its EEPROM, FRAM, hibernation module and DS3231 are kept
// in memory, its card as an image file in a temporary folder. Each FreshBoard starts from them (the
// power comes back with the RTC and clock cells kept, the card in its slot) and drops what it wrote
// to the card when it goes, so that every FreshBoard starts alike and nothing depends on the wall
// clock.
//
//   freshboard::FreshBoard b;                    // the firmware has not run yet
//   b.run_to_rest(10 * sim::NS_PER_S);           // started: it waits at its console
//   std::string reply = b.line("ver");           // sent with CR, output until it rests again
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace freshboard {

struct Baseline {
    std::vector<uint8_t> eeprom, fram;
    sim::HibState hib;
    std::array<uint8_t, sim::Ds3231Model::REGS> ds3231{};
    std::string card_image; // path of the card image file
};

// The baseline of this build's board, made at the first call.
const Baseline& baseline();

// The console host's reading of the board.
enum class Rest {
    idle,   // the firmware waits at the console, nothing else pending, quiet for a while
    asleep, // hibernating
    halted, // the core halted (a fatal path or a fault)
    busy,   // none of these within the time allowed
};
const char* rest_name(Rest r);

class FreshBoard {
public:
    explicit FreshBoard(const Baseline& base = baseline());
    ~FreshBoard();
    FreshBoard(const FreshBoard&) = delete;
    FreshBoard& operator=(const FreshBoard&) = delete;

    sim::SimBoard& board() { return *board_; }
    // Runs until the board rests (idle at its console, asleep or halted), at most `bound_ns` of
    // virtual time. A board asleep at the call is woken only by input.
    Rest run_to_rest(uint64_t bound_ns);
    // True when the firmware waits in its command receiver between lines: not inside a handler,
    // a menu or a dialogue (which run while the receiver still holds their line).
    static bool at_command_loop();
    // Runs to rest until the board is back at its command loop (or asleep, or halted), at most
    // `bound_ns`: a pause inside a piece of work (a lamp warming, a sample) is not the end of it.
    // Busy when the bound passed elsewhere (a dialogue waiting for its answer, say).
    Rest run_to_command_loop(uint64_t bound_ns);
    // Runs `ns` of virtual time whatever the board does (asleep, it stays asleep unless woken).
    void run_for(uint64_t ns);
    // Sends `bytes` on the console at the host's rate (the host follows the board's baud rate).
    void send(const std::string& bytes);
    // Sends `text` and CR, runs to rest (at most `bound_ns`) and returns the output since the send.
    std::string line(const std::string& text, uint64_t bound_ns = 120 * sim::NS_PER_S);
    Rest last_rest() const { return last_; }
    // Console output not yet taken.
    std::string take_output() { return board_->console().take_output(); }

private:
    static bool on_idle(void* self, bool waiting);
    static bool on_sleep(void* self);
    std::unique_ptr<sim::SimBoard> board_;
    bool rested_ = false;
    Rest last_ = Rest::busy;
};

} // namespace freshboard
