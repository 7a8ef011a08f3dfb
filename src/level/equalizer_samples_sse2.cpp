// The equaliser's conversions in SSE2: the four doubles in two 128-bit registers.
// The work itself is equalizer_samples_simd.hpp's, shared with the other form.
#include <emmintrin.h>

#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

#include "level/equalizer_samples_simd.hpp"

namespace tarnolim::level {
namespace {

struct Sse2 {
    static void Widen(__m128i v, double* out) noexcept {
        _mm_storeu_pd(out, _mm_cvtepi32_pd(v));
        _mm_storeu_pd(out + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0x0E)));
    }
    // Four doubles from work (times factor, kept so in work, when scale),
    // NaN made 0, limited to [lo, hi] and truncated to int32.
    static __m128i Narrow(double* work, bool scale, double factor, double lo, double hi) noexcept {
        __m128d d0 = _mm_loadu_pd(work), d1 = _mm_loadu_pd(work + 2);
        if (scale) {
            const __m128d f = _mm_set1_pd(factor);
            d0 = _mm_mul_pd(d0, f);
            d1 = _mm_mul_pd(d1, f);
            _mm_storeu_pd(work, d0);
            _mm_storeu_pd(work + 2, d1);
        }
        const __m128d l = _mm_set1_pd(lo), h = _mm_set1_pd(hi);
        d0 = _mm_min_pd(_mm_max_pd(_mm_and_pd(d0, _mm_cmpeq_pd(d0, d0)), l), h);
        d1 = _mm_min_pd(_mm_max_pd(_mm_and_pd(d1, _mm_cmpeq_pd(d1, d1)), l), h);
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(d0), _mm_cvttpd_epi32(d1));
    }
};

}  // namespace

namespace sse2 {

void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames) noexcept {
    LoadChannelWith<Sse2>(wave, wide, channels, c, work, frames);
}

void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor) noexcept {
    StoreChannelWith<Sse2>(wave, wide, channels, c, work, frames, scale, factor);
}

}  // namespace sse2
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
