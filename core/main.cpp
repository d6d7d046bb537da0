// Reset entry. Placeholder boot until the full start-up sequence lands: brings up the clock, the tick
// and the console, prints the banner and hibernates until a key wakes the board.
#include "platform/platform.h"

namespace {
volatile uint32_t g_ticks;

void console_puts(const char* text)
{
    while (*text) UARTCharPut(UART0_BASE, static_cast<uint8_t>(*text++));
}
} // namespace

extern "C" void SysTickIntHandler(void) { g_ticks = g_ticks + 1; }

int main(void)
{
    FPULazyStackingEnable();
    FPUEnable();
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    while (!SysCtlPeripheralReady(SYSCTL_PERIPH_UART0)) {
    }
    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
    UARTConfigSetExpClk(UART0_BASE, 16000000, 115200,
                        UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    SysTickPeriodSet(SysCtlClockGet() / 1000);
    SysTickIntEnable();
    SysTickEnable();
    IntMasterEnable();
    console_puts("\r\n***** BOARD_Fenwo = 1 ***** Compiled on " __DATE__ " @ " __TIME__ "\r\n");
    while (UARTBusy(UART0_BASE)) {
    }
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    HibernateEnableExpClk(SysCtlClockGet());
    HibernateWakeSet(HIBERNATE_WAKE_PIN);
    IntMasterDisable();
    HibernateRequest();
    SysCtlReset();
}
