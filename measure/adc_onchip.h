// The processor's 12-bit ADC: one scan of the board's housekeeping inputs (battery, pressure,
// humidity, water, board temperature, chip temperature) and their conversions.
#pragma once
#include <cstdint>

inline constexpr int ADC_DATA_SIZE = 12;
// Slots of `adc_data` filled by a scan.
enum adc_slot : int {
    ADC_VBAT = 0,
    ADC_PRESSURE = 1,
    ADC_HUMIDITY = 2,
    ADC_WATER = 3,
    ADC_BRDTEMP = 4,
    ADC_CHIPTEMP = 7,
};
// Value of every slot after a scan that never completed.
inline constexpr uint32_t ADC_MISSING = 0xFFFFFFFF;

extern uint32_t adc_data[ADC_DATA_SIZE];

void adc_onchip_init(void);
// One scan into `adc_data`. A sequencer that does not complete within 100 ms leaves ADC_MISSING in
// every slot instead of holding the processor (the caller reports it).
uint32_t* read_all_adc(void);

// Conversions of the raw codes (a missing code gives NaN, respectively 0).
float adc_vbat_volts(uint32_t code);
float adc_brdtemp_c(uint32_t code);
uint32_t adc_humidity_pct(uint32_t code);
uint32_t adc_water_pct(uint32_t code);
