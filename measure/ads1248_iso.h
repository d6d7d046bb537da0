// The isolated 24-bit converter (ADS1248 on SSI3) of the pH sensor, the ADG1609 multiplexer and the
// bias-battery switch on its GPIO pins. The converter is powered only between open and close.
#pragma once
#include <cstdint>

// Most conversions averaged in one reading.
inline constexpr int ADS1248_MAX_TRIALS = 120;
// One count of the signed 24-bit code: 2.048 V / (2^23 - 1).
inline constexpr float ADS1248_VOLTS_PER_COUNT = 2.4414066e-07f;

// Register addresses and commands of the converter.
inline constexpr uint8_t ADS1248_REG_MUX0 = 0x00, ADS1248_REG_SYS0 = 0x03, ADS1248_REG_IDAC0 = 0x0A,
                         ADS1248_REG_GPIOCFG = 0x0C, ADS1248_REG_GPIODAT = 0x0E;
inline constexpr uint8_t ADS1248_CMD_RDATA = 0x12, ADS1248_CMD_SDATAC = 0x16,
                         ADS1248_CMD_WREG = 0x40;

void openADS1248_iso(void);
void closeADS1248_iso(void);
// Mean in volts of `trials` conversions of pos - neg; the population standard deviation goes to
// `sys_samp.AD24_std`. A converter that stops signalling data-ready gives NaN for both (reported
// once per open) instead of holding the processor.
float pollADS1248_iso(uint32_t pos_chan, uint32_t neg_chan, int trials, uint32_t gain,
                      uint32_t sps);
uint8_t ADS1248_gain_sps(uint32_t gain, uint32_t sps);

void ADS1248_gpio_init(void);
void ADS1248_gpio2(uint32_t state);
void ADS1248_gpio3(uint32_t state);
void ADS1248_gpio_ADG1609_mux(uint32_t chan);
// GPIODAT byte that selects multiplexer channel `chan` (0..3).
uint8_t ads1248_mux_gpiodat(uint32_t chan);

// A configured trial count as pollADS1248_iso takes it (anything above the limit stays above it).
int ads1248_trials(uint32_t configured);
// Signed value of the three result bytes, most significant first.
int32_t ads1248_code(uint8_t b1, uint8_t b2, uint8_t b3);
// Longest wait for one conversion at `sps` before it counts as missing, in ms.
uint32_t ads1248_drdy_limit_ms(uint32_t sps);
// Number of data-ready waits that timed out since the last open.
uint32_t ads1248_iso_missed(void);

// Low-level transfers; the caller moves the chip select.
void ads1248_write_reg(uint8_t reg, const uint8_t* buf, uint32_t len);
void ads1248_spi_write_and_read(const uint8_t* wbuf, uint8_t* rbuf, uint32_t len);
void ads1248_spi_write(const uint8_t* buf, uint32_t len);
void ads1248_flush_spi_rx(void);
void ads1248_wait_spi_idle(void);
