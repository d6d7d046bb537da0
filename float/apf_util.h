// Small numerical helpers of the float configuration: vector statistics, polynomials, thermistor
// conversions, temperature units and the 16-bit CRC of the float link.
#pragma once

#include <array>
#include <cstdint>

// Minimum and maximum of x[0..n-1]; the outputs are left unchanged when n is 0.
void FloatVectorMinMax(uint32_t n, const float* x, float* min, float* max);
void ShortVectorMinMax(uint32_t n, const uint16_t* x, uint16_t* min, uint16_t* max);

// Mean of x[0..n-1] and sample standard deviation sqrt(sum (x - mean)^2 / (n - 1)), two passes.
// The deviation is not a number for n < 2, both are for n = 0.
void FloatVectorMeanStdDev(uint32_t n, const float* x, float* mean, float* sd);
void ShortVectorMeanStdDev(uint32_t n, const uint16_t* x, float* mean, float* sd);

float CtoF(float c);

// c[0] + c[1] x + ... + c[n] x^n.
double poly(int n, const double* c, double x);

// Thermistor resistance (ohm) to temperature (degC) by 1 / poly(3, c, ln r) - 273.15, and its exact
// inverse.
double rtot(const double* c, double r);
double ttor(const double* c, double t);

// CCITT polynomial 0x1021, most significant bit first.
extern const std::array<uint16_t, 256> icrctab;

// One CRC step: the byte enters at the low end.
uint16_t calcCRC(uint8_t byte, uint16_t crc);

// CRC of a NUL-terminated text: start 0xFFFF, every byte, then two zero bytes (CRC-16/AUG-CCITT).
uint16_t fCrc16Bit(const char* text);
