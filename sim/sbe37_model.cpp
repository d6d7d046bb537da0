/*
 * Plays the instrument's side of the serial line as a small state machine driven by power-on,
 * received bytes and timed events. Power-on schedules READY; until that fires, and again between
 * "ts" and SAMPLED, on_byte drops its input, so one sample runs at a time. The data line is built
 * when SAMPLED fires, from the scenario's values at that moment.
 */
#include "sim/sbe37_model.h"

#include <cstdio>
#include <ctime>

#include "platform/memmap.h"

namespace sim {
namespace {
constexpr int64_t CLOCK_BASE_UNIX = 1767225600; // 2026-01-01 00:00:00 UTC: the instrument's clock
}

Sbe37Model::Sbe37Model(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario)
    : SerialInstrument(kernel, gpio, uart, GPIO_PORTD_BASE, GPIO_PIN_0, 9600, scenario) {}

std::string Sbe37Model::data_line() const {
    const Scenario& s = scenario();
    const InstrumentScenario& in = s.instruments;
    const double t = t_s();
    const double tc = s.temperature_c.at(t), sal = s.salinity.at(t);
    // A conductivity given by the scenario is already in S/m; the computed one is in mS/cm, so
    // 42.914 becomes 4.2914.
    const double cond = in.sbe37_conductivity ? in.sbe37_conductivity->at(t)
                                              : sensor::conductivity_ms_cm(sal, tc) / 10.0;
    const std::time_t clock = static_cast<std::time_t>(CLOCK_BASE_UNIX + int64_t(t));
    std::tm tm{};
    gmtime_r(&clock, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%d %b %Y, %H:%M:%S", &tm);
    // Stays empty without the sensor, so the field and its comma vanish together.
    char pressure[24] = "";
    if (in.sbe37_pressure_sensor)
        std::snprintf(pressure, sizeof pressure, " %8.3f,", in.sbe37_pressure_dbar.at(t));
    char line[120];
    std::snprintf(line, sizeof line, "%8.4f, %8.5f,%s %8.4f, %s", tc, cond, pressure, sal, when);
    return line;
}

std::string Sbe37Model::prompt() const {
    return scenario().instruments.sbe37_executed_tag ? "<Executed/>\r\nS>" : "S>";
}

void Sbe37Model::on_power_on() {
    ready_ = false;
    sampling_ = false;
    line_.clear();
    event_after(wake_delay(WAKE_NS), READY);
}

void Sbe37Model::on_event(int tag) {
    if (tag == READY) {
        ready_ = true;
        send_after(0, "S>");
    } else if (tag == SAMPLED) {
        sampling_ = false;
        reply_after(0, data_line(), ',', "\r\n", prompt());
    }
}

void Sbe37Model::on_byte(uint8_t byte) {
    if (!ready_ || sampling_) return;
    // Without this, the LF of a CR LF pair would open the next line, and "\nts" would not match
    // "ts".
    if (byte == '\n') return;
    if (byte != '\r') {
        send_after(0, std::string(1, static_cast<char>(byte)));
        // Past 200 characters, bytes are still echoed but no longer stored.
        if (line_.size() < 200) line_.push_back(static_cast<char>(byte));
        return;
    }
    send_after(0, "\r\n");
    const std::string command = line_;
    line_.clear();
    if (command == "ts") {
        sampling_ = true;
        event_after(SAMPLE_NS, SAMPLED);
        return;
    }
    send_after(PROMPT_NS,
               scenario().instruments.sbe37_executed_tag ? "\r\n<Executed/>\r\nS>" : "\r\nS>");
}

} // namespace sim
