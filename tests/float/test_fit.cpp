// The spectral fits on synthetic spectra built from the same extinction columns and abscissa: exact
// recovery without noise, the result layout and markers, and clean failures on bad input.
#include "float_test_support.h"

#include "fixtures/fit_fixtures.h"
#include "float/apf_numbr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ft::FitBuffers;
using ft::Truth;

constexpr int kBeg = fit_fixtures::kFitRowBeg;
constexpr int kPoints = fit_fixtures::kFitPoints;

// Baselines of the synthetic spectra, per model (highest power first).
constexpr double kBaseline[5][3] = {{0, 0, 0},
                                    {-0.0008, 0.25, 0},
                                    {2.0e-6, -0.0015, 0.33},
                                    {-0.004, -1.55, 0},
                                    {-1.5e-6, -0.0035, -1.2}};

// Number of model parameters: species plus three baseline coefficients for the quadratic models 2
// and 4, or two for the straight ones. Two species with model 4 give 5. The marker tests use it to
// find the last entry a failed fit writes, results[ma + 2].
int ma_of(int ncomp, int model) {
    return ncomp + ((model == 2 || model == 4) ? 3 : 2);
}

// The tables and the window are set up afresh before each test, so a test may spoil rows, abscissa
// or npts without affecting the next one.
class Fit : public ::testing::Test {
protected:
    void SetUp() override {
        ft::load_fixture_tables();
        b.window(kBeg, kPoints);
    }
    // Both fits return 0 on failure and negative codes for bad arguments. On success the linear
    // fit returns 1 and the nonlinear one its iteration count, which is why shared checks ask for
    // at least 1.
    int run(int ncomp, int model) {
        return model <= 2 ? b.lin(ncomp, model) : b.nlin(ncomp, model);
    }
    Truth truth(double sal, double no3, double third, int model) const {
        return {{sal, no3, third}, {kBaseline[model][0], kBaseline[model][1], kBaseline[model][2]}};
    }
    FitBuffers b;
};

struct CleanCase {
    int model;
    // Selects what is put into results[0] before the fit: the true salinity to hold it there, or
    // 0.0 to have it fitted.
    bool fixedSalinity;
    double tolerance; // on nitrate and salinity
};

class CleanRecovery : public Fit, public ::testing::WithParamInterface<CleanCase> {};

// Nitrate 0..40 uM and salinity 30..38 without noise; 5.0 is avoided, it marks "did not move".
TEST_P(CleanRecovery, RecoversNitrateAndSalinity) {
    const CleanCase c = GetParam();
    for (double sal : {30.0, 33.3, 38.0}) {
        for (double no3 : {0.0, 0.7, 12.3, 23.4, 40.0}) {
            SCOPED_TRACE(::testing::Message() << "salinity " << sal << " nitrate " << no3);
            const Truth t = truth(sal, no3, 0.0, c.model);
            b.synthesize(2, c.model, t);
            // results[0] is input as well as output. It must be set again before each fit, because
            // the previous one left its own salinity there.
            b.results[0] = c.fixedSalinity ? sal : 0.0;
            const int r = run(2, c.model);
            // A nonlinear fit that has moved needs at least two iterations. For the linear models
            // the next check narrows this to exactly 1.
            ASSERT_GE(r, c.model <= 2 ? 1 : 2);
            ASSERT_TRUE(c.model > 2 || r == 1);
            EXPECT_NEAR(b.results[1], no3, c.tolerance);
            EXPECT_NEAR(b.results[0], sal, c.tolerance);
            // The baseline starts at results[3], after the three species entries, highest power
            // first. The tolerance is relative because the coefficients differ widely: for model 2
            // it is 2.0e-6 * 1e-3 = 2e-9.
            EXPECT_NEAR(b.results[3], t.baseline[0], std::fabs(t.baseline[0]) * 1e-3);
            EXPECT_LT(b.results[6], 1e-7); // RMS
            // A fit has to return its working storage to the arena; blocks left behind would
            // starve later fits.
            EXPECT_EQ(apf_arena_used(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, CleanRecovery,
                         ::testing::Values(CleanCase{1, false, 1e-6}, CleanCase{1, true, 1e-6},
                                           CleanCase{2, false, 1e-4}, CleanCase{2, true, 1e-4},
                                           CleanCase{3, true, 1e-6}, CleanCase{4, true, 1e-6},
                                           CleanCase{3, false, 1e-6}, CleanCase{4, false, 1e-5}));

// With three species results[2] carries the third absorber instead of the -1.0 marker. Salinity is
// held at its true value, so nitrate, the third absorber and the baseline are what is fitted.
TEST_F(Fit, ThreeSpeciesRecoverTheThirdAbsorber) {
    for (int model = 1; model <= 4; ++model) {
        SCOPED_TRACE(model);
        const Truth t = truth(35.2, 17.7, 2.4, model);
        b.synthesize(3, model, t);
        b.results[0] = 35.2;
        ASSERT_GE(run(3, model), 1);
        EXPECT_NEAR(b.results[1], 17.7, 1e-4);
        EXPECT_NEAR(b.results[2], 2.4, 1e-4);
    }
}

TEST_F(Fit, ResultLayoutAndResiduals) {
    const Truth t = truth(34.0, 21.0, 0.0, 4);
    b.synthesize(2, 4, t);
    // The misfit is repeatable and far above rounding, so RMS, chi-square and the probability have
    // something real to measure.
    for (int i = 1; i <= kPoints; ++i) b.y[i] += 0.0015 * std::sin(i * 2.1); // misfit
    b.results[0] = 0.0;
    ASSERT_GE(b.nlin(2, 4), 2);
    // The baseline is read from results[3] on, skipping results[2], which holds no species in a
    // two-species fit.
    const Truth fitted{{b.results[0], b.results[1], 0.0},
                       {b.results[3], b.results[4], b.results[5]}};
    double ss = 0.0;
    for (int i = 1; i <= kPoints; ++i) {
        // The model values belong to the reported parameters, not to a rejected last trial.
        EXPECT_EQ(b.yfit[i], ft::model_absorbance(b.E[i], b.x[i], 2, 4, fitted)) << i;
        // The sign convention is model minus data.
        EXPECT_DOUBLE_EQ(b.resid[i], b.yfit[i] - b.y[i]);
        ss += b.resid[i] * b.resid[i];
    }
    // The RMS divides by the number of points, not by the degrees of freedom.
    EXPECT_DOUBLE_EQ(b.results[6], std::sqrt(ss / kPoints));
    EXPECT_NEAR(b.results[7], ss / (fit_fixtures::kSigma * fit_fixtures::kSigma),
                1e-9 * b.results[7]);
    // The goodness of fit is Q(dof / 2, chi-square / 2). The degrees of freedom are kPoints - 5,
    // for two species and three baseline coefficients.
    EXPECT_NEAR(b.results[8], apf_lm::_gammq(0.5 * (kPoints - 5), 0.5 * b.results[7]), 1e-15);
    EXPECT_DOUBLE_EQ(b.results[2], -1.0);
    EXPECT_TRUE(b.guards_intact());
}

TEST_F(Fit, TwoSpeciesStraightBaselineMarksUnusedEntries) {
    for (int model : {1, 3}) {
        b.synthesize(2, model, truth(34.0, 9.0, 0.0, model));
        // Zeros make sure the -1.0 markers were written by this fit and not left from the previous
        // model. The zero in results[0] also leaves salinity free.
        b.results.fill(0.0);
        ASSERT_GE(run(2, model), 1);
        EXPECT_EQ(b.results[2], -1.0) << model;
        EXPECT_EQ(b.results[5], -1.0) << model;
        // results[4] is the constant term of a straight baseline, the last coefficient in use, so
        // it must not be marked.
        EXPECT_NE(b.results[4], -1.0) << model;
    }
}

// Nitrate and the baseline have to absorb the wrong salinity, so nitrate is just required to have
// left 5.0. Salinity is compared without tolerance, since a held value must come back unchanged.
TEST_F(Fit, FixedSalinityIsReturnedExactly) {
    const double fixed = 33.0;
    for (int model = 1; model <= 4; ++model) {
        b.synthesize(2, model, truth(34.7, 14.2, 0.0, model)); // data say 34.7, held at 33.0
        b.results[0] = fixed;
        ASSERT_GE(run(2, model), 1) << model;
        EXPECT_EQ(b.results[0], fixed) << model;
        EXPECT_NE(b.results[1], 5.0) << model;
    }
}

TEST_F(Fit, BadModelIsReportedBeforeBadSpeciesCount) {
    struct Case {
        bool linear;
        int model;
        int ncomp;
        int expected;
    };
    // The linear fit takes models 1 and 2, the nonlinear one 3 and 4, and both take two or three
    // species. In {true, 3, 4} and {false, 1, 4} both arguments are wrong, and the model's code -1
    // has to win over -2.
    const Case cases[] = {{true, 3, 4, -1},  {true, 0, 2, -1},  {true, 1, 4, -2},
                          {true, 2, 1, -2},  {false, 1, 4, -1}, {false, 5, 2, -1},
                          {false, 3, 1, -2}, {false, 4, 4, -2}};
    for (const Case& c : cases) {
        b.results.fill(ft::kGuard);
        const int r = c.linear ? b.lin(c.ncomp, c.model) : b.nlin(c.ncomp, c.model);
        EXPECT_EQ(r, c.expected) << c.model << "/" << c.ncomp;
        EXPECT_EQ(b.results[1], ft::kGuard); // nothing written
    }
}

// A spectrum that is exactly the starting model: no step can lower chi-square, salinity and nitrate
// stay at their starts, and the fit reports -2.0 in results[0..ma + 2] only.
TEST_F(Fit, FitThatDoesNotMoveIsMarked) {
    for (int model : {3, 4}) {
        SCOPED_TRACE(model);
        // These have to equal the start values of the fit, baseline included. If a start value
        // changes, these must change with it, or the fit will move and the test fail.
        const Truth t = model == 3 ? Truth{{33.0, 5.0, 0}, {-0.0025, 0.05, 0}}
                                   : Truth{{33.0, 5.0, 0}, {0.000001, -0.0025, 0.05}};
        b.synthesize(2, model, t);
        b.results.fill(ft::kGuard);
        b.results[0] = 33.0;
        // 0 is also the failure code; the -2.0 markers are what tell this case from a failed fit,
        // which writes -1.0.
        EXPECT_EQ(b.nlin(2, model), 0);
        const int ma = ma_of(2, model);
        // For model 3 ma is 4, so results[0..6] are marked and results[7] keeps the guard; for
        // model 4 ma is 5 and results[7] is marked too.
        for (int k = 0; k < APF_FIT_RESULTS; ++k)
            EXPECT_EQ(b.results[k], k <= ma + 2 ? -2.0 : ft::kGuard) << k;
        EXPECT_EQ(apf_arena_used(), 0u);
    }
}

TEST_F(Fit, SingularNormalEquationsFailWithMarkers) {
    // A nitrate column of zeros leaves nitrate undetermined.
    static double zeroRows[kPoints + 1][3];
    for (int i = 1; i <= kPoints; ++i) {
        zeroRows[i][0] = b.E[i][0];
        b.E[i] = zeroRows[i];
    }
    b.synthesize(2, 1, truth(34.0, 10.0, 0.0, 1));
    for (int model = 1; model <= 4; ++model) {
        b.results.fill(ft::kGuard);
        EXPECT_EQ(run(2, model), 0) << model;
        const int ma = ma_of(2, model);
        for (int k = 0; k < APF_FIT_RESULTS; ++k)
            EXPECT_EQ(b.results[k], k <= ma + 2 ? -1.0 : ft::kGuard) << model << " " << k;
    }
}

struct BadInput {
    const char* what;
    void (*spoil)(FitBuffers&);
};

// The spoiled values sit at the first, the last and inner points, so a check that skips an end of
// the range is caught. Four points are too few even for the smallest fit, whose two species and
// straight baseline make ma = 4.
const BadInput kBadInputs[] = {
    {"NaN absorbance", [](FitBuffers& f) { f.y[7] = std::numeric_limits<double>::quiet_NaN(); }},
    {"infinite absorbance",
     [](FitBuffers& f) { f.y[kPoints] = std::numeric_limits<double>::infinity(); }},
    {"NaN abscissa", [](FitBuffers& f) { f.x[1] = std::numeric_limits<double>::quiet_NaN(); }},
    {"no extinction row", [](FitBuffers& f) { f.E[3] = nullptr; }},
    {"too few points", [](FitBuffers& f) { f.npts = 4; }},
    {"no points", [](FitBuffers& f) { f.npts = 0; }},
    {"more points than table rows", [](FitBuffers& f) { f.npts = APF_FIT_MAX_POINTS + 1; }},
};

TEST_F(Fit, BadInputFailsCleanly) {
    const Truth t = truth(34.0, 12.0, 0.0, 1);
    for (const BadInput& bad : kBadInputs) {
        for (int model = 1; model <= 4; ++model) {
            SCOPED_TRACE(::testing::Message() << bad.what << ", model " << model);
            // Restores the rows, abscissa, npts and guards that the previous entry spoiled.
            b.window(kBeg, kPoints);
            b.synthesize(2, model, t);
            // Spoiling comes after synthesize, which itself reads E and x up to npts and would
            // dereference the null row.
            bad.spoil(b);
            const int npts = b.npts;
            EXPECT_EQ(run(2, model), 0);
            EXPECT_EQ(b.results[0], -1.0);
            EXPECT_EQ(b.results[1], -1.0);
            EXPECT_EQ(apf_arena_used(), 0u);
            // guards_intact starts at npts + 1. With npts one above APF_FIT_MAX_POINTS it would
            // skip the last guard, so the count is capped first. With no points, the whole of yfit
            // and resid must still hold the guard.
            b.npts = std::min(npts, APF_FIT_MAX_POINTS);
            EXPECT_TRUE(b.guards_intact());
        }
    }
}

TEST_F(Fit, FewestPointsAcceptedIsOneMoreThanParameters) {
    b.window(kBeg + 10, 6); // ma = 5 for model 2 with two species
    b.synthesize(2, 2, truth(34.0, 12.0, 0.0, 2));
    EXPECT_EQ(b.lin(2, 2), 1);
    // Five points for five parameters leave no degree of freedom, so the same data are refused.
    b.npts = 5;
    EXPECT_EQ(b.lin(2, 2), 0);
}

TEST_F(Fit, ExhaustedArenaFailsCleanlyAndRecovers) {
    b.synthesize(2, 4, truth(34.0, 12.0, 0.0, 4));
    for (int model = 1; model <= 4; ++model) {
        // Leave too little room for the working storage of a fit.
        const int hogLen = static_cast<int>((APF_ARENA_BYTES - 512) / sizeof(double)) - 1;
        double* hog = dvector(1, hogLen);
        ASSERT_NE(hog, nullptr);
        b.results.fill(ft::kGuard);
        EXPECT_EQ(run(2, model), 0) << model;
        EXPECT_EQ(b.results[0], -1.0) << model;
        free_dvector(hog, 1, hogLen);
        // Checked after the block is freed: a remainder would be storage the failed fit did not
        // give back.
        EXPECT_EQ(apf_arena_used(), 0u);
        b.results[0] = 34.0;
        EXPECT_GE(run(2, model), 1) << model;
    }
}

// Three species with free salinity at the largest point count need the most working storage, so
// this shows that APF_ARENA_BYTES suffices for the fits.
TEST_F(Fit, LargestWindowFitsInTheArena) {
    b.window(0, APF_FIT_MAX_POINTS);
    for (int model = 1; model <= 4; ++model) {
        b.synthesize(3, model, truth(35.0, 20.0, 1.5, model));
        b.results[0] = 0.0;
        EXPECT_GE(run(3, model), 1) << model;
        EXPECT_TRUE(b.guards_intact());
    }
}

// Noise-free data with a rising baseline, far from the start: stopping at the first rejected step
// reports nitrate 27.4 instead of 12.6.
TEST_F(Fit, LevenbergMarquardtDoesNotStopAtTheFirstRejectedStep) {
    b.synthesize(2, 3, Truth{{31.9, 12.6, 0.0}, {0.00786, -3.066, 0.0}});
    b.results[0] = 0.0;
    const int iterations = b.nlin(2, 3);
    EXPECT_GT(iterations, 2);
    // Staying below the limit shows that the fit ended by converging and was not cut off.
    EXPECT_LT(iterations, APF_LM_MAX_ITERATIONS);
    EXPECT_NEAR(b.results[1], 12.6, 1e-6);
    EXPECT_NEAR(b.results[0], 31.9, 1e-6);
}

TEST_F(Fit, LevenbergMarquardtPetsTheWatchdog) {
    b.synthesize(2, 3, truth(35.0, 23.4, 0.0, 3));
    b.results[0] = 35.0;
    // The counter is global and other fits raise it too, so it is cleared right before the fit
    // being measured.
    g_wdog_pets = 0;
    const int iterations = b.nlin(2, 3);
    // One iteration may pass without a pet, hence the minus one.
    EXPECT_GE(g_wdog_pets, iterations - 1);
}

} // namespace
