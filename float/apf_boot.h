// Start-up of the float interface: the float records read and checked, the baseboard devices
// brought up, the run-time values and console settings of a new run.
#pragma once

#include <cstdint>

// What the start-up found in the float records.
struct ApfRecordsAtBoot {
    bool cfg_invalid;  // the EEPROM configuration's markers were wrong: defaults stored
    bool vars_invalid; // the FRAM variables could not be read or were invalid or erased: defaults
    bool vars_erased;  // (of which: erased, as on a new FRAM)
};
// Reads the configuration from EEPROM and the variables from FRAM (when the FRAM answered) and
// checks them; a record that fails its check is replaced by its defaults, which are stored. Runs
// before the card is mounted: the caller logs what it returns once the log can be written.
// The coefficient arrays are read from FRAM too (and made empty when they do not look stored).
ApfRecordsAtBoot apf_load_records(bool fram_ok);
// Empties `apfArray` in RAM (defaults without the files) when its counts cannot be the loaders'.
void apf_array_sanitize(void);

// The baseboard devices the start-up brought up (1 up, 0 failed).
struct ApfDevicesAtBoot {
    uint8_t bme280, ina260_lamp, ina260_sys, pcal6416;
};
extern ApfDevicesAtBoot apf_devices;

// Console settings of the float link: echo off, machine mode, auto-sleep 10 s. The operating
// selector `sys_data.dralo_op` is left alone (only the defaults clear it), so the sensor mode of a
// float in operation survives a wake.
void apf_init_hmi_vars(void);
// Start of a run: float variables refreshed, reset flags set, reset time and count, files closed,
// `apf` reset. 1.
int apf_init_runtime_vars(void);
// Start-up of the float interface: the card's KOLT and VESK directories, the run-time values, the
// power-on flag and reset time stored, supplies marked off, console settings. 1 success, 0 failure.
int apf_init_dralo(void);
