/*
 * Computes an output's duty cycle from its pulse width and the period its pair of outputs shares.
 */
#include "sim/pwm_model.h"

namespace sim {

double PwmModel::duty_percent(int module, int output) const {
    const Generator& g = gens_[module & 1][(output & 7) / 2];
    if (!g.enabled || !output_enabled(module, output) || g.period == 0) return 0.0;
    return 100.0 * double(width_[module & 1][output & 7]) / double(g.period);
}

} // namespace sim
