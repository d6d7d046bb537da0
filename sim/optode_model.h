// Aanderaa 4831 oxygen optode on the Optode port (9600 baud, smart-sensor-terminal protocol,
// polled, descriptor text off), powered from PL2. 0.4 s after power-up it sends '%' and waits for
// CR LF, answers '!' and takes a "do sample" command; 1.0 s later it sends its tab-separated sample
// line (product and serial number, oxygen concentration and saturation from the scenario, the
// water's temperature, the phase and amplitude readings), CR LF and '#'.
#pragma once

#include "sim/serial_instrument.h"

namespace sim {

class OptodeModel : public SerialInstrument {
public:
    static constexpr uint64_t WAKE_NS = 400 * NS_PER_MS;
    static constexpr uint64_t READY_NS = 5 * NS_PER_MS;
    static constexpr uint64_t SAMPLE_NS = 1000 * NS_PER_MS;
    OptodeModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario);
    // The sample line the optode sends now, without its line end.
    std::string sample_line() const;

private:
    enum Event { WOKEN = 1, SAMPLED };
    enum class Mode { asleep, prompted, ready, sampling };
    void on_power_on() override;
    void on_byte(uint8_t byte) override;
    void on_event(int tag) override;
    Mode mode_ = Mode::asleep;
    std::string line_;
};

} // namespace sim
