// A serial instrument at the far end of one of the board's UARTs: powered only while its supply pin
// is high (the GPIO model tells the level), speaking at its own baud rate on the UART's line
// (sim::SerialPeer), with its start-up delay and reply timing, its readings from the scenario, and
// the fault switches of sim::InstrumentFaults:
//
//   silent      sends nothing at all (it still powers up and listens)
//   slow_wake   ready 3 s later than it should be (bytes before it is ready are lost)
//   gap_60ms    a 60 ms pause in the middle of its reply line
//   trickle     its reply line one byte every 4.9 s
//   flip_bit    bit 0 of the byte that ends its reply line flipped
//   truncate    its reply line cut to half its length, then ended as usual
//   long_line   its reply line padded with more fields to 300 bytes, then ended as usual
//   wrong_baud  it speaks and listens at half its baud rate
//
// The faults touch the reply line only (not the prompts of a wake-up handshake), except silent,
// slow_wake and wrong_baud. A test may change `faults` at any time; wrong_baud takes effect at the
// next power-up.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kernel.h"
#include "sim/scenario.h"

namespace sim {

class GpioModel;
class UartModel;
class SerialPeer;

class SerialInstrument {
public:
    static constexpr uint64_t SLOW_WAKE_NS = 3 * NS_PER_S;
    static constexpr uint64_t GAP_NS = 60 * NS_PER_MS;
    static constexpr uint64_t TRICKLE_NS = 4900 * NS_PER_MS;
    static constexpr size_t LONG_LINE_BYTES = 300;

    SerialInstrument(Kernel& kernel, GpioModel& gpio, UartModel& uart, uint32_t supply_port,
                     uint8_t supply_pin, uint32_t baud, const Scenario& scenario);
    virtual ~SerialInstrument();
    SerialInstrument(const SerialInstrument&) = delete;
    SerialInstrument& operator=(const SerialInstrument&) = delete;

    InstrumentFaults faults;
    bool powered() const { return powered_; }
    uint32_t baud() const { return baud_; }
    // What the board sent to the instrument while it was powered, decoded at the instrument's rate,
    // with the virtual time of each byte; and the UART's own rate at the last byte.
    const std::string& received() const { return received_; }
    const std::vector<uint64_t>& received_times() const { return received_times_; }
    uint32_t uart_baud_seen() const { return uart_baud_seen_; }
    uint64_t last_power_on() const { return power_on_at_; }
    uint32_t power_ups() const { return power_ups_; }

protected:
    virtual void on_power_on() = 0;
    virtual void on_power_off() {}
    virtual void on_byte(uint8_t byte) = 0;
    virtual void on_event(int tag) { (void)tag; }

    Kernel& kernel() { return kernel_; }
    const Scenario& scenario() const { return scenario_; }
    double t_s() const { return double(kernel_.now()) / NS_PER_S; }
    // The start-up delay, with slow_wake's extra.
    uint64_t wake_delay(uint64_t normal_ns) const;
    // A model event `delay_ns` from now (dropped at power-off).
    void event_after(uint64_t delay_ns, int tag);
    // Bytes on the line `delay_ns` from now (nothing when silent).
    void send_after(uint64_t delay_ns, std::string bytes);
    // A reply line `delay_ns` from now: `body` (its fields separated by `sep`), then `end` (the
    // bytes that end it), then `trailer` (a prompt), with the reply faults applied.
    void reply_after(uint64_t delay_ns, std::string body, char sep, std::string end,
                     std::string trailer = "");

private:
    struct Item {
        uint64_t when;
        uint64_t order;
        std::string bytes;
        int tag; // 0: bytes only
    };
    static void on_level(void* self, bool level);
    static void on_rx(void* self, uint8_t byte);
    static void on_timer(void* self);
    void schedule(uint64_t when, std::string bytes, int tag);
    void arm();
    uint64_t wire_ns(size_t bytes) const;

    Kernel& kernel_;
    GpioModel& gpio_;
    UartModel& uart_;
    SerialPeer& peer_;
    const Scenario& scenario_;
    uint32_t baud_;
    bool powered_ = false;
    Timer timer_;
    std::vector<Item> items_;
    uint64_t order_ = 0;
    std::string received_;
    std::vector<uint64_t> received_times_;
    uint32_t uart_baud_seen_ = 0;
    uint64_t power_on_at_ = 0;
    uint32_t power_ups_ = 0;
};

// The instrument models, by the scenario's names ("optode", "ocr", "lumbo", "picoph" on the Optode
// port; "sbe37", "aand5860" on the CTD port; "vector" on the aux port); nullptr for "none" or an
// unknown name. The supply pin is the port's: PL2 for the Optode port, PD0 for the CTD port, PD3
// for the aux port.
std::unique_ptr<SerialInstrument> make_instrument(const std::string& name, Kernel& kernel,
                                                  GpioModel& gpio, UartModel& uart,
                                                  const Scenario& scenario);

} // namespace sim
