// Synchronous serial ports (SPI masters): SSI0 card, SSI1 and SSI3 converters, SSI2 flash.
#pragma once
#include <cstdint>

inline constexpr uint32_t SSI_FRF_MOTO_MODE_0 = 0x00, SSI_FRF_MOTO_MODE_1 = 0x02,
                          SSI_FRF_MOTO_MODE_2 = 0x01, SSI_FRF_MOTO_MODE_3 = 0x03;
inline constexpr uint32_t SSI_MODE_MASTER = 0x00;

void SSIConfigSetExpClk(uint32_t base, uint32_t ssi_clock_hz, uint32_t protocol, uint32_t mode,
                        uint32_t bit_rate, uint32_t data_width);
void SSIEnable(uint32_t base);
void SSIDisable(uint32_t base);
// Each word put is shifted out while one word is shifted in and queued in the receive FIFO (8 deep).
void SSIDataPut(uint32_t base, uint32_t data);
int32_t SSIDataPutNonBlocking(uint32_t base, uint32_t data); // 1 queued, 0 transmit FIFO full
void SSIDataGet(uint32_t base, uint32_t* data);
int32_t SSIDataGetNonBlocking(uint32_t base, uint32_t* data); // 1 got a word, 0 receive FIFO empty
bool SSIBusy(uint32_t base);
