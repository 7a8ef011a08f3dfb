// Channel matrices on 512-bit registers, compiled for AVX-512 alone; the
// dispatcher calls this only where the processor has it. The work itself is
// channels_simd.hpp's, shared with the SSE2 and AVX2 forms. (The saturating
// mix, bound by its two buffers' traffic, gains nothing here and has no
// 512-bit form.)
#include <immintrin.h>

#include <cstdint>

#include "level/level.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
// GCC 12's own 512-bit intrinsics start from a deliberately undefined
// register, which its uninitialised-use warning then reports from inside
// the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "level/channels_simd.hpp"

namespace tarnolim::level {
namespace {

struct Avx512 {
    using R = __m512i;
    static constexpr int kBytes = 64;
    static R Load(const unsigned char* p) noexcept { return _mm512_loadu_si512(p); }
    static void Store(unsigned char* p, R v) noexcept { _mm512_storeu_si512(p, v); }
    static R Set8(char v) noexcept { return _mm512_set1_epi8(v); }
    static R Set16(short v) noexcept { return _mm512_set1_epi16(v); }
    static R Set32(int v) noexcept { return _mm512_set1_epi32(v); }
    static R And(R a, R b) noexcept { return _mm512_and_si512(a, b); }
    static R Or(R a, R b) noexcept { return _mm512_or_si512(a, b); }
    static R Xor(R a, R b) noexcept { return _mm512_xor_si512(a, b); }
    static R Add16(R a, R b) noexcept { return _mm512_add_epi16(a, b); }
    static R Sub16(R a, R b) noexcept { return _mm512_sub_epi16(a, b); }
    static R Add32(R a, R b) noexcept { return _mm512_add_epi32(a, b); }
    static R Sub32(R a, R b) noexcept { return _mm512_sub_epi32(a, b); }
    static R Adds8(R a, R b) noexcept { return _mm512_adds_epi8(a, b); }
    static R Adds16(R a, R b) noexcept { return _mm512_adds_epi16(a, b); }
    static R Slli16(R a, int s) noexcept { return _mm512_slli_epi16(a, s); }
    static R Srli16(R a, int s) noexcept { return _mm512_srli_epi16(a, s); }
    static R Srai16(R a, int s) noexcept { return _mm512_srai_epi16(a, s); }
    static R Slli32(R a, int s) noexcept { return _mm512_slli_epi32(a, s); }
    static R Srli32(R a, int s) noexcept { return _mm512_srli_epi32(a, s); }
    static R Srai32(R a, int s) noexcept { return _mm512_srai_epi32(a, s); }
};

}  // namespace

namespace avx512 {

void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept {
    MatrixFramesWith<Avx512>(wave, frames, mode, wide);
}

}  // namespace avx512
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
