/*
 * Sleeps until a byte arrives, then gathers bytes into a command line; a sampling command
 * schedules an event, and its handler formats the record from the scenario's values at that
 * moment. Power-up clears the awake and sampling flags and the partial line, while the record
 * number runs on across power cycles.
 */
#include "sim/lumbo_model.h"

#include <cstdio>
#include <ctime>

#include "platform/memmap.h"

namespace sim {
namespace {
constexpr int64_t CLOCK_BASE_UNIX = 1767225600; // 2026-01-01 00:00:00 UTC: the sensor's own clock
}

LumboModel::LumboModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario)
    : SerialInstrument(kernel, gpio, uart, GPIO_PORTL_BASE, GPIO_PIN_2, 115200, scenario) {}

std::string LumboModel::record_line() const {
    const Scenario& s = scenario();
    const double t = t_s();
    const double tc = s.temperature_c.at(t);
    const double ph = s.instruments.lumbo_ph ? s.instruments.lumbo_ph->at(t) : s.ph.at(t);
    // Fractions of a second are cut off: t = 90.7 prints as 01/01/2026 00:01:30.
    const std::time_t clock = static_cast<std::time_t>(CLOCK_BASE_UNIX + int64_t(t));
    std::tm tm{};
    gmtime_r(&clock, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%m/%d/%Y %H:%M:%S", &tm);
    char line[256];
    std::snprintf(line, sizeof line,
                  "#%07u\t%s\t%8.2f\t%8.2f\t%8u\t%8.6f\t%8.6f\t%8.3f\t%8.6f\t%8.6f\t%8.6f\t%8.6f\t"
                  "%8.2f\t%8.3f",
                  sample_number_, when, s.bias_pos_v.at(t), s.board_temp_c.at(t),
                  unsigned(s.humidity_pct.at(t)), sensor::vtherm(s, tc), 0.00001, tc,
                  sensor::vrse(s, ph, tc, s.salinity.at(t)), 0.00001, s.counter_v.at(t), 0.00001,
                  s.counter_current.at(t), s.substrate_mv.at(t));
    return line;
}

void LumboModel::on_power_on() {
    awake_ = false;
    sampling_ = false;
    line_.clear();
}

void LumboModel::on_event(int tag) {
    if (tag != SAMPLED) return;
    reply_after(0, record_line(), '\t', "\r\n");
    // Counted after the line is built, so the first record carries #0000001.
    ++sample_number_;
    sampling_ = false;
}

void LumboModel::on_byte(uint8_t byte) {
    if (!awake_) {
        awake_ = true;
        // Bytes before this time are dropped; awake_ is already set, so they do not start the wake
        // again.
        listening_at_ = kernel().now() + wake_delay(BANNER_NS);
        send_after(wake_delay(BANNER_NS), "\r\n!\r\nLumbo pH sensor, deployed\r\n");
        return;
    }
    if (kernel().now() < listening_at_) return; // still waking
    if (byte == '\n') return;
    if (byte != '\r') {
        // Characters past 200 are dropped, but the CR still ends the line.
        if (line_.size() < 200) line_.push_back(static_cast<char>(byte));
        return;
    }
    std::string command = line_;
    line_.clear();
    while (!command.empty() && command.front() == ' ') command.erase(0, 1);
    // A "ts" that arrives while a sample is running is discarded, not queued.
    if (command == "ts" && !sampling_) {
        sampling_ = true;
        event_after(SAMPLE_NS, SAMPLED);
    }
}

} // namespace sim
