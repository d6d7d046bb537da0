// The benchmark's fits, shared by the Cortex-M4F program and the host program: one synthetic
// 71-point spectrum per case (extinction shapes, wavelengths in nm, noise of sigma 0.001) and one
// fit of it.
#pragma once

#include <cstdint>

struct BenchCase {
    const char* name;
    int model;
    int ncomp;
    double salinityControl; // 0.0 fits salinity, otherwise held at this value
};

inline constexpr int kBenchPoints = 71;
inline constexpr int kBenchCases = 5;
extern const BenchCase kBench[kBenchCases];

// Builds the spectrum of case k (cheap, outside the timed part).
void bench_prepare(int k);

struct BenchResult {
    int status; // fit result: 1 or the iteration count, <= 0 on failure
    double nitrate;
};

// Runs the fit of the prepared case k.
BenchResult bench_run(int k);
