// Arena vectors and matrices, Gauss-Jordan elimination, covariance spreading, incomplete gamma.
#include "fixtures/fit_fixtures.h"
#include "float/apf_numbr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A test on this fixture has to return what it takes, as TearDown fails it otherwise.
class Arena : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(apf_arena_used(), 0u); }
};

TEST_F(Arena, VectorsAreZeroedAndReleasedNewestFirst) {
    double* v = dvector(1, 10);
    int* iv = ivector(1, 3);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(iv, nullptr);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(v[i], 0.0);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(iv[i], 0);
    const std::size_t both = apf_arena_used();
    free_dvector(v, 1, 10); // not the newest block: stays until the newer one goes
    EXPECT_EQ(apf_arena_used(), both);
    free_ivector(iv, 1, 3);
    EXPECT_LT(apf_arena_used(), both);
    // The earlier call on v released nothing because iv was newer. Now v is the newest block, so
    // this second call is the one that gives its storage back.
    free_dvector(v, 1, 10);
}

TEST_F(Arena, MatrixRowsAreContiguousAndAddressableFromOne) {
    double** m = dmatrix(1, 4, 1, 3);
    ASSERT_NE(m, nullptr);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 3; ++j) m[i][j] = 10 * i + j;
    // Columns 1 to 3 plus the unused index 0 make a row of four doubles.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(m[i + 1], m[i] + 4); // index 0 is part of each row
    EXPECT_EQ(m[4][3], 43.0);
    free_dmatrix(m, 1, 4, 1, 3);
}

// The huge sizes must be refused before a length calculation can overflow, and a refused request
// must leave the arena level as it was.
TEST_F(Arena, InvalidOrOversizedRequestsGiveNull) {
    EXPECT_EQ(dvector(1, 0), nullptr);
    EXPECT_EQ(dvector(2, 5), nullptr); // only low indexes 0 and 1
    EXPECT_EQ(dvector(-1, 5), nullptr);
    EXPECT_EQ(ivector(1, std::numeric_limits<int>::max()), nullptr);
    EXPECT_EQ(dmatrix(1, 100000, 1, 100000), nullptr);
    // One double too many: the arena holds this number of doubles, and index 0 adds another.
    EXPECT_EQ(dvector(1, static_cast<int>(APF_ARENA_BYTES / sizeof(double))), nullptr);
    EXPECT_EQ(apf_arena_used(), 0u);
}

TEST_F(Arena, ExhaustionFailsWithoutDisturbingLiveBlocks) {
    // This leaves room for one double. dvector(1, 1) needs two, for indexes 0 and 1, and so has to
    // fail.
    const int n = static_cast<int>(APF_ARENA_BYTES / sizeof(double)) - 1; // index 0 included
    double* all = dvector(0, n - 1);
    ASSERT_NE(all, nullptr);
    all[n - 1] = 3.5;
    EXPECT_EQ(dvector(1, 1), nullptr);
    EXPECT_EQ(all[n - 1], 3.5);
    free_dvector(all, 0, n - 1);
}

TEST_F(Arena, MarkReleasesEverythingAfterIt) {
    double* kept = dvector(1, 4);
    const std::size_t before = apf_arena_used();
    {
        // The destructor takes the arena back to the level at this point. Blocks made before it,
        // such as kept, stay valid; pointers to those made after it must not be used once the
        // scope ends.
        ApfArenaMark mark;
        ASSERT_NE(dmatrix(1, 5, 1, 5), nullptr);
        ASSERT_NE(ivector(1, 5), nullptr);
        EXPECT_GT(apf_arena_used(), before);
    }
    EXPECT_EQ(apf_arena_used(), before);
    free_dvector(kept, 1, 4);
}

// n x n system in arena matrices, with its right-hand sides.
struct System {
    int n;
    double** a;
    double** b;
    // Has no destructor: the matrices stay in the arena until an ApfArenaMark made earlier goes
    // out of scope.
    System(int size, int rhs)
        : n(size), a(dmatrix(1, size, 1, size)), b(dmatrix(1, size, 1, rhs)) {}
};

class GaussJordan : public ::testing::Test {
protected:
    ApfArenaMark mark; // the systems' storage goes back after each test
};

TEST_F(GaussJordan, SolvesAndInvertsWithPivoting) {
    // Zero on the diagonal forces row and column exchanges.
    const double a[4][4] = {{0, 2, 1, 0}, {1, 0, 0, 3}, {4, 1, 0, 1}, {0, 0, 5, 1}};
    const double x[4] = {1.5, -2.0, 0.25, 3.0};
    System s(4, 1);
    for (int i = 1; i <= 4; ++i) {
        s.b[i][1] = 0.0;
        for (int j = 1; j <= 4; ++j) {
            s.a[i][j] = a[i - 1][j - 1];
            // The right-hand side is built as a times x, so the solution is known in advance.
            s.b[i][1] += a[i - 1][j - 1] * x[j - 1];
        }
    }
    ASSERT_EQ(apf_lm::_gaussj(s.a, 4, s.b, 1), 1);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(s.b[i][1], x[i - 1], 1e-14);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double p = 0.0;
            // Multiplies the original by the returned inverse, with the latter's indexes shifted
            // to start at 1; the product has to be the identity.
            for (int k = 0; k < 4; ++k) p += a[i][k] * s.a[k + 1][j + 1];
            EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-14);
        }
}

struct SingularCase {
    const char* what;
    double entry; // written at (2, 2) of a matrix whose second row is otherwise zero
};

TEST_F(GaussJordan, MissingOrNonFinitePivotIsSingular) {
    const SingularCase cases[] = {{"zero row", 0.0},
                                  {"NaN", std::numeric_limits<double>::quiet_NaN()},
                                  {"infinity", std::numeric_limits<double>::infinity()},
                                  {"pivot whose inverse overflows", 1e-320}};
    for (const SingularCase& c : cases) {
        SCOPED_TRACE(c.what);
        System s(3, 1);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) s.a[i][j] = i == 2 ? 0.0 : (i == j ? 2.0 : 0.5);
        s.a[2][2] = c.entry;
        // Everything else is zero, so the tiny entry is the sole candidate for a pivot. Its
        // inverse, 1e320, is beyond the double range of about 1.8e308 and becomes infinite.
        if (c.entry == 1e-320) { // a tiny, finite matrix: only the pivot's inverse overflows
            for (int i = 1; i <= 3; ++i)
                for (int j = 1; j <= 3; ++j) s.a[i][j] = 0.0;
            s.a[1][1] = c.entry;
        }
        EXPECT_EQ(apf_lm::_gaussj(s.a, 3, s.b, 1), 0);
    }
    System zero(2, 1);
    EXPECT_EQ(apf_lm::_gaussj(zero.a, 2, zero.b, 1), 0);
}

// The second row is twice the first, so the rank is 2 and elimination must run out of pivots
// although no row is zero at the start.
TEST_F(GaussJordan, ExactlyDependentRowsAreSingular) {
    System s(3, 2);
    const double rows[3][3] = {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) s.a[i][j] = rows[i - 1][j - 1];
    EXPECT_EQ(apf_lm::_gaussj(s.a, 3, s.b, 2), 0);
}

TEST_F(Arena, CovarianceIsSpreadOverAllParameters) {
    ApfArenaMark mark;
    double** c = dmatrix(1, 4, 1, 4);
    int* ia = ivector(1, 4);
    ia[1] = 0;
    ia[2] = 1;
    ia[3] = 0;
    ia[4] = 1; // free parameters 2 and 4 hold the 2 x 2 block
    c[1][1] = 1.0;
    c[1][2] = c[2][1] = 0.5;
    c[2][2] = 4.0;
    // The last argument is the number of free parameters. The packed block moves from rows 1 and 2
    // to rows 2 and 4, so c[1][2] = 0.5 ends at c[2][4] and c[2][2] = 4.0 at c[4][4]. Rows and
    // columns of fixed parameters become zero.
    apf_lm::_covsrt(c, 4, ia, 2);
    const double want[4][4] = {{0, 0, 0, 0}, {0, 1.0, 0, 0.5}, {0, 0, 0, 0}, {0, 0.5, 0, 4.0}};
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(c[i][j], want[i - 1][j - 1]) << i << "," << j;
}

TEST(IncompleteGamma, AgreesWithScipy) {
    for (const auto& g : fit_fixtures::kGammaQ) {
        // The limit scales with q, so small tail values are checked as strictly as those near 1.
        EXPECT_LE(std::fabs(apf_lm::_gammq(g.a, g.x) - g.q), 2e-6 * g.q)
            << "Q(" << g.a << ", " << g.x << ")";
        EXPECT_NEAR(apf_lm::_gammp(g.a, g.x) + apf_lm::_gammq(g.a, g.x), 1.0, 1e-15);
    }
}

// The probability of exceeding a chi-square value is Q(dof / 2, chi-square / 2), so these are the
// points for 1, 10 and 100 degrees of freedom.
TEST(IncompleteGamma, ChiSquareFivePercentPoints) {
    EXPECT_NEAR(apf_lm::_gammq(0.5, 3.841459 / 2), 0.05, 0.05 * 2e-6);
    EXPECT_NEAR(apf_lm::_gammq(5.0, 18.307 / 2), 0.05, 0.05 * 2e-5); // 18.307 is rounded
    EXPECT_NEAR(apf_lm::_gammq(50.0, 124.342 / 2), 0.05, 0.05 * 2e-5);
}

TEST(IncompleteGamma, EdgesAndInvalidArguments) {
    EXPECT_EQ(apf_lm::_gammq(3.0, 0.0), 1.0);
    EXPECT_EQ(apf_lm::_gammp(3.0, 0.0), 0.0);
    EXPECT_TRUE(std::isnan(apf_lm::_gammq(0.0, 1.0)));
    EXPECT_TRUE(std::isnan(apf_lm::_gammq(2.0, -1.0)));
    EXPECT_TRUE(std::isnan(apf_lm::_gammq(2.0, std::numeric_limits<double>::quiet_NaN())));
    // The true value is about 801 * exp(-800), below the smallest double, so a result of 0 is fine
    // while NaN would fail the comparison.
    EXPECT_LT(apf_lm::_gammq(2.0, 800.0), 1e-300); // far tail: no overflow, no loop
}

TEST(LogGamma, AgreesWithScipy) {
    // Gamma(0.5) is the square root of pi, so this is half the logarithm of pi.
    EXPECT_NEAR(apf_lm::_gammln(0.5), 0.5723649429247001, 1e-9);
    for (const auto& g : fit_fixtures::kGammaLn)
        EXPECT_NEAR(apf_lm::_gammln(g.x), g.lnGamma, 1e-9) << "ln Gamma(" << g.x << ")";
}

} // namespace
