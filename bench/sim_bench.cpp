// Speed of the simulated board, as ratios measured in one run:
//  - reset-and-hibernate cycles per wall second (a firmware that sets an RTC match and hibernates;
//  the
//    core jumps to the match and resets), goal at least 20,000;
//  - the wall cost of a 50 ms wait on a data-ready pin relative to a 1 ms wait (the firmware polls
//  the
//    pin; a model drives it low when the conversion is done), goal within 60x: time passes per
//    event.
#include <chrono>
#include <cstdio>

#include "platform/platform.h"
#include "sim/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t g_cycles = 0;

void hibernate_firmware() {
    ++g_cycles;
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    if (!HibernateIsActive()) {
        HibernateEnableExpClk(16000000);
        HibernateRTCEnable();
    }
    HibernateRTCMatchSet(0, HibernateRTCGet() + 1);
    HibernateRTCSSMatchSet(0, 0);
    HibernateWakeSet(HIBERNATE_WAKE_RTC);
    IntMasterDisable();
    HibernateRequest();
    for (;;) CPUIdlePoll();
}

double hibernate_cycles_per_second() {
    g_cycles = 0;
    sim::SimBoard board(sim::SimOptions().with_entry(hibernate_firmware));
    board.run_for(10 * sim::NS_PER_S); // warm up
    uint64_t start = g_cycles;
    auto t0 = Clock::now();
    board.run_for(100000 * sim::NS_PER_S);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return double(g_cycles - start) / wall;
}

// The converter: its data-ready line goes low a conversion time after the firmware raises start.
uint64_t g_conversion_ns = sim::NS_PER_MS;
uint64_t g_waits = 0;

struct Converter {
    sim::Board* board;
    sim::Timer* timer;
};
Converter g_converter;

void conversion_done(void*) {
    g_converter.board->gpio.drive(GPIO_PORTN_BASE, GPIO_PIN_3, false);
}

void on_start(void*, bool level) {
    if (!level) return;
    g_converter.board->gpio.drive(GPIO_PORTN_BASE, GPIO_PIN_3, true);
    g_converter.timer->at(g_converter.board->kernel.now() + g_conversion_ns);
}

void polling_firmware() {
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPION);
    GPIOPinTypeGPIOInput(GPIO_PORTN_BASE, GPIO_PIN_3);
    GPIOPinTypeGPIOOutput(GPIO_PORTN_BASE, GPIO_PIN_6);
    SysTickPeriodSet(16000); // a 1 ms tick runs beside the wait, as in the firmware
    IntRegister(FAULT_SYSTICK, [] {});
    SysTickIntEnable();
    SysTickEnable();
    IntMasterEnable();
    for (;;) {
        GPIOPinWrite(GPIO_PORTN_BASE, GPIO_PIN_6, 0);
        GPIOPinWrite(GPIO_PORTN_BASE, GPIO_PIN_6, GPIO_PIN_6); // start a conversion
        while (GPIOPinRead(GPIO_PORTN_BASE, GPIO_PIN_3)) {
        }
        ++g_waits;
    }
}

double wall_per_wait(uint64_t conversion_ns, int waits) {
    g_conversion_ns = conversion_ns;
    g_waits = 0;
    sim::SimBoard board(sim::SimOptions().with_entry(polling_firmware));
    sim::Timer timer(board.kernel(), conversion_done, nullptr);
    g_converter = {&board.board(), &timer};
    board.gpio().observe(GPIO_PORTN_BASE, GPIO_PIN_6, on_start, nullptr);
    board.run_until([] { return g_waits >= 2; }, sim::NS_PER_S);
    uint64_t start = g_waits;
    auto t0 = Clock::now();
    board.run_for(static_cast<uint64_t>(waits) *
                  conversion_ns); // one hand-off: the firmware runs alone
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return wall / double(g_waits - start);
}

} // namespace

int main() {
    double cycles = hibernate_cycles_per_second();
    std::printf("reset-and-hibernate cycles per wall second: %.0f (goal >= 20000): %s\n", cycles,
                cycles >= 20000 ? "met" : "NOT met");
    double w1 = wall_per_wait(sim::NS_PER_MS, 50000);
    double w50 = wall_per_wait(50 * sim::NS_PER_MS, 5000);
    double ratio = w50 / w1;
    std::printf("wall cost per data-ready wait: 1 ms %.2f us, 50 ms %.2f us, ratio %.1fx (goal <= "
                "60x): %s\n",
                w1 * 1e6, w50 * 1e6, ratio, ratio <= 60 ? "met" : "NOT met");
    return 0;
}
