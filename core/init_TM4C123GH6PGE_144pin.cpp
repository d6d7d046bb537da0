#include "core/init_TM4C123GH6PGE_144pin.h"

#include "cmd/console.h"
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
    {GPIO_PORTB_BASE, GPIO_PIN_2 | GPIO_PIN_3,
     Dir::out_high},                              // I2C0 lines until the driver takes them
    {GPIO_PORTD_BASE, GPIO_PIN_0, Dir::out_low},  // CTD port power
    {GPIO_PORTD_BASE, GPIO_PIN_1, Dir::out_low},  // aux power 1, pump 1
    {GPIO_PORTD_BASE, GPIO_PIN_2, Dir::out_low},  // aux power 2, pump 2
    {GPIO_PORTD_BASE, GPIO_PIN_3, Dir::out_low},  // aux power 3, pump 3
    {GPIO_PORTE_BASE, GPIO_PIN_3, Dir::out_low},  // green LED
    {GPIO_PORTP_BASE, GPIO_PIN_2, Dir::out_high}, // red LED
    {GPIO_PORTG_BASE, GPIO_PIN_1 | GPIO_PIN_3, Dir::out_low}, // solenoid / pump 4
    {GPIO_PORTH_BASE, GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_3, Dir::out_low},
    {GPIO_PORTH_BASE, GPIO_PIN_2, Dir::in},
    {GPIO_PORTN_BASE, GPIO_PIN_3, Dir::in},
    {GPIO_PORTK_BASE, GPIO_PIN_2, Dir::out_low},              // isolated front-end power
    {GPIO_PORTL_BASE, GPIO_PIN_0 | GPIO_PIN_1, Dir::out_low}, // console transceiver enabled
    {GPIO_PORTL_BASE, GPIO_PIN_2, Dir::out_low},
    {GPIO_PORTL_BASE, GPIO_PIN_5, Dir::in}, // card detect
    {GPIO_PORTM_BASE, GPIO_PIN_0 | GPIO_PIN_1, Dir::out_low},
    {GPIO_PORTM_BASE, GPIO_PIN_6, Dir::out_low}, // battery divider
    {GPIO_PORTM_BASE, GPIO_PIN_7, Dir::out_low}, // environment sensors
    {GPIO_PORTN_BASE, GPIO_PIN_4, Dir::out_low},
    {GPIO_PORTN_BASE, GPIO_PIN_5 | GPIO_PIN_6, Dir::out_high},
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
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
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
