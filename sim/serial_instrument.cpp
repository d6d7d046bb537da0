/*
 * Turns a supply pin and a UART line into callbacks for an instrument model, and plays the model's
 * replies back in virtual time. A pin edge powers the model up or down, received bytes are logged
 * and handed to on_byte, and whatever the model wants to do later becomes an item in one list
 * served by a single timer. Power-off empties that list, so a reply pending at that moment is not
 * sent after the next power-up.
 */
#include "sim/serial_instrument.h"

#include <algorithm>

#include "platform/memmap.h"
#include "sim/aand5860_model.h"
#include "sim/gpio_model.h"
#include "sim/lumbo_model.h"
#include "sim/ocr_model.h"
#include "sim/optode_model.h"
#include "sim/picoph_model.h"
#include "sim/sbe37_model.h"
#include "sim/uart_model.h"
#include "sim/vector_model.h"

namespace sim {

SerialInstrument::SerialInstrument(Kernel& kernel, GpioModel& gpio, UartModel& uart,
                                   uint32_t supply_port, uint8_t supply_pin, uint32_t baud,
                                   const Scenario& scenario)
    : kernel_(kernel), gpio_(gpio), uart_(uart), peer_(uart.peer()), scenario_(scenario),
      baud_(baud), timer_(kernel, &SerialInstrument::on_timer, this) {
    peer_.set_baud(baud);
    peer_.set_listener(&SerialInstrument::on_rx, this);
    gpio_.observe(supply_port, supply_pin, &SerialInstrument::on_level, this);
}

SerialInstrument::~SerialInstrument() {
    // The pin and line callbacks hold a raw pointer to this object, so both are unhooked before it
    // goes away.
    gpio_.unobserve(this);
    peer_.set_listener(nullptr, nullptr);
    peer_.clear_queue();
}

uint64_t SerialInstrument::wake_delay(uint64_t normal_ns) const {
    return normal_ns + (faults.slow_wake ? SLOW_WAKE_NS : 0);
}

uint64_t SerialInstrument::wire_ns(size_t bytes) const {
    // Ten bits per byte: start, eight data, stop. At 9600 baud 12 bytes take 12.5 ms. The nominal
    // rate stands in when the line's rate is 0, which would otherwise be a division by zero.
    const uint32_t b = peer_.baud() ? peer_.baud() : baud_;
    return uint64_t(bytes) * 10u * NS_PER_S / b;
}

void SerialInstrument::on_level(void* self, bool level) {
    auto* s = static_cast<SerialInstrument*>(self);
    // A repeated level is not an edge; without this check it would count another power-up and
    // start the model again.
    if (level == s->powered_) return;
    s->powered_ = level;
    if (level) {
        s->power_on_at_ = s->kernel_.now();
        ++s->power_ups_;
        // Set before on_power_on so that the model starts at the rate in force. baud_ keeps the
        // nominal value: under wrong_baud 9600 becomes 4800 on the line only.
        s->peer_.set_baud(s->faults.wrong_baud ? s->baud_ / 2 : s->baud_);
        s->on_power_on();
        return;
    }
    s->items_.clear();
    // With the list empty this moves the timer to NEVER.
    s->arm();
    s->peer_.clear_queue();
    s->on_power_off();
}

void SerialInstrument::on_rx(void* self, uint8_t byte) {
    auto* s = static_cast<SerialInstrument*>(self);
    if (!s->powered_) return;
    // Text and times grow together, so index i in both means the same byte.
    s->received_.push_back(static_cast<char>(byte));
    s->received_times_.push_back(s->kernel_.now());
    s->uart_baud_seen_ = s->uart_.baud();
    s->on_byte(byte);
}

void SerialInstrument::schedule(uint64_t when, std::string bytes, int tag) {
    // order_ breaks ties: items due at the same instant run in the order they were scheduled.
    items_.push_back({when, order_++, std::move(bytes), tag});
    arm();
}

void SerialInstrument::arm() {
    uint64_t next = NEVER;
    for (const Item& i : items_) next = std::min(next, i.when);
    timer_.at(next);
}

void SerialInstrument::on_timer(void* self) {
    auto* s = static_cast<SerialInstrument*>(self);
    // Each pass searches the list afresh for the earliest due item, so one that on_event adds for
    // the current instant still runs in this call.
    for (;;) {
        auto due = s->items_.end();
        for (auto it = s->items_.begin(); it != s->items_.end(); ++it) {
            if (it->when > s->kernel_.now()) continue;
            if (due == s->items_.end() || it->when < due->when ||
                (it->when == due->when && it->order < due->order))
                due = it;
        }
        if (due == s->items_.end()) break;
        // Taken out of the list before it is acted on, because on_event may schedule more items
        // and reallocate the vector.
        Item item = std::move(*due);
        s->items_.erase(due);
        // silent is read when the bytes fall due, not when they were scheduled, and it leaves the
        // item's event alone.
        if (!item.bytes.empty() && !s->faults.silent && s->powered_) s->peer_.send(item.bytes);
        if (item.tag != 0 && s->powered_) s->on_event(item.tag);
    }
    s->arm();
}

void SerialInstrument::event_after(uint64_t delay_ns, int tag) {
    schedule(kernel_.now() + delay_ns, std::string(), tag);
}

void SerialInstrument::send_after(uint64_t delay_ns, std::string bytes) {
    schedule(kernel_.now() + delay_ns, std::move(bytes), 0);
}

void SerialInstrument::reply_after(uint64_t delay_ns, std::string body, char sep, std::string end,
                                   std::string trailer) {
    // The cut comes before the padding, so with both faults a halved body is padded. Padding adds
    // six bytes at a time until 300 is reached: a 20-byte body ends at 302.
    if (faults.truncate) body.resize(body.size() / 2);
    while (faults.long_line && body.size() < LONG_LINE_BYTES) body += std::string(1, sep) + "0.000";
    std::string line = body + end;
    // Works on the last byte of `end`, turning LF (0x0A) into 0x0B; the trailer is joined later
    // and stays intact.
    if (faults.flip_bit && !line.empty()) line.back() = static_cast<char>(line.back() ^ 0x01);
    const uint64_t start = kernel_.now() + delay_ns;
    if (faults.trickle) {
        // Byte i leaves at start + i * 4.9 s, so a 10-byte line has its trailer at 49 s. Trickle
        // returns early and thus wins over gap_60ms.
        for (size_t i = 0; i < line.size(); ++i)
            schedule(start + i * TRICKLE_NS, std::string(1, line[i]), 0);
        if (!trailer.empty()) schedule(start + line.size() * TRICKLE_NS, trailer, 0);
        return;
    }
    if (faults.gap_60ms) {
        const size_t half = line.size() / 2;
        schedule(start, line.substr(0, half), 0);
        // The first half's time on the wire is added so that the line is really quiet for 60 ms.
        // Ten bytes at 9600 baud put the second half about 70.4 ms after the start.
        schedule(start + wire_ns(half) + GAP_NS, line.substr(half) + trailer, 0);
        return;
    }
    schedule(start, line + trailer, 0);
}

std::unique_ptr<SerialInstrument> make_instrument(const std::string& name, Kernel& kernel,
                                                  GpioModel& gpio, UartModel& uart,
                                                  const Scenario& scenario) {
    const InstrumentScenario& in = scenario.instruments;
    std::unique_ptr<SerialInstrument> inst;
    InstrumentFaults faults;
    if (name == "optode") {
        inst = std::make_unique<OptodeModel>(kernel, gpio, uart, scenario);
        faults = in.optode_faults;
    } else if (name == "ocr") {
        inst = std::make_unique<OcrModel>(kernel, gpio, uart, scenario);
        faults = in.ocr_faults;
    } else if (name == "lumbo") {
        inst = std::make_unique<LumboModel>(kernel, gpio, uart, scenario);
        faults = in.lumbo_faults;
    } else if (name == "picoph") {
        inst = std::make_unique<PicophModel>(kernel, gpio, uart, scenario);
        faults = in.picoph_faults;
    } else if (name == "sbe37") {
        inst = std::make_unique<Sbe37Model>(kernel, gpio, uart, scenario);
        faults = in.sbe37_faults;
    } else if (name == "aand5860") {
        inst = std::make_unique<Aand5860Model>(kernel, gpio, uart, scenario);
        faults = in.aand5860_faults;
    } else if (name == "vector") {
        inst = std::make_unique<VectorModel>(kernel, gpio, uart, scenario);
        faults = in.vector_faults;
    }
    // The faults are a copy made once, after construction, so the model's constructor does not see
    // them. An unknown name leaves inst null.
    if (inst) inst->faults = faults;
    return inst;
}

} // namespace sim
