// The QA bench's analog simulator: a fixture of known voltages that the technician connects to the
// pH sensor's connector in place of the sensor. It drives the isolated converter's inputs 0, 1 and
// 5 (against the common, input 6) with fixed voltages per ADG1609 channel, so that each reading of
// the QA's analog test sees its own value: each value can be set on its own, and each starts at the
// centre of its pass band. The bias batteries stay on the board and are not part of the fixture.
#pragma once
#include <array>
#include <cstddef>

namespace sim {

class AnalogSimulator {
public:
    // The readings of the QA's analog test, in its order (multiplexer channel, inputs).
    enum class Reading : size_t {
        vrsi,   // channel 3, 1 - 6
        vrsi_b, // channel 3, 1 - 5
        vrse,   // channel 0, 1 - 6
        vrse_b, // channel 0, 1 - 5
        ik,     // channel 1, 1 - 5 (the current's sense voltage)
        vk,     // channel 1, 1 - 6
        ib,     // channel 2, 1 - 6
        vb,     // channel 2, 5 - 6
        vtherm, // any channel, 0 - 6
        count
    };
    static constexpr size_t COUNT = static_cast<size_t>(Reading::count);
    // Names as the scenario file spells them ("vrsi", "vrsi_b" ...); nullptr past the end.
    static const char* name(Reading r);

    // Every reading at the centre of its band.
    static std::array<double, COUNT> band_centres();

    AnalogSimulator() : volts_(band_centres()) {}

    double get(Reading r) const { return volts_[static_cast<size_t>(r)]; }
    void set(Reading r, double volts) { volts_[static_cast<size_t>(r)] = volts; }
    void reset() { volts_ = band_centres(); }
    // Standard deviation of the noise on every input, volts.
    double noise_v() const { return noise_v_; }
    void set_noise_v(double v) { noise_v_ = v; }

    // Voltage of input `ain` (0, 1 or 5) against input 6 with multiplexer channel `mux`; 0 for
    // the inputs the fixture does not drive.
    double node(int ain, int mux) const;

private:
    std::array<double, COUNT> volts_;
    double noise_v_ = 10e-6;
};

} // namespace sim
