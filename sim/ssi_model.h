// Synchronous serial ports (SPI masters) with 8-deep FIFOs. SPI devices attach with the GPIO pin
// that selects them (low = selected) or with the port's own frame signal; each word is exchanged
// with the selected device and takes its bits at the configured bit rate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/kernel.h"

namespace sim {

class GpioModel;

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual void select() {}
    virtual void deselect() {}
    virtual uint8_t exchange(uint8_t mosi) = 0;
};

class SsiModel {
public:
    static constexpr uint32_t FRAME_SIGNAL =
        0; // `cs_port` of a device selected by the frame signal
    SsiModel(Kernel& kernel, GpioModel& gpio, int index);
    void attach(SpiDevice* device, uint32_t cs_port, uint8_t cs_pin);
    void detach(SpiDevice* device);

    void configure(uint32_t clock_hz, uint32_t protocol, uint32_t bit_rate, uint32_t width);
    void enable(bool on);
    bool enabled() const { return enabled_; }
    bool put(uint32_t word) {
        settle();
        if (tx_.size() >= FIFO_DEPTH) return false;
        tx_.push_back(word);
        if (enabled_ && !shifting_ && !stalled_)
            start_word();
        else if (shifting_ && !timer_.armed())
            timer_.at(done_at_); // the word on the line now has one queued behind it
        return true;
    }
    bool get(uint32_t& word) {
        settle();
        if (rx_.empty()) return false;
        word = rx_.front();
        rx_.pop_front();
        return true;
    }
    bool busy() {
        settle();
        return shifting_ || !tx_.empty();
    }
    // When the word on the line ends (NEVER when none is).
    uint64_t word_done_at() const { return shifting_ ? done_at_ : NEVER; }
    uint32_t bit_rate() const { return bit_rate_; }
    uint32_t protocol() const { return protocol_; }
    void reset();
    // Fault switch: the shifter stalls, as with a serial clock that stopped. The word in progress
    // finishes, no further word starts; the port stays busy while words wait. Switching it off
    // sends them.
    void set_stalled(bool on);

private:
    struct Attached {
        SpiDevice* device;
        uint32_t port;
        uint8_t pin;
        SsiModel* owner;
        bool selected; // chip select low (followed through its observer)
    };
    static void on_word_done(void* self);
    static void on_cs(void* ctx, bool level);
    static constexpr size_t FIFO_DEPTH = 8;
    void start_word() {
        const uint32_t word = tx_.front();
        tx_.pop_front();
        shifting_ = true;
        shift_result_ = exchange(word);
        done_at_ = kernel_.now() + word_ns_;
        if (!tx_.empty()) timer_.at(done_at_);
        // Alone, it keeps the board busy until it ends, as a timer would.
        kernel_.busy_until(done_at_);
    }
    void finish_word() {
        shifting_ = false;
        if (rx_.size() < FIFO_DEPTH) rx_.push_back(shift_result_); // else receive overrun: lost
        if (enabled_ && !tx_.empty() && !stalled_) start_word();
    }
    void reselect();
    // A word that ends with nothing queued behind it has no timer: it is finished when the port is
    // next looked at (nothing but this port sees it end). A word queued behind it sets the timer,
    // so that it starts on time.
    void settle() {
        if (shifting_ && !timer_.armed() && kernel_.now() >= done_at_) finish_word();
    }
    uint32_t exchange(uint32_t word) {
        const uint32_t mask = (1u << width_) - 1;
        Attached* a = selected_;
        if (!a) return 0xFFFF & mask; // nobody drives the receive line: it reads high
        SpiDevice* device = a->device;
        if (a->port == FRAME_SIGNAL) device->select();
        uint32_t r = device->exchange(static_cast<uint8_t>(width_ > 8 ? word >> 8 : word));
        if (width_ > 8) r = (r << 8) | device->exchange(static_cast<uint8_t>(word));
        if (a->port == FRAME_SIGNAL) device->deselect();
        return r & mask;
    }

    Kernel& kernel_;
    GpioModel& gpio_;
    int index_;
    Timer timer_;
    std::vector<std::unique_ptr<Attached>> devices_;
    bool enabled_ = false;
    uint32_t bit_rate_ = 1000000, width_ = 8, protocol_ = 0;
    uint64_t word_ns_ = 8000; // one word on the line at the bit rate
    Attached* selected_ = nullptr;
    // The eight-word FIFOs.
    struct Fifo {
        uint32_t w[8];
        uint32_t head = 0, count = 0;
        bool empty() const { return count == 0; }
        size_t size() const { return count; }
        void clear() { head = count = 0; }
        void push_back(uint32_t v) { w[(head + count++) & 7] = v; }
        uint32_t front() const { return w[head]; }
        void pop_front() {
            head = (head + 1) & 7;
            --count;
        }
    };
    Fifo tx_, rx_;
    bool shifting_ = false;
    bool stalled_ = false;
    uint32_t shift_result_ = 0;
    uint64_t done_at_ = 0; // end of the word on the line
};

} // namespace sim
