// On-chip ADC operations on the simulated board.
#include "platform/adc.h"
#include "platform/memmap.h"
#include "platform/sysctl.h"

#include "ops.h"

using namespace simops;

namespace {

// Forwards each ADC call to the simulated converter that the base address selects. An operation
// first calls enter(), so that due events happen before the model is touched, and then goes
// through adc(), which faults on an address that is no ADC and passes the peripheral and the
// operation's name to the board's check.
sim::AdcModel& adc(uint32_t base, const char* op) {
    sim::AdcModel* a = board().adc_unit(base);
    if (!a) board().kernel.hard_fault("ADC operation on an address that is no ADC");
    board().require(base == ADC0_BASE ? SYSCTL_PERIPH_ADC0 : SYSCTL_PERIPH_ADC1, op);
    return *a;
}

} // namespace

// The last argument goes unused: the model is given just the sequence and its trigger.
void ADCSequenceConfigure(uint32_t base, uint32_t sequence, uint32_t trigger, uint32_t) {
    enter();
    adc(base, "ADCSequenceConfigure").configure(sequence, trigger);
}

void ADCSequenceStepConfigure(uint32_t base, uint32_t sequence, uint32_t step, uint32_t config) {
    enter();
    adc(base, "ADCSequenceStepConfigure").step(sequence, step, config);
}

void ADCSequenceEnable(uint32_t base, uint32_t sequence) {
    enter();
    adc(base, "ADCSequenceEnable").enable(sequence, true);
}

void ADCSequenceDisable(uint32_t base, uint32_t sequence) {
    enter();
    adc(base, "ADCSequenceDisable").enable(sequence, false);
}

void ADCProcessorTrigger(uint32_t base, uint32_t sequence) {
    enter();
    adc(base, "ADCProcessorTrigger").trigger(sequence);
}

uint32_t ADCIntStatus(uint32_t base, uint32_t sequence, bool masked) {
    uint64_t s = enter();
    // The key packs the sequence and the kind of status into one number, 6 for sequence 3 raw and
    // 7 for masked, so that polls of different sequences are not taken for one repeated poll.
    return polled(s, key(Op::adc_status, base, sequence * 2 + masked),
                  adc(base, "ADCIntStatus").int_status(sequence, masked));
}

void ADCIntClear(uint32_t base, uint32_t sequence) {
    enter();
    adc(base, "ADCIntClear").int_clear(sequence);
}

int32_t ADCSequenceDataGet(uint32_t base, uint32_t sequence, uint32_t* buffer) {
    enter();
    return adc(base, "ADCSequenceDataGet").data_get(sequence, buffer);
}

void ADCHardwareOversampleConfigure(uint32_t base, uint32_t factor) {
    enter();
    adc(base, "ADCHardwareOversampleConfigure").oversample(factor);
}
