/*
 * Simulates a polled conductivity sensor on a serial port as a small state machine driven by
 * power-up, received bytes and timed events. Power-up schedules the wake event, which sends the
 * prompt; the first full line then gets the ready mark, and later lines are compared with the
 * sample command. The reading is built when the sampling event fires, so it shows the water at the
 * end of the measurement.
 */
#include "sim/aand5860_model.h"

#include <cstdio>

#include "platform/memmap.h"

namespace sim {

Aand5860Model::Aand5860Model(Kernel& kernel, GpioModel& gpio, UartModel& uart,
                             const Scenario& scenario)
    : SerialInstrument(kernel, gpio, uart, GPIO_PORTD_BASE, GPIO_PIN_0, 9600, scenario) {}

std::string Aand5860Model::sample_line() const {
    const Scenario& s = scenario();
    const double t = t_s();
    const double sal = s.salinity.at(t), tc = s.temperature_c.at(t);
    // A conductivity series in the scenario overrides the value otherwise derived from salinity
    // and temperature.
    const double cond = s.instruments.aand5860_conductivity
                            ? s.instruments.aand5860_conductivity->at(t)
                            : sensor::conductivity_ms_cm(sal, tc);
    char line[120];
    std::snprintf(line, sizeof line, "\t5860\t29\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t", cond, tc, sal,
                  sensor::density_kg_m3(sal, tc), sensor::sound_speed_m_s(sal, tc));
    return line;
}

void Aand5860Model::on_power_on() {
    mode_ = Mode::asleep;
    line_.clear();
    event_after(wake_delay(WAKE_NS), WOKEN);
}

void Aand5860Model::on_event(int tag) {
    if (tag == WOKEN) {
        send_after(0, "%");
        mode_ = Mode::prompted;
    } else if (tag == SAMPLED) {
        reply_after(0, sample_line(), '\t', "\r\n#");
        mode_ = Mode::ready;
    }
}

void Aand5860Model::on_byte(uint8_t byte) {
    // Bytes arriving in these modes are dropped, not queued.
    if (mode_ == Mode::asleep || mode_ == Mode::sampling) return;
    if (byte == '\r') return;
    if (byte != '\n') {
        if (line_.size() < 200) line_.push_back(static_cast<char>(byte));
        return;
    }
    const std::string command = line_;
    line_.clear();
    // The text is not checked here, so a bare CR LF answers the prompt.
    if (mode_ == Mode::prompted) {
        send_after(READY_NS, "!");
        mode_ = Mode::ready;
    } else if (command == "do sample") {
        mode_ = Mode::sampling;
        event_after(SAMPLE_NS, SAMPLED);
    }
}

} // namespace sim
