// Linear and Levenberg-Marquardt fits of the nitrate spectral model.
#include "float/apf_math.h"

#include "float/apf_numbr.h"
#include "core/watchdog.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kSig = 0.001;   // measurement error of every absorbance point
constexpr double kFailed = -1.0; // result marker: the fit failed
constexpr double kStill = -2.0;  // result marker: salinity and nitrate did not move
constexpr double kSpeciesStart[3] = {34.5, 5.0, 1.0};

struct Baseline {
    int terms;
    double start[3]; // highest power first
};

// Indexed by model; entry 0 unused.
constexpr Baseline kBaselines[5] = {
    {0, {0.0, 0.0, 0.0}},      {2, {0.0001, 0.05, 0.0}},       {3, {0.000001, 0.0001, 0.05}},
    {2, {-0.0025, 0.05, 0.0}}, {3, {0.000001, -0.0025, 0.05}},
};

bool quadratic(int model) {
    return kBaselines[model].terms == 3;
}

// Exponent bits not all set. A plain bit test: the library's classification costs a hundred
// instructions per value in software floating point.
bool finite(double v) {
    constexpr uint64_t kExp = 0x7FF0000000000000ull;
    return (std::bit_cast<uint64_t>(v) & kExp) != kExp;
}

int count_free(const int* ia, int ma) {
    int n = 0;
    for (int j = 1; j <= ma; ++j) n += ia[j] != 0;
    return n;
}

struct Work {
    int* ia;
    double* a;
    double* sig2i;
    double** covar;
    double** alpha;
};

bool take_work(Work& w, int ma, int npts, bool curvature) {
    w.ia = ivector(1, ma);
    w.a = dvector(1, ma);
    w.sig2i = dvector(1, npts);
    w.covar = dmatrix(1, ma, 1, ma);
    w.alpha = curvature ? dmatrix(1, ma, 1, ma) : nullptr;
    return w.ia && w.a && w.sig2i && w.covar && (w.alpha || !curvature);
}

bool points_usable(const apf_lm::FitData& d) {
    for (int i = 1; i <= d.npts; ++i) {
        if (d.E[i] == nullptr || !finite(d.x[i]) || !finite(d.y[i])) return false;
        for (int c = 0; c < d.ncomp; ++c)
            if (!finite(d.E[i][c])) return false;
    }
    return true;
}

// Starting values, and the salinity held fixed when the control value is non-zero.
void start_params(Work& w, int ma, int ncomp, int model, double salinity) {
    for (int j = 1; j <= ma; ++j) w.ia[j] = 1;
    for (int j = 1; j <= ncomp; ++j) w.a[j] = kSpeciesStart[j - 1];
    for (int j = 0; j < kBaselines[model].terms; ++j)
        w.a[ncomp + 1 + j] = kBaselines[model].start[j];
    if (salinity != 0.0) {
        w.ia[1] = 0;
        w.a[1] = salinity;
    }
}

bool params_finite(const double* a, int ma) {
    for (int j = 1; j <= ma; ++j)
        if (!finite(a[j])) return false;
    return true;
}

void mark_results(double* results, int ma, double v) {
    for (int k = 0; k <= ma + 2 && k < APF_FIT_RESULTS; ++k) results[k] = v;
}

double residuals(const apf_lm::FitData& d, double* resid) {
    double ss = 0.0;
    for (int i = 1; i <= d.npts; ++i) {
        resid[i] = d.yfit[i] - d.y[i];
        ss += resid[i] * resid[i];
    }
    return std::sqrt(ss / d.npts);
}

void fill_results(double* results, const double* a, int ma, const apf_lm::FitData& d, double rms,
                  double chisq) {
    const int k = d.ncomp + 1;
    results[0] = a[1];
    results[1] = a[2];
    results[2] = d.ncomp == 3 ? a[3] : -1.0;
    results[3] = a[k];
    results[4] = a[k + 1];
    results[5] = quadratic(d.model) ? a[k + 2] : -1.0;
    results[6] = rms;
    results[7] = chisq;
    results[8] = apf_lm::_gammq(0.5 * (d.npts - ma), 0.5 * chisq);
}

// Starting point of the exponential models from their linear counterparts: the species and a
// polynomial baseline of the same degree by linear least squares, then the exponent as the
// polynomial fitted to the logarithm of that baseline (in centred, scaled abscissae, converted
// back). Near the minimum from the start, Levenberg-Marquardt needs a few steps instead of a long
// walk along the valley that a fitted salinity opens. Leaves the starts as they are when the
// linear fit fails or its baseline is not positive at every point.
void linear_start(const apf_lm::FitData& d, Work& w, int ma, int ncomp) {
    ApfArenaMark mark;
    const bool quad = quadratic(d.model);
    apf_lm::FitData lin = d;
    lin.model = d.model - 2;
    double* a = dvector(1, ma);
    if (!a) return;
    for (int j = 1; j <= ma; ++j) a[j] = w.a[j];
    double chisq = 0.0;
    if (!apf_lm::_lfit(lin, a, w.ia, ma, w.covar, &chisq) || !params_finite(a, ma)) return;
    const int k = ncomp + 1;
    double xm = 0.0, lo = d.x[1], hi = d.x[1];
    for (int i = 1; i <= d.npts; ++i) {
        xm += d.x[i] / d.npts;
        lo = d.x[i] < lo ? d.x[i] : lo;
        hi = d.x[i] > hi ? d.x[i] : hi;
    }
    const double sc = hi > lo ? 0.5 * (hi - lo) : 1.0;
    // Normal equations of ln b = c0 + c1 u (+ c2 u^2), u = (x - xm) / sc.
    const int n = quad ? 3 : 2;
    double m[3][4] = {};
    for (int i = 1; i <= d.npts; ++i) {
        const double x = d.x[i];
        const double b = quad ? (a[k] * x + a[k + 1]) * x + a[k + 2] : a[k] * x + a[k + 1];
        if (!(b > 0.0)) return;
        const double u = (x - xm) / sc, f[3] = {1.0, u, u * u}, lb = std::log(b);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) m[r][c] += f[r] * f[c];
            m[r][3] += f[r] * lb;
        }
    }
    for (int r = 0; r < n; ++r) { // Gauss-Jordan; the matrix is well conditioned in u
        if (m[r][r] == 0.0) return;
        for (int q = 0; q < n; ++q) {
            if (q == r) continue;
            const double f = m[q][r] / m[r][r];
            for (int c = 0; c < 4; ++c) m[q][c] -= f * m[r][c];
        }
    }
    const double c0 = m[0][3] / m[0][0], c1 = m[1][3] / m[1][1];
    const double c2 = quad ? m[2][3] / m[2][2] : 0.0;
    double e[3];
    if (quad) {
        e[0] = c2 / (sc * sc);
        e[1] = c1 / sc - 2.0 * c2 * xm / (sc * sc);
        e[2] = c0 - c1 * xm / sc + c2 * xm * xm / (sc * sc);
    } else {
        e[0] = c1 / sc;
        e[1] = c0 - c1 * xm / sc;
    }
    for (int j = 0; j < n; ++j)
        if (!finite(e[j])) return;
    for (int j = 0; j < n; ++j) a[k + j] = e[j];
    // The better of the two starts (a spectrum at the usual starts stays there).
    double* dyda = dvector(1, ma);
    if (!dyda) return;
    auto chisq_at = [&](const double* p) {
        double sum = 0.0;
        for (int i = 1; i <= d.npts; ++i) {
            NLinModelFuncs(d.x[i], p, d.yfit, dyda, d.E, i, d.ncomp, d.model);
            const double r = d.y[i] - d.yfit[i];
            sum += r * r;
        }
        return sum;
    };
    const double from_linear = chisq_at(a);
    if (finite(from_linear) && from_linear < chisq_at(w.a))
        for (int j = 1; j <= ma; ++j) w.a[j] = a[j];
}

// A solver fits w.a in place; it returns its iteration count (>= 1) or 0 on failure.
using Solver = int (*)(const apf_lm::FitData& d, Work& w, int ma, double* chisq);

int solve_linear(const apf_lm::FitData& d, Work& w, int ma, double* chisq) {
    return apf_lm::_lfit(d, w.a, w.ia, ma, w.covar, chisq);
}

void eval_model(const apf_lm::FitData& d, const double* a, double* dyda) {
    for (int i = 1; i <= d.npts; ++i)
        NLinModelFuncs(d.x[i], a, d.yfit, dyda, d.E, i, d.ncomp, d.model);
}

// Levenberg-Marquardt until converged: a run of rejected steps (lambda grows tenfold each) or an
// accepted step that no longer lowers chi-square noticeably. Stopping at the first rejected step
// would report a fit far from the minimum.
int solve_lm(const apf_lm::FitData& d, Work& w, int ma, double* chisq) {
    apf_lm::MrqState st;
    double alamda = -1.0;
    if (!apf_lm::_mrqmin(d, w.a, w.ia, ma, w.covar, w.alpha, chisq, &alamda, st)) return 0;
    if (!finite(*chisq)) return 0;
    int iterations = 1;
    int rejects = 0;
    for (;;) {
        wdog_pet();
        if (iterations >= APF_LM_MAX_ITERATIONS) return 0;
        const double old = *chisq;
        if (!apf_lm::_mrqmin(d, w.a, w.ia, ma, w.covar, w.alpha, chisq, &alamda, st)) return 0;
        ++iterations;
        if (*chisq < old) {
            rejects = 0;
            if (old - *chisq <= APF_LM_REL_TOL * old) break;
        } else if (st.trial - old <= APF_LM_REL_TOL * old || ++rejects >= APF_LM_MAX_REJECTS) {
            break; // a step that changes nothing: the minimum to rounding
        }
    }
    alamda = 0.0;
    apf_lm::_mrqmin(d, w.a, w.ia, ma, w.covar, w.alpha, chisq, &alamda, st); // covariance only
    eval_model(d, w.a,
               st.dyda); // the last trial may have been rejected: model values at the result
    return iterations;
}

int run_fit(const double* const* E, const double* x, const double* y, double* yfit, double* resid,
            double* results, int npts, int ncomp, int model, int modelLo, Solver solve) {
    if (model < modelLo || model > modelLo + 1) return -1;
    if (ncomp < 2 || ncomp > 3) return -2;
    if (results == nullptr) return 0;
    const int ma = ncomp + kBaselines[model].terms;
    if (!E || !x || !y || !yfit || !resid || npts <= ma || npts > APF_FIT_MAX_POINTS) {
        mark_results(results, ma, kFailed);
        return 0;
    }
    ApfArenaMark mark; // every return below releases the working storage
    Work w{};
    const apf_lm::FitData d{E, x, y, nullptr, yfit, npts, ncomp, model};
    if (!points_usable(d) || !take_work(w, ma, npts, solve != solve_linear)) {
        mark_results(results, ma, kFailed);
        return 0;
    }
    const double sig2i = 1.0 / (kSig * kSig); // one division: they cost hundreds of instructions
    for (int i = 1; i <= npts; ++i) w.sig2i[i] = sig2i;
    apf_lm::FitData fd = d;
    fd.sig2i = w.sig2i;
    const double salStart = results[0] != 0.0 ? results[0] : kSpeciesStart[0];
    start_params(w, ma, ncomp, model, results[0]);
    if (solve != solve_linear) linear_start(fd, w, ma, ncomp);
    double chisq = 0.0;
    const int n = solve(fd, w, ma, &chisq);
    if (n == 0 || !finite(chisq) || !params_finite(w.a, ma)) {
        mark_results(results, ma, kFailed);
        return 0;
    }
    if (w.a[1] == salStart && w.a[2] == kSpeciesStart[1]) {
        mark_results(results, ma, kStill);
        return 0;
    }
    fill_results(results, w.a, ma, fd, residuals(fd, resid), chisq);
    return n;
}

} // namespace

void LinModelFuncs(double x, double* afunc, const double* const* E, int i, int ncomp, int model) {
    int j = 1;
    for (int c = 0; c < ncomp; ++c) afunc[j++] = E[i][c];
    if (quadratic(model)) afunc[j++] = x * x;
    afunc[j++] = x;
    afunc[j] = 1.0;
}

void NLinModelFuncs(double x, const double* a, double* ymod, double* dyda, const double* const* E,
                    int i, int ncomp, int model) {
    double species = 0.0;
    for (int c = 0; c < ncomp; ++c) {
        species += a[c + 1] * E[i][c];
        dyda[c + 1] = E[i][c];
    }
    const int k = ncomp + 1;
    double e;
    if (quadratic(model)) {
        e = std::exp((a[k] * x + a[k + 1]) * x + a[k + 2]);
        dyda[k] = x * x * e;
        dyda[k + 1] = x * e;
        dyda[k + 2] = e;
    } else {
        e = std::exp(a[k] * x + a[k + 1]);
        dyda[k] = x * e;
        dyda[k + 1] = e;
    }
    ymod[i] = species + e;
}

int LinFit(const double* const* E, const double* x, const double* y, double* yfit, double* resid,
           double* results, int npts, int ncomp, int model) {
    return run_fit(E, x, y, yfit, resid, results, npts, ncomp, model, 1, solve_linear);
}

int NLinFit(const double* const* E, const double* x, const double* y, double* yfit, double* resid,
            double* results, int npts, int ncomp, int model) {
    return run_fit(E, x, y, yfit, resid, results, npts, ncomp, model, 3, solve_lm);
}

namespace apf_lm {

namespace {

// Adds one point's contribution to the normal equations of the free parameters.
void accumulate(double** m, double* rhs, const double* f, const int* ia, int ma, double dy,
                double sig2i) {
    for (int j = 0, l = 1; l <= ma; ++l) {
        if (!ia[l]) continue;
        const double wt = f[l] * sig2i;
        ++j;
        for (int k = 0, mm = 1; mm <= l; ++mm)
            if (ia[mm]) m[j][++k] += wt * f[mm];
        rhs[j] += dy * wt;
    }
}

void mirror(double** m, int mfit) {
    for (int j = 2; j <= mfit; ++j)
        for (int k = 1; k < j; ++k) m[k][j] = m[j][k];
}

void clear(double** m, double* rhs, int mfit) {
    for (int j = 1; j <= mfit; ++j) {
        for (int k = 1; k <= mfit; ++k) m[j][k] = 0.0;
        rhs[j] = 0.0;
    }
}

} // namespace

int _lfit(const FitData& d, double* a, const int* ia, int ma, double** covar, double* chisq) {
    ApfArenaMark mark;
    const int mfit = count_free(ia, ma);
    double** beta = dmatrix(1, ma, 1, 1);
    double* rhs = dvector(1, ma);
    double* afunc = dvector(1, ma);
    if (mfit == 0 || !beta || !rhs || !afunc) return 0;
    clear(covar, rhs, mfit);
    for (int i = 1; i <= d.npts; ++i) {
        LinModelFuncs(d.x[i], afunc, d.E, i, d.ncomp, d.model);
        double ym = d.y[i];
        for (int j = 1; j <= ma; ++j)
            if (!ia[j]) ym -= a[j] * afunc[j];
        accumulate(covar, rhs, afunc, ia, ma, ym, d.sig2i[i]);
    }
    mirror(covar, mfit);
    for (int j = 1; j <= mfit; ++j) beta[j][1] = rhs[j];
    if (!_gaussj(covar, mfit, beta, 1)) return 0;
    for (int j = 0, l = 1; l <= ma; ++l)
        if (ia[l]) a[l] = beta[++j][1];
    *chisq = 0.0;
    for (int i = 1; i <= d.npts; ++i) {
        LinModelFuncs(d.x[i], afunc, d.E, i, d.ncomp, d.model);
        double sum = 0.0;
        for (int j = 1; j <= ma; ++j) sum += a[j] * afunc[j];
        d.yfit[i] = sum;
        const double r = d.y[i] - sum;
        *chisq += r * r * d.sig2i[i];
    }
    _covsrt(covar, ma, ia, mfit);
    return 1;
}

void _mrqcof(const FitData& d, const double* a, const int* ia, int ma, double** alpha, double* beta,
             double* chisq, double* dyda) {
    const int mfit = count_free(ia, ma);
    clear(alpha, beta, mfit);
    *chisq = 0.0;
    for (int i = 1; i <= d.npts; ++i) {
        NLinModelFuncs(d.x[i], a, d.yfit, dyda, d.E, i, d.ncomp, d.model);
        const double dy = d.y[i] - d.yfit[i];
        accumulate(alpha, beta, dyda, ia, ma, dy, d.sig2i[i]);
        *chisq += dy * dy * d.sig2i[i];
    }
    mirror(alpha, mfit);
}

namespace {

int mrq_init(const FitData& d, double* a, const int* ia, int ma, double** alpha, double* chisq,
             double* alamda, MrqState& st) {
    st.mfit = count_free(ia, ma);
    st.atry = dvector(1, ma);
    st.beta = dvector(1, ma);
    st.da = dvector(1, ma);
    st.dyda = dvector(1, ma);
    st.oneda = st.mfit ? dmatrix(1, st.mfit, 1, 1) : nullptr;
    if (!st.atry || !st.beta || !st.da || !st.dyda || !st.oneda) return 0;
    *alamda = APF_LM_LAMBDA_START;
    _mrqcof(d, a, ia, ma, alpha, st.beta, chisq, st.dyda);
    st.ochisq = *chisq;
    for (int j = 1; j <= ma; ++j) st.atry[j] = a[j];
    return 1;
}

// Keeps the trial when it lowered chi-square (the trial's curvature and gradient sit in covar, da).
void mrq_judge(double* a, const int* ia, int ma, double** covar, double** alpha, double* chisq,
               double* alamda, MrqState& st) {
    if (*chisq < st.ochisq) {
        *alamda /= APF_LM_ACCEPT_DIV;
        st.ochisq = *chisq;
        for (int j = 1; j <= st.mfit; ++j) {
            for (int k = 1; k <= st.mfit; ++k) alpha[j][k] = covar[j][k];
            st.beta[j] = st.da[j];
        }
        for (int l = 1; l <= ma; ++l)
            if (ia[l]) a[l] = st.atry[l];
    } else {
        *alamda *= 10.0;
        st.trial = *chisq;
        *chisq = st.ochisq;
    }
}

} // namespace

int _mrqmin(const FitData& d, double* a, const int* ia, int ma, double** covar, double** alpha,
            double* chisq, double* alamda, MrqState& st) {
    if (*alamda < 0.0) return mrq_init(d, a, ia, ma, alpha, chisq, alamda, st);
    for (int j = 1; j <= st.mfit; ++j) {
        for (int k = 1; k <= st.mfit; ++k) covar[j][k] = alpha[j][k];
        covar[j][j] = alpha[j][j] * (1.0 + *alamda);
        st.oneda[j][1] = st.beta[j];
    }
    if (!_gaussj(covar, st.mfit, st.oneda, 1)) return 0;
    for (int j = 1; j <= st.mfit; ++j) st.da[j] = st.oneda[j][1];
    if (*alamda == 0.0) {
        _covsrt(covar, ma, ia, st.mfit);
        _covsrt(alpha, ma, ia, st.mfit);
        return 1;
    }
    for (int j = 0, l = 1; l <= ma; ++l)
        if (ia[l]) st.atry[l] = a[l] + st.da[++j];
    _mrqcof(d, st.atry, ia, ma, covar, st.da, chisq, st.dyda);
    mrq_judge(a, ia, ma, covar, alpha, chisq, alamda, st);
    return 1;
}

} // namespace apf_lm
