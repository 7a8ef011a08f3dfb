// Channel matrices and the saturating mix on 256-bit registers, compiled for
// AVX2 alone; the dispatcher calls these only where the processor has it.
// The work itself is channels_simd.hpp's, shared with the SSE2 form.
#include <immintrin.h>

#include <cstdint>

#include "level/level.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "level/channels_simd.hpp"

namespace tarnolim::level {
namespace {

// Register policy handed as V to the templates in channels_simd.hpp, which reach the intrinsics
// only through these members, so names and signatures must match what the templates call.
struct Avx2 {
    using R = __m256i;
    // Must equal the size of R, as it is both the pointer step and the block divisor: 100 wide
    // stereo frames are 400 bytes, giving 12 blocks (96 frames) and 4 frames for the plain form.
    static constexpr int kBytes = 32;
    // Unaligned access, because a run may start at any sample of the caller's buffer.
    static R Load(const unsigned char* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const R*>(p)); }
    static void Store(unsigned char* p, R v) noexcept { _mm256_storeu_si256(reinterpret_cast<R*>(p), v); }
    static R Set8(char v) noexcept { return _mm256_set1_epi8(v); }
    static R Set16(short v) noexcept { return _mm256_set1_epi16(v); }
    static R Set32(int v) noexcept { return _mm256_set1_epi32(v); }
    static R And(R a, R b) noexcept { return _mm256_and_si256(a, b); }
    static R Or(R a, R b) noexcept { return _mm256_or_si256(a, b); }
    static R Xor(R a, R b) noexcept { return _mm256_xor_si256(a, b); }
    static R Add16(R a, R b) noexcept { return _mm256_add_epi16(a, b); }
    static R Sub16(R a, R b) noexcept { return _mm256_sub_epi16(a, b); }
    static R Add32(R a, R b) noexcept { return _mm256_add_epi32(a, b); }
    static R Sub32(R a, R b) noexcept { return _mm256_sub_epi32(a, b); }
    // Clamps as signed bytes, hence Mix's flip of the top bit: 200 and 190 become 72 and 62, clamp
    // to 127 and flip back to 255.
    static R Adds8(R a, R b) noexcept { return _mm256_adds_epi8(a, b); }
    static R Adds16(R a, R b) noexcept { return _mm256_adds_epi16(a, b); }
    static R Slli16(R a, int s) noexcept { return _mm256_slli_epi16(a, s); }
    static R Srli16(R a, int s) noexcept { return _mm256_srli_epi16(a, s); }
    static R Srai16(R a, int s) noexcept { return _mm256_srai_epi16(a, s); }
    static R Slli32(R a, int s) noexcept { return _mm256_slli_epi32(a, s); }
    static R Srli32(R a, int s) noexcept { return _mm256_srli_epi32(a, s); }
    // Copies the sign bit downwards, where Srli32 brings in zeros; halving -3 needs both: -3 + 1 =
    // -2, shifted to -1.
    static R Srai32(R a, int s) noexcept { return _mm256_srai_epi32(a, s); }
};

}  // namespace

namespace avx2 {

void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept {
    MatrixFramesWith<Avx2>(wave, frames, mode, wide);
}

// Count and starts are in samples, not frames or bytes. A dest run starting inside the source run,
// after its start, must not come here.
void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide) noexcept {
    MixSaturatingWith<Avx2>(dest, source, count, destStart, sourceStart, wide);
}

}  // namespace avx2
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
