// Shared set-up of the float numerics tests: the fixture tables loaded into the coefficient record,
// fit buffers with guard values around every output, and the spectral model evaluated directly.
#pragma once

#include "float/apf_arrays.h"
#include "float/apf_math.h"

#include <array>

// Pets counted by the watchdog stand-in (wdog_pet) of these tests.
extern int g_wdog_pets;

namespace ft {

inline constexpr double kGuard = 12345.678; // written around outputs, must survive every call

// The fixture's wavelength coefficients, wavelength table and extinction table in apfArray, and the
// extinction table copied into apf_EcoefData.
void load_fixture_tables();

struct Truth {
    double species[3]; // salinity, nitrate, third absorber
    double baseline[3];
};

// Absorbance of the spectral model at wavelength x for extinction row e.
double model_absorbance(const double* e, double x, int ncomp, int model, const Truth& t);

struct FitBuffers {
    std::array<const double*, APF_FIT_MAX_POINTS + 2> E{};
    std::array<double, APF_FIT_MAX_POINTS + 2> x{};
    std::array<double, APF_FIT_MAX_POINTS + 2> y{};
    std::array<double, APF_FIT_MAX_POINTS + 2> yfit{};
    std::array<double, APF_FIT_MAX_POINTS + 2> resid{};
    std::array<double, APF_FIT_RESULTS> results{};
    int npts = 0;

    // n points from row rowBeg of apf_EcoefData, abscissa = table wavelength; guards around
    // outputs.
    void window(int rowBeg, int n);
    // y = the model without noise.
    void synthesize(int ncomp, int model, const Truth& t);
    bool guards_intact() const;
    int lin(int ncomp, int model) { return fit(LinFit, ncomp, model); }
    int nlin(int ncomp, int model) { return fit(NLinFit, ncomp, model); }

private:
    using Fit = int (*)(const double* const*, const double*, const double*, double*, double*,
                        double*, int, int, int);
    int fit(Fit f, int ncomp, int model) {
        return f(E.data(), x.data(), y.data(), yfit.data(), resid.data(), results.data(), npts,
                 ncomp, model);
    }
};

} // namespace ft
