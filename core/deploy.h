// Deployment: the start (interactive from the main menu, or in one command from a host), the
// schedule, the deployed wake-ups and the execution modes.
#pragma once
#include <cstdint>

// Interactive start: pump questions, deployment note, headers, then the first sleep.
[[noreturn]] void deploy_start(void);
// Start without a dialogue, for a host: pump questions answered with their defaults (no test mode,
// no delayed start); `note` (may be null or empty) becomes the deployment note.
[[noreturn]] void deploy_start_host(const char* note);
// Advances `sys_samp.nextWakeUp` by the schedule and returns it; 0 in polled mode (period 0).
uint32_t compute_nextWakeUp(void);
// A deployed wake-up: the sample (unless woken from the console), the next wake-up, the sleep.
[[noreturn]] void deploy(int state, uint32_t wokebyserialFlg);
// The rows of the wake dispatch for a deployed instrument woken by the RTC or the console pin; it
// returns when the command loop is to follow (deployment stopped, or eddy-covariance mode).
void dispatch_deployed_wake(int wake_source);
// "deploy[,<note>]": the host's start of a deployment.
void cmdDeployHandler(void);
