// The Vector velocimeter on the aux port (UART2, 115200 baud), powered from PD3 (auxiliary power
// 3). It listens 0.5 s after power-up, in command mode. A break (six '@', a pause, "N2S%!V")
// stops a measurement and is answered 0.3 s later with a short text. Two-letter commands:
//
//   PD  acknowledges, then sleeps until a break
//   BV  battery (one word, 0.1 V), then the acknowledgement
//   II  operating mode (one word: 1 measuring, 2 command mode), then the acknowledgement
//   MC  the acknowledgement, then "Command mode" on a line of its own
//   RC  its clock (six BCD bytes: minute, second, day, hour, year, month), the acknowledgement
//   GC  its configuration (structure 0x00, 512 bytes), the acknowledgement
//   ST  the acknowledgement, then measures: a velocity data header (0x12), system data (0x11)
//       at once and each second after, velocity data (0x10) at the sampling rate
//
// Anything else is refused (0x15 0x15). Structures carry the sync byte 0xA5 and the checksum
// 0xB58C + the sum of their words. Velocities, pressure and battery come from the scenario's
// `vector` table, temperature and sound speed from the water. The protocol faults of
// InstrumentFaults (no_ack, refuse, bad_sync, wrong_id, wrong_size, bad_checksum) and `silent`
// apply.
#pragma once

#include <cstdint>
#include <string>

#include "sim/serial_instrument.h"

namespace sim {

class VectorModel : public SerialInstrument {
public:
    static constexpr uint64_t BOOT_NS = 500 * NS_PER_MS;
    static constexpr uint64_t BREAK_ANSWER_NS = 300 * NS_PER_MS;
    static constexpr uint64_t ANSWER_NS = 2 * NS_PER_MS;
    VectorModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario);

    bool measuring() const { return measuring_; }
    // Velocity records sent since power-up.
    uint32_t velocity_records_sent() const { return velocity_sent_; }
    // The structures as this instrument builds them (for tests).
    std::string velocity_record(uint8_t count) const;
    std::string config_structure() const;

private:
    enum Event { VELOCITY = 1, SYSTEM = 2, STARTED = 3 };
    void on_power_on() override;
    void on_byte(uint8_t byte) override;
    void on_event(int tag) override;
    void command(const std::string& cmd);
    void answer(std::string data, bool ack = true);
    bool break_byte(uint8_t byte);
    std::string clock_bytes() const;
    std::string system_data() const;
    std::string data_header() const;
    std::string structure(uint8_t id, std::string body, bool with_size, int size_words = -1) const;

    uint64_t listening_at_ = 0;
    bool asleep_ = false;
    bool measuring_ = false;
    uint32_t generation_ = 0; // of the measurement: events of an earlier one are dropped
    int at_count_ = 0;        // '@' of a break received
    size_t wake_index_ = 0;   // characters of "N2S%!V" received after them
    std::string cmd_;
    uint8_t count_ = 0;
    uint32_t velocity_sent_ = 0;
};

} // namespace sim
