#include "core/deploy.h"

#include "cmd/console.h"
#include "core/sleep.h"
#include "state/records.h"

namespace {
constexpr uint32_t SECONDS_PER_HOUR = 3600;
}

uint32_t compute_nextWakeUp(void)
{
    const uint32_t period = sys_data.sampling_period;
    if (period == 0) return 0; // polled: woken from the console only
    if (sys_data.sample_aligned == 0) {
        sys_samp.nextWakeUp += period;
        return sys_samp.nextWakeUp;
    }
    const uint32_t now = read_hib_rtcc();
    uint32_t t = now - now % SECONDS_PER_HOUR;
    do {
        t += period;
    } while (now > t);
    sys_samp.nextWakeUp = t;
    return t;
}

void deploy(int state, uint32_t wokebyserialFlg)
{
    if (state != DEPLOYED) {
        prn_nl();
        prn_nl();
        uprintf("Deploy() Should NOT be IDLE, check arg error");
        prn_nl();
        prn_nl();
        wait_consoleTx();
        sleep(IDLE, 0);
    }
    // The sample of an RTC wake (wokebyserialFlg 0) is taken here once the sample cycle is built in.
    (void)wokebyserialFlg;
    compute_nextWakeUp();
    sleep(DEPLOYED, sys_samp.nextWakeUp);
}

void dispatch_deployed_wake(int wake_source)
{
    if (wake_source == WAKE_RTC) {
        dbg_printf("\r\nMAIN: calling deploy(DEPLOYED)\r\n");
        deploy(DEPLOYED, 0);
    }
    dbg_printf("\r\nMAIN: calling deploy(DEPLOYED) after key command\r\n");
    deploy(DEPLOYED, 1);
}
