// On-chip ADC: sample sequencers started by the processor, results read from their FIFOs.
#include "platform/adc.h"
#include "chip.h"

using namespace tm4c;

namespace {

constexpr uint32_t ADC_ACTSS = 0x000, ADC_RIS = 0x004, ADC_ISC = 0x00C, ADC_EMUX = 0x014,
                   ADC_SSPRI = 0x020, ADC_PSSI = 0x028, ADC_SAC = 0x030, ADC_CC = 0xFC8;
// Sequencer n's registers are at 0x040 + 0x20 * n.
constexpr uint32_t SS_MUX = 0x00, SS_CTL = 0x04, SS_FIFO = 0x08, SS_FSTAT = 0x0C, SS_EMUX = 0x18;
constexpr uint32_t FSTAT_EMPTY = 0x100;
constexpr uint32_t kSequencerCount = 4;
constexpr uint32_t kDepth[kSequencerCount] = {8, 4, 4, 1};
constexpr uint32_t ADC_CC_PIOSC = 0x1;

uint32_t ss(uint32_t base, uint32_t sequence, uint32_t offset) {
    return base + 0x40 + 0x20 * sequence + offset;
}

} // namespace

void ADCSequenceConfigure(uint32_t base, uint32_t sequence, uint32_t trigger, uint32_t priority) {
    if (sequence >= kSequencerCount) return;
    // The TM4C1290's converter clock defaults to the undivided PLL; run it from the 16 MHz PIOSC.
    if constexpr (kIs1290) reg(base + ADC_CC) = ADC_CC_PIOSC;
    const uint32_t shift = sequence * 4;
    write_field(base + ADC_EMUX, 0xFu << shift, trigger << shift);
    write_field(base + ADC_SSPRI, 0x3u << shift, priority << shift);
}

// Step flags (temperature sensor, interrupt, end, differential) sit in bits 7..4 of `config`.
void ADCSequenceStepConfigure(uint32_t base, uint32_t sequence, uint32_t step, uint32_t config) {
    if (sequence >= kSequencerCount || step >= kDepth[sequence]) return;
    const uint32_t shift = step * 4;
    write_field(ss(base, sequence, SS_MUX), 0xFu << shift, (config & 0xF) << shift);
    write_field(ss(base, sequence, SS_EMUX), 0xFu << shift,
                ((config & ADC_CTL_CH_EXT) ? 1u : 0u) << shift);
    write_field(ss(base, sequence, SS_CTL), 0xFu << shift, ((config >> 4) & 0xF) << shift);
}

void ADCSequenceEnable(uint32_t base, uint32_t sequence) {
    set_bits(base + ADC_ACTSS, 1u << sequence);
}
void ADCSequenceDisable(uint32_t base, uint32_t sequence) {
    clear_bits(base + ADC_ACTSS, 1u << sequence);
}
void ADCProcessorTrigger(uint32_t base, uint32_t sequence) {
    reg(base + ADC_PSSI) = 1u << sequence;
}

uint32_t ADCIntStatus(uint32_t base, uint32_t sequence, bool masked) {
    const uint32_t flags = reg(base + (masked ? ADC_ISC : ADC_RIS)); // reading ISC gives RIS & IM
    return (flags >> sequence) & 1u;
}

void ADCIntClear(uint32_t base, uint32_t sequence) {
    reg(base + ADC_ISC) = 1u << sequence;
}

int32_t ADCSequenceDataGet(uint32_t base, uint32_t sequence, uint32_t* buffer) {
    if (sequence >= kSequencerCount) return 0;
    int32_t count = 0;
    while (static_cast<uint32_t>(count) < kDepth[sequence] &&
           !(reg(ss(base, sequence, SS_FSTAT)) & FSTAT_EMPTY)) {
        buffer[count++] = reg(ss(base, sequence, SS_FIFO)) & 0xFFF;
    }
    return count;
}

// Averages 2 to 64 samples per result in hardware (powers of two); 0 or 1 turns averaging off.
void ADCHardwareOversampleConfigure(uint32_t base, uint32_t factor) {
    uint32_t log2 = 0;
    while (log2 < 6 && (2u << log2) <= factor) ++log2;
    reg(base + ADC_SAC) = log2;
}
