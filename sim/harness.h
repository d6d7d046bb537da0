// The simulated board as tests, benchmarks and the simulator program drive it.
//
//   sim::SimBoard board(sim::SimOptions().with_board_dir(dir)); // the firmware starts at power-on
//   board.console().send("h\r");                   // bytes at the host's baud rate, in virtual
//   time board.run_until_output("ACK", 2 * sim::NS_PER_S); board.gpio().level(GPIO_PORTD_BASE,
//   GPIO_PIN_1); // is auxiliary power 1 on?
//
// The firmware runs (on a stack of its own) only while the controlling side waits in
// run_for/run_until.
// One board per process at a time. Tests may pass their own firmware entry (a function that calls
// only platform operations); globals such an entry needs reset at each core reset go in
// SIM_FW_GLOBAL.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/board.h"

// Places a test firmware's global among the firmware's globals, so that a reset restores it.
#define SIM_FW_GLOBAL __attribute__((section("fw_data")))

namespace sim {

struct SimOptions {
    std::string board_dir;           // empty: a board that stores nothing
    bool power_on = false;           // battery changed: hibernation module state lost
    bool clock_cell_removed = false; // the DS3231's cell removed too: its time lost
    Kernel::Entry entry = nullptr;   // nullptr: the firmware's main
    BoardKind board = build_board_kind();
    bool run_firmware = true; // false: no firmware stack; firmware functions are called directly

    // Chainable setters (designated initializers that leave fields out warn with -Wextra on GCC
    // 12).
    SimOptions& with_board_dir(std::string dir) {
        board_dir = std::move(dir);
        return *this;
    }
    SimOptions& with_power_on(bool on = true) {
        power_on = on;
        return *this;
    }
    SimOptions& with_clock_cell_removed(bool removed = true) {
        clock_cell_removed = removed;
        return *this;
    }
    SimOptions& with_entry(Kernel::Entry e) {
        entry = e;
        return *this;
    }
    SimOptions& with_board(BoardKind kind) {
        board = kind;
        return *this;
    }
    SimOptions& without_firmware() {
        run_firmware = false;
        return *this;
    }
};

class SimBoard {
public:
    explicit SimBoard(SimOptions options = {}); // throws BoardError
    ~SimBoard();
    // For code built without exceptions: nullptr and the message in `error` when the board
    // directory cannot be used.
    static std::unique_ptr<SimBoard> open(SimOptions options, std::string& error);
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    void run_for(uint64_t ns);
    void run_to(uint64_t t_ns);
    // Runs until `done()` holds (checked every `step_ns` of virtual time) or `timeout_ns` passed.
    bool run_until(const std::function<bool()>& done, uint64_t timeout_ns,
                   uint64_t step_ns = 100 * NS_PER_US);
    // Runs until the console output (since the last take_output) contains `text`.
    bool run_until_output(std::string_view text, uint64_t timeout_ns);
    // Types `line` and Enter on the console, runs until the output shows `expect` (or
    // `timeout_ns` passed) and drops the output: a scripted step whose reply needs no reading.
    bool say(const std::string& line, std::string_view expect, uint64_t timeout_ns);
    uint64_t now_ns() const { return board_->kernel.now(); }

    SerialPeer& console() { return board_->uarts[0]->peer(); }
    SerialPeer& uart(int n) { return board_->uarts[static_cast<size_t>(n & 7)]->peer(); }
    UartModel& uart_model(int n) { return *board_->uarts[static_cast<size_t>(n & 7)]; }
    SysCtlModel& sysctl() { return board_->sysctl; }
    GpioModel& gpio() { return board_->gpio; }
    bool pin(std::string_view name) const; // level of a named board pin
    EepromModel& eeprom() { return board_->eeprom; }
    FramModel& fram() { return board_->fram; }
    HibModel& hib() { return board_->hib; }
    I2cModel& i2c() { return board_->i2c; }
    SsiModel& ssi(int n) { return *board_->ssi[static_cast<size_t>(n & 3)]; }
    AdcModel& adc(int n) { return *board_->adc[static_cast<size_t>(n & 1)]; }
    PwmModel& pwm(int n) { return board_->pwm[static_cast<size_t>(n & 1)]; }
    Board& board() { return *board_; }
    Kernel& kernel() { return board_->kernel; }

    // Board power (the hibernation module keeps its battery). The core restarts at power_restore.
    void power_cut() { board_->power_cut(); }
    void power_restore() { board_->power_restore(); }
    uint64_t resets() const { return board_->kernel.resets(); }
    bool hibernating() const { return board_->hib.hibernating(); }
    // True when nothing can happen any more (hibernating without a possible wake, halted masked).
    bool stuck() { return board_->kernel.stuck(); }
    void save() { board_->save(); }

private:
    std::unique_ptr<Board> board_;
};

// Parses "90s", "2h", "7d", "500ms", "250us", "10ns", "1.5s" into nanoseconds; false when
// malformed.
bool parse_duration(std::string_view text, uint64_t& ns);

} // namespace sim
