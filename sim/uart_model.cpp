#include "sim/uart_model.h"

#include <cmath>
#include <cstdlib>

#include "platform/uart.h"

namespace sim {
namespace {

constexpr uint32_t RIS_RX = UART_INT_RX, RIS_TX = UART_INT_TX, RIS_RT = UART_INT_RT,
                   RIS_OE = UART_INT_OE;

// FIFO trigger levels in entries: 1/8, 2/8, 4/8, 6/8, 7/8 of 16.
constexpr uint32_t trigger_table[] = {2, 4, 8, 12, 14};
uint32_t trigger_entries(uint32_t code) {
    return code <= 4 ? trigger_table[code] : 8;
}

bool rates_agree(uint32_t a, uint32_t b) {
    // The tolerance is 2.5 % of the first rate, 2880 baud at 115200; a rate of zero agrees with
    // nothing.
    return a && b && std::fabs(double(a) - double(b)) <= 0.025 * double(a);
}

} // namespace

// Returns what a receiver makes of one frame: no value, one or several, with bit 8 set on a
// framing error. At agreeing rates the byte passes straight through; otherwise the line is
// replayed and sampled. A 0x00 sent at 9600 and sampled at 19200 is still low at the stop bit,
// giving 0x100 alone.
std::vector<uint16_t> decode_frame(uint8_t byte, uint32_t sender_baud, uint32_t receiver_baud) {
    std::vector<uint16_t> out;
    if (!sender_baud || !receiver_baud) return out;
    if (rates_agree(sender_baud, receiver_baud)) {
        out.push_back(byte);
        return out;
    }
    double ts = 1.0 / sender_baud, tr = 1.0 / receiver_baud;
    // Line level at time t after the start edge: start bit, 8 data bits LSB first, stop bit, then
    // idle.
    auto level = [&](double t) {
        long k = static_cast<long>(std::floor(t / ts));
        if (k < 0 || k >= 10) return true;
        if (k == 0) return false;
        if (k == 9) return true;
        return ((byte >> (k - 1)) & 1) != 0;
    };
    double search = 0.0;
    while (search < 10 * ts) {
        // Next falling edge at or after `search`: bit boundaries where the level goes from 1 to 0.
        double edge = -1;
        for (long k = static_cast<long>(std::ceil(search / ts)); k < 10; ++k) {
            // Levels are tested in the middle of a bit, half a bit on either side of the boundary,
            // so rounding of k * ts cannot pick the wrong bit.
            bool before = k == 0 ? true : level((k - 0.5) * ts);
            if (before && !level((k + 0.5) * ts)) {
                edge = k * ts;
                break;
            }
        }
        if (edge < 0) break;
        if (level(edge + 0.5 * tr)) { // false start
            // A 0xFF sent at 115200 to a 9600 receiver ends here: the line is high again by half a
            // receiver bit, and no other falling edge follows, so nothing is received.
            search = edge + ts;
            continue;
        }
        uint16_t value = 0;
        for (int b = 0; b < 8; ++b)
            if (level(edge + (1.5 + b) * tr)) value |= static_cast<uint16_t>(1u << b);
        if (!level(edge + 9.5 * tr)) value |= 0x100;
        out.push_back(value);
        search = edge + 9.5 * tr;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------
SerialPeer::SerialPeer(Kernel& kernel, UartModel& uart)
    : kernel_(kernel), uart_(uart), timer_(kernel, &SerialPeer::on_frame_end, this) {}

uint32_t SerialPeer::effective_baud() const {
    if (follow_ && uart_.enabled() && uart_.baud()) return uart_.baud();
    return baud_;
}

void SerialPeer::send(std::string_view bytes) {
    for (char c : bytes) queue_.push_back(static_cast<uint8_t>(c));
    if (!sending_) start_next();
}

void SerialPeer::start_next() {
    if (queue_.empty()) {
        sending_ = false;
        return;
    }
    current_ = queue_.front();
    queue_.pop_front();
    sending_ = true;
    // Starts no earlier than the end of the last frame, so frames never overlap. Ten bits at
    // 115200 baud take 86805 ns.
    frame_start_ = std::max(kernel_.now(), frame_end_);
    frame_end_ = frame_start_ + 10 * NS_PER_S / effective_baud();
    timer_.at(frame_end_);
}

void SerialPeer::on_frame_end(void* self) {
    auto* p = static_cast<SerialPeer*>(self);
    p->uart_.line_receive(p->current_, p->effective_baud());
    p->start_next();
}

uint64_t SerialPeer::next_edge_at_or_after(uint64_t t) const {
    if (sending_ && frame_start_ >= t) return frame_start_;
    if (sending_ && !queue_.empty()) return frame_end_;
    if (!sending_ && !queue_.empty()) return std::max(t, kernel_.now());
    return NEVER;
}

void SerialPeer::receive_from_uart(uint8_t byte, uint32_t uart_baud) {
    const uint32_t baud = effective_baud();
    if (rates_agree(uart_baud, baud)) { // the usual case: the byte as sent
        take_byte(byte);
        return;
    }
    for (uint16_t v : decode_frame(byte, uart_baud, baud))
        take_byte(static_cast<uint8_t>(v & 0xFF));
}

void SerialPeer::take_byte(uint8_t b) {
    output_.push_back(static_cast<char>(b));
    ++received_;
    output_times_.push_back(kernel_.now());
    if (listener_) listener_(listener_ctx_, b);
}

std::string SerialPeer::take_output() {
    std::string out;
    out.swap(output_);
    output_times_.clear();
    return out;
}

void SerialPeer::set_listener(void (*fn)(void*, uint8_t), void* ctx) {
    listener_ = fn;
    listener_ctx_ = ctx;
}

// ---------------------------------------------------------------------------------------------------
UartModel::UartModel(Kernel& kernel, int index, uint32_t irq)
    : kernel_(kernel), index_(index), irq_(irq), peer_(kernel, *this),
      tx_timer_(kernel, &UartModel::on_tx_done, this),
      rt_timer_(kernel, &UartModel::on_rx_timeout, this) {}

void UartModel::reset() {
    tx_timer_.cancel();
    rt_timer_.cancel();
    piosc_ = enabled_ = fifo_ = shifting_ = false;
    divisor_ = clock_hz_ = 0;
    tx_level_ = rx_level_ = 8; // reset trigger: half full
    im_ = ris_ = 0;
    tx_.clear();
    rx_.clear();
    update_irq();
}

void UartModel::set_pin_check(bool (*routed)(void*, bool), void* ctx) {
    routed_ = routed;
    routed_ctx_ = ctx;
}

void UartModel::configure(uint32_t uart_clock_hz, uint32_t sys_clock_hz, uint32_t baud, uint32_t) {
    // The divisor comes from the clock the caller names; the line runs from the clock that really
    // feeds the UART (a wrong clock argument gives a wrong rate, as on the chip).
    enabled_ = false;
    if (!baud) baud = 1;
    // The divisor counts in 64ths, rounded to nearest: 16 MHz and 115200 baud give 556, which
    // baud() turns back into 115107. If the UART really runs at 80 MHz, the same divisor yields
    // 575539.
    divisor_ = static_cast<uint32_t>((uint64_t(uart_clock_hz) * 8 / baud + 1) / 2);
    clock_hz_ = piosc_ ? 16000000 : sys_clock_hz;
    enable();
}

uint32_t UartModel::baud() const {
    if (!divisor_) return 0;
    return static_cast<uint32_t>(uint64_t(clock_hz_) * 4 / divisor_);
}

uint64_t UartModel::bit_ns() const {
    uint32_t b = baud();
    return b ? NS_PER_S / b : NS_PER_MS;
}

void UartModel::enable() {
    enabled_ = true;
    fifo_ = true;
    if (!shifting_ && !tx_.empty() && !tx_held_) start_shift();
}

void UartModel::set_tx_held(bool held) {
    tx_held_ = held;
    if (!held && enabled_ && !shifting_ && !tx_.empty()) start_shift();
}

void UartModel::disable_now() {
    // The frame already in the shifter still finishes through its timer; queued bytes wait for the
    // next enable().
    enabled_ = false;
    fifo_ = false;
}

void UartModel::fifo_enable(bool on) {
    fifo_ = on;
}

void UartModel::fifo_level(uint32_t tx, uint32_t rx) {
    // The transmit code sits in bits 0 to 2, the receive code in bits 3 to 5: 0x11 means 4 and 8
    // entries.
    tx_level_ = trigger_entries(tx & 7);
    rx_level_ = trigger_entries((rx >> 3) & 7);
}

void UartModel::int_enable(uint32_t sources, bool on) {
    im_ = on ? (im_ | sources) : (im_ & ~sources);
    update_irq();
}

uint32_t UartModel::int_status(bool masked) const {
    return masked ? (ris_ & im_) : ris_;
}

void UartModel::int_clear(uint32_t sources) {
    ris_ &= ~sources;
    update_irq();
}

void UartModel::update_irq() {
    kernel_.set_line(irq_, (ris_ & im_) != 0);
}

int32_t UartModel::get() {
    if (rx_.empty()) return -1;
    uint8_t b = rx_.front();
    rx_.pop_front();
    // The receive interrupt drops once the FIFO is below its trigger; with the FIFO off any read
    // drops it.
    if (!fifo_ || rx_.size() < rx_level_) ris_ &= ~RIS_RX;
    if (rx_.empty()) {
        ris_ &= ~RIS_RT;
        rt_timer_.cancel();
    }
    update_irq();
    return b;
}

bool UartModel::put(uint8_t byte) {
    if (tx_.size() >= depth()) return false;
    tx_.push_back(byte);
    if (enabled_ && !shifting_ && !tx_held_) start_shift();
    return true;
}

void UartModel::start_shift() {
    size_t before = tx_.size();
    shifter_ = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    tx_timer_.at(kernel_.now() + 10 * bit_ns());
    // The transmit interrupt fires when the FIFO level falls to (or through) the trigger level.
    uint32_t trigger = fifo_ ? tx_level_ : 0;
    // Fires on the crossing only: at trigger 8, going from 9 to 8 bytes raises it, while 3 to 2
    // does not.
    if (before > trigger && tx_.size() <= trigger) {
        ris_ |= RIS_TX;
        update_irq();
    }
}

void UartModel::on_tx_done(void* self) {
    auto* u = static_cast<UartModel*>(self);
    u->shifting_ = false;
    // With the transmit pin unrouted the frame still takes its time, but the partner receives
    // nothing.
    if (!u->routed_ || u->routed_(u->routed_ctx_, true))
        u->peer_.receive_from_uart(u->shifter_, u->baud());
    if (u->enabled_ && !u->tx_.empty() && !u->tx_held_) u->start_shift();
}

void UartModel::line_receive(uint8_t byte, uint32_t sender_baud) {
    if (!enabled_ || (routed_ && !routed_(routed_ctx_, false))) return; // nobody listens: lost
    const uint32_t rate = baud();
    if (rates_agree(sender_baud, rate)) {
        rx_push(byte, false);
        return;
    }
    for (uint16_t v : decode_frame(byte, sender_baud, rate))
        rx_push(static_cast<uint8_t>(v), v & 0x100);
}

void UartModel::rx_push(uint8_t byte, bool) {
    // On overrun the new byte is lost and the FIFO keeps its older contents; the time-out is not
    // re-armed.
    if (rx_.size() >= depth()) {
        ++overruns_;
        ris_ |= RIS_OE;
        update_irq();
        return;
    }
    rx_.push_back(byte);
    if (!fifo_ || rx_.size() >= rx_level_) ris_ |= RIS_RX;
    // Receive time-out: data waiting and the line quiet for 32 bit periods.
    rt_timer_.at(kernel_.now() + 32 * bit_ns());
    update_irq();
}

void UartModel::on_rx_timeout(void* self) {
    auto* u = static_cast<UartModel*>(self);
    if (u->rx_.empty()) return;
    u->ris_ |= RIS_RT;
    u->update_irq();
}

} // namespace sim
