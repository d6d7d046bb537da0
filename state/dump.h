// Record dumps for the developer: one "// label: value" line per field.
#pragma once

void print_sys_data_structure(void);
void print_sys_samp_data_structure(void);
