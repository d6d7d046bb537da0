// Spectral preparation for the nitrate fit: pixel wavelengths, absorbance, the extinction tables
// and the row-pointer table through which the fit reads them.
#pragma once

#include <cstdint>

// Fills apfArray.LambdaData[0..255] (entry k belongs to pixel k + 1) from apfArray.ZeissCoefs.
void InitLambdaArray();

// Wavelength in nm of a pixel number by the wavelength polynomial.
double CellNumToLambda(int pixel);

// Table indexes (1..255, entry k is pixel k + 1) of lambda nearest to two wavelengths (nm). An
// output is left unchanged when no entry lies within 100 nm of its target. Returns 1.
int MatchPixelsToLambda(const double* lambda, uint32_t lambdaBeg, uint32_t lambdaEnd,
                        uint32_t* pixelBeg, uint32_t* pixelEnd);

// abs[i] = log10(ref[i] / (counts[i] - dark)) for i = 1..n. A point without signal (no count above
// the dark level, or a reference that is not a positive finite number) gets -1.0 and counts as bad.
// Returns n when no point was bad, otherwise the number of bad points.
int CalcAbs(const double* ref, const uint16_t* counts, double* abs, int n, double dark);

// Temperature compensation of the seawater column: apf_EcoefData[i][0] for rows 1..256 from
// apfArray.EcoefFile[i][0] at temperature tFrom to tTo, with lambda[1..256] and coefficients
// tc[0..3].
void apf_XformSwEcoefs(const double* lambda, const double* tc, double tFrom, double tTo);

void apf_copyEcoefsFileToData();   // rows 0..256, all three columns
void apf_copySwEcoefsFileToData(); // rows 0..256, seawater column only
void apf_initEcoefFileMatrix();    // rows 1..256 of apfArray.EcoefFile set to 0.0
void apf_initEcoefDataMatrix();    // rows 1..256 of apf_EcoefData set to 0.0

// With E[1] pointing at a row of a 3-column table, points E[2..n] at the rows that follow. Only the
// entries 1..n are written, so a table of n + 1 entries is enough.
const double** statmatrix(const double** E, int n);
