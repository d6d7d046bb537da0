// The float instruments' supplies as the float interface sees them: the power flags in `apf` and
// the expander lines behind them (a flag changes only when the expander took the write, so a flag
// never shows a supply off that is still on), and the system supply a sample checks first.
#pragma once

// Start of a run: the spectrometer, lamp, reference and Kolt converter are marked off. 0.
int IOPwrUp(void);
// Before hibernation: closes the float's open files and switches every supply of expander port 0
// off (spectrometer, pump, lamp supply and lamps), so nothing stays on through a sleep. 0.
int IOPwrDown(void);
// The spectrometer supply off; the lamp supply and both lamps off. 1 when the expander took it.
int apf_spec_power_off(void);
int apf_lamp_power_off(void);
// The system supply from its monitor into `apf.sys_voltage` and `apf.sys_current`; true when it
// reads below `min_v`. A monitor that does not answer is not taken for a low supply.
bool apf_supply_low(float min_v);
