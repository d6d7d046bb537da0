// Sea-Bird OCR-504 radiometer on the Optode port (57600 baud; silent wake, polled, short ASCII
// frame), powered from PL2. Ready 0.3 s after power-up (bytes before are lost); each poll (a line
// end; CR LF counts once) is answered 30 ms later with one frame: the header "SATFI4" and serial
// number 2247, then the four channels from the scenario, blank-separated, and CR LF.
#pragma once

#include "sim/serial_instrument.h"

namespace sim {

class OcrModel : public SerialInstrument {
public:
    static constexpr uint64_t WAKE_NS = 300 * NS_PER_MS;
    static constexpr uint64_t FRAME_NS = 30 * NS_PER_MS;
    OcrModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario);
    std::string frame() const;

private:
    enum Event { READY = 1 };
    void on_power_on() override;
    void on_byte(uint8_t byte) override;
    void on_event(int tag) override;
    bool ready_ = false;
    bool last_was_cr_ = false;
};

} // namespace sim
