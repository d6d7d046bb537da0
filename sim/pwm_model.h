// PWM generators: the state the firmware sets, for tests to read (solenoid and pump drive).
#pragma once
#include <cstdint>

namespace sim {

class PwmModel {
public:
    struct Generator {
        uint32_t config = 0, period = 0;
        bool enabled = false;
    };
    void set_divider(uint32_t code) { divider_ = 1u << (code > 6 ? 0 : code); }
    uint32_t divider() const { return divider_; }
    Generator& generator(int module, int gen) { return gens_[module & 1][gen & 3]; }
    uint32_t& width(int module, int output) { return width_[module & 1][output & 7]; }
    void set_outputs(int module, uint32_t bits, bool on) {
        outputs_[module & 1] = on ? (outputs_[module & 1] | bits) : (outputs_[module & 1] & ~bits);
    }
    bool output_enabled(int module, int output) const {
        return (outputs_[module & 1] >> (output & 7)) & 1;
    }
    // Duty cycle of an output in percent (0 when its generator is off or the output disabled).
    double duty_percent(int module, int output) const;
    void reset() { *this = PwmModel{}; }

private:
    uint32_t divider_ = 1;
    Generator gens_[2][4];
    uint32_t width_[2][8] = {};
    uint32_t outputs_[2] = {};
};

} // namespace sim
