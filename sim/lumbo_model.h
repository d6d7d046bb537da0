// The Lumbo pH sensor on the Optode port (115200 baud): the maker's own sensor, deployed with its
// echo off, powered from PL2. Powered up it sleeps; the first byte wakes it (that byte is lost) and
// 30 ms later it prints its banner (bytes before are lost); then it takes command lines (blank ones
// ignored), and answers "ts" 2.6 s later (its own sample) with one tab-separated record line
// (sample number, date and time, bias battery, board temperature and humidity, thermistor voltage,
// temperature, external reference voltage for the scenario's pH, counter electrode, currents) and
// CR LF.
#pragma once

#include "sim/serial_instrument.h"

namespace sim {

class LumboModel : public SerialInstrument {
public:
    static constexpr uint64_t BANNER_NS = 30 * NS_PER_MS;
    static constexpr uint64_t SAMPLE_NS = 2600 * NS_PER_MS;
    LumboModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario);
    std::string record_line() const;

private:
    enum Event { SAMPLED = 1 };
    void on_power_on() override;
    void on_byte(uint8_t byte) override;
    void on_event(int tag) override;
    bool awake_ = false;
    uint64_t listening_at_ = 0;
    bool sampling_ = false;
    std::string line_;
    uint32_t sample_number_ = 1;
};

} // namespace sim
