// PWM operations on the simulated board: the generator and output state is recorded for the tests.
#include "platform/memmap.h"
#include "platform/pwm.h"
#include "platform/sysctl.h"

#include "ops.h"

using namespace simops;

namespace {

// Records PWM settings in the board's module models, storing configuration, period and width as
// given. pwm() finds the model for a base address, faults if there is none, has the board check
// the peripheral and hands back the module number, which callers need to pick a generator or
// output inside the model.
sim::PwmModel& pwm(uint32_t base, const char* op, int& module) {
    sim::PwmModel* p = board().pwm_unit(base);
    if (!p) board().kernel.hard_fault("PWM operation on an address that is no PWM module");
    module = base == PWM0_BASE ? 0 : 1;
    board().require(module == 0 ? SYSCTL_PERIPH_PWM0 : SYSCTL_PERIPH_PWM1, op);
    return *p;
}

int gen_index(uint32_t generator) {
    // Undoes the generator code: 0x100 >> 6 is 4, less one is generator 3. The mask keeps the
    // index within 0 to 3.
    return static_cast<int>((generator >> 6) - 1) & 3;
}

} // namespace

void SysCtlPWMClockSet(uint32_t divider) {
    enter();
    // One divider feeds both modules, so both models get it.
    board().pwm[0].set_divider(divider);
    board().pwm[1].set_divider(divider);
}

void PWMGenConfigure(uint32_t base, uint32_t generator, uint32_t config) {
    enter();
    int m = 0;
    // pwm() sets m before generator() receives it, an order C++17 guarantees for a call on a
    // returned object.
    pwm(base, "PWMGenConfigure", m).generator(m, gen_index(generator)).config = config;
}

void PWMGenPeriodSet(uint32_t base, uint32_t generator, uint32_t period) {
    enter();
    int m = 0;
    pwm(base, "PWMGenPeriodSet", m).generator(m, gen_index(generator)).period = period;
}

void PWMPulseWidthSet(uint32_t base, uint32_t output, uint32_t width) {
    enter();
    int m = 0;
    // The low three bits of an output code are the output number: 0xC5 gives 5.
    pwm(base, "PWMPulseWidthSet", m).width(m, static_cast<int>(output & 7)) = width;
}

void PWMOutputState(uint32_t base, uint32_t output_bits, bool enable) {
    enter();
    int m = 0;
    // The mask goes in whole: 0x05 switches outputs 0 and 2 together.
    pwm(base, "PWMOutputState", m).set_outputs(m, output_bits, enable);
}

void PWMGenEnable(uint32_t base, uint32_t generator) {
    enter();
    int m = 0;
    pwm(base, "PWMGenEnable", m).generator(m, gen_index(generator)).enabled = true;
}

void PWMGenDisable(uint32_t base, uint32_t generator) {
    enter();
    int m = 0;
    pwm(base, "PWMGenDisable", m).generator(m, gen_index(generator)).enabled = false;
}
