// The equaliser's conversions in AVX2: the four doubles in one 256-bit register.
// The work itself is equalizer_samples_simd.hpp's, shared with the other form.
#include <immintrin.h>

#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "level/equalizer_samples_simd.hpp"

namespace tarnolim::level {
namespace {

struct Avx2 {
    static void Widen(__m128i v, double* out) noexcept { _mm256_storeu_pd(out, _mm256_cvtepi32_pd(v)); }
    // Four doubles from work (times factor, kept so in work, when scale),
    // NaN made 0, limited to [lo, hi] and truncated to int32.
    static __m128i Narrow(double* work, bool scale, double factor, double lo, double hi) noexcept {
        __m256d d = _mm256_loadu_pd(work);
        if (scale) {
            d = _mm256_mul_pd(d, _mm256_set1_pd(factor));
            _mm256_storeu_pd(work, d);
        }
        d = _mm256_and_pd(d, _mm256_cmp_pd(d, d, _CMP_EQ_OQ));
        d = _mm256_min_pd(_mm256_max_pd(d, _mm256_set1_pd(lo)), _mm256_set1_pd(hi));
        return _mm256_cvttpd_epi32(d);
    }
};

}  // namespace

namespace avx2 {

void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames) noexcept {
    LoadChannelWith<Avx2>(wave, wide, channels, c, work, frames);
}

void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor) noexcept {
    StoreChannelWith<Avx2>(wave, wide, channels, c, work, frames, scale, factor);
}

}  // namespace avx2
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
