// The eleven period-difference sums in two 512-bit registers, eight
// candidates and three, in the manner of pitch_estimate_avx2.cpp: each lane
// keeps its candidate's sum in sample order with the IEEE operations of the
// single sum.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "analysis/pitch_estimate.hpp"

// GCC's AVX-512 intrinsics start their results from a self-initialised
// "undefined" register, which -Wmaybe-uninitialized reports wherever they
// are inlined; every lane of those results is written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tarnolim::analysis::avx512 {

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) bool PeriodDifferenceSums(
    const double* x, const std::int64_t* lagWhole, const double* lagFraction, int periods,
    double* sums) noexcept {
    constexpr int kRegisters = 2;
    constexpr int kLanes = 8;
    // The second register's spare lanes repeat the last candidate.
    std::int64_t lag[kRegisters * kLanes];
    double fraction[kRegisters * kLanes];
    for (int c = 0; c < kRegisters * kLanes; ++c) {
        const int from = c < kPeriodCandidates ? c : kPeriodCandidates - 1;
        lag[c] = lagWhole[from];
        fraction[c] = lagFraction[from];
    }
    // The eight delayed samples of a register lie among the sixteen from its
    // smallest lag on when its lags differ by 15 or less, as those of
    // neighbouring cents do but at the lowest pitches: two loads and one
    // two-register permutation give them all.
    const double* base[kRegisters];
    __m512i pick[kRegisters];
    for (int q = 0; q < kRegisters; ++q) {
        std::int64_t low = lag[kLanes * q], high = lag[kLanes * q];
        for (int l = 1; l < kLanes; ++l) {
            low = lag[kLanes * q + l] < low ? lag[kLanes * q + l] : low;
            high = lag[kLanes * q + l] > high ? lag[kLanes * q + l] : high;
        }
        if (high - low > 15) return false;
        base[q] = x + low;
        alignas(64) std::int64_t index[kLanes];
        for (int l = 0; l < kLanes; ++l) index[l] = lag[kLanes * q + l] - low;
        pick[q] = _mm512_load_si512(index);
    }
    __m512d keep[kRegisters], next[kRegisters], sum[kRegisters], a[kRegisters];
    const __m512d magnitude = _mm512_castsi512_pd(_mm512_set1_epi64(0x7fffffffffffffffLL));
    for (int q = 0; q < kRegisters; ++q) {
        alignas(64) double k[kLanes], f[kLanes], first[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            f[l] = fraction[kLanes * q + l];
            k[l] = 1.0 - f[l];
            first[l] = x[lag[kLanes * q + l]];
        }
        keep[q] = _mm512_load_pd(k);
        next[q] = _mm512_load_pd(f);
        a[q] = _mm512_load_pd(first);
        sum[q] = _mm512_setzero_pd();
    }
    for (int i = 0; i < periods; ++i) {
        const __m512d here = _mm512_set1_pd(x[i]);
        for (int q = 0; q < kRegisters; ++q) {
            const __m512d b = _mm512_permutex2var_pd(_mm512_loadu_pd(base[q] + i + 1), pick[q],
                                                     _mm512_loadu_pd(base[q] + i + 9));
            const __m512d v = _mm512_sub_pd(
                _mm512_add_pd(_mm512_mul_pd(keep[q], a[q]), _mm512_mul_pd(next[q], b)), here);
            sum[q] = _mm512_add_pd(sum[q], _mm512_and_pd(v, magnitude));
            a[q] = b;
        }
    }
    for (int q = 0; q < kRegisters; ++q) {
        alignas(64) double lanes[kLanes];
        _mm512_store_pd(lanes, sum[q]);
        for (int l = 0; l < kLanes && kLanes * q + l < kPeriodCandidates; ++l) sums[kLanes * q + l] = lanes[l];
    }
    return true;
}

}  // namespace tarnolim::analysis::avx512

#endif
