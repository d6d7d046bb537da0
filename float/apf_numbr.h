// Numerical building blocks of the spectral fit: 1-based vectors and matrices from a fixed arena,
// Gauss-Jordan elimination, covariance spreading, the incomplete gamma function and log-gamma.
#pragma once

#include <cstddef>

// Working storage of the fit. Blocks are handed out stack-wise from a static arena: an exhausted
// arena gives a null pointer (never a crash), and a reset empties it because its state is ordinary
// zero-initialised data.
inline constexpr std::size_t APF_ARENA_BYTES = 20480;

// Vectors are addressable from their low index to their high index. Only low indexes 0 and 1 are
// accepted (index 0 is allocated too, so no pointer ever points before its block). A matrix is a
// table of row pointers plus one contiguous block of rows. Each returns nullptr when the arena
// cannot hold it.
int* ivector(int nl, int nh);
double* dvector(int nl, int nh);
double** dmatrix(int nrl, int nrh, int ncl, int nch);

// Release a block when it is the newest one; older blocks go back with the enclosing ApfArenaMark.
void free_ivector(int* v, int nl, int nh);
void free_dvector(double* v, int nl, int nh);
void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch);

// Error hook of the numerical routines: prints nothing (no routine of the fit prints).
void nrerror(const char* text);

std::size_t apf_arena_used();

// Remembers the arena top and gives back everything allocated after it when the scope ends, so
// every return path of a routine releases its working storage.
class ApfArenaMark {
public:
    ApfArenaMark();
    ~ApfArenaMark();
    ApfArenaMark(const ApfArenaMark&) = delete;
    ApfArenaMark& operator=(const ApfArenaMark&) = delete;

private:
    std::size_t top_;
};

namespace apf_lm {

// Solves a[1..n][1..n] * x = b[1..n][1..m] in place by Gauss-Jordan elimination with full pivoting:
// a becomes its inverse, b the solutions. Returns 1, or 0 for a singular matrix (no usable pivot, a
// zero or non-finite pivot, or no arena space).
int _gaussj(double** a, int n, double** b, int m);

// Spreads the mfit x mfit covariance of the free parameters over all ma parameters, zeros for
// fixed.
void _covsrt(double** covar, int ma, const int* ia, int mfit);

// Incomplete gamma functions P(a, x), Q(a, x) = 1 - P(a, x) and ln Gamma(x).
double _gammp(double a, double x);
double _gammq(double a, double x);
void _gser(double* gamser, double a, double x, double* gln);
void _gcf(double* gammcf, double a, double x, double* gln);
double _gammln(double x);

} // namespace apf_lm
