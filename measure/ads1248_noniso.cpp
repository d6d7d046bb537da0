/*
 * Selects an input pair of the converter on SSI1, averages its codes into volts and derives a
 * temperature from them. Opening powers the converter up through PORT, then writes SYS0 and MUX1,
 * and has to come before any reading. Polling sets MUX0 once, reads code by code and gives up at
 * the first missing one. On the TM4C1290 the same functions are stubs that give NaN or the missing
 * code.
 */
#include "measure/ads1248_noniso.h"

#include <cmath>

#include "measure/ads1248.h"
#include "platform/platform.h"

#if defined(VELSO_CHIP_TM4C1290)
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
// SSI1 on PF0..PF3: receive, transmit, clock, frame signal.
constexpr uint32_t SSI_FUNCS[] = {gpio_pin_function(5, 0, 2), gpio_pin_function(5, 1, 2),
                                  gpio_pin_function(5, 2, 2), gpio_pin_function(5, 3, 2)};

const Ads1248Port PORT = {
    .ssi_base = SSI1_BASE,
    .ssi_periph = SYSCTL_PERIPH_SSI1,
    .ssi_gpio_port = PIN_NONISO_SSI.port,
    .ssi_pins = PIN_NONISO_SSI.mask,
    .ssi_funcs = SSI_FUNCS,
    .ssi_func_count = sizeof SSI_FUNCS / sizeof SSI_FUNCS[0],
    .ssi_output_pins = 0,
    .ssi_input_pins = 0,
    .has_cs = false,
    .cs = {0, 0},
    .drdy = PIN_NONISO_DRDY,
    .reset_n = PIN_NONISO_RESET,
    .start = PIN_NONISO_START,
    .supply = PIN_NONISO_PWR,
    .supply_settle_ms = 25,
    .before_reset_ms = 25,
    .reset_pulse_us = 2,
    .after_reset_ms = 400,
    .after_port_ms = 0,
    .park_lines_at_close = false,
    .start_high_at_close = false,
};
// Has to agree with the SYS0 value written at opening, because the ready wait and the code reads
// are given this rate.
constexpr uint32_t RATE_SPS = ADS1248_RESET_SPS; // SYS0 = 0
} // namespace

void ADS1248_noniso_set_mode_SDATAC(void) {
    const uint8_t sdatac = static_cast<uint8_t>(Ads1248Cmd::SDATAC);
    ads1248_transfer(PORT, &sdatac, nullptr, 1);
    ads1248_wait_ready(PORT, RATE_SPS);
}

void write_ADS1248_noniso_register(uint8_t reg, uint8_t value) {
    ads1248_write_regs(PORT, static_cast<Ads1248Reg>(reg), &value, 1);
}

void openADS1248_noniso(void) {
    ads1248_open(PORT); // a converter that never becomes ready reads as missing below
    write_ADS1248_noniso_register(static_cast<uint8_t>(Ads1248Reg::SYS0), 0x00);
    write_ADS1248_noniso_register(static_cast<uint8_t>(Ads1248Reg::MUX1),
                                  ADS1248_MUX1_INTERNAL_REF);
}

void closeADS1248_noniso(void) {
    ads1248_close(PORT);
}

void ADS1248ChangeChannel_noniso(uint32_t channel1, uint32_t channel2) {
    // channel1 sits above the three bits of channel2: inputs 2 and 7 give 16 | 7 = 0x17. A
    // channel2 above 7 would run into channel1's bits.
    write_ADS1248_noniso_register(static_cast<uint8_t>(Ads1248Reg::MUX0),
                                  static_cast<uint8_t>(((channel1 * 8) | channel2) & 0xFF));
}

int32_t ADS1248GetValue_noniso(void) {
    int32_t code = 0;
    return is_ok(ads1248_read_code(PORT, RATE_SPS, &code)) ? code : ADS1248_NONISO_MISSING;
}

float pollADS1248_noniso(uint32_t channel1, uint32_t channel2, int trials) {
    if (trials <= 0) return NAN;
    ADS1248ChangeChannel_noniso(channel1, channel2);
    // With signed 24-bit codes the sum has room for 256 conversions.
    int32_t sum = 0;
    for (int i = 0; i < trials; ++i) {
        const int32_t code = ADS1248GetValue_noniso();
        // The missing marker is INT32_MIN, so it must be caught before it enters the sum.
        if (code == ADS1248_NONISO_MISSING) return NAN;
        sum += code;
    }
    // The integer division drops the fraction before scaling: codes 5 and 6 average to 5.
    return static_cast<float>(sum / trials) * ADS1248_VOLTS_PER_COUNT;
}

float controller_temp(void) {
    // 0.870 V becomes 870 mV, and (870 - 480) / 15.6 gives 25 degrees. A NaN reading stays NaN
    // through the arithmetic.
    const float mv = pollADS1248_noniso(2, 7, 1) * 1000.0f;
    return (mv - 480.0f) / 15.6f;
}
#endif
