// On-chip 12-bit ADC: four sample sequencers with processor trigger. Each channel reads a value the
// board (a test, later the environment scenario) sets; a sequence completes after its conversion
// time.
#pragma once
#include <cstdint>
#include <deque>

#include "sim/kernel.h"

namespace sim {

class AdcModel {
public:
    static constexpr uint64_t CONVERSION_NS = 1000; // 1 Msps
    static constexpr int CHANNELS = 24;
    explicit AdcModel(Kernel& kernel);

    // Board side: the code each channel (and the temperature sensor) converts to.
    void set_channel(int channel, uint16_t code);
    void set_temperature_code(uint16_t code) { temperature_ = code & 0xFFF; }
    uint32_t conversions() const { return conversions_; }

    // Firmware side.
    void configure(uint32_t seq, uint32_t trigger);
    void step(uint32_t seq, uint32_t step, uint32_t config);
    void enable(uint32_t seq, bool on);
    void trigger(uint32_t seq);
    uint32_t int_status(uint32_t seq, bool masked) const;
    void int_clear(uint32_t seq);
    int32_t data_get(uint32_t seq, uint32_t* buffer);
    void oversample(uint32_t factor) { oversample_ = factor ? factor : 1; }
    void reset();

    // Fault switch: a triggered sequence never completes (its interrupt flag never rises) while
    // the switch is on; the next trigger after it goes off works again.
    void set_never_completes(bool on);

private:
    struct Sequencer {
        bool enabled = false;
        uint32_t steps[8] = {};
        bool ris = false;
        bool busy = false;
        bool hung = false; // triggered while the sequencer never completes
        std::deque<uint16_t> fifo;
    };
    struct Done {
        AdcModel* adc;
        uint32_t seq;
    };
    static void on_done(void* ctx);
    uint16_t sample(uint32_t config) const;

    Kernel& kernel_;
    Sequencer seq_[4];
    Done done_ctx_[4];
    Timer t0_, t1_, t2_, t3_;
    Timer* timers_[4];
    uint16_t channel_[CHANNELS] = {};
    uint16_t temperature_ = 0x700;
    uint32_t oversample_ = 1;
    uint32_t conversions_ = 0;
    bool never_completes_ = false;
};

} // namespace sim
