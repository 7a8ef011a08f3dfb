// The splice searches on 256-bit registers, compiled for AVX2 alone; the
// dispatcher calls them only when the processor and the system support it.
#include <immintrin.h>

#include <cstdint>

#include "stretch/overlap_search.hpp"

// Every function from here on is compiled for AVX2 (clang spells it its own way).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "stretch/overlap_search_simd.hpp"

namespace tarnolim::stretch {
namespace {

// Supplies the 256-bit integer operations that SeekOverlap and SeekLeadIn receive as a template
// argument, so the search steps stay independent of the register width. Samples are loaded and
// widened, combined lane by lane, and finally folded into 64-bit totals by the Sum functions. The
// struct holds no state, and its loads and stores accept unaligned addresses, since a candidate
// may start at any frame. The avx2 wrappers at the end bind it to the two searches for four sample
// formats.
struct Avx2 {
    using R = __m256i;
    static constexpr int kLanes = 16;  // 16-bit lanes
    static constexpr int kBytes = 32;
    static R Zero() noexcept { return _mm256_setzero_si256(); }
    static R Set16(short v) noexcept { return _mm256_set1_epi16(v); }
    static R Set32(int v) noexcept { return _mm256_set1_epi32(v); }
    static R Load(const unsigned char* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const R*>(p)); }
    static R Load32(const std::int32_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const R*>(p)); }
    static R Load16As32(const unsigned char* p) noexcept {
        return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Reads just 8 bytes, where Load16As32 reads 16; both fill eight int32 lanes, here with zero
    // extension because 8-bit samples are unsigned.
    static R LoadBytesAs32(const unsigned char* p) noexcept {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static R LoadBytesAs16(const unsigned char* p) noexcept {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Zeroes all 16-bit lanes but the last `keep` (0 < keep < 16).
    static R KeepLast16(R a, int keep) noexcept {
        const R index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        // With keep = 3 the threshold is 12, so only lanes 13, 14 and 15 compare greater and get
        // an all-ones mask.
        return _mm256_and_si256(a, _mm256_cmpgt_epi16(index, _mm256_set1_epi16(static_cast<short>(15 - keep))));
    }
    static R Madd(R a, R b) noexcept { return _mm256_madd_epi16(a, b); }
    // The int32 lanes wrap rather than saturate, so an accumulator must be widened or summed
    // before a lane can pass the int32 range.
    static R MaddAdd(R acc, R a, R b) noexcept { return _mm256_add_epi32(acc, _mm256_madd_epi16(a, b)); }
    static R Add16(R a, R b) noexcept { return _mm256_add_epi16(a, b); }
    static R Add32(R a, R b) noexcept { return _mm256_add_epi32(a, b); }
    static R Add64(R a, R b) noexcept { return _mm256_add_epi64(a, b); }
    // Wraps modulo 2^16: 30000 - (-30000) gives -5536, which is 60000 only when read as unsigned.
    static R Sub16(R a, R b) noexcept { return _mm256_sub_epi16(a, b); }
    static R Sub32(R a, R b) noexcept { return _mm256_sub_epi32(a, b); }
    static R Abs32(R a) noexcept { return _mm256_abs_epi32(a); }
    static void Store(unsigned char* p, R a) noexcept { _mm256_storeu_si256(reinterpret_cast<R*>(p), a); }
    static R Max16(R a, R b) noexcept { return _mm256_max_epi16(a, b); }
    static R Min16(R a, R b) noexcept { return _mm256_min_epi16(a, b); }
    static R Xor(R a, R b) noexcept { return _mm256_xor_si256(a, b); }
    static R And(R a, R b) noexcept { return _mm256_and_si256(a, b); }
    static R Srai16(R a, int s) noexcept { return _mm256_srai_epi16(a, s); }
    static R Srli64(R a, int s) noexcept { return _mm256_srli_epi64(a, s); }
    // Multiplies only the low, unsigned 32 bits of each 64-bit lane into a full 64-bit product;
    // Srli64 by 32 brings the high halves into reach.
    static R MulEpu32(R a, R b) noexcept { return _mm256_mul_epu32(a, b); }
    // 0xB1 selects words 1, 0, 3, 2, and the two shuffles cover the low and high four words of
    // each 128-bit half, so (L, R) becomes (R, L).
    static R SwapPairs16(R a) noexcept { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, 0xB1), 0xB1); }
    // Each 64-bit lane receives the sum of eight byte differences, at most 8 * 255 = 2040, so
    // totals belong with Add64 and Sum64.
    static R SadU8(R a, R b) noexcept { return _mm256_sad_epu8(a, b); }
    // Lane sums: the int32 lanes are widened with their signs before they
    // are added, so that the sum cannot overflow.
    static std::int64_t Sum32(R a) noexcept {
        const R wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(a)),
                                        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(a, 1)));
        return Sum64(wide);
    }
    // The lane sums of four registers at once, for lane values whose sum
    // within each register fits an int32 (the partial sums may wrap; the
    // whole cannot).
    static void Sum4(R a, R b, R c, R d, std::int64_t* out) noexcept {
        // hadd works within each 128-bit half, so both halves end up holding partial sums in the
        // order a, b, c, d; adding the halves completes them.
        const R abcd = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
        const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
        // Writes four 64-bit values, so out needs room for 32 bytes.
        _mm256_storeu_si256(reinterpret_cast<R*>(out), _mm256_cvtepi32_epi64(sums));
    }
    static std::int64_t Sum64(R a) noexcept {
        const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        // unpackhi copies the upper 64-bit lane down, leaving the full total in the low lane, the
        // only one stored.
        const __m128i s = _mm_add_epi64(h, _mm_unpackhi_epi64(h, h));
        std::int64_t v;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), s);
        return v;
    }
};

}  // namespace

namespace avx2 {

// The source length goes unused because no reference frame is range-checked here; the dispatcher
// sends windows reaching outside the source to the plain form.
template <typename T, int C>
std::int64_t SeekBestOverlap(const void* source, std::int64_t, std::int64_t lo, std::int64_t hi, std::int64_t ref,
                             std::int64_t target, std::int64_t n, double w) noexcept {
    return SeekOverlap<Avx2, T, C>(source, lo, hi, ref, target, n, w);
}

template <typename T, int C>
std::int64_t SeekBestLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,
                            std::int64_t windowFrames) noexcept {
    return SeekLeadIn<Avx2, T, C>(source, reference, leadIn, windowFrames);
}

// The template bodies are visible only in this file, so each format called from elsewhere needs
// its instantiation here or linking fails.
#define TARNOLIM_INSTANTIATE(T, C)                                                                          \
    template std::int64_t SeekBestOverlap<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t,      \
                                                std::int64_t, std::int64_t, std::int64_t, double) noexcept; \
    template std::int64_t SeekBestLeadIn<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t) noexcept;
TARNOLIM_INSTANTIATE(std::uint8_t, 1)
TARNOLIM_INSTANTIATE(std::uint8_t, 2)
TARNOLIM_INSTANTIATE(std::int16_t, 1)
TARNOLIM_INSTANTIATE(std::int16_t, 2)
#undef TARNOLIM_INSTANTIATE

}  // namespace avx2
}  // namespace tarnolim::stretch

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
