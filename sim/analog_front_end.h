// The pH sensor's analog front end and the board's housekeeping inputs: the isolated ADS1248 on
// SSI3 with the ADG1609 multiplexer and the bias-battery switch on its GPIO pins, the non-isolated
// ADS1248 on SSI1, and the sources of the on-chip ADC channels, all fed from the scenario. The QA
// bench's analog simulator (sim/analog_simulator.h) can be plugged in place of the pH sensor.
#pragma once
#include <cstdint>
#include <cmath>
#include <random>

#include "sim/ads1248_model.h"
#include "sim/analog_simulator.h"
#include "sim/scenario.h"

namespace sim {

class AdcModel;
class GpioModel;
class Kernel;
class SsiModel;

class AnalogFrontEnd {
public:
    AnalogFrontEnd(Kernel& kernel, GpioModel& gpio, SsiModel& ssi_iso, SsiModel& ssi_noniso,
                   AdcModel& adc);
    ~AnalogFrontEnd();
    AnalogFrontEnd(const AnalogFrontEnd&) = delete;
    AnalogFrontEnd& operator=(const AnalogFrontEnd&) = delete;

    void set_scenario(const Scenario& s);
    const Scenario& scenario() const { return scenario_; }
    Ads1248Model& iso() { return iso_; }
    Ads1248Model& noniso() { return noniso_; }

    // The QA bench's analog simulator: while plugged in, the converter's inputs 0, 1 and 5 see
    // its voltages instead of the sensor in the sea water. The scenario plugs it in
    // (`analog_simulator.connected`); a test may also change its values while the board runs.
    AnalogSimulator& simulator() { return simulator_; }
    void plug_simulator(bool plugged) { simulator_plugged_ = plugged; }
    bool simulator_plugged() const { return simulator_plugged_; }

    // ADG1609 channel selected by GPIO0/GPIO1 (channel = address XOR 3) and the bias switch
    // (GPIO3: 1 positive battery, 0 negative).
    int mux_channel() const { return mux_; }
    bool bias_positive() const { return bias_pos_; }

    // Voltage of converter input pair pos - neg now, noise included.
    double iso_input(int pos, int neg);
    // Refreshes the on-chip ADC channel codes for the current time.
    void refresh_onchip();

private:
    double t_s() const;
    double node(int ain) const;
    double noise(double sigma);
    static void on_monitor(void* self, bool level);

    Kernel& kernel_;
    GpioModel& gpio_;
    SsiModel& ssi_iso_;
    SsiModel& ssi_noniso_;
    AdcModel& adc_;
    Scenario scenario_;
    std::mt19937_64 rng_;
    Ads1248Model iso_;
    Ads1248Model noniso_;
    AnalogSimulator simulator_;
    bool simulator_plugged_ = false;
    int mux_ = 0;
    bool bias_pos_ = false;
    // The sensor equations run backwards cost a bisection and a few logarithms: each is computed
    // again only when its inputs change (water values are constant or slow series).
    struct Memo {
        double in[3] = {NAN, NAN, NAN};
        double out = 0;
        template <class F> double get(double a, double b, double c, F f) {
            if (a != in[0] || b != in[1] || c != in[2]) {
                in[0] = a;
                in[1] = b;
                in[2] = c;
                out = f();
            }
            return out;
        }
    };
    mutable Memo vtherm_, vrse_, vrse_ref_, vrsi_, vrsi_ref_;
};

} // namespace sim
