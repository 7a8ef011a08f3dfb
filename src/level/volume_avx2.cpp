// Volume and level on 256-bit registers, compiled for AVX2 alone; the
// dispatcher calls these only where the processor has it. The work itself is
// volume_simd.hpp's, shared with the SSE2 form.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/conventions.hpp"
#include "level/level.hpp"

// Every function from here on is compiled for AVX2 (clang spells it its own way).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "level/volume_simd.hpp"

namespace tarnolim::level {
namespace {

struct Avx2 {
    using R = __m256i;
    using D = __m256d;
    static constexpr int kLanes = 16;  // 16-bit lanes
    static constexpr int kBlock = 16;  // samples per step of the double form
    static constexpr bool kHasSign = true;
    static constexpr bool kHasMasks = false;

    static R Zero() noexcept { return _mm256_setzero_si256(); }
    static R Set8(char v) noexcept { return _mm256_set1_epi8(v); }
    static R Set16(short v) noexcept { return _mm256_set1_epi16(v); }
    static R Set32(int v) noexcept { return _mm256_set1_epi32(v); }
    static R Load(const unsigned char* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const R*>(p)); }
    static void Store(unsigned char* p, R v) noexcept { _mm256_storeu_si256(reinterpret_cast<R*>(p), v); }
    static R Xor(R a, R b) noexcept { return _mm256_xor_si256(a, b); }
    static R Max16(R a, R b) noexcept { return _mm256_max_epi16(a, b); }
    static R Min16(R a, R b) noexcept { return _mm256_min_epi16(a, b); }
    static R MaxU8(R a, R b) noexcept { return _mm256_max_epu8(a, b); }
    static R MinU8(R a, R b) noexcept { return _mm256_min_epu8(a, b); }
    static R Abs16(R a) noexcept { return _mm256_abs_epi16(a); }  // -32768 gives 0x8000, 32768 unsigned
    static R Sub16(R a, R b) noexcept { return _mm256_sub_epi16(a, b); }
    static R Subs16(R a, R b) noexcept { return _mm256_subs_epi16(a, b); }
    static R Subs8(R a, R b) noexcept { return _mm256_subs_epi8(a, b); }
    static R MulHiU16(R a, R b) noexcept { return _mm256_mulhi_epu16(a, b); }
    static R UnpackLo16(R a, R b) noexcept { return _mm256_unpacklo_epi16(a, b); }
    static R UnpackHi16(R a, R b) noexcept { return _mm256_unpackhi_epi16(a, b); }
    static R Madd(R a, R b) noexcept { return _mm256_madd_epi16(a, b); }
    static R Sra32(R a, __m128i count) noexcept { return _mm256_sra_epi32(a, count); }
    // In-lane packing undoes the in-lane unpacking: the lanes keep their order.
    static R Packs32(R a, R b) noexcept { return _mm256_packs_epi32(a, b); }
    static R CmpGt16(R a, R b) noexcept { return _mm256_cmpgt_epi16(a, b); }
    static R CmpGt8(R a, R b) noexcept { return _mm256_cmpgt_epi8(a, b); }
    static R Sign16(R a, R b) noexcept { return _mm256_sign_epi16(a, b); }
    static R Sign8(R a, R b) noexcept { return _mm256_sign_epi8(a, b); }
    static R Blend(R mask, R a, R b) noexcept { return _mm256_blendv_epi8(a, b, mask); }  // mask ? b : a
    // Signed bytes to 16-bit lanes, the first half of the bytes in lo.
    static void WidenBytes(R c, R& lo, R& hi) noexcept {
        lo = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(c));
        hi = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(c, 1));
    }
    // Back to signed bytes with saturation, in order.
    static R PackBytes(R lo, R hi) noexcept { return _mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xD8); }

    static D SetD(double v) noexcept { return _mm256_set1_pd(v); }
    static D LoadD(const double* p) noexcept { return _mm256_loadu_pd(p); }
    static D AddD(D a, D b) noexcept { return _mm256_add_pd(a, b); }
    // Doubles moved by whole ulps: their bit patterns plus 64-bit integers.
    static D SetBits(std::int64_t v) noexcept { return _mm256_castsi256_pd(_mm256_set1_epi64x(v)); }
    static D AddBits(D a, D bits) noexcept { return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(bits))); }

    // NaN becomes 0 (silence), then the value is held within [lo, hi].
    static D Limit(D v, D lo, D hi) noexcept {
        v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_EQ_OQ));
        return _mm256_min_pd(_mm256_max_pd(v, lo), hi);
    }
    // Four small integers in 64-bit lanes as doubles: 2^52 + 2^51 + q has q in
    // its low mantissa bits, and subtracting 2^52 + 2^51 leaves exactly q, in
    // any rounding mode. Cheaper here than the int32 conversion.
    static D WidenExactly(R q) noexcept {
        const R magic = _mm256_set1_epi64x(0x4338000000000000LL);
        return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(q, magic)), _mm256_set1_pd(0x1.8p52));
    }
    // Sixteen samples, sample 4k + j times lane j of gains[k].
    template <bool Clamp>
    static void Scale16(unsigned char* p, const D* gains) noexcept {
        __m128i r[4];
        for (int k = 0; k < 4; ++k) {
            const R q = _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * k)));
            D d = _mm256_mul_pd(WidenExactly(q), gains[k]);
            if constexpr (Clamp) d = Limit(d, _mm256_set1_pd(-32768.0), _mm256_set1_pd(32767.0));
            r[k] = _mm256_cvttpd_epi32(d);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(r[0], r[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_packs_epi32(r[2], r[3]));
    }
    template <bool Clamp>
    static void Scale8(unsigned char* p, const D* gains) noexcept {
        const R centre = _mm256_set1_epi64x(128);
        __m128i r[4];
        for (int k = 0; k < 4; ++k) {
            std::int32_t four;
            __builtin_memcpy(&four, p + 4 * k, 4);
            const R q = _mm256_sub_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four)), centre);
            D d = _mm256_mul_pd(WidenExactly(q), gains[k]);
            if constexpr (Clamp) d = Limit(d, _mm256_set1_pd(-128.0), _mm256_set1_pd(127.0));
            r[k] = _mm_add_epi32(_mm256_cvttpd_epi32(d), _mm_set1_epi32(128));
        }
        const __m128i w0 = _mm_packs_epi32(r[0], r[1]);
        const __m128i w1 = _mm_packs_epi32(r[2], r[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w0, w1));
    }
};

}  // namespace

namespace avx2 {

void SampleExtremes(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                    int* maxima, int* minima) noexcept {
    SampleExtremesOf<Avx2>(wave, wide, stereo, firstFrame, frameCount, maxima, minima);
}

void ScaleFrames(void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t endFrame, double& g,
                 double step, bool constant) noexcept {
    ScaleFramesWith<Avx2>(wave, wide, stereo, firstFrame, endFrame, g, step, constant);
}

bool TakesIntegerForm(bool wide, double g) noexcept {
    const ConstantGain k = MakeConstantGain(g);
    if (!k.usable) return false;
    return wide ? IntegerFormHolds<Avx2, true>(k, g) : IntegerFormHolds<Avx2, false>(k, g);
}

}  // namespace avx2
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
