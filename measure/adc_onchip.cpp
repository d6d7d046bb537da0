/*
 * Scans eight inputs with one ADC0 sequence into the shared `adc_data`, and turns raw codes into
 * units. adc_onchip_init has to run before the first read_all_adc, which triggers the sequence,
 * polls for its end and copies the results. On the TM4C1290 nothing is converted and a scan just
 * marks the slots missing, which the conversions then turn into NaN or 0.
 */
#include "measure/adc_onchip.h"

#include <cmath>
#include <initializer_list>

#include "core/board_pins.h"
#include "core/board_util.h"
#include "core/wait.h"
#include "platform/platform.h"

uint32_t adc_data[ADC_DATA_SIZE];

namespace {
constexpr uint32_t SEQ = 0;
// Eight conversions take about 8 us; a sequencer that has not finished in 100 ms never will.
constexpr uint32_t SCAN_LIMIT_US = 100000;

// The eight steps of sequencer 0, in `adc_data` order.
constexpr uint32_t STEPS[8] = {
    adc_channel(4),  adc_channel(6), adc_channel(10), adc_channel(16),
    adc_channel(17), adc_channel(4), adc_channel(4),  ADC_CTL_TS | ADC_CTL_IE | ADC_CTL_END,
};
} // namespace

#if defined(VELSO_CHIP_TM4C1290)
// The Dralo3 board reads battery and environment through its I2C monitors.
void adc_onchip_init(void) {}
uint32_t* read_all_adc(void) {
    for (uint32_t& d : adc_data) d = ADC_MISSING;
    return adc_data;
}
#else
void adc_onchip_init(void) {
    periph_enable_wait(SYSCTL_PERIPH_ADC0);
    for (const BoardPin& p : {PIN_ADC_PORT_D, PIN_ADC_PORT_B, PIN_ADC_PORT_K})
        GPIOPinTypeADC(p.port, p.mask);
    ADCSequenceDisable(ADC0_BASE, 1);
    ADCSequenceConfigure(ADC0_BASE, SEQ, ADC_TRIGGER_PROCESSOR, 0);
    // The last step carries the interrupt and end flags, so the completion status rises once all
    // eight results are in the FIFO.
    for (uint32_t i = 0; i < 8; ++i) ADCSequenceStepConfigure(ADC0_BASE, SEQ, i, STEPS[i]);
    ADCSequenceEnable(ADC0_BASE, SEQ);
    ADCIntClear(ADC0_BASE, SEQ);
}

uint32_t* read_all_adc(void) {
    ADCProcessorTrigger(ADC0_BASE, SEQ);
    // Polls the raw status (`false`), so the interrupt need not be enabled.
    if (!wait_until([] { return ADCIntStatus(ADC0_BASE, SEQ, false) != 0; },
                    Deadline::busy_us(SCAN_LIMIT_US))) {
        // Overwrites the previous scan, so old codes can't pass for new ones.
        for (uint32_t& d : adc_data) d = ADC_MISSING;
        return adc_data;
    }
    // A flag left set would end the next scan's wait before its conversions were done.
    ADCIntClear(ADC0_BASE, SEQ);
    uint32_t results[8] = {};
    ADCSequenceDataGet(ADC0_BASE, SEQ, results);
    for (int i = 0; i < 8; ++i) adc_data[i] = results[i];
    return adc_data;
}
#endif

float adc_vbat_volts(uint32_t code) {
    if (code == ADC_MISSING) return NAN;
    return static_cast<float>(static_cast<double>(code * 100u) / 18193.77);
}

float adc_brdtemp_c(uint32_t code) {
    if (code == ADC_MISSING) return NAN;
    // Code 681 gives 548.65 - 424 = 124.65, and over 6.25 about 19.9.
    return static_cast<float>((code * 0.80566 - 424.0) / 6.25);
}

uint32_t adc_humidity_pct(uint32_t code) {
    // The missing code is caught first because multiplying it by 100 would wrap. Division
    // truncates: 2000 gives 200000 / 3284 = 60.
    return code == ADC_MISSING ? 0 : code * 100u / 3284u;
}

uint32_t adc_water_pct(uint32_t code) {
    if (code == ADC_MISSING) return 0;
    const uint32_t pct = code * 100u / 2596u;
    // 2596 already gives 100; a full-scale 4095 would give 157 and is capped.
    return pct > 100 ? 100 : pct;
}
