// Thermistor temperature and the pH equations of the ISFET against its internal (reference
// electrode) and external (chloride-sensing) references. Coefficients come from `sys_data`.
#pragma once
#include <cstdint>

// Thermistor divider: 20 kOhm reference resistor on a 3.3 V excitation.
inline constexpr double THERM_REF_OHM = 20000.0;
inline constexpr double THERM_EXCITATION_V = 3.3;

// Resistance of the thermistor for a divider voltage.
double therm_resistance(float v_therm);
// Degrees C from the divider voltage with the equation chosen by app_cfg[APPCFG_TEMPC_SH_ALG]
// (0: four coefficients, 1: Steinhart-Hart, other: 0), plus `TCOffset`.
float KoltFET_temp(float V_therm, float TCOffset);
// Nernst slope in V per pH unit at `TC` degrees C.
float nernst_slope(float TC);
// ln of the bisulfate dissociation constant at salinity S and TK kelvin.
double ln_k_hso4(float TK, double S);
float calc_pHint(float Eint, float TC);
float calc_pHext(float Eext, float TC, float salt);
