// Synchronous serial ports as SPI masters (Motorola frame format).
#include "platform/ssi.h"
#include "chip.h"

using namespace tm4c;

namespace {

constexpr uint32_t SSI_CR0 = 0x000, SSI_CR1 = 0x004, SSI_DR = 0x008, SSI_SR = 0x00C,
                   SSI_CPSR = 0x010;
constexpr uint32_t SR_TNF = 0x02, SR_RNE = 0x04, SR_BSY = 0x10;
constexpr uint32_t CR1_SSE = 0x02, CR1_MS = 0x04;
constexpr uint32_t kMaxScr = 255, kMaxPrescale = 254;

bool tx_space(uint32_t base) {
    return (reg(base + SSI_SR) & SR_TNF) != 0;
}
bool rx_data(uint32_t base) {
    return (reg(base + SSI_SR) & SR_RNE) != 0;
}

} // namespace

// Bit rate = clock / (prescale * (1 + scr)), prescale even; the rate reached never exceeds the one
// asked for. The protocol's bit 0 is the clock polarity, bit 1 the clock phase.
void SSIConfigSetExpClk(uint32_t base, uint32_t ssi_clock_hz, uint32_t protocol, uint32_t mode,
                        uint32_t bit_rate, uint32_t data_width) {
    if (bit_rate == 0 || data_width < 4 || data_width > 16) return;
    reg(base + SSI_CR1) = mode == SSI_MODE_MASTER ? 0 : CR1_MS; // also stops the port
    uint32_t prescale = 2, scr = 0;
    for (; prescale <= kMaxPrescale; prescale += 2) {
        const uint32_t per_bit = prescale * bit_rate;
        scr = (ssi_clock_hz + per_bit - 1) / per_bit - 1;
        if (scr <= kMaxScr) break;
    }
    if (prescale > kMaxPrescale) {
        prescale = kMaxPrescale;
        scr = kMaxScr;
    }
    reg(base + SSI_CPSR) = prescale;
    reg(base + SSI_CR0) = (scr << 8) | ((protocol & 0x3) << 6) | (data_width - 1);
}

void SSIEnable(uint32_t base) {
    set_bits(base + SSI_CR1, CR1_SSE);
}
void SSIDisable(uint32_t base) {
    clear_bits(base + SSI_CR1, CR1_SSE);
}

void SSIDataPut(uint32_t base, uint32_t data) {
    while (!tx_space(base)) {
    }
    reg(base + SSI_DR) = data;
}

int32_t SSIDataPutNonBlocking(uint32_t base, uint32_t data) {
    if (!tx_space(base)) return 0;
    reg(base + SSI_DR) = data;
    return 1;
}

void SSIDataGet(uint32_t base, uint32_t* data) {
    while (!rx_data(base)) {
    }
    *data = reg(base + SSI_DR);
}

int32_t SSIDataGetNonBlocking(uint32_t base, uint32_t* data) {
    if (!rx_data(base)) return 0;
    *data = reg(base + SSI_DR);
    return 1;
}

bool SSIBusy(uint32_t base) {
    return (reg(base + SSI_SR) & SR_BSY) != 0;
}
