// The non-isolated ADS1248 on SSI1 (selected by the port's frame signal): a reduced front end that
// reads the controller's temperature sensor. The Dralo3 board has no such converter: there every
// operation is empty and readings are NaN.
#pragma once
#include <cstdint>

// Result of ADS1248GetValue_noniso when the converter never signalled data-ready.
inline constexpr int32_t ADS1248_NONISO_MISSING = INT32_MIN;

void openADS1248_noniso(void);
void closeADS1248_noniso(void);
// Mean of `trials` conversions of channel1 - channel2 in volts (integer mean of the codes); NaN
// when a conversion is missing or `trials` is 0.
float pollADS1248_noniso(uint32_t channel1, uint32_t channel2, int trials);
int32_t ADS1248GetValue_noniso(void);
void ADS1248ChangeChannel_noniso(uint32_t channel1, uint32_t channel2);
void write_ADS1248_noniso_register(uint8_t reg, uint8_t value);
void ADS1248_noniso_set_mode_SDATAC(void);
// Controller temperature in degrees C from inputs 2 - 7 (480 mV at 0 C, 15.6 mV per degree).
float controller_temp(void);
