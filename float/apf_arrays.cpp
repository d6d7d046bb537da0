// Storage of the nitrate coefficient arrays. Zero-initialised: a reset leaves them empty until the
// FRAM image or the calibration files fill them.
#include "float/apf_arrays.h"

apfVeskArrays apfArray;
double apf_EcoefData[APF_ECOEF_DATA_ROWS][APF_ECOEF_COLS];
