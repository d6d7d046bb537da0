/*
 * Once the power-up delay has passed, collects bytes into a line and answers the one command it
 * knows; the scenario is read when the command's CR arrives, not when the reply goes out.
 */
#include "sim/picoph_model.h"

#include <cmath>
#include <cstdio>

#include "platform/memmap.h"

namespace sim {

PicophModel::PicophModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario)
    : SerialInstrument(kernel, gpio, uart, GPIO_PORTL_BASE, GPIO_PIN_2, 19200, scenario) {}

std::string PicophModel::answer() const {
    const Scenario& s = scenario();
    const double t = t_s();
    // A pH series of the instrument's own takes precedence over the water's.
    const double ph = s.instruments.picoph_ph ? s.instruments.picoph_ph->at(t) : s.ph.at(t);
    // Rounded to the nearest thousandth: 12.3456 gives 12346, and the field after it 12139.
    const long tc_milli = std::lround(s.temperature_c.at(t) * 1000.0);
    char line[160];
    std::snprintf(
        line, sizeof line,
        "MEA 1 47 0 27845 0 0 0 %ld %ld 200043 4133 1012867 54193 108753 0 0 %ld 622733 0 0",
        tc_milli, tc_milli - 207, std::lround(ph * 1000.0));
    return line;
}

void PicophModel::on_power_on() {
    ready_ = false;
    line_.clear();
    event_after(wake_delay(WAKE_NS), READY);
}

void PicophModel::on_event(int tag) {
    if (tag == READY) ready_ = true;
}

void PicophModel::on_byte(uint8_t byte) {
    if (!ready_) return;
    if (byte != '\r') {
        // LF is ignored, so CR LF leaves nothing in front of the next command.
        if (byte != '\n' && line_.size() < 200) line_.push_back(static_cast<char>(byte));
        return;
    }
    const std::string command = line_;
    line_.clear();
    if (command == "MEA 1 47") reply_after(MEASURE_NS, answer(), ' ', "\r");
}

} // namespace sim
