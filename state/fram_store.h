// The records the FRAM keeps across sleeps and power loss: `sys_samp` and the last sample `sampl`.
// Results: 1 success, 0 failure; verify also -1 for an erased marker.
#pragma once

// 1 present; 0 absent (with the console warning).
int fram_init(void);
int fram_getDeviceID(void);
// `sys_samp` at FRAM_ADDR_SYS_SAMP. Stores pet the watchdog first. A store goes through a spare
// copy at FRAM_ADDR_SYS_SAMP_SPARE, so that a power cut in the middle of it leaves the record
// either as it was or as stored, never a mix: the retrieve puts a copy left pending in place.
int fram_sys_samp_store(void);
int fram_sys_samp_retrieve(void);
// 1 both markers valid, -1 a marker erased (all ones), 0 otherwise.
int fram_sys_samp_verify(void);
// `sampl`, the last sample, at FRAM_ADDR_LAST_SAMP.
int fram_last_samp_store(void);
int fram_last_samp_retrieve(void);
