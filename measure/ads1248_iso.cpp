#include "measure/ads1248_iso.h"

#include <cmath>

#include "cmd/user_io.h"
#include "core/delay.h"
#include "core/error_log.h"
#include "core/watchdog.h"
#include "platform/platform.h"
#include "state/records.h"

namespace {
#if defined(VELSO_CHIP_TM4C1290)
// Same order as the other table: receive, transmit, clock. In plain SSI use XDAT1 receives and
// XDAT0 transmits.
constexpr uint32_t SSI_FUNCS[] = {GPIO_PQ3_SSI3XDAT1, GPIO_PQ2_SSI3XDAT0, GPIO_PQ0_SSI3CLK};
#else
constexpr uint32_t SSI_FUNCS[] = {GPIO_PH2_SSI3RX, GPIO_PH3_SSI3TX, GPIO_PH0_SSI3CLK};
#endif

uint32_t missed; // timed-out data-ready waits since the open
bool reported;   // the time-out was reported for this open

// Reports the first missing reading of an open (the time-outs themselves are counted where they
// happen).
void report_missing() {
    if (reported) return;
    reported = true;
    uprintf("ADS1248_iso: no data ready, reading recorded as missing");
    prn_nl();
    error_store("ADS1248_iso: no data ready");
}

// Replaces the whole register: a GPIO whose bit is not in `value` goes low.
void write_gpiodat(uint8_t value) {
    ads1248_write_regs(ADS1248_ISO_PORT, Ads1248Reg::GPIODAT, &value, 1);
}

// The caller drives the chip select: these transfers leave it alone.
Ads1248Port without_cs(const Ads1248Port& port) {
    // Works on a copy, so the shared port description keeps its chip select for the other calls.
    Ads1248Port p = port;
    p.has_cs = false;
    return p;
}
} // namespace

const Ads1248Port ADS1248_ISO_PORT = {
    .ssi_base = SSI3_BASE,
    .ssi_periph = SYSCTL_PERIPH_SSI3,
    .ssi_gpio_port = PIN_ISO_SSI_PORT,
    .ssi_pins = static_cast<uint8_t>(PIN_ISO_SSI_CLK | PIN_ISO_SSI_RX | PIN_ISO_SSI_TX),
    .ssi_funcs = SSI_FUNCS,
    .ssi_func_count = sizeof SSI_FUNCS / sizeof SSI_FUNCS[0],
    .ssi_output_pins = static_cast<uint8_t>(PIN_ISO_SSI_CLK | PIN_ISO_SSI_TX),
    .ssi_input_pins = PIN_ISO_SSI_RX,
    .has_cs = true,
    .cs = PIN_ISO_CS,
    .drdy = PIN_ISO_DRDY,
    .reset_n = PIN_ISO_RESET,
    .start = PIN_ISO_START,
    .supply = PIN_ISO_PWR,
    .supply_settle_ms = 0,
    .before_reset_ms = 2,
    .reset_pulse_us = 10,
    .after_reset_ms = 0,
    .after_port_ms = 20,
    .park_lines_at_close = true,
    .start_high_at_close = true,
};

int ads1248_trials(uint32_t configured) {
    // Returns one above the maximum for anything larger, so pollADS1248_iso still sees an excess
    // and prints its message, and a huge unsigned value can't turn negative as an int.
    return static_cast<int>(configured > uint32_t(ADS1248_MAX_TRIALS) ? ADS1248_MAX_TRIALS + 1
                                                                      : configured);
}

uint32_t ads1248_iso_missed(void) {
    // Still readable after closeADS1248_iso; the next open resets it.
    return missed;
}

void ads1248_write_reg(uint8_t reg, const uint8_t* buf, uint32_t len) {
    ads1248_write_regs(without_cs(ADS1248_ISO_PORT), static_cast<Ads1248Reg>(reg), buf, len);
}

void ads1248_spi_write_and_read(const uint8_t* wbuf, uint8_t* rbuf, uint32_t len) {
    // Needs no without_cs, because ads1248_transfer does not touch the chip select.
    ads1248_transfer(ADS1248_ISO_PORT, wbuf, rbuf, len);
}

void ads1248_spi_write(const uint8_t* buf, uint32_t len) {
    ads1248_transfer(ADS1248_ISO_PORT, buf, nullptr, len);
}

Status ads1248_iso_open(void) {
    missed = 0;
    reported = false;
    Status s = ads1248_open(ADS1248_ISO_PORT);
    const uint8_t idac[2] = {0x00, ADS1248_IDAC1_DISCONNECTED};
    ads1248_write_regs(ADS1248_ISO_PORT, Ads1248Reg::IDAC0, idac, 2);
    const Status ready = ads1248_wait_ready(ADS1248_ISO_PORT, ADS1248_RESET_SPS);
    if (is_ok(s)) s = ready;
    if (!is_ok(s)) ++missed;
    return s;
}

void openADS1248_iso(void) {
    if (!is_ok(ads1248_iso_open())) report_missing();
}

void closeADS1248_iso(void) {
    ads1248_close(ADS1248_ISO_PORT);
}

uint8_t ADS1248_gain_sps(uint32_t gain, uint32_t sps) {
    bool gain_ok = false, rate_ok = false;
    const uint8_t sys0 = ads1248_sys0(gain, sps, &gain_ok, &rate_ok);
    if (!gain_ok) {
        prn_nls(2);
        if (serDbgFlg == 1) uprintf("Unrecognized PGA gain. Setting to 1.");
    }
    if (!rate_ok) {
        prn_nls(2);
        uprintf("Unrecognized data rate. Setting to 5 sps.");
    }
    return sys0;
}

Status ads1248_iso_read(uint32_t pos_chan, uint32_t neg_chan, int trials, uint32_t gain,
                        uint32_t sps, float* mean_out, float* sd_out) {
    wdog_pet();
    if (trials > ADS1248_MAX_TRIALS) trials = ADS1248_MAX_TRIALS;
    bool gain_ok = false, rate_ok = false;
    // Writing these registers restarts the conversion in progress.
    const uint8_t regs[4] = {static_cast<uint8_t>(((pos_chan & 7) << 3) | (neg_chan & 7)), 0x00,
                             ADS1248_MUX1_INTERNAL_REF,
                             ads1248_sys0(gain, sps, &gain_ok, &rate_ok)};
    ads1248_write_regs(ADS1248_ISO_PORT, Ads1248Reg::MUX0, regs, 4);

    float volts[ADS1248_MAX_TRIALS];
    int32_t sum = 0;
    for (int i = 0; i < trials; ++i) {
        wdog_pet();
        int32_t code = 0;
        const Status s = ads1248_read_code(ADS1248_ISO_PORT, sps, &code);
        if (!is_ok(s)) {
            ++missed;
            *mean_out = *sd_out = NAN;
            return s;
        }
        sum += code;
        volts[i] = static_cast<float>(code) / static_cast<float>(gain) * ADS1248_VOLTS_PER_COUNT;
    }
    const float mean = (static_cast<float>(sum) / static_cast<float>(trials)) /
                       static_cast<float>(gain) * ADS1248_VOLTS_PER_COUNT;
    *mean_out = mean;
    if (trials < 2) {
        *sd_out = 0.0f;
        return Status::ok;
    }
    float sq = 0.0f;
    for (int i = 0; i < trials; ++i) sq += (volts[i] - mean) * (volts[i] - mean);
    *sd_out = std::sqrt(sq / static_cast<float>(trials));
    return Status::ok;
}

float pollADS1248_iso(uint32_t pos_chan, uint32_t neg_chan, int trials, uint32_t gain,
                      uint32_t sps) {
    wdog_pet();
    if (trials > ADS1248_MAX_TRIALS) {
        uprintf("MAX TRIALS is %u in ADS1248_iso, more trials (avg) than %u was requested, edit "
                "pollADS1248_iso() and recompile",
                unsigned(ADS1248_MAX_TRIALS), unsigned(ADS1248_MAX_TRIALS));
        prn_nl();
        trials = ADS1248_MAX_TRIALS;
    }
    ADS1248_gain_sps(gain, sps); // reports an unknown gain or rate
    float mean = NAN, sd = NAN;
    if (!is_ok(ads1248_iso_read(pos_chan, neg_chan, trials, gain, sps, &mean, &sd)))
        report_missing();
    sys_samp.AD24_std = sd;
    return mean;
}

uint8_t ads1248_mux_gpiodat(uint32_t chan) {
    // The low two bits are the channel inverted, and bit 2 is added for channels 0 and 3. Channels
    // 0 to 3 thus give 0x07, 0x02, 0x01 and 0x04.
    uint8_t v = static_cast<uint8_t>((chan ^ 3u) & 3u);
    if (chan == 0 || chan == 3) v |= 0x04;
    return v;
}

void ADS1248_gpio_init(void) {
    const uint8_t regs[3] = {0x0F, 0x00, 0x00}; // GPIO0..3 as GPIO outputs, all low
    ads1248_write_regs(ADS1248_ISO_PORT, Ads1248Reg::GPIOCFG, regs, 3);
}

void ADS1248_gpio2(uint32_t state) {
    // 0x04 is also the pattern for multiplexer channel 3, so this call and
    // ADS1248_gpio_ADG1609_mux override each other.
    write_gpiodat(state ? 0x04 : 0x00);
}

void ADS1248_gpio3(uint32_t state) {
    write_gpiodat(state ? 0x08 : 0x00);
}

void ADS1248_gpio_ADG1609_mux(uint32_t chan) {
    if (chan > 3) {
        uprintf(
            "Mux channels are 0 to 3 in ADS1248_iso, error in arg for ADS1248_gpio_ADG1609_mux");
        prn_nl();
        // An invalid channel still switches the multiplexer, to channel 3.
        chan = 3;
    }
    write_gpiodat(ads1248_mux_gpiodat(chan));
}
