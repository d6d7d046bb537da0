// Coefficient arrays of the Vesk nitrate instrument: the stored record `apfArray` (kept in FRAM as
// one image) and the working extinction table `apf_EcoefData` that the spectral fit reads.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int APF_ARRAY_ROWS = 260;      // rows of the stored tables
inline constexpr int APF_ECOEF_DATA_ROWS = 257; // rows 0..256 of the working extinction table
inline constexpr int APF_PIXELS = 256;          // spectrometer pixels
inline constexpr int APF_ECOEF_COLS = 3;        // seawater (bromide), nitrate, third absorber

struct apfVeskArrays {
    uint32_t initNumBeg;
    char CalDate[32];
    uint32_t ZcoefsCnt;
    uint32_t EcoefsCnt;
    uint32_t ZerosCnt;
    uint32_t ModuleNum;
    uint32_t spare[4];
    double SwCalTemp;
    double ZeissCoefs[5];
    double EcoefFile[APF_ARRAY_ROWS][APF_ECOEF_COLS];
    double LambdaData[APF_ARRAY_ROWS];
    double ZeroData[APF_ARRAY_ROWS];
    double TcompCoefs[10];
    uint32_t initNumEnd;
    uint32_t pad[2];
};

// The FRAM image is this raw layout; keep it byte for byte.
static_assert(sizeof(apfVeskArrays) == 10616);
static_assert(offsetof(apfVeskArrays, CalDate) == 4);
static_assert(offsetof(apfVeskArrays, ZcoefsCnt) == 36);
static_assert(offsetof(apfVeskArrays, ModuleNum) == 48);
static_assert(offsetof(apfVeskArrays, SwCalTemp) == 72);
static_assert(offsetof(apfVeskArrays, ZeissCoefs) == 80);
static_assert(offsetof(apfVeskArrays, EcoefFile) == 120);
static_assert(offsetof(apfVeskArrays, LambdaData) == 6360);
static_assert(offsetof(apfVeskArrays, ZeroData) == 8440);
static_assert(offsetof(apfVeskArrays, TcompCoefs) == 10520);
static_assert(offsetof(apfVeskArrays, initNumEnd) == 10600);

extern apfVeskArrays apfArray;
extern double apf_EcoefData[APF_ECOEF_DATA_ROWS][APF_ECOEF_COLS];
