// Sea-Bird SBE37 MicroCAT on the CTD port (9600 baud), powered from PD0. Ready 0.5 s after power-up
// (bytes before are lost), when it shows its prompt "S>". It echoes what it receives (Enter as
// CR LF); a line end is answered 50 ms later with a fresh prompt ("<Executed/>" and a line end
// before it for the variant that tags its replies); "ts" takes a sample and 1.7 s later sends one
// data line: temperature, conductivity (S/m), pressure (only with a pressure sensor), salinity,
// date, time, comma-separated, CR LF, then ("<Executed/>" CR LF and) the prompt.
#pragma once

#include "sim/serial_instrument.h"

namespace sim {

class Sbe37Model : public SerialInstrument {
public:
    static constexpr uint64_t WAKE_NS = 500 * NS_PER_MS;
    static constexpr uint64_t PROMPT_NS = 50 * NS_PER_MS;
    static constexpr uint64_t SAMPLE_NS = 1700 * NS_PER_MS;
    Sbe37Model(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario);
    std::string data_line() const;

private:
    enum Event { READY = 1, SAMPLED };
    void on_power_on() override;
    void on_byte(uint8_t byte) override;
    void on_event(int tag) override;
    std::string prompt() const;
    bool ready_ = false;
    bool sampling_ = false;
    std::string line_;
};

} // namespace sim
