/*
 * Runs four independent sample sequencers, each with its own step list, FIFO and timer. Firmware
 * programs the steps, enables a sequencer and triggers it; the trigger only works out how long the
 * sequence takes. The channel codes are read when the timer fires, which also fills the FIFO and
 * raises the raw interrupt flag that the firmware can poll.
 */
#include "sim/adc_model.h"

#include "platform/adc.h"

namespace sim {
namespace {
constexpr size_t fifo_depth[4] = {8, 4, 4, 1};
constexpr int steps_of[4] = {8, 4, 4, 1};
} // namespace

// Each timer gets a context holding the model and the sequencer number, since the static callback
// receives one pointer.
AdcModel::AdcModel(Kernel& kernel)
    : kernel_(kernel), done_ctx_{{this, 0}, {this, 1}, {this, 2}, {this, 3}},
      t0_(kernel, &AdcModel::on_done, &done_ctx_[0]),
      t1_(kernel, &AdcModel::on_done, &done_ctx_[1]),
      t2_(kernel, &AdcModel::on_done, &done_ctx_[2]),
      t3_(kernel, &AdcModel::on_done, &done_ctx_[3]), timers_{&t0_, &t1_, &t2_, &t3_} {}

void AdcModel::set_channel(int channel, uint16_t code) {
    if (channel >= 0 && channel < CHANNELS) channel_[channel] = code & 0xFFF;
}

// Channel codes, the conversion count and the fault switch survive a reset. Pending timers are
// cancelled so that an old sequence cannot complete into a cleared sequencer.
void AdcModel::reset() {
    for (int i = 0; i < 4; ++i) {
        seq_[i] = Sequencer{};
        timers_[i]->cancel();
    }
    oversample_ = 1;
}

void AdcModel::configure(uint32_t seq, uint32_t) {
    (void)seq;
}

void AdcModel::step(uint32_t seq, uint32_t step, uint32_t config) {
    if (seq < 4 && step < 8) seq_[seq].steps[step] = config;
}

void AdcModel::enable(uint32_t seq, bool on) {
    if (seq < 4) seq_[seq].enabled = on;
}

uint16_t AdcModel::sample(uint32_t config) const {
    if (config & ADC_CTL_TS) return temperature_;
    // The extension bit selects the upper channels: a low nibble of 1 with the bit set gives
    // channel 17.
    uint32_t ch = (config & 0x0F) + ((config & ADC_CTL_CH_EXT) ? 16 : 0);
    return ch < CHANNELS ? channel_[ch] : 0;
}

void AdcModel::set_never_completes(bool on) {
    never_completes_ = on;
    if (on) return;
    for (Sequencer& s : seq_) { // a hung sequence gives up: idle, nothing converted
        if (s.hung) s.busy = s.hung = false;
    }
}

void AdcModel::trigger(uint32_t seq) {
    if (seq >= 4 || !seq_[seq].enabled || seq_[seq].busy) return;
    if (never_completes_) {
        seq_[seq].busy = seq_[seq].hung = true; // nothing will end the conversion
        return;
    }
    int n = 0;
    // The sequence ends at the first step marked END, or at the sequencer's full length if none is
    // marked.
    while (n < steps_of[seq]) {
        ++n;
        if (seq_[seq].steps[n - 1] & ADC_CTL_END) break;
    }
    seq_[seq].busy = true;
    // Four steps at an oversampling factor of 8 take 4 * 1000 * 8 = 32000 ns.
    timers_[seq]->at(kernel_.now() + uint64_t(n) * CONVERSION_NS * oversample_);
}

void AdcModel::on_done(void* ctx) {
    auto* d = static_cast<Done*>(ctx);
    Sequencer& s = d->adc->seq_[d->seq];
    s.busy = false;
    bool interrupt = false;
    for (int i = 0; i < steps_of[d->seq]; ++i) {
        uint32_t config = s.steps[i];
        // A full FIFO keeps its old results and drops the new one, though the conversion still
        // counts.
        if (s.fifo.size() < fifo_depth[d->seq]) s.fifo.push_back(d->adc->sample(config));
        ++d->adc->conversions_;
        if (config & ADC_CTL_IE) interrupt = true;
        if (config & ADC_CTL_END) break;
    }
    if (interrupt) s.ris = true;
}

uint32_t AdcModel::int_status(uint32_t seq, bool masked) const {
    if (seq >= 4 || masked) return 0; // no sequence interrupt is routed to the processor
    return seq_[seq].ris ? 1u : 0u;
}

void AdcModel::int_clear(uint32_t seq) {
    if (seq < 4) seq_[seq].ris = false;
}

// Empties the FIFO, oldest result first. The buffer needs room for the sequencer's whole FIFO, up
// to 8 words for sequencer 0.
int32_t AdcModel::data_get(uint32_t seq, uint32_t* buffer) {
    if (seq >= 4) return 0;
    int32_t n = 0;
    while (!seq_[seq].fifo.empty()) {
        buffer[n++] = seq_[seq].fifo.front();
        seq_[seq].fifo.pop_front();
    }
    return n;
}

} // namespace sim
