// The splice searches on 512-bit registers, compiled for AVX-512 F, BW, DQ,
// VL and VNNI alone; the dispatcher calls them only when the processor and
// the system support them.
#include <immintrin.h>

#include <cstdint>

#include "stretch/overlap_search.hpp"

// Every function from here on is compiled for AVX-512 (clang spells it its own way).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni")
// GCC 12's AVX-512 headers start some conversions from an undefined register
// and warn about it in every caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "stretch/overlap_search_simd.hpp"

namespace tarnolim::stretch {
namespace {

// Supplies the 512-bit register operations that the shared search templates are written against,
// and exports the two searches built on them. Each exported template hands its arguments to
// SeekOverlap or SeekLeadIn with Avx512 as the register type, and the instantiations at the end
// emit code for byte and 16-bit samples, mono and stereo. The struct holds no state: its
// operations are static functions on register values. Loads and stores accept unaligned addresses,
// so a window may begin at any sample.
struct Avx512 {
    using R = __m512i;
    // The templates also pick their pace by this value: 32 lanes mean a mono checkpoint every 8
    // steps (8 * 32 = 256 frames) and a stereo look every two chunks.
    static constexpr int kLanes = 32;  // 16-bit lanes
    static constexpr int kBytes = 64;
    static R Zero() noexcept { return _mm512_setzero_si512(); }
    static R Set16(short v) noexcept { return _mm512_set1_epi16(v); }
    static R Set32(int v) noexcept { return _mm512_set1_epi32(v); }
    static R Load(const unsigned char* p) noexcept { return _mm512_loadu_si512(p); }
    static R Load32(const std::int32_t* p) noexcept { return _mm512_loadu_si512(p); }
    static R Load16As32(const unsigned char* p) noexcept {
        return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static R LoadBytesAs32(const unsigned char* p) noexcept {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Reads 32 bytes, not 64, and widens without sign, so a byte of 200 becomes 200 and not -56.
    static R LoadBytesAs16(const unsigned char* p) noexcept {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static void Store(unsigned char* p, R a) noexcept { _mm512_storeu_si512(p, a); }
    // Zeroes all 16-bit lanes but the last `keep` (0 < keep < 32).
    static R KeepLast16(R a, int keep) noexcept {
        // With keep = 5 the mask is ~0u << 27, which keeps lanes 27 to 31, the highest addresses
        // of a load. A keep of 0 would shift by the full 32 bits, which is undefined, so callers
        // come here only with a non-empty tail.
        return _mm512_maskz_mov_epi16(static_cast<__mmask32>(~0u << (32 - keep)), a);
    }
    static R Madd(R a, R b) noexcept { return _mm512_madd_epi16(a, b); }
    // The 32-bit lanes wrap and do not saturate, so callers must limit the steps between two
    // reductions.
    static R MaddAdd(R acc, R a, R b) noexcept { return _mm512_dpwssd_epi32(acc, a, b); }
    static R Add16(R a, R b) noexcept { return _mm512_add_epi16(a, b); }
    static R Add32(R a, R b) noexcept { return _mm512_add_epi32(a, b); }
    static R Add64(R a, R b) noexcept { return _mm512_add_epi64(a, b); }
    // Wrapping is wanted for max - min: 32767 - (-32768) leaves the bits of 65535, which callers
    // read as unsigned.
    static R Sub16(R a, R b) noexcept { return _mm512_sub_epi16(a, b); }
    static R Sub32(R a, R b) noexcept { return _mm512_sub_epi32(a, b); }
    static R Abs32(R a) noexcept { return _mm512_abs_epi32(a); }
    static R Max16(R a, R b) noexcept { return _mm512_max_epi16(a, b); }
    static R Min16(R a, R b) noexcept { return _mm512_min_epi16(a, b); }
    static R Xor(R a, R b) noexcept { return _mm512_xor_si512(a, b); }
    static R And(R a, R b) noexcept { return _mm512_and_si512(a, b); }
    static R Srai16(R a, int s) noexcept { return _mm512_srai_epi16(a, static_cast<unsigned>(s)); }
    static R Srli64(R a, int s) noexcept { return _mm512_srli_epi64(a, static_cast<unsigned>(s)); }
    // Multiplies only the low 32 bits of each 64-bit lane; callers shift right by 32 first to
    // reach the odd lanes.
    static R MulEpu32(R a, R b) noexcept { return _mm512_mul_epu32(a, b); }
    // 0xB1 selects words 1, 0, 3, 2, so each (L, R) pair becomes (R, L).
    static R SwapPairs16(R a) noexcept { return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(a, 0xB1), 0xB1); }
    static R SadU8(R a, R b) noexcept { return _mm512_sad_epu8(a, b); }
    // Lane sums: the int32 lanes are widened with their signs before they
    // are added, so that the sum cannot overflow.
    static std::int64_t Sum32(R a) noexcept {
        const R wide = _mm512_add_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(a)),
                                        _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(a, 1)));
        return Sum64(wide);
    }
    // Each register goes through the widening Sum32, so only the single lanes have to fit 32 bits,
    // not their total.
    static void Sum4(R a, R b, R c, R d, std::int64_t* out) noexcept {
        out[0] = Sum32(a);
        out[1] = Sum32(b);
        out[2] = Sum32(c);
        out[3] = Sum32(d);
    }
    static std::int64_t Sum64(R a) noexcept {
        const __m256i h = _mm256_add_epi64(_mm512_castsi512_si256(a), _mm512_extracti64x4_epi64(a, 1));
        const __m128i q = _mm_add_epi64(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        const __m128i s = _mm_add_epi64(q, _mm_unpackhi_epi64(q, q));
        std::int64_t v;
        // Goes through memory because a direct move to a 64-bit general register exists only in
        // 64-bit mode.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), s);
        return v;
    }
};

}  // namespace

namespace avx512 {

// The unnamed parameter is the source's frame count, which SeekOverlap does not take. It reads the
// reference without a range check, so frames ref to ref + n - 1 must all lie inside the source.
template <typename T, int C>
std::int64_t SeekBestOverlap(const void* source, std::int64_t, std::int64_t lo, std::int64_t hi, std::int64_t ref,
                             std::int64_t target, std::int64_t n, double w) noexcept {
    return SeekOverlap<Avx512, T, C>(source, lo, hi, ref, target, n, w);
}

template <typename T, int C>
std::int64_t SeekBestLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,
                            std::int64_t windowFrames) noexcept {
    return SeekLeadIn<Avx512, T, C>(source, reference, leadIn, windowFrames);
}

#define TARNOLIM_INSTANTIATE(T, C)                                                                          \
    template std::int64_t SeekBestOverlap<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t,      \
                                                std::int64_t, std::int64_t, std::int64_t, double) noexcept; \
    template std::int64_t SeekBestLeadIn<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t) noexcept;
TARNOLIM_INSTANTIATE(std::uint8_t, 1)
TARNOLIM_INSTANTIATE(std::uint8_t, 2)
TARNOLIM_INSTANTIATE(std::int16_t, 1)
TARNOLIM_INSTANTIATE(std::int16_t, 2)
#undef TARNOLIM_INSTANTIATE

}  // namespace avx512
}  // namespace tarnolim::stretch

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
