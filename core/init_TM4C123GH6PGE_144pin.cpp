#include "core/init_TM4C123GH6PGE_144pin.h"

#include "cmd/console.h"
#include "core/board_pins.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/ticks.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t GPIO_PORTS[] = {
    SYSCTL_PERIPH_GPIOA, SYSCTL_PERIPH_GPIOB, SYSCTL_PERIPH_GPIOC, SYSCTL_PERIPH_GPIOD,
    SYSCTL_PERIPH_GPIOE, SYSCTL_PERIPH_GPIOF, SYSCTL_PERIPH_GPIOG, SYSCTL_PERIPH_GPIOH,
    SYSCTL_PERIPH_GPIOJ, SYSCTL_PERIPH_GPIOK, SYSCTL_PERIPH_GPIOL, SYSCTL_PERIPH_GPIOM,
    SYSCTL_PERIPH_GPION, SYSCTL_PERIPH_GPIOP,
#if defined(VELSO_BOARD_DRALO3)
    SYSCTL_PERIPH_GPIOQ, // the pH converter's SSI3 port on the Dralo3 board
#endif
};

enum class Dir : uint8_t { out_low, out_high, in };
struct PinSetup {
    uint32_t port;
    uint8_t pins;
    Dir dir;
};

// In this order, so that every switch starts off. LEDs are active low: green (PE3) ends on, red
// (PP2) off.
constexpr PinSetup PIN_TABLE[] = {
    {PIN_I2C0_SCL.port, PIN_I2C0_SCL.mask | PIN_I2C0_SDA.mask, Dir::out_high}, // until the driver
    {PIN_CTD_PWR.port, PIN_CTD_PWR.mask, Dir::out_low},
    {PIN_AUX_PWR1.port, PIN_AUX_PWR1.mask, Dir::out_low}, // pump 1
    {PIN_AUX_PWR2.port, PIN_AUX_PWR2.mask, Dir::out_low}, // pump 2
    {PIN_AUX_PWR3.port, PIN_AUX_PWR3.mask, Dir::out_low}, // pump 3
    {PIN_LED_GREEN.port, PIN_LED_GREEN.mask, Dir::out_low},
    {PIN_LED_RED.port, PIN_LED_RED.mask, Dir::out_high},
    {PIN_SOLENOID.port, PIN_SOLENOID.mask, Dir::out_low},                  // pump 4
    {GPIO_PORTH_BASE, GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_3, Dir::out_low}, // converter port parked
    {GPIO_PORTH_BASE, GPIO_PIN_2, Dir::in},
    {PIN_ISO_DRDY.port, PIN_ISO_DRDY.mask, Dir::in},
    {PIN_ISO_PWR.port, PIN_ISO_PWR.mask, Dir::out_low},
    {PIN_CONSOLE_EN.port, PIN_CONSOLE_EN.mask, Dir::out_low}, // console transceiver enabled
    {PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, Dir::out_low}, // Optode-port supply
    {PIN_CARD_DETECT.port, PIN_CARD_DETECT.mask, Dir::in},
    {GPIO_PORTM_BASE, GPIO_PIN_0 | GPIO_PIN_1, Dir::out_low},
#if defined(VELSO_BOARD_DRALO3)
    // The external watchdog: pet and monitor-reset lines idle high (a low pulse acts), the monitor
    // read as an input, so that the start-up sees whether the watchdog caused this reset.
    {PIN_WDOG_PET.port, PIN_WDOG_PET.mask | PIN_WDOG_MON_RESET.mask, Dir::out_high},
    {PIN_WDOG_MON.port, PIN_WDOG_MON.mask, Dir::in},
#else
    {PIN_VBAT_MON.port, PIN_VBAT_MON.mask, Dir::out_low},
    {PIN_ENV_MON.port, PIN_ENV_MON.mask, Dir::out_low},
#endif
    {GPIO_PORTN_BASE, GPIO_PIN_4, Dir::out_low},
    {PIN_ISO_RESET.port, PIN_ISO_RESET.mask | PIN_ISO_START.mask, Dir::out_high},
};

void apply(const PinSetup& p) {
    if (p.dir == Dir::in) {
        GPIOPinTypeGPIOInput(p.port, p.pins);
        return;
    }
    const uint8_t level = p.dir == Dir::out_high ? 0xFF : 0;
    GPIOPinWrite(p.port, p.pins, level); // level first, so the pin never glitches
    GPIOPinTypeGPIOOutput(p.port, p.pins);
    GPIOPinWrite(p.port, p.pins, level);
}

void console_setup() {
    periph_enable_wait(SYSCTL_PERIPH_UART0);
    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);
    GPIOPinTypeUART(PIN_CONSOLE_UART.port, PIN_CONSOLE_UART.mask);
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
    UARTStdioConfig(0, 115200, 16000000);
    UARTEchoSet(1);
}
} // namespace

void init_TM4C123GH6PGE_144pin(void) {
    for (uint32_t port : GPIO_PORTS) periph_enable_wait(port);
    led_init();
    led_green_on();
    delay_msec(2);
    for (const PinSetup& p : PIN_TABLE) apply(p);
    ledGreenState = 1; // the table leaves the green LED on and the red one off
    ledRedState = 0;
    console_setup();
    console_on();
    periph_enable_wait(SYSCTL_PERIPH_EEPROM0);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_ADC0);
    SysCtlDelay(3);
    SysCtlPeripheralReset(SYSCTL_PERIPH_ADC0);
    periph_enable_wait(SYSCTL_PERIPH_ADC0);
}
