// Vector statistics, polynomials, thermistor conversions, temperature units, CRC.
#include "float/apf_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

TEST(Crc, TableIsTheCcittPolynomial) {
    // Entry n is the remainder left by byte n alone, so entry 1 is the polynomial 0x1021 itself.
    EXPECT_EQ(icrctab[0], 0x0000);
    EXPECT_EQ(icrctab[1], 0x1021);
    EXPECT_EQ(icrctab[0x80], 0x9188);
    EXPECT_EQ(icrctab[255], 0x1EF0);
}

TEST(Crc, TextsGiveTheAugCcittValues) {
    struct Case {
        const char* text;
        uint16_t crc;
    };
    // "123456789" is the customary check text for CRC variants, and 0xE5CC is the known AUG-CCITT
    // result for it.
    const Case cases[] = {{"123456789", 0xE5CC}, {"", 0x1D0F}, {"A", 0x9479}};
    for (const Case& c : cases) EXPECT_EQ(fCrc16Bit(c.text), c.crc) << '"' << c.text << '"';
}

TEST(Crc, StepFeedsTheByteAtTheLowEnd) {
    EXPECT_EQ(calcCRC(0x00, 0x0000), 0x0000);
    // The high byte of the old CRC picks the table entry and the new byte is XORed into the low
    // eight bits. With a zero CRC the byte passes through; 0x0100 picks entry 1.
    EXPECT_EQ(calcCRC(0x5A, 0x0000), 0x005A);
    EXPECT_EQ(calcCRC(0x00, 0x0100), 0x1021);
    EXPECT_EQ(calcCRC(0x07, 0xFF00), static_cast<uint16_t>(icrctab[0xFF] ^ 0x0007));
}

TEST(Poly, HornerFromHighestPower) {
    const double c[4] = {1.0, -2.0, 0.5, 3.0};
    // The first argument is the highest power, so the array needs one coefficient more than that,
    // with the constant term first.
    EXPECT_DOUBLE_EQ(poly(3, c, 2.0), 1.0 - 4.0 + 2.0 + 24.0);
    EXPECT_DOUBLE_EQ(poly(0, c, 7.0), 1.0);
    EXPECT_DOUBLE_EQ(poly(1, c, -1.5), 4.0);
}

TEST(Thermistor, InverseReturnsTheResistance) {
    // Steinhart-Hart coefficients of a 10 kOhm thermistor, with and without a squared term.
    const double sets[2][4] = {{1.129241e-3, 2.341077e-4, 0.0, 8.775468e-8},
                               {1.1e-3, 2.2e-4, 3.1e-6, 7.0e-8}};
    for (const auto& c : sets)
        for (double r : {500.0, 3000.0, 10000.0, 32650.0, 150000.0}) {
            const double t = rtot(c, r);
            EXPECT_GT(t, -60.0);
            EXPECT_LT(t, 150.0);
            // The tolerance is relative: 1e-6 ohm at 10 kOhm. The second set has a squared term,
            // so an inverse that ignored it would fail here.
            EXPECT_NEAR(ttor(c, t), r, 1e-10 * r) << r;
        }
    EXPECT_NEAR(rtot(sets[0], 10000.0), 25.0, 0.05);
}

TEST(Units, CelsiusToFahrenheit) {
    EXPECT_FLOAT_EQ(CtoF(0.0f), 32.0f);
    EXPECT_FLOAT_EQ(CtoF(100.0f), 212.0f);
    EXPECT_FLOAT_EQ(CtoF(-40.0f), -40.0f);
}

TEST(VectorStats, MinMaxStartFromTheFirstValue) {
    const std::array<float, 5> f{3.5f, -1.0f, 7.25f, 0.0f, 2.0f};
    // Both outputs start above every value, so a routine that compared with their old content
    // would leave hi at 99.
    float lo = 99.0f, hi = 99.0f;
    FloatVectorMinMax(5, f.data(), &lo, &hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 7.25f);
    FloatVectorMinMax(1, f.data(), &lo, &hi);
    EXPECT_EQ(lo, 3.5f);
    EXPECT_EQ(hi, 3.5f);

    const std::array<uint16_t, 4> s{40000, 12, 65535, 300};
    uint16_t slo = 1, shi = 1;
    ShortVectorMinMax(4, s.data(), &slo, &shi);
    EXPECT_EQ(slo, 12);
    EXPECT_EQ(shi, 65535); // read as unsigned
    // With no values the outputs keep what the previous call stored.
    ShortVectorMinMax(0, s.data(), &slo, &shi);
    EXPECT_EQ(slo, 12);
}

TEST(VectorStats, MeanAndSampleDeviation) {
    const std::array<float, 8> f{2, 4, 4, 4, 5, 5, 7, 9};
    float mean = 0, sd = 0;
    FloatVectorMeanStdDev(8, f.data(), &mean, &sd);
    EXPECT_FLOAT_EQ(mean, 5.0f);
    // The squared deviations from 5 add up to 32 and are divided by n - 1 = 7.
    EXPECT_FLOAT_EQ(sd, static_cast<float>(std::sqrt(32.0 / 7.0)));

    // Large values with a small spread: the sum 196599 does not fit 16 bits, and the deviation
    // must survive next to squares of about 4.3e9.
    const std::array<uint16_t, 3> s{65535, 65533, 65531};
    ShortVectorMeanStdDev(3, s.data(), &mean, &sd);
    EXPECT_FLOAT_EQ(mean, 65533.0f);
    EXPECT_FLOAT_EQ(sd, 2.0f);
}

TEST(VectorStats, DeviationNeedsTwoValues) {
    const float one = 4.0f;
    float mean = 0, sd = 0;
    FloatVectorMeanStdDev(1, &one, &mean, &sd);
    EXPECT_EQ(mean, 4.0f);
    // One value leaves n - 1 = 0, so the deviation is NaN while the mean is still valid.
    EXPECT_TRUE(std::isnan(sd));
    FloatVectorMeanStdDev(0, &one, &mean, &sd);
    EXPECT_TRUE(std::isnan(mean));
}

} // namespace
