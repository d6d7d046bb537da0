// Factory values of the system records, the operation that restores and stores them ("def"), the
// converter settings shared with the data-field presets, the QA record's defaults, and the minimum
// run-time settings applied after a boot that found unusable records.
#pragma once

#include <cstdint>

// Console rate the defaults select. Fenwo and Lumbo keep the console at its start-up rate; the
// float link of Dralo3 runs at 9600.
#if defined(VELSO_BOARD_DRALO3)
inline constexpr uint32_t DEFAULT_BAUD_RATE = 9600;
#else
inline constexpr uint32_t DEFAULT_BAUD_RATE = 115200;
#endif

// The "def" command: pets the watchdog, sets the `sys_data` defaults, stores `sys_data` (and with
// it `sys_samp`), sets the `sys_samp` defaults, stores `sys_samp` and reports.
void base_defaults(void);

// Every field of `sys_data` (RAM only) and the sampling fields of `sys_samp`. When the console runs
// at another rate than the default, prints the change, lets it leave the line and switches the
// console to the default rate (Dralo3: always).
void eeprom_sys_data_defaults(void);
// The 24-bit converter rate and averaging count of every channel (defined beside the data-field
// presets that share it, records/presets.cpp).
void ads1248_sampling_defaults(void);
// `sys_samp`: markers, idle, no wake-up, read position, sample count and converter deviation
// cleared; the pump counters and spares keep their values.
void fram_sys_samp_defaults(void);
// `sampl`: markers, every number 0.
void fram_sampl_struct_defaults(void);
// `sys_qa`: every number 0, tester and version texts; the two notes keep their text.
void eeprom_sys_qa_defaults(void);

// After a boot error: state idle, machine mode, echo and debug off, card enabled (RAM only).
void apf_min_defaults_to_run(void);
