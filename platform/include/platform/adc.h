// On-chip 12-bit ADC: sample sequencers with processor trigger.
#pragma once
#include <cstdint>

inline constexpr uint32_t ADC_TRIGGER_PROCESSOR = 0x0;
// Step configuration: input channel 0..23 in the low bits, plus flags.
inline constexpr uint32_t ADC_CTL_TS = 0x80, ADC_CTL_IE = 0x40, ADC_CTL_END = 0x20, ADC_CTL_D = 0x10;
inline constexpr uint32_t ADC_CTL_CH(uint32_t n) { return n & 0x0F; }
// Channels 16..23 set the extended-channel bit.
inline constexpr uint32_t ADC_CTL_CH_EXT = 0x100;
inline constexpr uint32_t adc_channel(uint32_t n) { return n < 16 ? n : ((n - 16) | ADC_CTL_CH_EXT); }

void ADCSequenceConfigure(uint32_t base, uint32_t sequence, uint32_t trigger, uint32_t priority);
void ADCSequenceStepConfigure(uint32_t base, uint32_t sequence, uint32_t step, uint32_t config);
void ADCSequenceEnable(uint32_t base, uint32_t sequence);
void ADCSequenceDisable(uint32_t base, uint32_t sequence);
void ADCProcessorTrigger(uint32_t base, uint32_t sequence);
// Raw (masked = false) or masked completion flag of a sequence.
uint32_t ADCIntStatus(uint32_t base, uint32_t sequence, bool masked);
void ADCIntClear(uint32_t base, uint32_t sequence);
// Copies the sequence's results into `buffer`; returns how many.
int32_t ADCSequenceDataGet(uint32_t base, uint32_t sequence, uint32_t* buffer);
void ADCHardwareOversampleConfigure(uint32_t base, uint32_t factor);
