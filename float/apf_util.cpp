// Vector statistics, polynomials, thermistor conversions, CRC.
#include "float/apf_util.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

// Stateless numerical helpers: vector statistics, polynomial evaluation, thermistor conversion in
// both directions and a table-driven CRC. Two templates do the statistics for both element types,
// and the resistance-to-temperature conversion uses the general polynomial routine. The text CRC
// is a chain of single-byte steps over a constant table.
constexpr double kKelvin = 273.15;

template <typename T, typename Out> void min_max(uint32_t n, const T* x, Out* min, Out* max) {
    if (n == 0) return;
    T lo = x[0];
    T hi = x[0];
    for (uint32_t i = 1; i < n; ++i) {
        if (x[i] < lo) lo = x[i];
        if (x[i] > hi) hi = x[i];
    }
    *min = lo;
    *max = hi;
}

template <typename T> void mean_sd(uint32_t n, const T* x, float* mean, float* sd) {
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]);
    // The mean is narrowed to float here, and the second pass measures deviations from that
    // rounded value. Testing n avoids a division by zero.
    const float m = n ? static_cast<float>(sum / n) : std::numeric_limits<float>::quiet_NaN();
    double ss = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(x[i]) - m;
        ss += d * d;
    }
    *mean = m;
    *sd = n >= 2 ? static_cast<float>(std::sqrt(ss / (n - 1)))
                 : std::numeric_limits<float>::quiet_NaN();
}

constexpr std::array<uint16_t, 256> make_crc_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i << 8;
        // Only bit 15 decides the XOR; bits shifted above it are dropped by the cast. For i = 1,
        // seven shifts give 0x8000 and the eighth gives 0x1021.
        for (int b = 0; b < 8; ++b) v = (v & 0x8000u) ? (v << 1) ^ 0x1021u : v << 1;
        t[i] = static_cast<uint16_t>(v);
    }
    return t;
}

} // namespace

void FloatVectorMinMax(uint32_t n, const float* x, float* min, float* max) {
    min_max(n, x, min, max);
}

void ShortVectorMinMax(uint32_t n, const uint16_t* x, uint16_t* min, uint16_t* max) {
    min_max(n, x, min, max);
}

void FloatVectorMeanStdDev(uint32_t n, const float* x, float* mean, float* sd) {
    mean_sd(n, x, mean, sd);
}

void ShortVectorMeanStdDev(uint32_t n, const uint16_t* x, float* mean, float* sd) {
    mean_sd(n, x, mean, sd);
}

float CtoF(float c) {
    return static_cast<float>(c * 1.8 + 32.0);
}

double poly(int n, const double* c, double x) {
    // Horner's scheme from the highest coefficient down, so `c` needs n + 1 entries. For c = {1,
    // 2, 3} and x = 2, v goes 3, 8, 17.
    double v = c[n];
    for (int k = n - 1; k >= 0; --k) v = v * x + c[k];
    return v;
}

double rtot(const double* c, double r) {
    // The logarithm needs a resistance above zero.
    return 1.0 / poly(3, c, std::log(r)) - kKelvin;
}

double ttor(const double* c, double t) {
    // Solve c3 y^3 + c2 y^2 + c1 y + c0 = 1/T for y = ln r by Cardano's formula.
    const double u = 1.0 / (t + kKelvin);
    // Dividing by c[3] makes the cubic monic, so c[3] must not be zero.
    const double a = c[2] / c[3];
    const double b = c[1] / c[3];
    const double k = (c[0] - u) / c[3];
    const double p = b - a * a / 3.0;
    const double q = 2.0 / 27.0 * a * a * a - a * b / 3.0 + k;
    // With y = z - a/3 the cubic becomes z^3 + p z + q = 0. The formula needs a radicand that is
    // not negative; otherwise the square root, and with it the result, is not a number.
    const double sd = std::sqrt(q * q / 4.0 + p * p * p / 27.0);
    const double y = -std::cbrt(q / 2.0 + sd) + std::cbrt(-q / 2.0 + sd) - a / 3.0;
    return std::exp(y);
}

// constinit forces the table to be built at compile time, so it is ready before any dynamic
// initialization runs.
constinit const std::array<uint16_t, 256> icrctab = make_crc_table();

uint16_t calcCRC(uint8_t byte, uint16_t crc) {
    // The high byte of the old CRC picks the table entry. With crc 0x0100 and byte 0x41, 0x1021 ^
    // 0x41 gives 0x1060.
    return static_cast<uint16_t>(icrctab[crc >> 8] ^ (crc << 8) ^ byte);
}

uint16_t fCrc16Bit(const char* text) {
    uint16_t crc = 0xFFFF;
    for (const char* p = text; *p != '\0'; ++p) crc = calcCRC(static_cast<uint8_t>(*p), crc);
    // Bytes enter at the low end, so two zero bytes are needed to push the last text bytes through
    // the table. An empty text gives 0x1D0F.
    crc = calcCRC(0, crc);
    return calcCRC(0, crc);
}
