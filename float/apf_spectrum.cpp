// Pixel wavelengths, absorbance, extinction tables.
#include "float/apf_spectrum.h"

#include "float/apf_arrays.h"
#include "core/watchdog.h"

#include <cmath>

namespace {

// Prepares the inputs of the nitrate fit: a polynomial gives each pixel its wavelength, the
// wavelengths select the pixel window, and counts become absorbances. Extinction coefficients are
// kept twice, as loaded in `apfArray.EcoefFile` and as working values in `apf_EcoefData`, which
// the copy and temperature steps overwrite. Index bases differ: `LambdaData` starts at 0 for pixel
// 1, while absorbances and extinction rows use 1 for the first pixel.
constexpr double kMatchWindowNm = 100.0;
constexpr double kTcompRefNm = 210.0;
constexpr double kBadAbs = -1.0;

// Seawater extinction temperature factor (tc0 + tc1 T) exp((tc2 + tc3 T) (lambda - 210 nm)).
double sw_factor(const double* tc, double t, double lambda) {
    // At 210 nm the exponent is zero, so the factor there is just tc0 + tc1 T.
    return (tc[0] + tc[1] * t) * std::exp((tc[2] + tc[3] * t) * (lambda - kTcompRefNm));
}

struct Nearest {
    double best = kMatchWindowNm;
    bool found = false;
    // Takes entry i when it is nearer than the best so far; returns true while the distance
    // shrinks.
    bool offer(double d, uint32_t i, uint32_t* out) {
        if (d < best) {
            best = d;
            found = true;
            *out = i;
        }
        // After a new best is taken the two are equal, so this returns true. A tie also returns
        // true but keeps the earlier entry.
        return d <= best;
    }
};

} // namespace

void InitLambdaArray() {
    const double* k = apfArray.ZeissCoefs;
    for (double c = 1.0; c <= static_cast<double>(APF_PIXELS); c += 1.0) {
        const double c2 = c * c;
        const double c3 = c2 * c;
        // `c` holds whole numbers, which a double represents exactly, so the cast gives the exact
        // index: pixel 1 goes to entry 0.
        apfArray.LambdaData[static_cast<int>(c) - 1] =
            k[0] + k[1] * c + k[2] * c2 + k[3] * c3 + k[4] * c3 * c;
        wdog_pet();
    }
}

double CellNumToLambda(int pixel) {
    const double* k = apfArray.ZeissCoefs;
    const double c = pixel;
    return k[0] + k[1] * c + k[2] * std::pow(c, 2.0) + k[3] * std::pow(c, 3.0) +
           k[4] * std::pow(c, 4.0);
}

int MatchPixelsToLambda(const double* lambda, uint32_t lambdaBeg, uint32_t lambdaEnd,
                        uint32_t* pixelBeg, uint32_t* pixelEnd) {
    Nearest beg;
    Nearest end;
    // Entries 1..255 are pixels 2..256; entry 256 would be a 257th pixel that does not exist.
    for (uint32_t i = 1; i < static_cast<uint32_t>(APF_PIXELS); ++i) {
        const double dBeg = std::fabs(lambda[i] - static_cast<double>(lambdaBeg));
        wdog_pet();
        const double dEnd = std::fabs(lambda[i] - static_cast<double>(lambdaEnd));
        const bool begCloser = beg.offer(dBeg, i, pixelBeg);
        const bool endCloser = end.offer(dEnd, i, pixelEnd);
        // Both minima found and both distances growing again: nothing nearer follows.
        if (beg.found && end.found && !begCloser && !endCloser) break;
    }
    return 1;
}

int CalcAbs(const double* ref, const uint16_t* counts, double* abs, int n, double dark) {
    if (n <= 0) return 0;
    int bad = 0;
    for (int i = 1; i <= n; ++i) {
        const double s = static_cast<double>(counts[i]) - dark;
        // With ref 1000, count 150 and dark 50 the signal is 100 and the absorbance log10(10) =
        // 1.0. The tests keep zero and negative values out of the division and the logarithm; an
        // infinite reference is caught by the isfinite test below.
        const double a = (s > 0.0 && ref[i] > 0.0) ? std::log10(ref[i] / s) : NAN;
        if (std::isfinite(a)) {
            abs[i] = a;
        } else {
            abs[i] = kBadAbs;
            ++bad;
        }
    }
    return bad == 0 ? n : bad;
}

void apf_XformSwEcoefs(const double* lambda, const double* tc, double tFrom, double tTo) {
    for (int i = 1; i <= APF_PIXELS; ++i) {
        const double e = apfArray.EcoefFile[i][0];
        // Dividing by the factor at tFrom and multiplying by the one at tTo moves the coefficient
        // between temperatures. With tc0 = 1 and tc1 = 0.02, going from 20 to 10 degC at 210 nm
        // scales it by 1.2 / 1.4. The source is the file table, so repeated calls do not compound.
        // A zero stays zero even where the ratio is not finite.
        apf_EcoefData[i][0] =
            (e == 0.0) ? e : e * sw_factor(tc, tTo, lambda[i]) / sw_factor(tc, tFrom, lambda[i]);
    }
}

void apf_copyEcoefsFileToData() {
    for (int i = 0; i < APF_ECOEF_DATA_ROWS; ++i)
        for (int j = 0; j < APF_ECOEF_COLS; ++j) apf_EcoefData[i][j] = apfArray.EcoefFile[i][j];
}

void apf_copySwEcoefsFileToData() {
    for (int i = 0; i < APF_ECOEF_DATA_ROWS; ++i) apf_EcoefData[i][0] = apfArray.EcoefFile[i][0];
}

void apf_initEcoefFileMatrix() {
    for (int i = 1; i <= APF_PIXELS; ++i)
        for (double& v : apfArray.EcoefFile[i]) v = 0.0;
}

void apf_initEcoefDataMatrix() {
    for (int i = 1; i <= APF_PIXELS; ++i)
        for (double& v : apf_EcoefData[i]) v = 0.0;
}

const double** statmatrix(const double** E, int n) {
    if (E == nullptr || E[1] == nullptr) return E;
    // Each pointer builds on the one before, so the order must be ascending; E[3] ends up two
    // rows, or six doubles, past E[1].
    for (int i = 2; i <= n; ++i) E[i] = E[i - 1] + APF_ECOEF_COLS;
    return E;
}
