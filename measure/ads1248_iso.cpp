#include "measure/ads1248_iso.h"

#include <cmath>

#include "cmd/console.h"
#include "cmd/receiver.h"
#include "core/board_util.h"
#include "core/error_log.h"
#include "core/ticks.h"
#include "core/watchdog.h"
#include "measure/drdy_wait.h"
#include "platform/platform.h"
#include "state/records.h"

namespace {
struct Pin {
    uint32_t port;
    uint8_t mask;
};

// Fenwo wiring (the Dralo3 board keeps the control lines and moves the port to SSI3 on port Q).
constexpr Pin CS{GPIO_PORTH_BASE, GPIO_PIN_1};
constexpr Pin DRDY{GPIO_PORTN_BASE, GPIO_PIN_3};
constexpr Pin RESET_N{GPIO_PORTN_BASE, GPIO_PIN_5};
constexpr Pin START{GPIO_PORTN_BASE, GPIO_PIN_6};
constexpr Pin SUPPLY{GPIO_PORTK_BASE, GPIO_PIN_2};
#if defined(VELSO_CHIP_TM4C1290)
constexpr uint32_t SSI_PORT = GPIO_PORTQ_BASE;
constexpr uint8_t SSI_CLK = GPIO_PIN_0, SSI_RX = GPIO_PIN_3, SSI_TX = GPIO_PIN_2;
constexpr uint32_t SSI_FUNCS[] = {GPIO_PQ3_SSI3XDAT1, GPIO_PQ2_SSI3XDAT0, GPIO_PQ0_SSI3CLK};
#else
constexpr uint32_t SSI_PORT = GPIO_PORTH_BASE;
constexpr uint8_t SSI_CLK = GPIO_PIN_0, SSI_RX = GPIO_PIN_2, SSI_TX = GPIO_PIN_3;
constexpr uint32_t SSI_FUNCS[] = {GPIO_PH2_SSI3RX, GPIO_PH3_SSI3TX, GPIO_PH0_SSI3CLK};
#endif
constexpr uint32_t SSI_BIT_RATE = 1000000;

// Codes of the gains 1..128 and of the data rates, in table order.
constexpr uint32_t GAINS[] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr uint32_t RATES[] = {5, 10, 20, 40, 80, 160, 320, 640, 1000, 2000};
constexpr uint8_t RATE_DEFAULT_SPS = 5; // the converter's rate after a reset

uint32_t missed; // timed-out data-ready waits since the open
bool reported;   // the time-out was reported for this open

void set(const Pin& p, bool high) {
    GPIOPinWrite(p.port, p.mask, high ? 0xFF : 0);
}

void deselect() {
    set(CS, true);
    delay_usec(2);
}

void write_gpiodat(uint8_t value) {
    set(CS, false);
    ads1248_write_reg(ADS1248_REG_GPIODAT, &value, 1);
    deselect();
}

void report_missing() {
    ++missed;
    if (reported) return;
    reported = true;
    uprintf("ADS1248_iso: no data ready, reading recorded as missing");
    prn_nl();
    error_store("ADS1248_iso: no data ready");
}

bool wait_ready(uint32_t sps) {
    if (drdy_wait_low(DRDY.port, DRDY.mask, ads1248_drdy_limit_ms(sps))) return true;
    report_missing();
    return false;
}
} // namespace

int ads1248_trials(uint32_t configured) {
    return static_cast<int>(configured > uint32_t(ADS1248_MAX_TRIALS) ? ADS1248_MAX_TRIALS + 1
                                                                      : configured);
}

int32_t ads1248_code(uint8_t b1, uint8_t b2, uint8_t b3) {
    int32_t code = (int32_t(b1) << 16) | (int32_t(b2) << 8) | b3;
    if (code & 0x800000) code = -((code ^ 0x7FFFFF) & 0x7FFFFF) - 1;
    return code;
}

uint32_t ads1248_drdy_limit_ms(uint32_t sps) {
    uint32_t rate = RATE_DEFAULT_SPS; // an unknown rate falls back to the slowest
    for (uint32_t r : RATES)
        if (r == sps) rate = r;
    // A few conversion periods (the first after a register write is the longest) plus 100 ms.
    return 4 * 1000 / rate + 100;
}

uint32_t ads1248_iso_missed(void) {
    return missed;
}

void ads1248_flush_spi_rx(void) {
    uint32_t word;
    while (SSIDataGetNonBlocking(SSI3_BASE, &word)) {
    }
}

void ads1248_wait_spi_idle(void) {
    while (SSIBusy(SSI3_BASE)) {
    }
}

void ads1248_write_reg(uint8_t reg, const uint8_t* buf, uint32_t len) {
    ads1248_flush_spi_rx();
    ads1248_wait_spi_idle();
    SSIDataPut(SSI3_BASE, ADS1248_CMD_WREG | (reg & 0x0F));
    SSIDataPut(SSI3_BASE, len - 1);
    for (uint32_t i = 0; i < len; ++i) SSIDataPut(SSI3_BASE, buf[i]);
    ads1248_wait_spi_idle();
    delay_usec(3);
}

void ads1248_spi_write_and_read(const uint8_t* wbuf, uint8_t* rbuf, uint32_t len) {
    ads1248_flush_spi_rx();
    ads1248_wait_spi_idle();
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t word = 0;
        SSIDataPut(SSI3_BASE, wbuf[i]);
        SSIDataGet(SSI3_BASE, &word);
        rbuf[i] = static_cast<uint8_t>(word);
    }
    ads1248_wait_spi_idle();
}

void ads1248_spi_write(const uint8_t* buf, uint32_t len) {
    ads1248_wait_spi_idle();
    for (uint32_t i = 0; i < len; ++i) SSIDataPut(SSI3_BASE, buf[i]);
    ads1248_wait_spi_idle();
}

void openADS1248_iso(void) {
    missed = 0;
    reported = false;
    set(SUPPLY, true);
    set(RESET_N, true);
    set(START, true);
    set(CS, true);
    delay_msec(2);
    set(RESET_N, false);
    delay_usec(10);
    set(RESET_N, true);

    periph_enable_wait(SYSCTL_PERIPH_SSI3);
    for (uint32_t f : SSI_FUNCS) GPIOPinConfigure(f);
    GPIOPinTypeSSI(SSI_PORT, SSI_CLK | SSI_RX | SSI_TX);
    SSIConfigSetExpClk(SSI3_BASE, g_ui32SysClock, SSI_FRF_MOTO_MODE_1, SSI_MODE_MASTER,
                       SSI_BIT_RATE, 8);
    SSIEnable(SSI3_BASE);
    delay_msec(20);

    const uint8_t sdatac = ADS1248_CMD_SDATAC;
    set(CS, false);
    ads1248_spi_write(&sdatac, 1);
    deselect();
    wait_ready(RATE_DEFAULT_SPS);

    const uint8_t idac[2] = {0x00, 0xCC}; // both excitation currents disconnected
    set(CS, false);
    ads1248_write_reg(ADS1248_REG_IDAC0, idac, 2);
    deselect();
    wait_ready(RATE_DEFAULT_SPS);
}

void closeADS1248_iso(void) {
    set(START, true);
    set(RESET_N, true);
    SSIDisable(SSI3_BASE);
    SysCtlPeripheralDisable(SYSCTL_PERIPH_SSI3);
    GPIOPinTypeGPIOOutput(SSI_PORT, SSI_CLK | SSI_TX);
    GPIOPinWrite(SSI_PORT, SSI_CLK | SSI_TX, 0);
    GPIOPinTypeGPIOInput(SSI_PORT, SSI_RX);
    set(CS, false);
    set(SUPPLY, false);
}

uint8_t ADS1248_gain_sps(uint32_t gain, uint32_t sps) {
    int pga = -1, dr = -1;
    for (int i = 0; i < 8; ++i)
        if (GAINS[i] == gain) pga = i;
    for (int i = 0; i < 10; ++i)
        if (RATES[i] == sps) dr = i;
    if (pga < 0) {
        prn_nl();
        prn_nl();
        if (serDbgFlg == 1) uprintf("Unrecognized PGA gain. Setting to 1.");
        pga = 0;
    }
    if (dr < 0) {
        prn_nl();
        prn_nl();
        uprintf("Unrecognized data rate. Setting to 5 sps.");
        dr = 0;
    }
    return static_cast<uint8_t>((pga << 4) | dr);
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
    const uint8_t regs[4] = {static_cast<uint8_t>(((pos_chan & 7) << 3) | (neg_chan & 7)), 0x00,
                             0x30, ADS1248_gain_sps(gain, sps)};
    set(CS, false);
    ads1248_write_reg(ADS1248_REG_MUX0, regs, 4); // restarts the conversion
    deselect();

    float volts[ADS1248_MAX_TRIALS];
    int32_t sum = 0;
    for (int i = 0; i < trials; ++i) {
        wdog_pet();
        if (!wait_ready(sps)) {
            sys_samp.AD24_std = NAN;
            return NAN;
        }
        const uint8_t cmd[4] = {ADS1248_CMD_RDATA, 0xFF, 0xFF, 0xFF};
        uint8_t in[4] = {};
        set(CS, false);
        ads1248_spi_write_and_read(cmd, in, 4);
        deselect();
        const int32_t code = ads1248_code(in[1], in[2], in[3]);
        sum += code;
        volts[i] = static_cast<float>(code) / static_cast<float>(gain) * ADS1248_VOLTS_PER_COUNT;
    }
    const float mean = (static_cast<float>(sum) / static_cast<float>(trials)) /
                       static_cast<float>(gain) * ADS1248_VOLTS_PER_COUNT;
    if (trials < 2) {
        sys_samp.AD24_std = 0.0f;
        return mean;
    }
    float sq = 0.0f;
    for (int i = 0; i < trials; ++i) sq += (volts[i] - mean) * (volts[i] - mean);
    sys_samp.AD24_std = std::sqrt(sq / static_cast<float>(trials));
    return mean;
}

uint8_t ads1248_mux_gpiodat(uint32_t chan) {
    uint8_t v = static_cast<uint8_t>((chan ^ 3u) & 3u);
    if (chan == 0 || chan == 3) v |= 0x04;
    return v;
}

void ADS1248_gpio_init(void) {
    const uint8_t regs[3] = {0x0F, 0x00, 0x00}; // GPIO0..3 as outputs, all low
    set(CS, false);
    ads1248_write_reg(ADS1248_REG_GPIOCFG, regs, 3);
    deselect();
}

void ADS1248_gpio2(uint32_t state) {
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
        chan = 3;
    }
    write_gpiodat(ads1248_mux_gpiodat(chan));
}
