// The pH sensor's front end: the isolated ADS1248 on SSI3 (measure/ads1248.h drives it), the
// ADG1609 multiplexer and the bias-battery switch on the converter's GPIO pins, and readings
// averaged over a number of conversions. The converter is powered only between open and close.
#pragma once
#include <cstdint>

#include "measure/ads1248.h"

// Most conversions averaged in one reading.
inline constexpr int ADS1248_MAX_TRIALS = 120;

// The isolated converter's port and lines.
extern const Ads1248Port ADS1248_ISO_PORT;

// Powers and configures the converter; a converter that never signals ready is reported once.
void openADS1248_iso(void);
// The same without a report: ok, or the first failure (counted in ads1248_iso_missed).
Status ads1248_iso_open(void);
void closeADS1248_iso(void);
// Mean in volts of `trials` conversions of pos - neg; the population standard deviation goes to
// `sys_samp.AD24_std`. A converter that stops signalling data-ready gives NaN for both (reported
// once per open) instead of holding the processor.
float pollADS1248_iso(uint32_t pos_chan, uint32_t neg_chan, int trials, uint32_t gain,
                      uint32_t sps);
// The same reading for a caller that reports for itself: nothing printed or logged (an unknown gain
// or rate is taken as the converter takes it, more than ADS1248_MAX_TRIALS trials as that many);
// the mean and standard deviation in `*mean`, `*sd`, both NaN with the failure when a conversion
// never came (counted in ads1248_iso_missed). `sys_samp.AD24_std` is left alone.
Status ads1248_iso_read(uint32_t pos_chan, uint32_t neg_chan, int trials, uint32_t gain,
                        uint32_t sps, float* mean, float* sd);
uint8_t ADS1248_gain_sps(uint32_t gain, uint32_t sps);
void ADS1248_gpio_init(void);
void ADS1248_gpio2(uint32_t state);
void ADS1248_gpio3(uint32_t state);
void ADS1248_gpio_ADG1609_mux(uint32_t chan);
// GPIODAT byte that selects multiplexer channel `chan` (0..3).
uint8_t ads1248_mux_gpiodat(uint32_t chan);
// A configured trial count as pollADS1248_iso takes it (anything above the limit stays above it).
int ads1248_trials(uint32_t configured);
// Number of data-ready waits that timed out since the last open.
uint32_t ads1248_iso_missed(void);

// Low-level transfers of the isolated converter; the caller moves the chip select.
void ads1248_write_reg(uint8_t reg, const uint8_t* buf, uint32_t len);
void ads1248_spi_write_and_read(const uint8_t* wbuf, uint8_t* rbuf, uint32_t len);
void ads1248_spi_write(const uint8_t* buf, uint32_t len);
