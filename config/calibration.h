// The pH sensor's calibration coefficients on the console: "gc" prints them as one tab-separated
// line for a host, "ec" prints them in the cal-file format.
#pragma once

void get_pH_sensor_cal_coeff(void);
void export_pH_sensor_cal_coeff(void);
