// TI ADS1248 24-bit delta-sigma converter at its SPI pins: commands (RDATA, RDATAC, SDATAC, WREG,
// RREG, SYNC, RESET, NOP), the register map (MUX0, VBIAS, MUX1, SYS0, OFC, FSC, IDAC0/1,
// GPIOCFG/DIR/DAT), conversions timed by the selected data rate (the first one after a register
// write, a reset or a start is fully settled and takes longer), the PGA, the signed 24-bit code of
// the internal 2.048 V reference, data-ready, reset and start pins, and no answer while its supply
// is off. A fault switch keeps data-ready from ever going low.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/kernel.h"
#include "sim/ssi_model.h"

namespace sim {

class GpioModel;

class Ads1248Model : public SpiDevice {
public:
    struct Pins {
        uint32_t supply_port;
        uint8_t supply_pin; // high = powered
        uint32_t reset_port;
        uint8_t reset_pin; // low = held in reset
        uint32_t start_port;
        uint8_t start_pin; // high = convert continuously
        uint32_t drdy_port;
        uint8_t drdy_pin;    // driven low when a result is ready
        bool drdy_pulled_up; // the board pulls data-ready high while the converter is off
    };
    // Differential input voltage pos - neg (inputs 0..7) at the current virtual time.
    using Input = std::function<double(int pos, int neg)>;
    // Called with the levels of GPIO0..7 whenever GPIOCFG, GPIODIR or GPIODAT change.
    using GpioOut = std::function<void(uint8_t levels)>;

    enum class EventKind { reg_write, gpio_write, data_read, restart };
    struct Event {
        EventKind kind;
        uint64_t t_ns;
        uint8_t reg;   // first register written (reg_write, gpio_write)
        uint8_t value; // MUX0 / GPIODAT value
        uint8_t sys0;  // data rate and gain in force (reg_write, data_read)
        int32_t code;  // data_read
    };

    static constexpr double VREF = 2.048;
    static constexpr int NUM_REGS = 15;
    static constexpr uint64_t OVERHEAD_NS = 295200; // first-conversion overhead (1209 tOSC)
    static constexpr uint64_t RESET_NS = 600000;    // from reset release to the first conversion
    static constexpr uint64_t POWER_UP_NS = 16000000;

    Ads1248Model(Kernel& kernel, GpioModel& gpio, const Pins& pins, bool frame_select);
    ~Ads1248Model() override;

    void set_input(Input input) { input_ = std::move(input); }
    void set_gpio_out(GpioOut out) { gpio_out_ = std::move(out); }
    void set_never_ready(bool on);
    bool never_ready() const { return never_ready_; }

    bool powered() const { return powered_; }
    uint8_t reg(int r) const { return regs_[r & 0x0F]; }
    uint8_t gpio_levels() const;
    const std::vector<Event>& events() const { return events_; }
    void clear_events() { events_.clear(); }
    // The log keeps the most recent events only: a deployment simulated for a year would otherwise
    // grow it by gigabytes.
    static constexpr size_t EVENT_LOG_MAX = 1 << 16;
    uint64_t conversions() const { return conversions_; }

    // Conversion times of data-rate code `dr` (0..9).
    static uint64_t period_ns(int dr);
    static uint64_t first_conversion_ns(int dr) { return period_ns(dr) + OVERHEAD_NS; }
    static int32_t code_of(double volts, int gain);

    // SpiDevice
    void select() override;
    void deselect() override;
    uint8_t exchange(uint8_t mosi) override;

private:
    static void on_conversion(void* self);
    static void on_pin(void* self, bool level);
    void pins_changed();
    void power_on();
    void power_off();
    void defaults();
    void restart(uint64_t delay_ns);
    void schedule_next(uint64_t delay_ns);
    void set_drdy(bool ready);
    void command(uint8_t byte);
    void write_reg(uint8_t r, uint8_t v);
    void gpio_changed();
    int gain() const { return 1 << ((regs_[3] >> 4) & 7); }
    int rate_code() const;

    Kernel& kernel_;
    GpioModel& gpio_;
    Pins pins_;
    bool frame_select_;
    Timer timer_;
    Input input_;
    GpioOut gpio_out_;

    bool powered_ = false, in_reset_ = false, started_ = false;
    bool never_ready_ = false;
    bool continuous_read_ = true; // RDATAC after a reset
    bool first_ = true;
    uint8_t regs_[NUM_REGS] = {};
    int32_t result_ = 0;
    // Serial interface: pending output bytes and the state of a multi-byte command.
    std::deque<uint8_t> out_;
    enum class Phase { command, count, write_data, read_data, sync2 } phase_ = Phase::command;
    uint8_t cmd_reg_ = 0, remaining_ = 0, cmd_ = 0;
    bool reg_block_restart_ = false;
    std::vector<Event> events_;
    void record(const Event& e) {
        if (events_.size() >= EVENT_LOG_MAX)
            events_.erase(events_.begin(), events_.begin() + EVENT_LOG_MAX / 2);
        events_.push_back(e);
    }
    uint64_t conversions_ = 0;
};

} // namespace sim
