/*
 * Takes samples one after another until console bytes arrive, then runs the command prompt, whose
 * result 0 ends the loop.
 */
#include "measure/databarf.h"

#include "cmd/console.h"
#include "core/deployed_prompt.h"
#include "core/watchdog.h"
#include "measure/sample.h"
#include "state/records.h"

void databarf_loop(void) {
    for (;;) {
        while (UARTRxBytesAvail() == 0) {
            wdog_pet();
            get_sample(1);
        }
        if (exec_command(5) == 0) {
            sys_samp.state = IDLE;
            return;
        }
    }
}
