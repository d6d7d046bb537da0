// UARTs with their 16-deep FIFOs, interrupt flags and bytes on the line at the configured baud rate
// (10 bits per byte, 8-N-1), and the peer at the far end of each line: the console host on UART0, a
// byte pipe on UART1..7 to which instrument models attach. A peer at another baud rate sees
// garbage.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace sim {

class UartModel;

// The far end of a UART's line: what it sends goes out at its own baud rate; what the UART sends is
// decoded at that rate.
class SerialPeer {
public:
    SerialPeer(Kernel& kernel, UartModel& uart);
    void send(std::string_view bytes);
    // Drops what is queued and not yet on the line (a peer that loses its power); a frame already
    // on the line finishes.
    void clear_queue() { queue_.clear(); }
    void set_baud(uint32_t baud) { baud_ = baud; }
    uint32_t baud() const { return baud_; }
    // Follow the UART's baud rate, whatever it is (a host that always matches).
    void set_follow_uart(bool follow) { follow_ = follow; }
    // Output of the UART as received here, with the virtual time at which each byte's stop bit
    // ended.
    const std::string& output() const { return output_; }
    const std::vector<uint64_t>& output_times() const { return output_times_; }
    std::string take_output();
    // Bytes received from the UART since the start (taking the output does not reset it).
    uint64_t received() const { return received_; }
    // An instrument model sees each byte as it arrives.
    void set_listener(void (*fn)(void* ctx, uint8_t byte), void* ctx);
    // Bytes queued and not yet on the line; sending() while a frame is on the line.
    size_t queued() const { return queue_.size(); }
    bool sending() const { return sending_; }
    // Earliest start bit (a falling edge of the line) at or after `t`, NEVER when none is coming.
    uint64_t next_edge_at_or_after(uint64_t t) const;
    uint64_t last_frame_start() const { return frame_start_; }
    uint32_t effective_baud() const;

private:
    friend class UartModel;
    static void on_frame_end(void* self);
    void start_next();
    void receive_from_uart(uint8_t byte, uint32_t uart_baud);
    void take_byte(uint8_t byte);

    Kernel& kernel_;
    UartModel& uart_;
    Timer timer_;
    std::deque<uint8_t> queue_;
    bool sending_ = false;
    uint8_t current_ = 0;
    uint64_t frame_start_ = 0, frame_end_ = 0;
    uint32_t baud_ = 115200;
    bool follow_ = false;
    std::string output_;
    std::vector<uint64_t> output_times_;
    uint64_t received_ = 0;
    void (*listener_)(void*, uint8_t) = nullptr;
    void* listener_ctx_ = nullptr;
};

class UartModel {
public:
    UartModel(Kernel& kernel, int index, uint32_t irq);
    int index() const { return index_; }
    SerialPeer& peer() { return peer_; }

    // Firmware side (the platform operations).
    void set_clock_source(bool piosc) { piosc_ = piosc; }
    void configure(uint32_t uart_clock_hz, uint32_t sys_clock_hz, uint32_t baud, uint32_t config);
    uint32_t baud() const; // actual rate on the line
    void enable();
    void disable_now(); // after the caller waited for the transmitter
    void fifo_enable(bool on);
    void fifo_level(uint32_t tx, uint32_t rx);
    void int_enable(uint32_t sources, bool on);
    uint32_t int_status(bool masked) const;
    void int_clear(uint32_t sources);
    bool chars_avail() const { return !rx_.empty(); }
    bool space_avail() const { return tx_.size() < depth(); }
    int32_t get();
    bool put(uint8_t byte);
    bool busy() const { return shifting_ || !tx_.empty(); }
    bool enabled() const { return enabled_; }
    void reset(); // peripheral reset (also core reset and power-down)
    // Pins: whether the line reaches the pins (UART0: PA0/PA1 in UART function).
    void set_pin_check(bool (*routed)(void* ctx, bool tx), void* ctx);

    // Line side: a frame from the peer arrives (stop bit at now()).
    void line_receive(uint8_t byte, uint32_t sender_baud);

    uint32_t overruns() const { return overruns_; }

    // Fault switch: the transmitter holds, as one waiting for a clear-to-send that never comes.
    // The frame on the line finishes, no further frame starts; the UART stays busy while bytes
    // wait. Switching it off sends them.
    void set_tx_held(bool held);

private:
    static void on_tx_done(void* self);
    static void on_rx_timeout(void* self);
    size_t depth() const { return fifo_ ? 16 : 1; }
    void start_shift();
    void update_irq();
    void rx_push(uint8_t byte, bool framing_error);
    uint64_t bit_ns() const;

    Kernel& kernel_;
    int index_;
    uint32_t irq_;
    SerialPeer peer_;
    Timer tx_timer_, rt_timer_;
    bool piosc_ = false;
    bool enabled_ = false;
    bool fifo_ = false;
    uint32_t divisor_ = 0;                 // baud divisor in 1/64 units
    uint32_t clock_hz_ = 0;                // the clock actually feeding the UART
    uint32_t tx_level_ = 2, rx_level_ = 2; // trigger levels (FIFO entries)
    uint32_t im_ = 0, ris_ = 0;
    std::deque<uint8_t> tx_;
    std::deque<uint8_t> rx_;
    bool shifting_ = false;
    bool tx_held_ = false;
    uint8_t shifter_ = 0;
    uint32_t overruns_ = 0;
    bool (*routed_)(void*, bool) = nullptr;
    void* routed_ctx_ = nullptr;
};

// How a receiver at `receiver_baud` reads one 8-N-1 frame sent at `sender_baud` followed by an idle
// line: the same byte when the rates agree, other bytes (or none) when they do not. Each result
// carries a framing-error flag in bit 8.
std::vector<uint16_t> decode_frame(uint8_t byte, uint32_t sender_baud, uint32_t receiver_baud);

} // namespace sim
