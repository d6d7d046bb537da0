// Deployment start, defaults and the profile log names of the float interface (start-up is in
// float/apf_boot.h, the records in float/apf_records.h, their storage in float/apf_store.h).
#pragma once

#include <cstdint>

// Every float record to its defaults (the profile log names included). 1.
int apf_init_apf_struct_defaults(void);
// Start of a deployment: profile 0, deployment settings, counters cleared, fit windows matched to a
// loaded wavelength table, error log reset, card statistics; both records stored. 1 when both
// stores succeeded, else 0 (every step still runs; each failure is logged).
int apf_deployment_init(void);
// "defaults": factory values of `sys_data`, `sys_samp`, the last sample and the float records, all
// stored (the coefficient arrays are kept: they come from the calibration files).
void apf_defaults(int, const char*);
// "init": a new deployment (apf_deployment_init), answered ACK or NAK.
void apf_init_persistent_vars(int, const char*);
// The profile logs of `profileCnt` (clamped to 9999): their names, each opened for appending with
// its header block written (reset flag cleared); a log that cannot be opened is logged (-118), a
// card that fails while writing turns card writes off and is logged (-118). Then the error log's
// and the offload file's size limits, both records stored (failures logged with -119 and -120).
void apf_create_logFile_names(void);
// After a single-sample command: the float variables and the last sample to FRAM.
void save_apf_vars_fram(void);
