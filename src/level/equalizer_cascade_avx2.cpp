// The band cascade in AVX2 lanes, four bands to a register. The work itself
// is equalizer_cascade_simd.hpp's, shared with the SSE2 form.
#include <immintrin.h>

#include <cstdint>

#include "level/level.hpp"
#include "tarnolim.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "level/equalizer_cascade_simd.hpp"

namespace tarnolim::level {
namespace {

// Gives the shared cascade template its 256-bit operations; FilterCascade below only instantiates
// it. Within a step, Broadcast supplies the new frame, ShiftIn hands each band its predecessor's
// output, and StoreLane writes the last band's result.
struct Avx2 {
    using D = __m256d;
    // Ten bands take three registers, so loads read 12 coefficients, exactly
    // CascadeLanes::kMaxLanes; eight lanes would read 16.
    static constexpr int kLanes = 4;
    static D Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
    static void Store(double* p, D v) noexcept { _mm256_storeu_pd(p, v); }
    static D Broadcast(const double* p) noexcept { return _mm256_broadcast_sd(p); }
    static D Add(D a, D b) noexcept { return _mm256_add_pd(a, b); }
    static D Sub(D a, D b) noexcept { return _mm256_sub_pd(a, b); }
    // Kept apart from Add: a fused form would round once and lose bit equality with FilterBand.
    static D Mul(D a, D b) noexcept { return _mm256_mul_pd(a, b); }
    // (prev[3], y[0], y[1], y[2])
    static D ShiftIn(D prev, D y) noexcept { return _mm256_shuffle_pd(_mm256_permute2f128_pd(prev, y, 0x21), y, 5); }
    template <int Lane>
    static void StoreLane(double* p, D v) noexcept {
        // With 7 bands Lane is (7 - 1) % 4 = 2, the low double of the upper half.
        const __m128d half = Lane < 2 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
        if constexpr (Lane % 2 == 0) _mm_store_sd(p, half);
        else                         _mm_storeh_pd(p, half);
    }
};

}  // namespace

namespace avx2 {

void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept {
    FilterCascadeWith<Avx2>(block, channel, work, frames);
}

}  // namespace avx2
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
