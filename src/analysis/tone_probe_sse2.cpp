// Pairwise means of the decimation pyramid, eight at a time in SSE2
// registers: pmaddwd forms the 32-bit sums a + b exactly, adding the sign bit
// before the arithmetic shift makes the halving truncate toward zero, as the
// integer division does, and the means (always within 16 bits) are packed
// back without saturating. SSE2 is part of every x86 target.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "analysis/tone_probe.hpp"

namespace tarnolim::analysis::sse2 {

void PairwiseMeans(const std::int16_t* x, int count, std::int16_t* out) noexcept {
    const __m128i ones = _mm_set1_epi16(1);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const auto* in = reinterpret_cast<const __m128i*>(x + 2 * static_cast<std::ptrdiff_t>(i));
        const __m128i lo = _mm_madd_epi16(_mm_loadu_si128(in), ones);
        const __m128i hi = _mm_madd_epi16(_mm_loadu_si128(in + 1), ones);
        const __m128i meanLo = _mm_srai_epi32(_mm_add_epi32(lo, _mm_srli_epi32(lo, 31)), 1);
        const __m128i meanHi = _mm_srai_epi32(_mm_add_epi32(hi, _mm_srli_epi32(hi, 31)), 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(meanLo, meanHi));
    }
    for (; i < count; ++i) {
        const std::int32_t a = x[2 * static_cast<std::ptrdiff_t>(i)];
        const std::int32_t b = x[2 * static_cast<std::ptrdiff_t>(i) + 1];
        out[i] = static_cast<std::int16_t>((a + b) / 2);
    }
}

}  // namespace tarnolim::analysis::sse2

#endif
