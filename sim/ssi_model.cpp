#include "sim/ssi_model.h"

#include <algorithm>

#include "sim/gpio_model.h"

namespace sim {

SsiModel::SsiModel(Kernel& kernel, GpioModel& gpio, int index)
    : kernel_(kernel), gpio_(gpio), index_(index), timer_(kernel, &SsiModel::on_word_done, this) {}

void SsiModel::attach(SpiDevice* device, uint32_t cs_port, uint8_t cs_pin) {
    devices_.push_back(std::make_unique<Attached>(Attached{device, cs_port, cs_pin, this, true}));
    if (cs_port != FRAME_SIGNAL) {
        devices_.back()->selected = !gpio_.level(cs_port, cs_pin);
        gpio_.observe(cs_port, cs_pin, &SsiModel::on_cs, devices_.back().get());
    }
    reselect();
}

void SsiModel::detach(SpiDevice* device) {
    for (auto& a : devices_)
        if (a->device == device) a->device = nullptr; // the observer stays registered, inert
    reselect();
}

// The device a word goes to: the first attached one that is selected.
void SsiModel::reselect() {
    selected_ = nullptr;
    for (auto& a : devices_)
        if (a->device && a->selected) {
            selected_ = a.get();
            return;
        }
}

void SsiModel::on_cs(void* ctx, bool level) {
    auto* a = static_cast<Attached*>(ctx);
    a->selected = !level;
    a->owner->reselect();
    if (!a->device) return;
    if (level)
        a->device->deselect();
    else
        a->device->select();
}

void SsiModel::configure(uint32_t clock_hz, uint32_t protocol, uint32_t bit_rate, uint32_t width) {
    // The bit rate is the clock divided by an even prescaler and a serial clock rate: the nearest
    // at or below the request.
    uint32_t div = bit_rate ? (clock_hz + bit_rate - 1) / bit_rate : 2;
    if (div < 2) div = 2;
    bit_rate_ = clock_hz / div;
    if (!bit_rate_) bit_rate_ = 1;
    protocol_ = protocol;
    width_ = std::clamp<uint32_t>(width, 4, 16);
    word_ns_ = uint64_t(width_) * NS_PER_S / bit_rate_;
}

void SsiModel::enable(bool on) {
    settle();
    enabled_ = on;
    if (on && !shifting_ && !tx_.empty() && !stalled_) start_word();
}

void SsiModel::set_stalled(bool on) {
    settle();
    stalled_ = on;
    if (!on && enabled_ && !shifting_ && !tx_.empty()) start_word();
}

void SsiModel::reset() {
    // Drops the word in flight, whose answer would otherwise land in the cleared receive FIFO.
    timer_.cancel();
    enabled_ = shifting_ = false;
    tx_.clear();
    rx_.clear();
}

void SsiModel::on_word_done(void* self) {
    static_cast<SsiModel*>(self)->finish_word();
}

} // namespace sim
