// Arena vectors and matrices, Gauss-Jordan elimination, covariance spreading, incomplete gamma.
#include "float/apf_numbr.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace {

// Lends working storage as a stack and runs the matrix and gamma steps on it or beside it. Taking
// a block raises g_top, freeing the newest one lowers it, and an ApfArenaMark rewinds it at scope
// end; since g_top is shared, lifetimes must nest. _gaussj keeps its pivot lists there and returns
// 0 when they do not fit. The gamma functions need no arena: _gammp and _gammq choose _gser or
// _gcf by comparing x with a + 1, and both scale their result through _gammln.
alignas(8) unsigned char g_arena[APF_ARENA_BYTES];
std::size_t g_top;

constexpr std::size_t align8(std::size_t n) {
    return (n + 7u) & ~std::size_t{7};
}

std::uintptr_t addr(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// Sizes are rounded to multiples of 8, so g_top stays aligned for doubles: five ints (20 bytes)
// take 24. Comparing with the space left, not with a sum, cannot overflow.
unsigned char* arena_take(std::size_t bytes) {
    bytes = align8(bytes);
    if (bytes == 0 || bytes > APF_ARENA_BYTES - g_top) {
        nrerror("arena exhausted");
        return nullptr;
    }
    unsigned char* p = g_arena + g_top;
    g_top += bytes;
    return p;
}

// Lowers the top only when the block ends exactly there; foreign pointers, older blocks and
// repeated frees change nothing.
void arena_give(const void* p, std::size_t bytes) {
    if (p == nullptr || addr(p) < addr(g_arena) || addr(p) >= addr(g_arena) + APF_ARENA_BYTES)
        return;
    const std::size_t off = addr(p) - addr(g_arena);
    if (off + align8(bytes) == g_top) g_top = off;
}

// Elements of a vector indexed nl..nh, index 0 included; 0 when the range is unusable or too large.
std::size_t vector_elems(int nl, int nh, std::size_t elem) {
    if (nl < 0 || nl > 1 || nh < nl) return 0;
    // The count depends on nh alone: 0..5 and 1..5 both take six elements.
    const std::size_t n = static_cast<std::size_t>(nh) + 1u;
    return n > APF_ARENA_BYTES / elem ? 0 : n;
}

template <typename T> T* take_vector(int nl, int nh) {
    const std::size_t n = vector_elems(nl, nh, sizeof(T));
    unsigned char* p = n ? arena_take(n * sizeof(T)) : nullptr;
    if (p == nullptr) return nullptr;
    T* v = reinterpret_cast<T*>(p);
    // Elements start at zero; _gaussj relies on this for its ipiv marks.
    for (std::size_t k = 0; k < n; ++k) ::new (v + k) T{};
    return v;
}

struct MatrixShape {
    std::size_t rows; // row-pointer entries, index 0 included
    std::size_t cols; // doubles per row, index 0 included
    std::size_t table_bytes;
    std::size_t bytes;
};

// An all-zero shape means refused bounds. Dividing before comparing keeps rows * cols from
// overflowing. With 4-byte pointers, a 1..3 by 1..3 matrix has 4 rows of 4 doubles: 16 table bytes
// plus 128.
MatrixShape matrix_shape(int nrl, int nrh, int ncl, int nch) {
    const std::size_t rows = vector_elems(nrl, nrh, sizeof(double*));
    const std::size_t cols = vector_elems(ncl, nch, sizeof(double));
    if (rows == 0 || cols == 0 || rows > APF_ARENA_BYTES / sizeof(double) / cols) return {};
    const std::size_t table = align8(rows * sizeof(double*));
    return {rows, cols, table, table + rows * cols * sizeof(double)};
}

} // namespace

// Returns to its caller, so a routine that calls it must still handle the failure itself.
void nrerror(const char*) {}

std::size_t apf_arena_used() {
    return g_top;
}

ApfArenaMark::ApfArenaMark() : top_(g_top) {}
ApfArenaMark::~ApfArenaMark() {
    // Only ever lowers the top: a free inside the scope may already have gone below the mark, and
    // raising it would reserve stale space.
    if (top_ < g_top) g_top = top_;
}

int* ivector(int nl, int nh) {
    return take_vector<int>(nl, nh);
}
double* dvector(int nl, int nh) {
    return take_vector<double>(nl, nh);
}

double** dmatrix(int nrl, int nrh, int ncl, int nch) {
    const MatrixShape s = matrix_shape(nrl, nrh, ncl, nch);
    unsigned char* p = s.bytes ? arena_take(s.bytes) : nullptr;
    if (p == nullptr) return nullptr;
    double** m = reinterpret_cast<double**>(p);
    double* block = reinterpret_cast<double*>(p + s.table_bytes);
    for (std::size_t k = 0; k < s.rows * s.cols; ++k) ::new (block + k) double{};
    // Row 0 gets a real pointer too, and rows lie s.cols doubles apart in the block.
    for (std::size_t r = 0; r < s.rows; ++r) ::new (m + r) double* {block + r * s.cols};
    return m;
}

// The size is recomputed from the bounds, so pass the same ones as at allocation, or the block is
// not recognised as the newest.
void free_ivector(int* v, int nl, int nh) {
    arena_give(v, vector_elems(nl, nh, sizeof(int)) * sizeof(int));
}

void free_dvector(double* v, int nl, int nh) {
    arena_give(v, vector_elems(nl, nh, sizeof(double)) * sizeof(double));
}

void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch) {
    arena_give(m, matrix_shape(nrl, nrh, ncl, nch).bytes);
}

namespace apf_lm {

namespace {

// Row 0 means no pivot was found, which works because matrix indexes start at 1.
struct Pivot {
    int row = 0;
    int col = 0;
    bool bad = false; // a non-finite entry was met
};

// Largest remaining entry among rows and columns not yet used as pivots.
Pivot find_pivot(double** a, int n, const int* ipiv) {
    Pivot p;
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
        if (ipiv[j] == 1) continue;
        for (int k = 1; k <= n; ++k) {
            if (ipiv[k] != 0) continue;
            const double v = std::fabs(a[j][k]);
            // A NaN never compares greater than big, so it would be passed over silently without
            // this flag.
            if (!std::isfinite(v)) p.bad = true;
            if (v > big) {
                big = v;
                p.row = j;
                p.col = k;
            }
        }
    }
    return p;
}

void swap_rows(double** a, int r1, int r2, int ncols) {
    for (int l = 1; l <= ncols; ++l) std::swap(a[r1][l], a[r2][l]);
}

// Divides the pivot row by the pivot and clears the pivot column in every other row.
void eliminate(double** a, int n, double** b, int m, int icol, double pivinv) {
    // Writing 1 before scaling builds the inverse in place: a lone pivot of 4 becomes 1, then
    // 0.25. Clearing a[ll][icol] below serves the same purpose for the other rows.
    a[icol][icol] = 1.0;
    for (int l = 1; l <= n; ++l) a[icol][l] *= pivinv;
    for (int l = 1; l <= m; ++l) b[icol][l] *= pivinv;
    for (int ll = 1; ll <= n; ++ll) {
        if (ll == icol) continue;
        const double dum = a[ll][icol];
        a[ll][icol] = 0.0;
        for (int l = 1; l <= n; ++l) a[ll][l] -= a[icol][l] * dum;
        for (int l = 1; l <= m; ++l) b[ll][l] -= b[icol][l] * dum;
    }
}

} // namespace

// Both matrices are overwritten, and after a return of 0 they may be partly reduced, so keep
// copies if the input is still needed. With m = 0 the elements of b are never touched and only the
// inverse is formed; n below 1 returns 0.
int _gaussj(double** a, int n, double** b, int m) {
    ApfArenaMark mark;
    int* indxc = ivector(1, n);
    int* indxr = ivector(1, n);
    int* ipiv = ivector(1, n);
    if (indxc == nullptr || indxr == nullptr || ipiv == nullptr) return 0;
    for (int i = 1; i <= n; ++i) {
        const Pivot p = find_pivot(a, n, ipiv);
        if (p.bad || p.row == 0) return 0;
        ++ipiv[p.col];
        if (p.row != p.col) {
            // Moves the pivot onto the diagonal; b must follow, or its rows would belong to other
            // equations.
            swap_rows(a, p.row, p.col, n);
            swap_rows(b, p.row, p.col, m);
        }
        indxr[i] = p.row;
        indxc[i] = p.col;
        const double pivinv = 1.0 / a[p.col][p.col];
        // A tiny nonzero pivot can still have an infinite reciprocal.
        if (!std::isfinite(pivinv)) return 0;
        eliminate(a, n, b, m, p.col, pivinv);
    }
    // Row swaps during elimination leave the inverse with its columns permuted; undoing them in
    // reverse order restores it.
    for (int l = n; l >= 1; --l) {
        if (indxr[l] == indxc[l]) continue;
        for (int k = 1; k <= n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
    return 1;
}

void _covsrt(double** covar, int ma, const int* ia, int mfit) {
    for (int i = mfit + 1; i <= ma; ++i)
        for (int j = 1; j <= i; ++j) covar[i][j] = covar[j][i] = 0.0;
    int k = mfit;
    // Runs downwards so that packed entries move out before their places are reused. With ma = 3,
    // parameter 2 fixed and mfit = 2, row and column 2 swap with 3, leaving zeros at 2. ia must
    // hold exactly mfit nonzero entries.
    for (int j = ma; j >= 1; --j) {
        if (!ia[j]) continue;
        for (int i = 1; i <= ma; ++i) std::swap(covar[i][k], covar[i][j]);
        for (int i = 1; i <= ma; ++i) std::swap(covar[k][i], covar[j][i]);
        --k;
    }
}

namespace {

constexpr int kGammaItMax = 100;
constexpr double kGammaEps = 3.0e-7;
constexpr double kGammaFpMin = 1.0e-30;

// Common factor x^a e^-x / Gamma(a) of the series and of the continued fraction.
double gamma_prefactor(double a, double x, double gln) {
    // Working with logarithms avoids overflow in x^a and Gamma(a) taken separately.
    return std::exp(-x + a * std::log(x) - gln);
}

bool gamma_args_valid(double a, double x) {
    return x >= 0.0 && a > 0.0;
}

} // namespace

double _gammln(double x) {
    // Six-term Lanczos approximation (gamma = 5).
    static constexpr double cof[6] = {76.18009172947146,     -86.50532032941677,
                                      24.01409824083091,     -1.231739572450155,
                                      0.1208650973866179e-2, -0.5395239384953e-5};
    double y = x;
    double tmp = x + 5.5;
    tmp -= (x + 0.5) * std::log(tmp);
    double ser = 1.000000000190015;
    // y is raised before each division, so the divisors are x + 1 to x + 6. x must be positive.
    for (double c : cof) ser += c / ++y;
    return -tmp + std::log(2.5066282746310007 * ser / x);
}

void _gser(double* gamser, double a, double x, double* gln) {
    *gln = _gammln(a);
    if (x <= 0.0) {
        if (x < 0.0) nrerror("x less than 0 in gser");
        *gamser = 0.0;
        return;
    }
    double ap = a;
    // Each term is the previous one times x / (a + n). For a = x = 1 the sum 1 + 1/2 + 1/6 + ...
    // nears 1.71828, and the factor e^-1 gives P = 0.632.
    double del = 1.0 / a;
    double sum = del;
    for (int n = 1; n <= kGammaItMax; ++n) {
        ap += 1.0;
        del *= x / ap;
        sum += del;
        if (std::fabs(del) < std::fabs(sum) * kGammaEps) break;
        if (n == kGammaItMax) nrerror("a too large, too few iterations in gser");
    }
    *gamser = sum * gamma_prefactor(a, x, *gln);
}

void _gcf(double* gammcf, double a, double x, double* gln) {
    *gln = _gammln(a);
    // Callers here pass x >= a + 1, so b starts at 2 or more and 1 / b is finite.
    double b = x + 1.0 - a;
    double c = 1.0 / kGammaFpMin;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= kGammaItMax; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        // Lentz's method divides by d and c, so values near zero are replaced by a tiny number.
        if (std::fabs(d) < kGammaFpMin) d = kGammaFpMin;
        c = b + an / c;
        if (std::fabs(c) < kGammaFpMin) c = kGammaFpMin;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < kGammaEps) break;
        if (i == kGammaItMax) nrerror("a too large, too few iterations in gcf");
    }
    *gammcf = gamma_prefactor(a, x, *gln) * h;
}

double _gammp(double a, double x) {
    if (!gamma_args_valid(a, x)) return std::numeric_limits<double>::quiet_NaN();
    double v = 0.0;
    double gln = 0.0;
    // The series converges fast for small x, the continued fraction for large: with a = 2, x = 2.9
    // takes the series and x = 3 the fraction.
    if (x < a + 1.0) {
        _gser(&v, a, x, &gln);
        return v;
    }
    _gcf(&v, a, x, &gln);
    return 1.0 - v;
}

double _gammq(double a, double x) {
    if (!gamma_args_valid(a, x)) return std::numeric_limits<double>::quiet_NaN();
    double v = 0.0;
    double gln = 0.0;
    if (x < a + 1.0) {
        _gser(&v, a, x, &gln);
        // _gser yields P, so Q is its complement; in _gammp the roles are reversed.
        return 1.0 - v;
    }
    _gcf(&v, a, x, &gln);
    return v;
}

} // namespace apf_lm
