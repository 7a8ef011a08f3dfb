// Volume and level on 512-bit registers, compiled for AVX-512 F, BW, DQ and
// VL alone; the dispatcher calls these only where the processor has them.
// The work itself is volume_simd.hpp's, shared with the SSE2 and AVX2 forms.
// Beside the wider registers this form gains the quadword conversions, the
// saturating narrowing moves (vpmovsqw, vpmovsqb) and mask registers: a
// product goes back to its sample in two instructions, and the integer
// form's choice of sign is one masked negation.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/conventions.hpp"
#include "level/level.hpp"

// Every function from here on is compiled for AVX-512 (clang spells it its own way).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
// GCC 12's own 512-bit conversion and cast intrinsics start from a
// deliberately undefined register, which its uninitialised-use warning
// then reports from inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "level/volume_simd.hpp"

namespace tarnolim::level {
namespace {

struct Avx512 {
    using R = __m512i;
    using D = __m512d;
    static constexpr int kLanes = 32;  // 16-bit lanes
    static constexpr int kBlock = 32;  // samples per step of the double form
    static constexpr bool kHasMasks = true;  // no vpsignw on 512 bits: masks instead

    static R Zero() noexcept { return _mm512_setzero_si512(); }
    static R Set8(char v) noexcept { return _mm512_set1_epi8(v); }
    static R Set16(short v) noexcept { return _mm512_set1_epi16(v); }
    static R Set32(int v) noexcept { return _mm512_set1_epi32(v); }
    static R Load(const unsigned char* p) noexcept { return _mm512_loadu_si512(p); }
    static void Store(unsigned char* p, R v) noexcept { _mm512_storeu_si512(p, v); }
    static R Xor(R a, R b) noexcept { return _mm512_xor_si512(a, b); }
    static R Max16(R a, R b) noexcept { return _mm512_max_epi16(a, b); }
    static R Min16(R a, R b) noexcept { return _mm512_min_epi16(a, b); }
    static R MaxU8(R a, R b) noexcept { return _mm512_max_epu8(a, b); }
    static R MinU8(R a, R b) noexcept { return _mm512_min_epu8(a, b); }
    static R Abs16(R a) noexcept { return _mm512_abs_epi16(a); }  // -32768 gives 0x8000, 32768 unsigned
    static R Sub16(R a, R b) noexcept { return _mm512_sub_epi16(a, b); }
    static R MulHiU16(R a, R b) noexcept { return _mm512_mulhi_epu16(a, b); }
    static R UnpackLo16(R a, R b) noexcept { return _mm512_unpacklo_epi16(a, b); }
    static R UnpackHi16(R a, R b) noexcept { return _mm512_unpackhi_epi16(a, b); }
    static R Madd(R a, R b) noexcept { return _mm512_madd_epi16(a, b); }
    static R Sra32(R a, __m128i count) noexcept { return _mm512_sra_epi32(a, count); }
    // In-lane packing undoes the in-lane unpacking: the lanes keep their order.
    static R Packs32(R a, R b) noexcept { return _mm512_packs_epi32(a, b); }
    // neg, with a saturating negation in the lanes where a > b.
    static R NegateWhereGt16(R neg, R a, R b) noexcept {
        return _mm512_mask_subs_epi16(neg, _mm512_cmpgt_epi16_mask(a, b), _mm512_setzero_si512(), neg);
    }
    static R NegateWhereGt8(R neg, R a, R b) noexcept {
        return _mm512_mask_subs_epi8(neg, _mm512_cmpgt_epi8_mask(a, b), _mm512_setzero_si512(), neg);
    }
    // Signed bytes to 16-bit lanes, the first half of the bytes in lo.
    static void WidenBytes(R c, R& lo, R& hi) noexcept {
        lo = _mm512_cvtepi8_epi16(_mm512_castsi512_si256(c));
        hi = _mm512_cvtepi8_epi16(_mm512_extracti64x4_epi64(c, 1));
    }
    // Back to signed bytes with saturation, in order: the in-lane packing
    // leaves eight bytes of lo and eight of hi in each 128-bit lane.
    static R PackBytes(R lo, R hi) noexcept {
        return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packs_epi16(lo, hi));
    }

    static D SetD(double v) noexcept { return _mm512_set1_pd(v); }
    static D LoadD(const double* p) noexcept { return _mm512_loadu_pd(p); }
    static D AddD(D a, D b) noexcept { return _mm512_add_pd(a, b); }
    // Doubles moved by whole ulps: their bit patterns plus 64-bit integers.
    static D SetBits(std::int64_t v) noexcept { return _mm512_castsi512_pd(_mm512_set1_epi64(v)); }
    static D AddBits(D a, D bits) noexcept { return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(bits))); }

    // NaN becomes 0 (silence), then the value is held within [lo, hi].
    static D Limit(D v, D lo, D hi) noexcept {
        v = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, v, _CMP_EQ_OQ), v);
        return _mm512_min_pd(_mm512_max_pd(v, lo), hi);
    }
    // Thirty-two samples, sample 8k + j times lane j of gains[k]. The
    // samples reach the doubles through 64-bit integers and the products
    // come back the same way: on this processor family the quadword
    // conversions cost less than the doubleword ones, and vpmovsqw saturates
    // straight to 16 bits. Both conversions are exact here: the samples are
    // small integers, and the truncated products lie far inside int64
    // (|product| < 2^31 unclamped, 32768 clamped).
    template <bool Clamp>
    static void Scale16(unsigned char* p, const D* gains) noexcept {
        for (int k = 0; k < 4; ++k) {
            auto* at = reinterpret_cast<__m128i*>(p + 16 * k);
            D d = _mm512_mul_pd(_mm512_cvtepi64_pd(_mm512_cvtepi16_epi64(_mm_loadu_si128(at))), gains[k]);
            if constexpr (Clamp) d = Limit(d, _mm512_set1_pd(-32768.0), _mm512_set1_pd(32767.0));
            _mm_storeu_si128(at, _mm512_cvtsepi64_epi16(_mm512_cvttpd_epi64(d)));
        }
    }
    // Thirty-two bytes: centred, times the gains, truncated. Saturating the
    // truncated product t to a signed byte and flipping its top bit gives
    // t + 128 limited to 0 ... 255, the stored byte.
    template <bool Clamp>
    static void Scale8(unsigned char* p, const D* gains) noexcept {
        const R centre = _mm512_set1_epi64(128);
        __m128i b[4];
        for (int k = 0; k < 4; ++k) {
            const R q = _mm512_sub_epi64(_mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * k))),
                                         centre);
            D d = _mm512_mul_pd(_mm512_cvtepi64_pd(q), gains[k]);
            if constexpr (Clamp) d = Limit(d, _mm512_set1_pd(-128.0), _mm512_set1_pd(127.0));
            b[k] = _mm512_cvtsepi64_epi8(_mm512_cvttpd_epi64(d));  // eight bytes, in the low half
        }
        const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(b[0], b[1])),
                                                      _mm_unpacklo_epi64(b[2], b[3]), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_xor_si256(bytes, _mm256_set1_epi8(static_cast<char>(0x80))));
    }
};

}  // namespace

namespace avx512 {

void SampleExtremes(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                    int* maxima, int* minima) noexcept {
    SampleExtremesOf<Avx512>(wave, wide, stereo, firstFrame, frameCount, maxima, minima);
}

void ScaleFrames(void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t endFrame, double& g,
                 double step, bool constant) noexcept {
    ScaleFramesWith<Avx512>(wave, wide, stereo, firstFrame, endFrame, g, step, constant);
}

bool TakesIntegerForm(bool wide, double g) noexcept {
    const ConstantGain k = MakeConstantGain(g);
    if (!k.usable) return false;
    return wide ? IntegerFormHolds<Avx512, true>(k, g) : IntegerFormHolds<Avx512, false>(k, g);
}

}  // namespace avx512
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
