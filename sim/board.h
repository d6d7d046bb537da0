// The simulated board: the core and every device model of one configuration, their reset and
// power behaviour, and the board directory. One board exists per process at a time (the firmware's
// globals are singletons); the platform operations reach it through current_board().
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/adc_model.h"
#include "sim/board_config.h"
#include "sim/board_store.h"
#include "sim/ds3231_model.h" // DS3231 clock
#include "sim/eeprom_model.h"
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

    // The environment the sensors see, and the instruments on the serial ports it selects.
    void set_scenario(const Scenario& scenario);

    // Starts the firmware thread with `entry` (the core starts powered down when the board was
    // hibernating when last saved).
    void start(Kernel::Entry entry);
    // Writes the board directory (no-op without one). Throws BoardError.
    void save();
    bool stored() const { return store_ != nullptr; }

    // Power of the whole board (the hibernation module stays on its battery).
    void power_cut();
    void power_restore();
    bool powered() const { return powered_; }

    // Model lookups by peripheral base address; nullptr when unknown.
    UartModel* uart(uint32_t base);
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
    bool powered_ = true;
    bool start_hibernating_ = false;
    void unclocked_access(uint32_t periph, const char* operation);
    uint64_t saved_at_wall_ns_ = 0; // wall clock of the last save
    // Hibernations save at most this often: a fast run hibernates thousands of times a second.
    static constexpr uint64_t HIBERNATE_SAVE_INTERVAL_NS = 250 * NS_PER_MS;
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
