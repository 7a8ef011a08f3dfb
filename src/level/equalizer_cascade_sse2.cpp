// The band cascade in SSE2 lanes, two bands to a register. The work itself
// is equalizer_cascade_simd.hpp's, shared with the AVX2 form.
#include <emmintrin.h>

#include <cstdint>

#include "level/level.hpp"
#include "tarnolim.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

#include "level/equalizer_cascade_simd.hpp"

namespace tarnolim::level {
namespace {

// Carries the cascade two bands to a register, so ten bands fill five. FilterCascade hands this
// type to FilterCascadeWith, whose steps load, shift, combine and store through it.
struct Sse2 {
    using D = __m128d;
    static constexpr int kLanes = 2;
    // Unaligned, because the history arrays that Lanes copies through declare no alignment.
    static D Load(const double* p) noexcept { return _mm_loadu_pd(p); }
    static void Store(double* p, D v) noexcept { _mm_storeu_pd(p, v); }
    // Both lanes get the new frame, so ShiftIn finds it in prev's last lane for register 0.
    static D Broadcast(const double* p) noexcept { return _mm_load1_pd(p); }
    static D Add(D a, D b) noexcept { return _mm_add_pd(a, b); }
    static D Sub(D a, D b) noexcept { return _mm_sub_pd(a, b); }
    static D Mul(D a, D b) noexcept { return _mm_mul_pd(a, b); }
    // (prev[1], y[0])
    static D ShiftIn(D prev, D y) noexcept { return _mm_shuffle_pd(prev, y, 1); }
    template <int Lane>
    static void StoreLane(double* p, D v) noexcept {
        // The last band sits in lane (N - 1) % 2: 0 for 5 bands, 1 for 6. One double is written,
        // leaving neighbouring frames alone.
        if constexpr (Lane == 0) _mm_store_sd(p, v);
        else                     _mm_storeh_pd(p, v);
    }
};

}  // namespace

namespace sse2 {

void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept {
    FilterCascadeWith<Sse2>(block, channel, work, frames);
}

}  // namespace sse2
}  // namespace tarnolim::level

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
