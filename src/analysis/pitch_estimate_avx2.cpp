// The eleven period-difference sums four candidates per AVX2 register, in
// the manner of pitch_estimate_sse2.cpp: each lane keeps its candidate's sum
// in sample order with the IEEE operations of the single sum.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "analysis/pitch_estimate.hpp"

namespace tarnolim::analysis::avx2 {

__attribute__((target("avx2"))) void PeriodDifferenceSums(const double* x,
                                                          const std::int64_t* lagWhole,
                                                          const double* lagFraction, int periods,
                                                          double* sums) noexcept {
    constexpr int kQuads = (kPeriodCandidates + 3) / 4;
    // The last register's spare lane repeats the last candidate.
    std::int64_t lag[4 * kQuads];
    double fraction[4 * kQuads];
    for (int c = 0; c < 4 * kQuads; ++c) {
        const int from = c < kPeriodCandidates ? c : kPeriodCandidates - 1;
        lag[c] = lagWhole[from];
        fraction[c] = lagFraction[from];
    }
    // The four delayed samples of a register lie within four neighbours of
    // its smallest lag when its lags differ by 3 or less, as those of
    // neighbouring cents do at higher pitches: one load and one permutation
    // then give them all. Lags that differ by up to 7 (lower pitches) take
    // two loads, two permutations and a blend; wider ones load each lane on
    // its own.
    const double* base[kQuads];
    __m256i pick[kQuads];
    __m256d upper[kQuads];
    std::int64_t widest = 0;
    for (int q = 0; q < kQuads; ++q) {
        std::int64_t low = lag[4 * q], high = lag[4 * q];
        for (int l = 1; l < 4; ++l) {
            low = lag[4 * q + l] < low ? lag[4 * q + l] : low;
            high = lag[4 * q + l] > high ? lag[4 * q + l] : high;
        }
        if (high - low > widest) widest = high - low;
        base[q] = x + low;
        alignas(32) std::int32_t words[8];
        alignas(32) std::int64_t high4[4];
        for (int l = 0; l < 4; ++l) {
            const std::int64_t d = lag[4 * q + l] - low;
            const auto within = static_cast<std::int32_t>(d <= 7 ? d & 3 : 0);
            words[2 * l] = 2 * within;
            words[2 * l + 1] = 2 * within + 1;
            high4[l] = d >= 4 ? -1 : 0;
        }
        pick[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
        upper[q] = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(high4)));
    }
    __m256d keep[kQuads], next[kQuads], sum[kQuads], a[kQuads];
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    for (int q = 0; q < kQuads; ++q) {
        const double* f = fraction + 4 * q;
        keep[q] = _mm256_setr_pd(1.0 - f[0], 1.0 - f[1], 1.0 - f[2], 1.0 - f[3]);
        next[q] = _mm256_setr_pd(f[0], f[1], f[2], f[3]);
        sum[q] = _mm256_setzero_pd();
        const std::int64_t* m = lag + 4 * q;
        a[q] = _mm256_setr_pd(x[m[0]], x[m[1]], x[m[2]], x[m[3]]);
    }
    if (widest <= 3) {
        for (int i = 0; i < periods; ++i) {
            const __m256d here = _mm256_broadcast_sd(x + i);
            for (int q = 0; q < kQuads; ++q) {
                const __m256 four = _mm256_castpd_ps(_mm256_loadu_pd(base[q] + i + 1));
                const __m256d b = _mm256_castps_pd(_mm256_permutevar8x32_ps(four, pick[q]));
                const __m256d v = _mm256_sub_pd(
                    _mm256_add_pd(_mm256_mul_pd(keep[q], a[q]), _mm256_mul_pd(next[q], b)), here);
                sum[q] = _mm256_add_pd(sum[q], _mm256_and_pd(v, magnitude));
                a[q] = b;
            }
        }
    } else if (widest <= 7) {
        for (int i = 0; i < periods; ++i) {
            const __m256d here = _mm256_broadcast_sd(x + i);
            for (int q = 0; q < kQuads; ++q) {
                const __m256 first4 = _mm256_castpd_ps(_mm256_loadu_pd(base[q] + i + 1));
                const __m256 next4 = _mm256_castpd_ps(_mm256_loadu_pd(base[q] + i + 5));
                const __m256d b = _mm256_blendv_pd(_mm256_castps_pd(_mm256_permutevar8x32_ps(first4, pick[q])),
                                                   _mm256_castps_pd(_mm256_permutevar8x32_ps(next4, pick[q])),
                                                   upper[q]);
                const __m256d v = _mm256_sub_pd(
                    _mm256_add_pd(_mm256_mul_pd(keep[q], a[q]), _mm256_mul_pd(next[q], b)), here);
                sum[q] = _mm256_add_pd(sum[q], _mm256_and_pd(v, magnitude));
                a[q] = b;
            }
        }
    } else {
        const double* ahead[4 * kQuads];
        for (int c = 0; c < 4 * kQuads; ++c) ahead[c] = x + lag[c];
        for (int i = 0; i < periods; ++i) {
            const __m256d here = _mm256_broadcast_sd(x + i);
            for (int q = 0; q < kQuads; ++q) {
                const double* const* p = ahead + 4 * q;
                const __m128d lo = _mm_loadh_pd(_mm_load_sd(p[0] + i + 1), p[1] + i + 1);
                const __m128d hi = _mm_loadh_pd(_mm_load_sd(p[2] + i + 1), p[3] + i + 1);
                const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
                const __m256d v = _mm256_sub_pd(
                    _mm256_add_pd(_mm256_mul_pd(keep[q], a[q]), _mm256_mul_pd(next[q], b)), here);
                sum[q] = _mm256_add_pd(sum[q], _mm256_and_pd(v, magnitude));
                a[q] = b;
            }
        }
    }
    for (int q = 0; q < kQuads; ++q) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, sum[q]);
        for (int l = 0; l < 4 && 4 * q + l < kPeriodCandidates; ++l) sums[4 * q + l] = lanes[l];
    }
}

}  // namespace tarnolim::analysis::avx2

#endif
