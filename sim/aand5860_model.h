// Aanderaa 5860 conductivity sensor on the CTD port (9600 baud, smart-sensor-terminal protocol,
// polled, descriptor text off), powered from PD0. 0.6 s after power-up it sends '%' and waits for
// CR LF, answers '!' and takes a "do sample" command; 0.8 s later it sends its reading (model,
// serial number, conductivity in mS/cm, temperature, salinity, density, speed of sound), tab
// separated, CR LF and '#'.
#pragma once

#include "sim/serial_instrument.h"

namespace sim {

class Aand5860Model : public SerialInstrument {
public:
    static constexpr uint64_t WAKE_NS = 600 * NS_PER_MS;
    static constexpr uint64_t READY_NS = 5 * NS_PER_MS;
    static constexpr uint64_t SAMPLE_NS = 800 * NS_PER_MS;
    Aand5860Model(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario);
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
