// Pico pH sensor on the Optode port (19200 baud), powered from PL2. Ready 0.5 s after power-up
// (bytes before are lost); "MEA 1 47" and CR is answered 0.3 s later with the command's echo and
// twenty numbers (the water's temperature in milli-degrees, the pH from the scenario times 1000 in
// the pH column), blank-separated, and CR.
#pragma once

#include "sim/serial_instrument.h"

namespace sim {

class PicophModel : public SerialInstrument {
public:
    static constexpr uint64_t WAKE_NS = 500 * NS_PER_MS;
    static constexpr uint64_t MEASURE_NS = 300 * NS_PER_MS;
    PicophModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario);
    std::string answer() const;

private:
    enum Event { READY = 1 };
    void on_power_on() override;
    void on_byte(uint8_t byte) override;
    void on_event(int tag) override;
    bool ready_ = false;
    std::string line_;
};

} // namespace sim
