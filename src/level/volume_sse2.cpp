// Volume and level on 128-bit registers: the baseline of every x86 target,
// the 32-bit module included. The work itself is volume_simd.hpp's, shared
// with the AVX2 form; SSE2 lacks a few of the instructions it names, which
// are spelt here from the ones it has.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/conventions.hpp"
#include "level/level.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

#include "level/volume_simd.hpp"

namespace tarnolim::level {
namespace {

struct Sse2 {
    using R = __m128i;
    using D = __m128d;
    static constexpr int kLanes = 8;  // 16-bit lanes
    static constexpr int kBlock = 8;  // samples per step of the double form
    static constexpr bool kHasSign = false;  // no psignw before SSSE3
    static constexpr bool kHasMasks = false;

    static R Zero() noexcept { return _mm_setzero_si128(); }
    static R Set8(char v) noexcept { return _mm_set1_epi8(v); }
    static R Set16(short v) noexcept { return _mm_set1_epi16(v); }
    static R Set32(int v) noexcept { return _mm_set1_epi32(v); }
    static R Load(const unsigned char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const R*>(p)); }
    static void Store(unsigned char* p, R v) noexcept { _mm_storeu_si128(reinterpret_cast<R*>(p), v); }
    static R Xor(R a, R b) noexcept { return _mm_xor_si128(a, b); }
    static R Max16(R a, R b) noexcept { return _mm_max_epi16(a, b); }
    static R Min16(R a, R b) noexcept { return _mm_min_epi16(a, b); }
    static R MaxU8(R a, R b) noexcept { return _mm_max_epu8(a, b); }
    static R MinU8(R a, R b) noexcept { return _mm_min_epu8(a, b); }
    // max(a, -a): -32768 stays 0x8000, which is 32768 unsigned.
    static R Abs16(R a) noexcept { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
    static R Sub16(R a, R b) noexcept { return _mm_sub_epi16(a, b); }
    static R Subs16(R a, R b) noexcept { return _mm_subs_epi16(a, b); }
    static R Subs8(R a, R b) noexcept { return _mm_subs_epi8(a, b); }
    static R MulHiU16(R a, R b) noexcept { return _mm_mulhi_epu16(a, b); }
    static R UnpackLo16(R a, R b) noexcept { return _mm_unpacklo_epi16(a, b); }
    static R UnpackHi16(R a, R b) noexcept { return _mm_unpackhi_epi16(a, b); }
    static R Madd(R a, R b) noexcept { return _mm_madd_epi16(a, b); }
    static R Sra32(R a, __m128i count) noexcept { return _mm_sra_epi32(a, count); }
    static R Packs32(R a, R b) noexcept { return _mm_packs_epi32(a, b); }
    static R CmpGt16(R a, R b) noexcept { return _mm_cmpgt_epi16(a, b); }
    static R CmpGt8(R a, R b) noexcept { return _mm_cmpgt_epi8(a, b); }
    static R Blend(R mask, R a, R b) noexcept { return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a)); }
    // Signed bytes to 16-bit lanes: each byte doubled into a lane, shifted down with its sign.
    static void WidenBytes(R c, R& lo, R& hi) noexcept {
        lo = _mm_srai_epi16(_mm_unpacklo_epi8(c, c), 8);
        hi = _mm_srai_epi16(_mm_unpackhi_epi8(c, c), 8);
    }
    static R PackBytes(R lo, R hi) noexcept { return _mm_packs_epi16(lo, hi); }

    static D SetD(double v) noexcept { return _mm_set1_pd(v); }
    static D LoadD(const double* p) noexcept { return _mm_loadu_pd(p); }
    static D AddD(D a, D b) noexcept { return _mm_add_pd(a, b); }
    // Doubles moved by whole ulps: their bit patterns plus 64-bit integers.
    static D SetBits(std::int64_t v) noexcept { return _mm_castsi128_pd(_mm_set1_epi64x(v)); }
    static D AddBits(D a, D bits) noexcept { return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(a), _mm_castpd_si128(bits))); }

    // NaN becomes 0 (silence), then the value is held within [lo, hi].
    static D Limit(D v, D lo, D hi) noexcept {
        v = _mm_and_pd(v, _mm_cmpeq_pd(v, v));
        return _mm_min_pd(_mm_max_pd(v, lo), hi);
    }
    // Four int32 as four doubles, multiplied by two registers of gains,
    // limited when asked, and truncated back to four int32.
    template <bool Clamp>
    static R ScaleFour(R v, D g0, D g1, D lo, D hi) noexcept {
        D d0 = _mm_mul_pd(_mm_cvtepi32_pd(v), g0);
        D d1 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0x0E)), g1);
        if constexpr (Clamp) {
            d0 = Limit(d0, lo, hi);
            d1 = Limit(d1, lo, hi);
        }
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(d0), _mm_cvttpd_epi32(d1));
    }
    // Eight samples, sample 2k + j times lane j of gains[k].
    template <bool Clamp>
    static void Scale16(unsigned char* p, const D* gains) noexcept {
        const R x = Load(p);
        const R a = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const R b = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        const D lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
        const R ra = ScaleFour<Clamp>(a, gains[0], gains[1], lo, hi);
        const R rb = ScaleFour<Clamp>(b, gains[2], gains[3], lo, hi);
        Store(p, _mm_packs_epi32(ra, rb));
    }
    template <bool Clamp>
    static void Scale8(unsigned char* p, const D* gains) noexcept {
        const R zero = _mm_setzero_si128();
        const R centre = _mm_set1_epi32(128);
        const R w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const R*>(p)), zero);
        const R a = _mm_sub_epi32(_mm_unpacklo_epi16(w, zero), centre);
        const R b = _mm_sub_epi32(_mm_unpackhi_epi16(w, zero), centre);
        const D lo = _mm_set1_pd(-128.0), hi = _mm_set1_pd(127.0);
        const R ra = _mm_add_epi32(ScaleFour<Clamp>(a, gains[0], gains[1], lo, hi), centre);
        const R rb = _mm_add_epi32(ScaleFour<Clamp>(b, gains[2], gains[3], lo, hi), centre);
        const R words = _mm_packs_epi32(ra, rb);
        _mm_storel_epi64(reinterpret_cast<R*>(p), _mm_packus_epi16(words, words));
    }
};

}  // namespace

namespace sse2 {

void SampleExtremes(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                    int* maxima, int* minima) noexcept {
    SampleExtremesOf<Sse2>(wave, wide, stereo, firstFrame, frameCount, maxima, minima);
}

void ScaleFrames(void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t endFrame, double& g,
                 double step, bool constant) noexcept {
    ScaleFramesWith<Sse2>(wave, wide, stereo, firstFrame, endFrame, g, step, constant);
}

bool TakesIntegerForm(bool wide, double g) noexcept {
    const ConstantGain k = MakeConstantGain(g);
    if (!k.usable) return false;
    return wide ? IntegerFormHolds<Sse2, true>(k, g) : IntegerFormHolds<Sse2, false>(k, g);
}

}  // namespace sse2
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
