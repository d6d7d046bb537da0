/*
 * Steps through four modes: power-up schedules the prompt, the first line end after it makes the
 * sensor ready, and a sample command holds it in sampling until the event sends the line and makes
 * it ready again. Bytes that arrive while it is asleep or sampling are dropped.
 */
#include "sim/optode_model.h"

#include <cstdio>

#include "platform/memmap.h"

namespace sim {

OptodeModel::OptodeModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario)
    : SerialInstrument(kernel, gpio, uart, GPIO_PORTL_BASE, GPIO_PIN_2, 9600, scenario) {}

std::string OptodeModel::sample_line() const {
    const InstrumentScenario& in = scenario().instruments;
    const double t = t_s();
    char line[160];
    std::snprintf(line, sizeof line,
                  "\t4831\t856\t%.3f\t%.3f\t%.3f\t28.200\t30.491\t38.573\t8.082\t621.1\t720.0\t"
                  "300.0\t",
                  in.oxygen_umol.at(t), in.oxygen_saturation_pct.at(t),
                  scenario().temperature_c.at(t));
    return line;
}

void OptodeModel::on_power_on() {
    mode_ = Mode::asleep;
    line_.clear();
    event_after(wake_delay(WAKE_NS), WOKEN);
}

void OptodeModel::on_event(int tag) {
    if (tag == WOKEN) {
        send_after(0, "%");
        mode_ = Mode::prompted;
    } else if (tag == SAMPLED) {
        reply_after(0, sample_line(), '\t', "\r\n#");
        mode_ = Mode::ready;
    }
}

void OptodeModel::on_byte(uint8_t byte) {
    if (mode_ == Mode::asleep || mode_ == Mode::sampling) return;
    // CR is skipped and LF ends the line, so CR LF counts once.
    if (byte == '\r') return;
    if (byte != '\n') {
        if (line_.size() < 200) line_.push_back(static_cast<char>(byte));
        return;
    }
    const std::string command = line_;
    line_.clear();
    // Text before this LF is discarded: a command sent at the prompt only gets '!' and has to be
    // sent again.
    if (mode_ == Mode::prompted) {
        send_after(READY_NS, "!");
        mode_ = Mode::ready;
    } else if (command == "do sample") {
        mode_ = Mode::sampling;
        event_after(SAMPLE_NS, SAMPLED);
    }
}

} // namespace sim
