/*
 * Builds a repeatable synthetic spectrum for a case and runs one fit on it. bench_prepare fills
 * file-scope arrays, and bench_run passes those same arrays to the linear or nonlinear fit, so it
 * must be called with the case prepared last. The shared arrays also mean that two cases cannot
 * run at the same time.
 */
#include "bench_fits.h"

#include "core/watchdog.h"
#include "float/apf_math.h"

#include <cmath>

// No watchdog on the benchmark boards; the fit's petting points stay in the count.
int wdog_pet(void) {
    return 1;
}

const BenchCase kBench[kBenchCases] = {
    {"model 1, salinity fixed", 1, 2, 35.1}, {"model 2, salinity fixed", 2, 2, 35.1},
    {"model 3, salinity fixed", 3, 2, 35.1}, {"model 4, salinity fixed", 4, 2, 35.1},
    {"model 4, salinity fitted", 4, 2, 0.0},
};

namespace {

constexpr double kZeiss[5] = {211.35, 0.3285, 2.0e-5, -3.0e-8, 1.0e-11};
constexpr int kFirstPixel = 17;

// The arrays have one extra element because the points are numbered from 1; bench_prepare leaves
// index 0 unfilled.
double rows[kBenchPoints + 1][3];
const double* E[kBenchPoints + 1];
double x[kBenchPoints + 1], y[kBenchPoints + 1], yfit[kBenchPoints + 1], resid[kBenchPoints + 1];
double results[APF_FIT_RESULTS];

// Deterministic normal deviates: sum of twelve uniforms from a 32-bit xorshift.
uint32_t g_seed;
double gauss() {
    // Twelve uniforms have mean 6 and variance 1, so starting at -6 centres the sum on 0 with unit
    // spread.
    double s = -6.0;
    for (int i = 0; i < 12; ++i) {
        g_seed ^= g_seed << 13;
        g_seed ^= g_seed >> 17;
        g_seed ^= g_seed << 5;
        s += g_seed * (1.0 / 4294967296.0);
    }
    return s;
}

double baseline(int model, double v) {
    switch (model) {
    case 1:
        return -0.0008 * v + 0.25;
    case 2:
        return (2.0e-6 * v - 0.0015) * v + 0.33;
    case 3:
        return std::exp(-0.004 * v - 1.55);
    default:
        return std::exp((-1.5e-6 * v - 0.0035) * v - 1.2);
    }
}

} // namespace

void bench_prepare(int k) {
    const BenchCase& c = kBench[k];
    // Each case gets its own fixed seed. It must not be 0, since xorshift would then return 0
    // forever.
    g_seed = 2463534242u + static_cast<uint32_t>(k);
    for (int i = 1; i <= kBenchPoints; ++i) {
        const double p = kFirstPixel + i - 1;
        const double lam =
            kZeiss[0] + p * (kZeiss[1] + p * (kZeiss[2] + p * (kZeiss[3] + p * kZeiss[4])));
        rows[i][0] = 0.021 * std::exp(-0.085 * (lam - 217.0));
        rows[i][1] = 0.02 * std::exp(-0.5 * ((lam - 200.0) / 8.0) * ((lam - 200.0) / 8.0));
        rows[i][2] = 0.009 * std::exp(-0.5 * ((lam - 226.0) / 3.0) * ((lam - 226.0) / 3.0));
        E[i] = rows[i];
        x[i] = lam;
        // The factor 35.1 equals the salinity held in the fixed cases, so holding it adds no error
        // of its own.
        y[i] = 35.1 * rows[i][0] + 23.4 * rows[i][1] + baseline(c.model, lam) + 0.001 * gauss();
    }
}

BenchResult bench_run(int k) {
    const BenchCase& c = kBench[k];
    // Set before every run because the fit takes its salinity control from this element of the
    // results array.
    results[0] = c.salinityControl;
    const int r = c.model <= 2
                      ? LinFit(E, x, y, yfit, resid, results, kBenchPoints, c.ncomp, c.model)
                      : NLinFit(E, x, y, yfit, resid, results, kBenchPoints, c.ncomp, c.model);
    return {r, results[1]};
}
