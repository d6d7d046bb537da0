/*
 * Picks a driver by the configured selector and hands it the caller's state, so the number
 * returned belongs to that driver. The selector is read anew at each step and has to stay the same
 * until 0 comes back.
 */
#include "instruments/port_dispatch.h"

#include "instruments/ctd.h"
#include "instruments/ctd_aand5860.h"
#include "instruments/ctd_sbe37.h"
#include "instruments/lumbo.h"
#include "instruments/ocr.h"
#include "instruments/optode.h"
#include "instruments/picoph.h"
#include "state/records.h"

namespace {
using Machine = int (*)(int);
// In selector order starting at 1: selector 3 takes entry 2, the Lumbo.
constexpr Machine UART3_MACHINES[] = {optode_stateMachine, ocr_stateMachine, lumbo_stateMachine,
                                      picoph_stateMachine};
constexpr Machine UART4_MACHINES[] = {ctd_sbe37_stateMachine, ctd_aand5860_stateMachine};
} // namespace

int uart3_stateMachine(int state) {
    const unsigned v = sys_data.data_cfg[CFG_UART3_INST];
    if (v < 1 || v > 4) return 0;
    return UART3_MACHINES[v - 1](state);
}

int uart4_stateMachine(int state) {
    const unsigned v = sys_data.data_cfg[CFG_UART4_INST];
    if (v < CTD_SBE37 || v > CTD_AAND5860) return 0;
    return UART4_MACHINES[v - CTD_SBE37](state);
}

void uart3_abandon(void) {
    optode_close(); // the four share the Optode-port supply
    // Replaces a part reply, so that it is not taken for data.
    reply_text(uart3_prn_buf, "Optode port instrument did not finish its exchange");
}

void uart4_abandon(void) {
    ctd_close();
    reply_text(uart4_prn_buf, "CTD port instrument did not finish its exchange");
}
