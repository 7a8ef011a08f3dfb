// The splice searches on 128-bit registers: SSE2, which every target of the
// library has (the i686 build is compiled for it too).
#include <immintrin.h>

#include <cstdint>

#include "stretch/overlap_search.hpp"
#include "stretch/overlap_search_simd.hpp"

namespace tarnolim::stretch {
namespace {

// Supplies the 128-bit register operations that the shared search templates SeekOverlap and
// SeekLeadIn take as their first template argument. Samples enter through the Load functions,
// which widen them where needed, pass through lane arithmetic, and leave as 64-bit totals through
// the Sum functions. The struct holds no state, and its memory accesses need no alignment. The
// sse2 entry points below bind it to a sample type and channel count and forward their arguments.
struct Sse2 {
    using R = __m128i;
    static constexpr int kLanes = 8;  // 16-bit lanes
    static constexpr int kBytes = 16;
    static R Zero() noexcept { return _mm_setzero_si128(); }
    static R Set16(short v) noexcept { return _mm_set1_epi16(v); }
    static R Set32(int v) noexcept { return _mm_set1_epi32(v); }
    static R Load(const unsigned char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const R*>(p)); }
    static R Load32(const std::int32_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const R*>(p)); }
    // Reads only 8 bytes, four samples. Pairing each sample with itself puts it in the upper half
    // of a 32-bit lane, so the arithmetic shift by 16 sign-extends it: 0xFFFE becomes 0xFFFEFFFE,
    // then -2.
    static R Load16As32(const unsigned char* p) noexcept {
        const R v = _mm_loadl_epi64(reinterpret_cast<const R*>(p));
        return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    }
    static R LoadBytesAs32(const unsigned char* p) noexcept {
        std::int32_t v;
        // Copying through an integer reads exactly four bytes, at any alignment, so a load near
        // the end of a buffer does not run past its last sample.
        __builtin_memcpy(&v, p, sizeof v);
        const R z = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z), z);
    }
    static R LoadBytesAs16(const unsigned char* p) noexcept {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const R*>(p)), _mm_setzero_si128());
    }
    // Zeroes all 16-bit lanes but the last `keep` (0 < keep < 8).
    static R KeepLast16(R a, int keep) noexcept {
        const R index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        // With keep = 3 the threshold is 4, so only lanes 5, 6 and 7 compare greater and survive
        // the mask.
        return _mm_and_si128(a, _mm_cmpgt_epi16(index, _mm_set1_epi16(static_cast<short>(7 - keep))));
    }
    // Each 32-bit lane is the sum of two neighbouring products. That sum fits except when all four
    // inputs are -32768, where it wraps to the most negative value.
    static R Madd(R a, R b) noexcept { return _mm_madd_epi16(a, b); }
    static R MaddAdd(R acc, R a, R b) noexcept { return _mm_add_epi32(acc, _mm_madd_epi16(a, b)); }
    static R Add16(R a, R b) noexcept { return _mm_add_epi16(a, b); }
    static R Add32(R a, R b) noexcept { return _mm_add_epi32(a, b); }
    static R Add64(R a, R b) noexcept { return _mm_add_epi64(a, b); }
    static R Sub16(R a, R b) noexcept { return _mm_sub_epi16(a, b); }
    static R Sub32(R a, R b) noexcept { return _mm_sub_epi32(a, b); }
    // SSE2 has no 32-bit absolute value: (a ^ m) - m with m the sign mask.
    static R Abs32(R a) noexcept {
        // For -5 the mask is -1: the xor gives 4 and subtracting -1 gives 5. The most negative
        // value has no positive counterpart and comes back unchanged.
        const R m = _mm_srai_epi32(a, 31);
        return _mm_sub_epi32(_mm_xor_si128(a, m), m);
    }
    static void Store(unsigned char* p, R a) noexcept { _mm_storeu_si128(reinterpret_cast<R*>(p), a); }
    static R Max16(R a, R b) noexcept { return _mm_max_epi16(a, b); }
    static R Min16(R a, R b) noexcept { return _mm_min_epi16(a, b); }
    static R Xor(R a, R b) noexcept { return _mm_xor_si128(a, b); }
    static R And(R a, R b) noexcept { return _mm_and_si128(a, b); }
    static R Srai16(R a, int s) noexcept { return _mm_srai_epi16(a, s); }
    static R Srli64(R a, int s) noexcept { return _mm_srli_epi64(a, s); }
    // Multiplies only the low 32 bits of each 64-bit lane, unsigned; the upper halves must first
    // be shifted down, as Srli64 by 32 does.
    static R MulEpu32(R a, R b) noexcept { return _mm_mul_epu32(a, b); }
    // 0xB1 selects lanes 1, 0, 3, 2 within each half, so every 16-bit lane trades places with its
    // neighbour.
    static R SwapPairs16(R a) noexcept { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1); }
    // Leaves one sum of eight absolute byte differences in each 64-bit half, the layout Sum64 adds
    // up.
    static R SadU8(R a, R b) noexcept { return _mm_sad_epu8(a, b); }
    static std::int64_t Sum32(R a) noexcept {
        std::int32_t v[4];
        _mm_storeu_si128(reinterpret_cast<R*>(v), a);
        std::int64_t s = 0;
        // Lanes are added in 64 bits because four 32-bit values can exceed the 32-bit range
        // together.
        for (int k = 0; k < 4; ++k) s += v[k];
        return s;
    }
    static void Sum4(R a, R b, R c, R d, std::int64_t* out) noexcept {
        out[0] = Sum32(a);
        out[1] = Sum32(b);
        out[2] = Sum32(c);
        out[3] = Sum32(d);
    }
    static std::int64_t Sum64(R a) noexcept {
        std::int64_t v[2];
        _mm_storeu_si128(reinterpret_cast<R*>(v), a);
        return v[0] + v[1];
    }
};

}  // namespace

namespace sse2 {

// The unnamed second argument is accepted but not forwarded, so it has no effect on the result
// here.
template <typename T, int C>
std::int64_t SeekBestOverlap(const void* source, std::int64_t, std::int64_t lo, std::int64_t hi, std::int64_t ref,
                             std::int64_t target, std::int64_t n, double w) noexcept {
    return SeekOverlap<Sse2, T, C>(source, lo, hi, ref, target, n, w);
}

template <typename T, int C>
std::int64_t SeekBestLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,
                            std::int64_t windowFrames) noexcept {
    return SeekLeadIn<Sse2, T, C>(source, reference, leadIn, windowFrames);
}

// The template bodies are visible only in this source file, so callers elsewhere can link only to
// the type and channel pairs instantiated here.
#define TARNOLIM_INSTANTIATE(T, C)                                                                          \
    template std::int64_t SeekBestOverlap<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t,      \
                                                std::int64_t, std::int64_t, std::int64_t, double) noexcept; \
    template std::int64_t SeekBestLeadIn<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t) noexcept;
TARNOLIM_INSTANTIATE(std::uint8_t, 1)
TARNOLIM_INSTANTIATE(std::uint8_t, 2)
TARNOLIM_INSTANTIATE(std::int16_t, 1)
TARNOLIM_INSTANTIATE(std::int16_t, 2)
#undef TARNOLIM_INSTANTIATE

}  // namespace sse2
}  // namespace tarnolim::stretch

