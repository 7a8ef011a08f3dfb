// The band cascade in AVX2 lanes, four bands to a register (see
// equalizer_cascade.cpp for the schedule). Each lane evaluates FilterBand's
// expression with the same IEEE operations in the same order.
#include <cstdint>

#include <immintrin.h>

#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level::avx2 {

namespace {

#define TARNOLIM_AVX2 __attribute__((target("avx2")))
#define TARNOLIM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// N bands that are on, in V registers of four lanes.
template <int N>
struct Lanes {
    static constexpr int V = (N + 3) / 4;
    static constexpr int kLag = kCascadeSkew * (N - 1);
    __m256d b0[V], b1[V], b2[V], a1[V], a2[V], inv[V];
    __m256d x1[V], x2[V], x3[V], y1[V], y2[V], y3[V];

    TARNOLIM_AVX2_INLINE void Load(const CascadeLanes& lanes, int channel) noexcept {
        for (int j = 0; j < V; ++j) {
            b0[j] = _mm256_loadu_pd(lanes.b0 + 4 * j);
            b1[j] = _mm256_loadu_pd(lanes.b1 + 4 * j);
            b2[j] = _mm256_loadu_pd(lanes.b2 + 4 * j);
            a1[j] = _mm256_loadu_pd(lanes.a1 + 4 * j);
            a2[j] = _mm256_loadu_pd(lanes.a2 + 4 * j);
            inv[j] = _mm256_loadu_pd(lanes.inv + 4 * j);
            double h[6][4] = {};
            for (int l = 0; l < 4 && 4 * j + l < N; ++l) {
                for (int m = 0; m < 6; ++m) h[m][l] = lanes.bands[4 * j + l]->history[channel][m];
            }
            x1[j] = _mm256_loadu_pd(h[0]);
            x2[j] = _mm256_loadu_pd(h[1]);
            x3[j] = _mm256_loadu_pd(h[2]);
            y1[j] = _mm256_loadu_pd(h[3]);
            y2[j] = _mm256_loadu_pd(h[4]);
            y3[j] = _mm256_loadu_pd(h[5]);
        }
    }

    TARNOLIM_AVX2_INLINE void Store(const CascadeLanes& lanes, int channel) const noexcept {
        for (int j = 0; j < V; ++j) {
            double h[6][4];
            _mm256_storeu_pd(h[0], x1[j]);
            _mm256_storeu_pd(h[1], x2[j]);
            _mm256_storeu_pd(h[2], x3[j]);
            _mm256_storeu_pd(h[3], y1[j]);
            _mm256_storeu_pd(h[4], y2[j]);
            _mm256_storeu_pd(h[5], y3[j]);
            for (int l = 0; l < 4 && 4 * j + l < N; ++l) {
                for (int m = 0; m < 6; ++m) lanes.bands[4 * j + l]->history[channel][m] = h[m][l];
            }
        }
    }

    // Step i: band 0 takes frame i, band k the y[n-2] of band k - 1, and the
    // last band's output is frame i - kLag. x[n-3] and y[n-3] are left alone
    // here; the caller sets them before the final step.
    TARNOLIM_AVX2_INLINE void Step(double* work, std::int64_t i) noexcept {
        __m256d prev = _mm256_broadcast_sd(work + i);
        __m256d y[V];
        for (int j = 0; j < V; ++j) {
            // (prev[3], y2[j][0], y2[j][1], y2[j][2])
            const __m256d t0 = _mm256_permute2f128_pd(prev, y2[j], 0x21);
            const __m256d x = _mm256_shuffle_pd(t0, y2[j], 5);
            prev = y2[j];
            __m256d t = _mm256_add_pd(_mm256_mul_pd(b1[j], x1[j]), _mm256_mul_pd(b0[j], x));
            t = _mm256_add_pd(t, _mm256_mul_pd(b2[j], x2[j]));
            t = _mm256_sub_pd(t, _mm256_mul_pd(a1[j], y1[j]));
            t = _mm256_sub_pd(t, _mm256_mul_pd(a2[j], y2[j]));
            y[j] = _mm256_mul_pd(t, inv[j]);
            x2[j] = x1[j];
            x1[j] = x;
        }
        for (int j = 0; j < V; ++j) {
            y2[j] = y1[j];
            y1[j] = y[j];
        }
        constexpr int kOutLane = (N - 1) % 4;
        const __m128d half = kOutLane < 2 ? _mm256_castpd256_pd128(y[V - 1]) : _mm256_extractf128_pd(y[V - 1], 1);
        if constexpr (kOutLane % 2 == 0) _mm_store_sd(work + i - kLag, half);
        else                             _mm_storeh_pd(work + i - kLag, half);
    }
};

// Frames kLag ... frames - 1 of the schedule; frames >= kLag.
template <int N>
TARNOLIM_AVX2 void RunLanes(const CascadeLanes& lanes, int channel, double* work, std::int64_t frames) noexcept {
    Lanes<N> s;
    s.Load(lanes, channel);
    const std::int64_t last = frames - 1;
    if (last >= Lanes<N>::kLag) {
        for (std::int64_t i = Lanes<N>::kLag; i < last; ++i) s.Step(work, i);
        for (int j = 0; j < Lanes<N>::V; ++j) {
            s.x3[j] = s.x2[j];
            s.y3[j] = s.y2[j];
        }
        s.Step(work, last);
    }
    s.Store(lanes, channel);
}

}  // namespace

void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept {
    if (frames <= 0) return;  // the histories stay as they are
    CascadeLanes lanes;
    CollectCascadeLanes(block, lanes);
    const int n = lanes.count;
    if (n == 0) return;
    if (frames < kCascadeSkew * (n - 1)) {
        plain::FilterCascade(block, channel, work, frames);
        return;
    }
    CascadePrologue(lanes, channel, work);
    switch (n) {
        case 1: RunLanes<1>(lanes, channel, work, frames); break;
        case 2: RunLanes<2>(lanes, channel, work, frames); break;
        case 3: RunLanes<3>(lanes, channel, work, frames); break;
        case 4: RunLanes<4>(lanes, channel, work, frames); break;
        case 5: RunLanes<5>(lanes, channel, work, frames); break;
        case 6: RunLanes<6>(lanes, channel, work, frames); break;
        case 7: RunLanes<7>(lanes, channel, work, frames); break;
        case 8: RunLanes<8>(lanes, channel, work, frames); break;
        case 9: RunLanes<9>(lanes, channel, work, frames); break;
        default: RunLanes<10>(lanes, channel, work, frames); break;
    }
    CascadeEpilogue(lanes, channel, work, frames);
}

}  // namespace tarnolim::level::avx2
