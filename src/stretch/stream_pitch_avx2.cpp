// The streaming pitch shift's kernels on 256-bit registers for 16-bit
// samples, compiled for AVX2 alone; the exports call them only when the
// processor and the system support it.
//
// Every value is an integer or a product of one with the gain, so doubles
// carry the plain forms' arithmetic exactly: sums of products below 2^47,
// the division by n exact after truncation (see stream_pitch.hpp), and the
// gain computed as the same running sum, one frame after another.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "frame/samples.hpp"
#include "stretch/stream_pitch.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace tarnolim::stretch::avx2 {
namespace {

// Samples s[q] and s[q + 1] of the four frames q of `at` (a mono block):
// one 32-bit gather reads both.
inline void Pairs(const unsigned char* source, __m128i at, __m256d& s0, __m256d& s1) noexcept {
    const __m128i g = _mm_i32gather_epi32(reinterpret_cast<const int*>(source), at, 2);
    s0 = _mm256_cvtepi32_pd(_mm_srai_epi32(_mm_slli_epi32(g, 16), 16));
    s1 = _mm256_cvtepi32_pd(_mm_srai_epi32(g, 16));
}

// (s0 (n - r) + s1 r) / n, truncated, as four 32-bit integers.
inline __m128i Blend(__m256d s0, __m256d s1, __m256d r, __m256d n) noexcept {
    const __m256d acc = _mm256_add_pd(_mm256_mul_pd(s0, _mm256_sub_pd(n, r)), _mm256_mul_pd(s1, r));
    return _mm256_cvttpd_epi32(_mm256_div_pd(acc, n));
}

// The positions of four output frames, eight frames on at each step.
struct Lanes {
    __m256d q, r;
    void Start(std::int64_t first, std::int64_t m, std::int64_t n) noexcept {
        alignas(32) double qs[4], rs[4];
        for (int k = 0; k < 4; ++k) {
            const std::int64_t p = (first + k) * m;
            qs[k] = static_cast<double>(p / n);
            rs[k] = static_cast<double>(p % n);
        }
        q = _mm256_load_pd(qs);
        r = _mm256_load_pd(rs);
    }
    // q += step q (+1 where the remainder passes n), r += step r (mod n).
    void Step(__m256d stepQ, __m256d stepR, __m256d n, __m256d one) noexcept {
        r = _mm256_add_pd(r, stepR);
        const __m256d wrap = _mm256_cmp_pd(r, n, _CMP_GE_OQ);
        r = _mm256_sub_pd(r, _mm256_and_pd(wrap, n));
        q = _mm256_add_pd(_mm256_add_pd(q, stepQ), _mm256_and_pd(wrap, one));
    }
};

}  // namespace

template <int C>
std::int64_t ResampleBlock(const void* sourceBytes, void* destBytes, std::int64_t m, std::int64_t n) noexcept {
    // Hosts' buffers need not be aligned to their samples: bytes throughout.
    const auto* source = static_cast<const unsigned char*>(sourceBytes);
    auto* dest = static_cast<unsigned char*>(destBytes);
    // Frames i with q + 1 <= m - 1, i.e. i m < (m - 1) n: both source frames
    // inside the block, so the gathers read nothing the plain form does not
    // (it reads frame q + 1 only where r is not zero, and frame m at most).
    if (m < 2 || n < 8) return 0;
    const std::int64_t inside = std::min(n, ((m - 1) * n - 1) / m + 1);
    const std::int64_t count = inside / 8 * 8;
    if (count == 0) return 0;
    const __m256d nd = _mm256_set1_pd(static_cast<double>(n));
    const __m256d stepQ = _mm256_set1_pd(static_cast<double>(8 * m / n));
    const __m256d stepR = _mm256_set1_pd(static_cast<double>(8 * m % n));
    const __m256d one = _mm256_set1_pd(1.0);
    Lanes a, b;
    a.Start(0, m, n);
    b.Start(4, m, n);
    for (std::int64_t i = 0; i < count; i += 8) {
        const __m128i qa = _mm256_cvttpd_epi32(a.q), qb = _mm256_cvttpd_epi32(b.q);
        if constexpr (C == 1) {
            __m256d s0, s1;
            Pairs(source, qa, s0, s1);
            const __m128i oa = Blend(s0, s1, a.r, nd);
            Pairs(source, qb, s0, s1);
            const __m128i ob = Blend(s0, s1, b.r, nd);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 2 * i), _mm_packs_epi32(oa, ob));
        } else {
            // Frames q and q + 1 of four stereo frames: one 64-bit gather
            // each, then s[q] of every sample in output order in the low
            // half and s[q + 1] in the high half.
            const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
            for (int h = 0; h < 2; ++h) {
                const Lanes& l = h == 0 ? a : b;
                const __m256i g = _mm256_permutevar8x32_epi32(
                    _mm256_i32gather_epi64(reinterpret_cast<const long long*>(source), h == 0 ? qa : qb, 4),
                    pick);
                const __m256i s0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(g));
                const __m256i s1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(g, 1));
                const __m256d rLo = _mm256_permute4x64_pd(l.r, 0x50);  // r0 r0 r1 r1
                const __m256d rHi = _mm256_permute4x64_pd(l.r, 0xFA);  // r2 r2 r3 r3
                const __m128i lo = Blend(_mm256_cvtepi32_pd(_mm256_castsi256_si128(s0)),
                                         _mm256_cvtepi32_pd(_mm256_castsi256_si128(s1)), rLo, nd);
                const __m128i hi = Blend(_mm256_cvtepi32_pd(_mm256_extracti128_si256(s0, 1)),
                                         _mm256_cvtepi32_pd(_mm256_extracti128_si256(s1, 1)), rHi, nd);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + (i + 4 * h) * 4), _mm_packs_epi32(lo, hi));
            }
        }
        a.Step(stepQ, stepR, nd, one);
        b.Step(stepQ, stepR, nd, one);
    }
    return count;
}

template <int C>
void MixFaded(const void* sourceBytes, void* destBytes, std::int64_t total, int hopFrames,
              int rampFrames) noexcept {
    const auto* source = static_cast<const unsigned char*>(sourceBytes);
    auto* dest = static_cast<unsigned char*>(destBytes);
    // The gain of a run of frames first, as the plain form's running sum (one
    // chain, in frame order), one value per sample; then the run mixed eight
    // samples at a time.
    using S = SampleFormat<std::int16_t>;
    constexpr int kRun = 256;
    alignas(32) double gain[kRun * C];
    const double step = 1.0 / rampFrames;
    double w = 0.0;
    for (std::int64_t first = 0; first < total; first += kRun) {
        const int frames = static_cast<int>(std::min<std::int64_t>(kRun, total - first));
        for (int j = 0; j < frames; ++j) {
            const std::int64_t i = first + j;
            if (i < rampFrames) w += step;
            if (i >= hopFrames) w -= step;
            for (int c = 0; c < C; ++c) gain[j * C + c] = w;
        }
        const unsigned char* x = source + first * C * 2;
        unsigned char* d = dest + first * C * 2;
        const int samples = frames * C;
        int k = 0;
        for (; k + 8 <= samples; k += 8) {
            const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k)));
            const __m128i addLo = _mm256_cvttpd_epi32(
                _mm256_mul_pd(_mm256_load_pd(gain + k), _mm256_cvtepi32_pd(_mm256_castsi256_si128(v))));
            const __m128i addHi = _mm256_cvttpd_epi32(
                _mm256_mul_pd(_mm256_load_pd(gain + k + 4), _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1))));
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * k));
            // |gain| stays near 1, so the 32-bit sums cannot wrap; packing
            // saturates them to the 16-bit range as the plain form clamps.
            const __m128i sumLo = _mm_add_epi32(_mm_cvtepi16_epi32(old), addLo);
            const __m128i sumHi = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(old, old)), addHi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * k), _mm_packs_epi32(sumLo, sumHi));
        }
        for (; k < samples; ++k) {
            const int add = static_cast<int>(gain[k] * S::Load(x, k));
            S::Store(d, k, std::clamp(S::Load(d, k) + add, -32768, 32767));
        }
    }
}

template std::int64_t ResampleBlock<1>(const void*, void*, std::int64_t, std::int64_t) noexcept;
template std::int64_t ResampleBlock<2>(const void*, void*, std::int64_t, std::int64_t) noexcept;
template void MixFaded<1>(const void*, void*, std::int64_t, int, int) noexcept;
template void MixFaded<2>(const void*, void*, std::int64_t, int, int) noexcept;

}  // namespace tarnolim::stretch::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
