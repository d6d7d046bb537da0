/*
 * Turns a thermistor voltage into a temperature and electrode voltages into pH. Both pH functions
 * take the temperature from their caller and divide by nernst_slope; the external one also
 * corrects for chloride, activity and bisulfate, the last through ln_k_hso4. No results are kept
 * between calls, but the coefficients in sys_data must be loaded first.
 */
#include "measure/ph_calc.h"

#include <cmath>

#include "state/records.h"

namespace {
constexpr float KELVIN = 273.15f;
constexpr double GAS_R = 8.31451, FARADAY = 96487.0, LN10 = 2.302585;
constexpr double E0INT_TC = -0.0011012, E0EXT_TC = -0.0010482; // V per degree C
} // namespace

double therm_resistance(float v_therm) {
    // 1.65 V gives 20000 / (2 - 1) = 20000 ohms. Only voltages between 0 and 3.3 V give a positive
    // resistance, which the logarithms in KoltFET_temp need.
    return THERM_REF_OHM / (THERM_EXCITATION_V / static_cast<double>(v_therm) - 1.0);
}

float KoltFET_temp(float V_therm, float TCOffset) {
    const double r = therm_resistance(V_therm);
    double tc = 0.0;
    switch (sys_data.app_cfg[APPCFG_TEMPC_SH_ALG]) {
    case 0: {
        const double l = std::log10(r);
        tc = sys_data.quadTherm_c0 + sys_data.quadTherm_c1 * r + sys_data.quadTherm_c2 * l +
             sys_data.quadTherm_c3 * l * l * l;
        break;
    }
    case 1: {
        const double l = std::log(r);
        tc = 1.0 / (sys_data.shTherm_A + sys_data.shTherm_B * l + sys_data.shTherm_C * l * l * l) -
             273.15;
        break;
    }
    default:
        break;
    }
    return static_cast<float>(tc) + TCOffset;
}

float nernst_slope(float TC) {
    const float tk = TC + KELVIN;
    // At 25 degrees this is about 0.05916 V per pH unit.
    return static_cast<float>(tk * GAS_R / FARADAY * LN10);
}

float calc_pHint(float Eint, float TC) {
    const float s_t = nernst_slope(TC);
    // k0int holds for 25 degrees; at 15 degrees e0 is 0.011012 V higher.
    const float e0 = static_cast<float>(sys_data.k0int + E0INT_TC * (TC - 25.0f));
    return (Eint - e0) / s_t;
}

double ln_k_hso4(float TK, double S) {
    // Rounded to float like z in calc_pHext, so both use the same value, about 0.7228 at salinity
    // 35.
    const double z = static_cast<float>(19.924 * S / (1000.0 - 1.005 * S));
    const double ln_tk = std::log(static_cast<double>(TK));
    const double tk = TK;
    // These four quotients are single precision, the rest double.
    const double q1 = 13856.0f / TK, q2 = 35474.0f / TK, q3 = 2698.0f / TK, q4 = 1776.0f / TK;
    return -4276.1 / tk + 141.328 - 23.093 * ln_tk +
           (-q1 + 324.57 - 47.986 * ln_tk) * std::sqrt(z) + (q2 - 771.54 + 114.723 * ln_tk) * z -
           q3 * std::pow(z, 1.5) + q4 * z * z + std::log(1.0 - 0.001005 * S);
}

// Salinity must be above 0, since the logarithm of m_cl is minus infinity at 0.
float calc_pHext(float Eext, float TC, float salt) {
    const double S = salt;
    const float tk = TC + KELVIN;
    const float s_t = nernst_slope(TC);
    const float e0 = static_cast<float>(sys_data.k0ext + E0EXT_TC * (TC - 25.0f));
    const float z = static_cast<float>(19.924 * S / (1000.0 - 1.005 * S));
    const float so4 = static_cast<float>((S / 1.80655) * 0.0014573921);
    const float m_cl = static_cast<float>(S * 0.028175049 / 1.80655);
    const float k_hso4 = static_cast<float>(std::exp(ln_k_hso4(tk, S)));
    const double tc = TC;
    const float a = static_cast<float>(3.43e-6 * tc * tc + 0.00067524 * tc + 0.49172143);
    const double sz = std::sqrt(static_cast<double>(z));
    // This is already a base-10 logarithm, so it is added to the pH rather than multiplied.
    const float gamma =
        static_cast<float>(2.0 * (-a * sz / (1.0 + 1.394 * sz) + (0.08885 - 0.000111 * tc) * z));
    const float ph_free =
        static_cast<float>((Eext - e0) / s_t + std::log10(static_cast<double>(m_cl)) + gamma);
    // Lowers the result by the share of bisulfate; at salinity 35 so4 is about 0.0282.
    return static_cast<float>(ph_free - std::log10(1.0 + static_cast<double>(so4) / k_hso4));
}
