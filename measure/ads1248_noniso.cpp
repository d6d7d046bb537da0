#include "measure/ads1248_noniso.h"

#include <cmath>

#include "core/board_util.h"
#include "core/ticks.h"
#include "measure/ads1248_iso.h"
#include "measure/drdy_wait.h"
#include "platform/platform.h"

#if defined(VELSO_CHIP_TM4C1290)
// The Dralo3 board has no non-isolated converter.
void openADS1248_noniso(void) {}
void closeADS1248_noniso(void) {}
float pollADS1248_noniso(uint32_t, uint32_t, int) {
    return NAN;
}
int32_t ADS1248GetValue_noniso(void) {
    return ADS1248_NONISO_MISSING;
}
void ADS1248ChangeChannel_noniso(uint32_t, uint32_t) {}
void write_ADS1248_noniso_register(uint8_t, uint8_t) {}
void ADS1248_noniso_set_mode_SDATAC(void) {}
float controller_temp(void) {
    return NAN;
}
#else
namespace {
struct Pin {
    uint32_t port;
    uint8_t mask;
};
constexpr Pin SUPPLY{GPIO_PORTM_BASE, GPIO_PIN_4};
constexpr Pin START{GPIO_PORTN_BASE, GPIO_PIN_7};
constexpr Pin RESET_N{GPIO_PORTF_BASE, GPIO_PIN_6};
constexpr Pin DRDY{GPIO_PORTF_BASE, GPIO_PIN_5};
// SSI1 on PF0..PF3: receive, transmit, clock, frame signal.
constexpr uint32_t SSI_FUNCS[] = {gpio_pin_function(5, 0, 2), gpio_pin_function(5, 1, 2),
                                  gpio_pin_function(5, 2, 2), gpio_pin_function(5, 3, 2)};
constexpr uint32_t RATE_SPS = 5; // SYS0 = 0

void set(const Pin& p, bool high) {
    GPIOPinWrite(p.port, p.mask, high ? 0xFF : 0);
}

void output(const Pin& p, bool high) {
    GPIOPinTypeGPIOOutput(p.port, p.mask);
    set(p, high);
}

void wait_idle() {
    while (SSIBusy(SSI1_BASE)) {
    }
}

void flush_rx() {
    uint32_t word;
    while (SSIDataGetNonBlocking(SSI1_BASE, &word)) {
    }
}

// The port is set up here (nothing else at start-up uses SSI1).
void port_setup() {
    periph_enable_wait(SYSCTL_PERIPH_SSI1);
    for (uint32_t f : SSI_FUNCS) GPIOPinConfigure(f);
    GPIOPinTypeSSI(GPIO_PORTF_BASE, GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_2 | GPIO_PIN_3);
    SSIConfigSetExpClk(SSI1_BASE, g_ui32SysClock, SSI_FRF_MOTO_MODE_1, SSI_MODE_MASTER, 1000000, 8);
    SSIEnable(SSI1_BASE);
}
} // namespace

void ADS1248_noniso_set_mode_SDATAC(void) {
    SSIDataPutNonBlocking(SSI1_BASE, ADS1248_CMD_SDATAC);
    wait_idle();
    drdy_wait_low(DRDY.port, DRDY.mask, ads1248_drdy_limit_ms(RATE_SPS));
}

void write_ADS1248_noniso_register(uint8_t reg, uint8_t value) {
    SSIDataPutNonBlocking(SSI1_BASE, ADS1248_CMD_WREG + reg);
    SSIDataPutNonBlocking(SSI1_BASE, 0x00);
    SSIDataPutNonBlocking(SSI1_BASE, value);
    SSIDataPutNonBlocking(SSI1_BASE, 0xFF);
    wait_idle();
}

void openADS1248_noniso(void) {
    output(SUPPLY, true);
    delay_msec(25);
    output(START, true);
    output(RESET_N, true);
    GPIOPinTypeGPIOInput(DRDY.port, DRDY.mask);
    delay_msec(25);
    set(RESET_N, false);
    delay_usec(2);
    set(RESET_N, true);
    delay_msec(400);
    port_setup();
    ADS1248_noniso_set_mode_SDATAC();
    write_ADS1248_noniso_register(ADS1248_REG_SYS0, 0x00);
    write_ADS1248_noniso_register(0x02, 0x30); // MUX1: internal reference on and selected
}

void closeADS1248_noniso(void) {
    set(RESET_N, true);
    set(START, false);
    set(SUPPLY, false);
}

void ADS1248ChangeChannel_noniso(uint32_t channel1, uint32_t channel2) {
    flush_rx();
    write_ADS1248_noniso_register(ADS1248_REG_MUX0,
                                  static_cast<uint8_t>(((channel1 * 8) | channel2) & 0xFF));
}

int32_t ADS1248GetValue_noniso(void) {
    flush_rx();
    if (!drdy_wait_low(DRDY.port, DRDY.mask, ads1248_drdy_limit_ms(RATE_SPS)))
        return ADS1248_NONISO_MISSING;
    const uint32_t cmd[4] = {ADS1248_CMD_RDATA, 0xFF, 0xFF, 0xFF};
    for (uint32_t c : cmd) SSIDataPutNonBlocking(SSI1_BASE, c);
    wait_idle();
    uint8_t b[4] = {};
    for (uint8_t& byte : b) {
        uint32_t word = 0;
        SSIDataGetNonBlocking(SSI1_BASE, &word);
        byte = static_cast<uint8_t>(word);
    }
    return ads1248_code(b[1], b[2], b[3]);
}

float pollADS1248_noniso(uint32_t channel1, uint32_t channel2, int trials) {
    if (trials <= 0) return NAN;
    ADS1248ChangeChannel_noniso(channel1, channel2);
    int32_t sum = 0;
    for (int i = 0; i < trials; ++i) {
        const int32_t code = ADS1248GetValue_noniso();
        if (code == ADS1248_NONISO_MISSING) return NAN;
        sum += code;
    }
    return static_cast<float>(sum / trials) * ADS1248_VOLTS_PER_COUNT;
}

float controller_temp(void) {
    const float mv = pollADS1248_noniso(2, 7, 1) * 1000.0f;
    return (mv - 480.0f) / 15.6f;
}
#endif
