// The eleven period-difference sums side by side, two candidates per SSE2
// register. Each lane keeps its candidate's sum in sample order and forms
// every term with the IEEE operations of the single sum, so each sum has
// the bits of the plain form; the candidates overlap instead of waiting on
// one another's additions. SSE2 is part of every x86 target, so no
// processor query is needed.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>

#include "analysis/pitch_estimate.hpp"

namespace tarnolim::analysis::sse2 {

void PeriodDifferenceSums(const double* x, const std::int64_t* lagWhole, const double* lagFraction,
                          int periods, double* sums) noexcept {
    constexpr int kPairs = (kPeriodCandidates + 1) / 2;
    // The last register's second lane repeats the last candidate.
    const double* ahead[2 * kPairs];
    double fraction[2 * kPairs];
    for (int c = 0; c < 2 * kPairs; ++c) {
        const int from = c < kPeriodCandidates ? c : kPeriodCandidates - 1;
        ahead[c] = x + lagWhole[from];
        fraction[c] = lagFraction[from];
    }
    __m128d keep[kPairs], next[kPairs], sum[kPairs], a[kPairs];
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    for (int p = 0; p < kPairs; ++p) {
        keep[p] = _mm_setr_pd(1.0 - fraction[2 * p], 1.0 - fraction[2 * p + 1]);
        next[p] = _mm_setr_pd(fraction[2 * p], fraction[2 * p + 1]);
        sum[p] = _mm_setzero_pd();
        a[p] = _mm_setr_pd(ahead[2 * p][0], ahead[2 * p + 1][0]);
    }
    for (int i = 0; i < periods; ++i) {
        const __m128d here = _mm_set1_pd(x[i]);
        for (int p = 0; p < kPairs; ++p) {
            const __m128d b = _mm_loadh_pd(_mm_load_sd(ahead[2 * p] + i + 1), ahead[2 * p + 1] + i + 1);
            const __m128d v = _mm_sub_pd(
                _mm_add_pd(_mm_mul_pd(keep[p], a[p]), _mm_mul_pd(next[p], b)), here);
            sum[p] = _mm_add_pd(sum[p], _mm_and_pd(v, magnitude));
            a[p] = b;
        }
    }
    for (int p = 0; p < kPairs; ++p) {
        alignas(16) double pair[2];
        _mm_store_pd(pair, sum[p]);
        sums[2 * p] = pair[0];
        if (2 * p + 1 < kPeriodCandidates) sums[2 * p + 1] = pair[1];
    }
}

}  // namespace tarnolim::analysis::sse2

#endif
