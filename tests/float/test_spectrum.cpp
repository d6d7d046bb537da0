// Wavelength table, pixel matching, absorbance, extinction tables and the row-pointer table.
#include "float_test_support.h"

#include "fixtures/fit_fixtures.h"
#include "float/apf_spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Tests here overwrite the global tables in place, so the fixture tables are loaded again before
// each test and no test depends on what another one left behind.
class Spectrum : public ::testing::Test {
protected:
    void SetUp() override { ft::load_fixture_tables(); }
};

TEST_F(Spectrum, WavelengthTableMatchesDirectPolynomial) {
    // Clearing the table first means every value checked below must come from InitLambdaArray. The
    // guard goes in after the memset, which would wipe it, and sits one entry past the last pixel
    // to catch an overrun.
    std::memset(apfArray.LambdaData, 0, sizeof apfArray.LambdaData);
    apfArray.LambdaData[APF_PIXELS] = ft::kGuard;
    g_wdog_pets = 0;
    InitLambdaArray();
    for (int k = 0; k < APF_PIXELS; ++k) {
        EXPECT_NEAR(apfArray.LambdaData[k], fit_fixtures::kLambda[k], 1e-12) << k;
        // The table counts from 0 but CellNumToLambda counts pixels from 1, so entry k belongs to
        // pixel k + 1.
        EXPECT_NEAR(CellNumToLambda(k + 1), fit_fixtures::kLambda[k], 1e-12) << k;
    }
    EXPECT_EQ(apfArray.LambdaData[APF_PIXELS], ft::kGuard);
    // One watchdog pet per pixel is expected, so the count also shows that the loop ran exactly
    // APF_PIXELS times.
    EXPECT_EQ(g_wdog_pets, APF_PIXELS);
}

struct MatchCase {
    const char* what;
    uint32_t beg, end;
    uint32_t expectBeg, expectEnd; // 999 = left unchanged
};

// Larger than any index the cases expect, so an output that was never written can be told from a
// match.
constexpr uint32_t kUnchanged = 999;

class Match : public Spectrum, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(Match, FindsNearestTableIndexes) {
    const MatchCase c = GetParam();
    uint32_t beg = kUnchanged, end = kUnchanged;
    g_wdog_pets = 0;
    // The result is 1 even for the case where neither target is within reach. A caller learns of a
    // miss only from an output that kept its old value, so it must preset both outputs.
    EXPECT_EQ(MatchPixelsToLambda(apfArray.LambdaData, c.beg, c.end, &beg, &end), 1);
    EXPECT_EQ(beg, c.expectBeg);
    EXPECT_EQ(end, c.expectEnd);
    EXPECT_GT(g_wdog_pets, 0);
}

// The fixture table runs from 211.68 nm (index 0) to 296.30 nm (index 255).
INSTANTIATE_TEST_SUITE_P(
    Windows, Match,
    ::testing::Values(MatchCase{"fit window", 217, 240, 16, 86},
                      MatchCase{"data window", 217, 250, 16, 116},
                      MatchCase{"far end of the table", 280, 290, 206, 236},
                      MatchCase{"first target 150 nm below", 62, 240, kUnchanged, 86},
                      MatchCase{"second target 150 nm above", 217, 445, 16, kUnchanged},
                      MatchCase{"both out of reach", 10, 500, kUnchanged, kUnchanged},
                      MatchCase{"below the first index", 205, 212, 1, 1}));

// Targets more than 100 nm above the first entries are still found further up the table.
TEST_F(Spectrum, MatchingDoesNotGiveUpBeforeReachingTheTargets) {
    std::array<double, APF_ARRAY_ROWS> lambda{};
    // The first entry is 110 nm and 160 nm away from the two targets. (300 - 190) / 0.75 = 146.67
    // rounds to index 147, and (350 - 190) / 0.75 = 213.33 to index 213.
    for (int i = 0; i <= APF_PIXELS; ++i) lambda[i] = 190.0 + 0.75 * i;
    uint32_t beg = kUnchanged, end = kUnchanged;
    MatchPixelsToLambda(lambda.data(), 300, 350, &beg, &end);
    EXPECT_EQ(beg, 147u); // 300.25 nm
    EXPECT_EQ(end, 213u); // 349.75 nm
}

TEST_F(Spectrum, AbsorbanceOfGoodPoints) {
    // Points count from 1 and element 0 is not used. Each value is log10(ref / (count - dark)):
    // point 1 gives 1000 / (200 - 100) = 10, so an absorbance of 1.
    const std::array<double, 4> ref{0.0, 1000.0, 2000.0, 500.0};
    const std::array<uint16_t, 4> counts{0, 200, 1100, 150};
    std::array<double, 5> abs{};
    abs[4] = ft::kGuard;
    // With no bad point the expected result is the number of points. Once a point is bad, the
    // tests below expect the number of bad points instead.
    EXPECT_EQ(CalcAbs(ref.data(), counts.data(), abs.data(), 3, 100.0), 3);
    EXPECT_DOUBLE_EQ(abs[1], 1.0);
    EXPECT_DOUBLE_EQ(abs[2], std::log10(2.0));
    EXPECT_DOUBLE_EQ(abs[3], std::log10(10.0));
    EXPECT_EQ(abs[0], 0.0);
    EXPECT_EQ(abs[4], ft::kGuard);
}

struct BadPointCase {
    const char* what;
    double ref;
    uint16_t count;
    double dark;
};

TEST_F(Spectrum, AbsorbanceCountsBadPoints) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const BadPointCase bad[] = {{"count at the dark level", 1000.0, 100, 100.0},
                                {"count below the dark level", 1000.0, 50, 100.0},
                                {"zero reference", 0.0, 500, 100.0},
                                {"negative reference", -5.0, 500, 100.0},
                                {"NaN reference", nan, 500, 100.0},
                                {"infinite reference", inf, 500, 100.0},
                                {"NaN dark level", 1000.0, 500, nan}};
    for (const BadPointCase& c : bad) {
        SCOPED_TRACE(c.what);
        std::array<double, 6> ref{0, 1000, 1000, 1000, 1000, 1000};
        std::array<uint16_t, 6> counts{0, 500, 500, 500, 500, 500};
        std::array<double, 6> abs{};
        // Only point 3 is spoiled while its neighbours stay good, which shows that a bad point
        // gets the marker -1 without disturbing the others.
        ref[3] = c.ref;
        counts[3] = c.count;
        const double dark = std::isnan(c.dark) ? 100.0 : c.dark;
        if (std::isnan(c.dark)) {
            // A NaN dark level spoils every point.
            EXPECT_EQ(CalcAbs(ref.data(), counts.data(), abs.data(), 5, c.dark), 5);
            for (int i = 1; i <= 5; ++i) EXPECT_EQ(abs[i], -1.0);
            continue;
        }
        EXPECT_EQ(CalcAbs(ref.data(), counts.data(), abs.data(), 5, dark), 1);
        EXPECT_EQ(abs[3], -1.0);
        // A good neighbour still gets its normal value: 1000 / (500 - 100) = 2.5.
        EXPECT_DOUBLE_EQ(abs[2], std::log10(1000.0 / 400.0));
    }
}

TEST_F(Spectrum, DarkAboveEveryCountMarksAllPoints) {
    std::array<double, 257> ref{};
    std::array<uint16_t, 257> counts{};
    std::array<double, 258> abs{};
    ref.fill(3000.0);
    counts.fill(1000);
    abs[257] = ft::kGuard;
    // 65536 is one more than a 16-bit count can hold. Narrowed to 16 bits it would become 0 and
    // all points would pass as good; in floating point the difference is 1000 - 65536, which is
    // negative.
    EXPECT_EQ(CalcAbs(ref.data(), counts.data(), abs.data(), 256, 65536.0), 256);
    for (int i = 1; i <= 256; ++i) EXPECT_EQ(abs[i], -1.0);
    EXPECT_EQ(abs[257], ft::kGuard);
    EXPECT_EQ(CalcAbs(ref.data(), counts.data(), abs.data(), 0, 0.0), 0);
}

// States the expected temperature dependence independently of the code under test. At 210 nm the
// exponential is 1, so going from 20 to 4.5 degrees with the test's coefficients scales by 1.19 /
// 1.5 = 0.793.
double sw_factor(const double* tc, double t, double lambda) {
    return (tc[0] + tc[1] * t) * std::exp((tc[2] + tc[3] * t) * (lambda - 210.0));
}

TEST_F(Spectrum, SeawaterTemperatureCompensation) {
    const double tc[4] = {1.1, 0.02, -0.003, 0.0001};
    // A zero coefficient has to stay exactly zero; with an expected value of 0 the tolerance below
    // is 0 as well.
    apfArray.EcoefFile[5][0] = 0.0;
    apf_copyEcoefsFileToData();
    apf_XformSwEcoefs(apfArray.LambdaData, tc, 20.0, 4.5);
    for (int i = 1; i <= APF_PIXELS; ++i) {
        const double from = apfArray.EcoefFile[i][0];
        const double want = from == 0.0 ? 0.0
                                        : from * sw_factor(tc, 4.5, apfArray.LambdaData[i]) /
                                              sw_factor(tc, 20.0, apfArray.LambdaData[i]);
        EXPECT_NEAR(apf_EcoefData[i][0], want, 1e-15 * std::fabs(want)) << i;
        EXPECT_EQ(apf_EcoefData[i][1], apfArray.EcoefFile[i][1]);
        EXPECT_EQ(apf_EcoefData[i][2], apfArray.EcoefFile[i][2]);
    }
    EXPECT_EQ(apf_EcoefData[5][0], 0.0);
    EXPECT_LT(apf_EcoefData[30][0], apfArray.EcoefFile[30][0]); // colder water absorbs less here
    // Equal temperatures make the ratio 1. The working table still holds the compensated values of
    // the first call, so getting the file values back shows that the input is the file table and
    // repeated calls do not accumulate.
    apf_XformSwEcoefs(apfArray.LambdaData, tc, 12.0, 12.0);
    for (int i = 1; i <= APF_PIXELS; ++i)
        EXPECT_DOUBLE_EQ(apf_EcoefData[i][0], apfArray.EcoefFile[i][0]);
}

TEST_F(Spectrum, TableCopiesAndClears) {
    // The marker -7 shows which cells each copy writes.
    for (int i = 0; i < APF_ECOEF_DATA_ROWS; ++i)
        for (int c = 0; c < 3; ++c) apf_EcoefData[i][c] = -7.0;
    apfArray.EcoefFile[256][1] = 4.25;
    apfArray.EcoefFile[257][0] = 9.0; // beyond the working table
    apf_copySwEcoefsFileToData();
    EXPECT_EQ(apf_EcoefData[0][0], apfArray.EcoefFile[0][0]);
    // The seawater copy leaves this column alone; the full copy below brings it over.
    EXPECT_EQ(apf_EcoefData[256][1], -7.0);
    apf_copyEcoefsFileToData();
    EXPECT_EQ(apf_EcoefData[256][1], 4.25);
    EXPECT_EQ(apf_EcoefData[100][2], apfArray.EcoefFile[100][2]);

    apf_initEcoefDataMatrix();
    apf_initEcoefFileMatrix();
    for (int i = 1; i <= APF_PIXELS; ++i)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(apf_EcoefData[i][c], 0.0);
            EXPECT_EQ(apfArray.EcoefFile[i][c], 0.0);
        }
    EXPECT_EQ(apf_EcoefData[0][1], fit_fixtures::kEcoef[0][1]); // row 0 is kept
    EXPECT_EQ(apfArray.EcoefFile[0][1], fit_fixtures::kEcoef[0][1]);
    EXPECT_EQ(apfArray.EcoefFile[257][0], 9.0);
}

TEST_F(Spectrum, RowPointerTableWritesOnlyTheEntriesAsked) {
    std::array<const double*, 12> rows{};
    const double* guard = &apf_EcoefData[0][0];
    rows[0] = guard;
    rows[11] = guard;
    // The caller presets entry 1, and statmatrix derives the following entries from it: entry 10
    // must point to row 49. The entries on both sides of the ten are guards.
    rows[1] = apf_EcoefData[40];
    EXPECT_EQ(statmatrix(rows.data(), 10), rows.data());
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(rows[i], apf_EcoefData[39 + i]) << i;
    EXPECT_EQ(rows[0], guard);
    EXPECT_EQ(rows[11], guard);
}

} // namespace
