// Deployment: the schedule, the deployed wake-ups and the deployed-mode prompt.
#pragma once
#include <cstdint>

uint32_t compute_nextWakeUp(void);
[[noreturn]] void deploy(int state, uint32_t wokebyserialFlg);
// The rows of the wake dispatch for a deployed instrument woken by the RTC or the console pin.
void dispatch_deployed_wake(int wake_source);
