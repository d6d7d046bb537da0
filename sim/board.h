// The simulated board: the core and every device model of one configuration, their reset and
// power behaviour, and the board directory. One board exists per process at a time (the firmware's
// globals are singletons); the platform operations reach it through current_board().
//
// What the firmware stores (EEPROM, FRAM, hibernation module, card) is staged in the board
// directory's journal as it is stored and committed, with the console output sent so far, each time
// the board comes to rest: when it waits for console input with nothing but its tick pending, and
// when it hibernates (see board_store.h).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/memmap.h"
#include "sim/adc_model.h"
#include "sim/board_config.h"
#include "sim/board_store.h"
#include "sim/ds3231_model.h" // DS3231 clock
#include "sim/eeprom_model.h"
#include "sim/energy_model.h"
#include "sim/gpio_model.h"
#include "sim/hib_model.h"
#include "sim/i2c_model.h"
#include "sim/kernel.h"
#include "sim/pwm_model.h"
#include "sim/ssi_model.h"
#include "sim/scenario.h"
#include "sim/sd_card.h"
#include "sim/serial_instrument.h"
#include "sim/sysctl_model.h"
#include "sim/systick_model.h"
#include "sim/uart_model.h"

namespace sim {

class AnalogFrontEnd; // measurement chain (sim/analog_front_end.h)
class BoardDevices;   // Dralo3 baseboard devices (sim/board_devices.h)

struct BoardOptions {
    BoardKind kind = build_board_kind();
    std::string dir;       // board directory; empty: nothing stored
    bool power_on = false; // battery changed: the hibernation module starts from its reset state
    // The DS3231's own cell was removed too: it starts from its power-on state (oscillator
    // stopped).
    bool clock_cell_removed = false;
};

// Where the console output goes when the board commits (the simulator program's console writer).
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Takes the console output produced so far; returns the mark (bytes since the start) that
    // ends it.
    virtual uint64_t stage_output() = 0;
    // The output up to `mark` is committed: it may be shown.
    virtual void published(uint64_t mark) = 0;
    virtual bool has_output() = 0;
};

class Board {
public:
    explicit Board(const BoardOptions& options); // throws BoardError
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig& config;
    Kernel kernel;
    SysCtlModel sysctl;
    GpioModel gpio;
    SysTickModel systick;
    std::array<std::unique_ptr<UartModel>, 8> uarts;
    HibModel hib;
    EepromModel eeprom;
    I2cModel i2c;
    FramModel fram;
    // The DS3231 clock on the baseboard, on its own backup cell (sim/ds3231_model.h).
    Ds3231Model ds3231;
    std::array<std::unique_ptr<SsiModel>, 4> ssi;
    std::array<std::unique_ptr<AdcModel>, 2> adc;
    std::array<PwmModel, 2> pwm;
    // The microSD card in its slot (SSI0, chip select PA3, card detect PL5): the board directory's
    // card.img; a board without a directory has an empty slot.
    SdCard sd_card;
    // The charge each supply draws from the battery (sim/energy_model.h): the processor's state
    // from the core's resets and power-downs, the supplies from their pins and lines.
    EnergyModel energy;
    // Measurement chain: both ADS1248 converters, the multiplexer and bias switch, the on-chip ADC
    // sources, fed from the environment scenario. Declared last: it detaches from the ports first.
    std::unique_ptr<AnalogFrontEnd> analog;
    // Dralo3 baseboard devices: BME280, INA260 monitors, I/O expanders, SPI NAND flash
    // (sim/board_devices.h); nullptr on the other boards. Detaches before the analog front end.
    std::unique_ptr<BoardDevices> devices;
    // The instruments on the Optode port (UART3) and the CTD port (UART4), as the scenario selects
    // them (nullptr: nothing attached). Declared after the analog front end, whose scenario they
    // read.
    std::unique_ptr<SerialInstrument> optode_port, ctd_port;
    // The velocimeter on the aux port (UART2) of the boards that carry it (nullptr: none).
    std::unique_ptr<SerialInstrument> aux_port;

    // The environment the sensors see, and the instruments on the serial ports it selects.
    void set_scenario(const Scenario& scenario);

    // Starts the firmware with `entry` (the core starts powered down when the board was
    // hibernating when last saved).
    void start(Kernel::Entry entry);
    // Makes what the firmware stored so far durable, with the console output (no-op without a
    // board directory). Throws BoardError.
    void commit();
    // The end of a run: everything is committed, the board kept as it is now. A board that is
    // awake is stored as switched off (its next start is a power-on) unless `keep_wake`: then
    // one that woke from hibernation goes back to that sleep at its next start. Throws BoardError.
    void save(bool keep_wake = false);
    bool stored() const { return store_ != nullptr; }
    BoardStore* store() { return store_.get(); }
    void set_output_sink(OutputSink* sink) { sink_ = sink; }
    // Called each time the firmware idles while it rests at a console wait (see REST_NS);
    // returning true hands control to the controlling side.
    void set_idle_listener(bool (*fn)(void* ctx, bool waiting), void* ctx) {
        idle_listener_ = fn;
        idle_ctx_ = ctx;
    }
    // Called when the board hibernates (after the commit); returning true hands control to the
    // controlling side before time runs on.
    void set_sleep_listener(bool (*fn)(void* ctx), void* ctx) {
        sleep_listener_ = fn;
        sleep_ctx_ = ctx;
    }
    // The firmware waits for the console: the board is awake, the console UART receives with
    // nothing left to read or send, no input is on its way, and nothing but the tick is pending.
    bool console_waiting();
    // How long the board waits for the console, with nothing sent and nothing stored meanwhile,
    // before it counts as resting there (a prompt, not a pause inside a piece of work).
    static constexpr uint64_t REST_NS = 50 * NS_PER_MS;
    // This start resumed a wake that a previous run did not finish (it ended without saving).
    bool resumed_interrupted_wake() const { return resumed_wake_; }
    // The board's last wake was from hibernation (not a power-on), and it has not slept since.
    bool awake_since_wake() const { return awake_since_wake_; }

    // Power of the whole board (the hibernation module stays on its battery).
    void power_cut();
    void power_restore();
    bool powered() const { return powered_; }

    // Model lookups by peripheral base address; nullptr when unknown.
    UartModel* uart(uint32_t base) { // the eight UARTs are 4 KiB apart
        const uint32_t i = (base - UART0_BASE) >> 12;
        return i < 8 && base == UART0_BASE + (i << 12) ? uarts[i].get() : nullptr;
    }
    SsiModel* ssi_port(uint32_t base);
    AdcModel* adc_unit(uint32_t base);
    PwmModel* pwm_unit(uint32_t base);
    // Fails with a processor fault (as the bus would) when the peripheral's clock is not enabled.
    // A hard fault unless the peripheral's clock is enabled and ready (every operation checks).
    void require(uint32_t periph, const char* operation) {
        if (!sysctl.ready(periph)) unclocked_access(periph, operation);
    }
    void peripheral_reset(uint32_t periph);

    uint64_t wall_start_ns() const { return wall_start_ns_; }

private:
    void insert_card(const std::string& image);
    void stage(BoardStore::Target target, uint64_t offset, const void* data, size_t len);
    StoredHib hib_image(bool keep_wake) const;
    static void on_eeprom_store(void* self, uint32_t offset, uint32_t len);
    static void on_fram_store(void* self, uint32_t offset, uint32_t len);
    static bool on_idle(void* self);
    static void on_reset(void* self, ResetCause cause);
    static void on_power_down(void* self);
    static void on_hibernate(void* self);
    static uint64_t power_next(void* self);
    static bool power_woke(void* self);
    static bool console_routed(void* self, bool tx);
    static bool instrument_routed(void* self, bool tx);
    struct UartRoute {
        Board* board;
        uint32_t port;
        uint8_t rx, tx;
    };
    std::array<UartRoute, 8> routes_{};
    void reset_peripherals();

    std::unique_ptr<BoardStore> store_;
    OutputSink* sink_ = nullptr;
    bool (*idle_listener_)(void*, bool) = nullptr;
    void* idle_ctx_ = nullptr;
    bool (*sleep_listener_)(void*) = nullptr;
    void* sleep_ctx_ = nullptr;
    bool powered_ = true;
    bool start_hibernating_ = false;
    bool resumed_wake_ = false;
    bool awake_since_wake_ = false;
    bool committing_ = false;
    uint64_t stores_ = 0;                                        // stores staged since the start
    uint64_t quiet_since_ = NEVER, activity_seen_ = 0;           // see on_idle
    uint64_t hib_committed_ = UINT64_MAX, ds3231_committed_ = 0; // change counts last stored
    void unclocked_access(uint32_t periph, const char* operation);
    uint64_t wall_start_ns_ = 0;
};

// The board of this process (aborts with a message when there is none). Inline: every platform
// operation starts here.
extern Board* g_board;
[[noreturn]] void no_current_board();
inline Board& current_board() {
    if (__builtin_expect(g_board == nullptr, 0)) no_current_board();
    return *g_board;
}
bool board_exists();

} // namespace sim
