/*
 * Loads the fixture tables, lays out a window of their rows as the input of a fit, and computes
 * noise-free spectra to be fitted. load_fixture_tables has to run first, because window takes
 * extinction rows and wavelengths from the loaded tables; synthesize then fills y for the npts
 * points that window set. window also fills the outputs with kGuard, which guards_intact looks for
 * after a fit. wdog_pet counts its calls in g_wdog_pets.
 */
#include "float_test_support.h"

#include "fixtures/fit_fixtures.h"
#include "float/apf_spectrum.h"
#include "core/watchdog.h"

#include <cmath>
#include <cstring>

int g_wdog_pets = 0;

int wdog_pet() {
    ++g_wdog_pets;
    return 1;
}

namespace ft {

void load_fixture_tables() {
    std::memset(&apfArray, 0, sizeof apfArray);
    std::memcpy(apfArray.ZeissCoefs, fit_fixtures::kZeissCoefs, sizeof apfArray.ZeissCoefs);
    for (int k = 0; k < APF_PIXELS; ++k) {
        apfArray.LambdaData[k] = fit_fixtures::kLambda[k];
        for (int c = 0; c < APF_ECOEF_COLS; ++c)
            apfArray.EcoefFile[k][c] = fit_fixtures::kEcoef[k][c];
    }
    apf_copyEcoefsFileToData();
}

// The result-layout test compares this with yfit for exact equality, so regrouping the sum or the
// polynomial can fail it by a last bit.
double model_absorbance(const double* e, double x, int ncomp, int model, const Truth& t) {
    double v = 0.0;
    for (int c = 0; c < ncomp; ++c) v += t.species[c] * e[c];
    const double* b = t.baseline;
    const bool quad = model == 2 || model == 4;
    const double poly = quad ? (b[0] * x + b[1]) * x + b[2] : b[0] * x + b[1];
    return v + (model >= 3 ? std::exp(poly) : poly);
}

void FitBuffers::window(int rowBeg, int n) {
    npts = n;
    // Just the first row pointer is set here; statmatrix derives the others from it.
    E[1] = apf_EcoefData[rowBeg];
    statmatrix(E.data(), n);
    for (int i = 1; i <= n; ++i) x[i] = apfArray.LambdaData[rowBeg + i - 1];
    yfit.fill(kGuard);
    resid.fill(kGuard);
    results.fill(kGuard);
}

void FitBuffers::synthesize(int ncomp, int model, const Truth& t) {
    for (int i = 1; i <= npts; ++i) y[i] = model_absorbance(E[i], x[i], ncomp, model, t);
}

// Checks index 0 and the entries after npts, which lie outside the 1-based output range; results
// is not covered.
bool FitBuffers::guards_intact() const {
    if (yfit[0] != kGuard || resid[0] != kGuard) return false;
    for (std::size_t i = static_cast<std::size_t>(npts) + 1; i < yfit.size(); ++i)
        if (yfit[i] != kGuard || resid[i] != kGuard) return false;
    return true;
}

} // namespace ft
