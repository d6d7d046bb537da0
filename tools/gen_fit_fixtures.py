#!/usr/bin/python3
"""Generate the reference tables of the nitrate-fit tests with independent solvers.

Writes tests/float/fixtures/fit_fixtures.h: a wavelength polynomial and its direct evaluation, a
synthetic 256-row extinction table (seawater, nitrate, third absorber), noisy absorbance spectra
(sigma 0.001, fixed seed) for every baseline model, and the solutions found by numpy.linalg.lstsq
(models 1, 2) and scipy.optimize.least_squares(method='lm') from the fit's own starting values
(models 3, 4), plus incomplete-gamma and log-gamma values from scipy.special.

Run once by hand with Debian's python3-numpy and python3-scipy; the output is committed:
    /usr/bin/python3 tools/gen_fit_fixtures.py
"""

import os
import shutil
import subprocess
import sys

import numpy as np
from scipy import optimize, special

SIGMA = 0.001
SEED = 20240817
PIXELS = 256

# Pixel-to-wavelength polynomial C0..C4 (nm): pixels 17..87 span 217..240 nm.
ZEISS = [211.35, 0.3285, 2.0e-5, -3.0e-8, 1.0e-11]
FIT_ROW_BEG, FIT_ROW_END = 16, 86  # table rows nearest to 217 and 240 nm (row k is pixel k + 1)

SPECIES_START = [34.5, 5.0, 1.0]
BASELINE_START = {1: [0.0001, 0.05], 2: [0.000001, 0.0001, 0.05],
                  3: [-0.0025, 0.05], 4: [0.000001, -0.0025, 0.05]}

# (model, ncomp, fixed salinity or 0.0, true salinity, nitrate, third absorber, baseline)
CASES = [
    (1, 2, 0.0, 34.9, 23.4, 0.0, [-0.0008, 0.25]),
    (1, 2, 35.1, 35.1, 11.7, 0.0, [-0.0006, 0.21]),
    (1, 3, 0.0, 33.2, 31.2, 2.3, [-0.0009, 0.27]),
    (2, 2, 0.0, 34.1, 18.3, 0.0, [2.0e-6, -0.0015, 0.33]),
    (2, 2, 36.2, 36.2, 7.9, 0.0, [1.5e-6, -0.0012, 0.29]),
    (2, 3, 0.0, 35.6, 27.4, 1.7, [2.5e-6, -0.0019, 0.38]),
    (3, 2, 0.0, 34.9, 23.4, 0.0, [-0.004, -1.55]),
    (3, 2, 35.1, 35.1, 11.7, 0.0, [-0.0035, -1.7]),
    (3, 3, 0.0, 33.2, 31.2, 2.3, [-0.0045, -1.45]),
    (4, 2, 0.0, 34.1, 18.3, 0.0, [-1.5e-6, -0.0035, -1.2]),
    (4, 2, 36.2, 36.2, 7.9, 0.0, [-1.0e-6, -0.004, -1.1]),
    (4, 3, 0.0, 35.6, 27.4, 1.7, [-2.0e-6, -0.003, -1.3]),
]

# (a, x) for Q(a, x): the chi-square 5 % points for 1, 10 and 100 degrees of freedom, then both
# branches (series for x < a + 1, continued fraction otherwise) over the range a fit meets.
GAMMA_POINTS = [(0.5, 3.841459 / 2), (5.0, 18.307 / 2), (50.0, 124.342 / 2),
                (0.5, 0.2), (1.0, 0.5), (2.5, 1.0), (3.0, 10.0), (10.0, 5.0), (10.0, 25.0),
                (33.5, 30.0), (33.5, 40.0), (32.5, 16.0), (50.0, 45.0), (50.0, 70.0), (125.0, 120.0)]
GAMMALN_POINTS = [0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 33.5, 100.0]


def wavelengths():
    c = np.arange(1.0, PIXELS + 1.0)
    return sum(k * c ** p for p, k in enumerate(ZEISS))


def extinction(lam):
    sw = 0.021 * np.exp(-0.085 * (lam - 217.0))
    no3 = 0.02 * np.exp(-0.5 * ((lam - 200.0) / 8.0) ** 2)
    hs = 0.009 * np.exp(-0.5 * ((lam - 226.0) / 3.0) ** 2)
    return np.round(np.column_stack([sw, no3, hs]), 12)


def baseline(model, b, x):
    powers = [x * x, x, np.ones_like(x)][-len(b):]
    s = sum(k * p for k, p in zip(b, powers))
    return np.exp(s) if model >= 3 else s


def linear_reference(model, ncomp, fixed, e, x, y):
    cols = [e[:, c] for c in range(ncomp)] + [x * x, x, np.ones_like(x)][-len(BASELINE_START[model]):]
    a = np.column_stack(cols)
    free = list(range(a.shape[1]))
    rhs = y.copy()
    if fixed != 0.0:
        rhs -= fixed * a[:, 0]
        free = free[1:]
    sol, *_ = np.linalg.lstsq(a[:, free], rhs, rcond=None)
    params = np.concatenate([[fixed], sol]) if fixed != 0.0 else sol
    return params, a @ params - y


def nonlinear_model(model, ncomp, e, x, params):
    return e[:, :ncomp] @ params[:ncomp] + baseline(model, params[ncomp:], x)


def nonlinear_reference(model, ncomp, fixed, e, x, y):
    start = np.array(SPECIES_START[:ncomp] + BASELINE_START[model])
    if fixed != 0.0:
        start[0] = fixed
    free = slice(1, None) if fixed != 0.0 else slice(0, None)

    def full(p):
        q = start.copy()
        q[free] = p
        return q

    def resid(p):
        return (nonlinear_model(model, ncomp, e, x, full(p)) - y) / SIGMA

    def jac(p):
        q = full(p)
        ex = baseline(model, q[ncomp:], x)
        powers = [x * x, x, np.ones_like(x)][-len(q[ncomp:]):]
        j = np.column_stack([e[:, c] for c in range(ncomp)] + [ex * pw for pw in powers]) / SIGMA
        return j[:, free]

    tight = dict(method='lm', jac=jac, x_scale='jac', ftol=1e-15, xtol=1e-15, gtol=1e-15,
                 max_nfev=200000)
    sol = optimize.least_squares(resid, start[free], **tight)
    # The same minimum from the true-ish end point confirms that the solver converged.
    again = optimize.least_squares(resid, sol.x * (1 + 1e-3), **tight)
    nitrate = 0 if fixed != 0.0 else 1
    if abs(sol.x[nitrate] - again.x[nitrate]) > 1e-5 or abs(sol.cost - again.cost) > 1e-12 * sol.cost:
        sys.exit(f"least_squares did not settle for model {model}: {sol.x} vs {again.x}")
    params = full(sol.x)
    return params, nonlinear_model(model, ncomp, e, x, params) - y


def fmt(v):
    return repr(float(v))


def array(values, per_line=4, indent="        "):
    vals = [fmt(v) for v in values]
    lines = [", ".join(vals[i:i + per_line]) for i in range(0, len(vals), per_line)]
    return ("{\n" + indent + (",\n" + indent).join(lines) + "}") if vals else "{}"


def main():
    lam = wavelengths()
    e_table = extinction(lam)
    rows = slice(FIT_ROW_BEG, FIT_ROW_END + 1)
    x, e = lam[rows], e_table[rows]
    rng = np.random.default_rng(SEED)

    cases = []
    for model, ncomp, fixed, sal, no3, third, base in CASES:
        truth = np.array([sal, no3, third][:ncomp] + base)
        clean = e[:, :ncomp] @ truth[:ncomp] + baseline(model, truth[ncomp:], x)
        y = clean + rng.normal(0.0, SIGMA, size=x.size)
        ref = linear_reference if model <= 2 else nonlinear_reference
        params, r = ref(model, ncomp, fixed, e, x, y)
        chisq = float(np.sum((r / SIGMA) ** 2))
        rms = float(np.sqrt(np.mean(r ** 2)))
        padded = list(params) + [0.0] * (6 - len(params))
        cases.append((model, ncomp, fixed, truth, y, padded, chisq, rms))

    out = []
    w = out.append
    w("// Generated by tools/gen_fit_fixtures.py with numpy " + np.__version__ + " and scipy "
      + __import__("scipy").__version__ + ". Do not edit.")
    w("// Extinction columns, spectra and the solutions of numpy.linalg.lstsq (models 1, 2) and")
    w("// scipy.optimize.least_squares(method='lm') from the fit's starting values (models 3, 4).")
    w("#pragma once\n\nnamespace fit_fixtures {\n")
    w(f"inline constexpr double kSigma = {fmt(SIGMA)};")
    w(f"inline constexpr double kZeissCoefs[5] = {array(ZEISS, 5, '')};")
    w(f"inline constexpr int kFitRowBeg = {FIT_ROW_BEG};")
    w(f"inline constexpr int kFitRowEnd = {FIT_ROW_END};")
    w(f"inline constexpr int kFitPoints = {FIT_ROW_END - FIT_ROW_BEG + 1};\n")
    w("// Wavelength of table entry k (pixel k + 1) by direct evaluation of the polynomial.")
    w(f"inline constexpr double kLambda[{PIXELS}] = {array(lam)};\n")
    w("// Extinction rows 0..255: seawater, nitrate, third absorber (row k belongs to entry k).")
    w(f"inline constexpr double kEcoef[{PIXELS}][3] = {{")
    for row in e_table:
        w("    {" + ", ".join(fmt(v) for v in row) + "},")
    w("};\n")
    w("struct FitCase {\n    int model;\n    int ncomp;\n    double salinityControl;"
      "\n    double truth[6];\n    double y[%d];\n    double ref[6];\n    double chisq;"
      "\n    double rms;\n};\n" % (FIT_ROW_END - FIT_ROW_BEG + 1))
    w("inline constexpr FitCase kCases[] = {")
    for model, ncomp, fixed, truth, y, ref, chisq, rms in cases:
        tr = list(truth) + [0.0] * (6 - len(truth))
        w(f"    {{{model}, {ncomp}, {fmt(fixed)},\n     {array(tr, 6, '')},\n     {array(y, 4, '      ')},")
        w(f"     {array(ref, 6, '')},\n     {fmt(chisq)}, {fmt(rms)}}},")
    w("};\n")
    w("struct GammaCase {\n    double a;\n    double x;\n    double q;\n};\n")
    w("inline constexpr GammaCase kGammaQ[] = {")
    for a, xv in GAMMA_POINTS:
        w(f"    {{{fmt(a)}, {fmt(xv)}, {fmt(special.gammaincc(a, xv))}}},")
    w("};\n")
    w("struct GammaLnCase {\n    double x;\n    double lnGamma;\n};\n")
    w("inline constexpr GammaLnCase kGammaLn[] = {")
    for xv in GAMMALN_POINTS:
        w(f"    {{{fmt(xv)}, {fmt(special.gammaln(xv))}}},")
    w("};\n\n} // namespace fit_fixtures")

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "float",
                        "fixtures", "fit_fixtures.h")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    if shutil.which("clang-format"):  # the repository's style
        subprocess.run(["clang-format", "-i", path], check=True)
    for model, ncomp, fixed, truth, _, ref, chisq, rms in cases:
        print(f"model {model} ncomp {ncomp} fixed {fixed}: nitrate {ref[1]:.4f} (true {truth[1]}),"
              f" salinity {ref[0]:.4f}, chi2 {chisq:.2f}, rms {rms:.5f}")


if __name__ == "__main__":
    main()
