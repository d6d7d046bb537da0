// The fits against independent solvers on noisy spectra (fixtures generated once by
// tools/gen_fit_fixtures.py): numpy.linalg.lstsq for the linear models, scipy's Levenberg-Marquardt
// (least_squares, method 'lm') from the same start for the exponential ones.
#include "float_test_support.h"

#include "fixtures/fit_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fit_fixtures::FitCase;
using fit_fixtures::kCases;

// Difference relative to the reference b, which must not be zero. A NaN on either side stays NaN
// and fails the EXPECT_LE that uses it.
double rel(double a, double b) {
    return std::fabs(a - b) / std::fabs(b);
}

// The parameter is an index into kCases.
class AgainstReference : public ::testing::TestWithParam<int> {};

TEST_P(AgainstReference, AgreesWithIndependentSolver) {
    const FitCase& c = kCases[GetParam()];
    SCOPED_TRACE(::testing::Message() << "model " << c.model << " ncomp " << c.ncomp << " control "
                                      << c.salinityControl);
    ft::load_fixture_tables();
    ft::FitBuffers b;
    b.window(fit_fixtures::kFitRowBeg, fit_fixtures::kFitPoints);
    // Fixture data count from 0, the fit buffers from 1.
    for (int i = 1; i <= b.npts; ++i) b.y[i] = c.y[i - 1];
    // A nonzero control holds salinity at that value and 0.0 has it fitted; the check near the end
    // relies on the same rule.
    b.results[0] = c.salinityControl;
    const int r = c.model <= 2 ? b.lin(c.ncomp, c.model) : b.nlin(c.ncomp, c.model);
    ASSERT_GE(r, 1);

    const double nitrate = b.results[1];
    // Nitrate is compared relatively for model 1 and absolutely for the others, with the widest
    // limit, 1e-3, for the quadratic linear model.
    switch (c.model) {
    case 1:
        EXPECT_LE(rel(nitrate, c.ref[1]), 1e-6) << nitrate << " vs " << c.ref[1];
        break;
    case 2:
        EXPECT_NEAR(nitrate, c.ref[1], 1e-3);
        break;
    default:
        EXPECT_NEAR(nitrate, c.ref[1], 1e-4);
        break;
    }
    // The iterative fits stop close to the minimum instead of solving for it directly, so they get
    // ten times the tolerance.
    const double chisqTol = c.model <= 2 ? 1e-9 : 1e-8;
    EXPECT_LE(rel(b.results[7], c.chisq), chisqTol) << b.results[7] << " vs " << c.chisq;
    if (c.model <= 2) {
        EXPECT_LE(rel(b.results[6], c.rms), 1e-9) << b.results[6] << " vs " << c.rms;
    }
    if (c.salinityControl != 0.0) {
        EXPECT_EQ(b.results[0], c.salinityControl);
    }
    EXPECT_TRUE(b.guards_intact());
}

// Range leaves out its end value, so the indexes run from 0 to the last case. The cast matches the
// int parameter type.
INSTANTIATE_TEST_SUITE_P(Fixtures, AgainstReference,
                         ::testing::Range(0, static_cast<int>(std::size(kCases))));

} // namespace
