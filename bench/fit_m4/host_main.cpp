// Host side of the fit benchmark: the same fits, timed with the steady clock; the fastest of
// several batches counts, so that other load on the machine disturbs the figure less.
#include "bench_fits.h"

#include <chrono>
#include <cmath>
#include <cstdio>

int main() {
    constexpr int kReps = 200;
    constexpr int kBatches = 7;
    for (int k = 0; k < kBenchCases; ++k) {
        bench_prepare(k);
        BenchResult r = bench_run(k); // warm-up
        double ns = 1e300;
        for (int b = 0; b < kBatches; ++b) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kReps; ++i) r = bench_run(k);
            const auto t1 = std::chrono::steady_clock::now();
            ns = std::fmin(ns, std::chrono::duration<double, std::nano>(t1 - t0).count() / kReps);
        }
        std::printf("host case=%d status=%d nitrate_x1e6=%lld ns=%.0f name=%s\n", k, r.status,
                    static_cast<long long>(std::llround(r.nitrate * 1e6)), ns, kBench[k].name);
    }
    return 0;
}
