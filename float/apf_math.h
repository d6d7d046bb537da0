// Nitrate spectral fit: absorbance = salinity * E[.][0] + nitrate * E[.][1] (+ third * E[.][2])
// + baseline(x), fitted linearly (baseline models 1, 2) or by Levenberg-Marquardt (models 3, 4).
//
// Vectors are 1-based: x, y, yfit, resid hold points 1..npts; E[1..npts] point at 3-column rows.
// results[9]: salinity, nitrate, third absorber (-1.0 when ncomp is 2), baseline p, q, r (r is -1.0
// for models 1 and 3), RMS of the residuals, chi-square, goodness of fit Q. On entry results[0] is
// the salinity control: 0.0 fits salinity (starting at 34.5), any other value is held fixed.
// A failed fit writes -1.0 into results[0..ma + 2], a fit that left salinity and nitrate at their
// starts -2.0; entries beyond ma + 2 are not touched.
#pragma once

inline constexpr int APF_FIT_RESULTS = 9;
inline constexpr int APF_FIT_MAX_POINTS = 256; // rows of the extinction tables

// Levenberg-Marquardt stopping: converged after this many rejected steps in a row, when an accepted
// step lowers chi-square by less than the relative tolerance, or when a rejected step raises it by
// less than that (the minimum to rounding); more iterations than the cap is a failure.
inline constexpr int APF_LM_MAX_REJECTS = 10;
// Damping at the start (the curvature's diagonal times 1 + lambda) and after an accepted step
// (divided by APF_LM_ACCEPT_DIV); a rejected step multiplies it by 10. The fit starts from the
// linear fit of the matching polynomial baseline, close to the minimum, where Gauss-Newton steps
// are what it needs; a start of 1e-3 and a tenfold cut spent most iterations damping them.
inline constexpr double APF_LM_LAMBDA_START = 1.0e-7;
inline constexpr double APF_LM_ACCEPT_DIV = 3.0;
inline constexpr double APF_LM_REL_TOL = 1.0e-12;
// Fits of model 4 with fitted salinity walk a nearly flat valley (about 20 iterations from the
// linear start, up to ~190 from the fixed starts); the cap leaves room for them and still bounds a
// runaway (about 1.7 s on the board).
inline constexpr int APF_LM_MAX_ITERATIONS = 400;

// Models 1 and 2. Returns 1 on success, 0 when the fit failed, -1 for a bad model, -2 for a bad
// ncomp.
int LinFit(const double* const* E, const double* x, const double* y, double* yfit, double* resid,
           double* results, int npts, int ncomp, int model);

// Models 3 and 4. Returns the number of iterations (>= 2) on success, otherwise as LinFit.
int NLinFit(const double* const* E, const double* x, const double* y, double* yfit, double* resid,
            double* results, int npts, int ncomp, int model);

// Basis functions of point i: E[i][0], E[i][1], (E[i][2]), then x*x (model 2), x, 1.
void LinModelFuncs(double x, double* afunc, const double* const* E, int i, int ncomp, int model);

// Model value of point i into ymod[i], its derivatives by a[1..ma] into dyda[1..ma].
void NLinModelFuncs(double x, const double* a, double* ymod, double* dyda, const double* const* E,
                    int i, int ncomp, int model);

namespace apf_lm {

// The data one fit works on.
struct FitData {
    const double* const* E;
    const double* x;
    const double* y;
    const double* sig2i; // 1 / sigma^2 of every point
    double* yfit;
    int npts;
    int ncomp;
    int model;
};

// Storage and memory of the Levenberg-Marquardt steps between calls of _mrqmin.
struct MrqState {
    double* atry = nullptr;
    double* beta = nullptr;
    double* da = nullptr;
    double* dyda = nullptr;
    double** oneda = nullptr;
    int mfit = 0;
    double ochisq = 0.0;
    double trial = 0.0; // chi-square of the last rejected trial
};

// General linear least squares over the free parameters (ia[j] != 0). Returns 1, or 0 when no
// parameter is free or the normal equations are singular.
int _lfit(const FitData& d, double* a, const int* ia, int ma, double** covar, double* chisq);

// Curvature matrix alpha, gradient beta and chi-square at a; leaves the model values in d.yfit.
void _mrqcof(const FitData& d, const double* a, const int* ia, int ma, double** alpha, double* beta,
             double* chisq, double* dyda);

// One Levenberg-Marquardt step. *alamda < 0 initialises (state storage from the arena, lambda
// APF_LM_LAMBDA_START, chi-square at a); *alamda == 0 leaves the covariance and curvature matrices
// in full form. Returns 0 on a singular matrix or when the arena is exhausted, 1 otherwise.
int _mrqmin(const FitData& d, double* a, const int* ia, int ma, double** covar, double** alpha,
            double* chisq, double* alamda, MrqState& st);

} // namespace apf_lm
