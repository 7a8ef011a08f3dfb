// Volume and level in SSE2. The extremes behind GetWVol and RangeWaveData
// are exact integer maxima and minima, taken in any order. ChWaveVolume's
// gain ramp takes eight samples at a time, each widened to a double,
// multiplied by its frame's gain, truncated and saturated with the same IEEE
// operations as the plain form, so the same bits; the gains are the plain
// form's chain of additions, taken in closed form where that is exact
// (RampGains).
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

#include "frame/conventions.hpp"
#include "level/level.hpp"

namespace tarnolim::level::sse2 {

namespace {

#define TARNOLIM_SSE2 __attribute__((target("sse2")))
#define TARNOLIM_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline

constexpr int kBlock = 8;  // samples per step

// Products are limited only where a product can leave the int range or be
// NaN: with |gain| below these, truncation to int32 is exact and the packing
// instructions saturate to the format exactly as the plain clamps do.
constexpr double kWideUnclamped = 65536.0;     // 32768 * 65536 = 2^31
constexpr double kNarrowUnclamped = 8388608.0;  // 128 * 2^23 = 2^30, room for + 128

// NaN becomes 0 (silence), then the value is held within [lo, hi].
TARNOLIM_SSE2_INLINE __m128d Limit(__m128d v, __m128d lo, __m128d hi) noexcept {
    v = _mm_and_pd(v, _mm_cmpeq_pd(v, v));
    return _mm_min_pd(_mm_max_pd(v, lo), hi);
}

// Four int32 as four doubles, multiplied by four gains, limited when asked,
// and truncated back to four int32.
template <bool Clamp>
TARNOLIM_SSE2_INLINE __m128i ScaleFour(__m128i v, const double* gains, __m128d lo, __m128d hi) noexcept {
    __m128d d0 = _mm_mul_pd(_mm_cvtepi32_pd(v), _mm_loadu_pd(gains));
    __m128d d1 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0x0E)), _mm_loadu_pd(gains + 2));
    if constexpr (Clamp) {
        d0 = Limit(d0, lo, hi);
        d1 = Limit(d1, lo, hi);
    }
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(d0), _mm_cvttpd_epi32(d1));
}

template <bool Clamp>
TARNOLIM_SSE2_INLINE void Scale16(std::uint8_t* p, const double* gains) noexcept {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128i b = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    const __m128i ra = ScaleFour<Clamp>(a, gains, lo, hi);
    const __m128i rb = ScaleFour<Clamp>(b, gains + 4, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(ra, rb));
}

template <bool Clamp>
TARNOLIM_SSE2_INLINE void Scale8(std::uint8_t* p, const double* gains) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi32(128);
    const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i a = _mm_sub_epi32(_mm_unpacklo_epi16(w, zero), centre);
    const __m128i b = _mm_sub_epi32(_mm_unpackhi_epi16(w, zero), centre);
    const __m128d lo = _mm_set1_pd(-128.0), hi = _mm_set1_pd(127.0);
    const __m128i ra = _mm_add_epi32(ScaleFour<Clamp>(a, gains, lo, hi), centre);
    const __m128i rb = _mm_add_epi32(ScaleFour<Clamp>(b, gains + 4, lo, hi), centre);
    const __m128i words = _mm_packs_epi32(ra, rb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

template <bool Wide, int Channels>
TARNOLIM_SSE2 void Run(void* wave, std::int64_t firstFrame, std::int64_t endFrame, double& g, double step,
                       bool constant) noexcept {
    constexpr int kFramesPerBlock = kBlock / Channels;
    constexpr int kBytes = Wide ? 2 : 1;
    const double unclamped = Wide ? kWideUnclamped : kNarrowUnclamped;
    auto* base = static_cast<std::uint8_t*>(wave);
    alignas(32) double gains[kBlock];
    bool clamp = false;
    if (constant) {
        for (double& v : gains) v = g;
        clamp = !(std::fabs(g) < unclamped);
    }
    RampGains ramp(step, kBlock, Channels);
    std::int64_t i = firstFrame;
    for (; endFrame - i >= kFramesPerBlock; i += kFramesPerBlock) {
        if (!constant) {
            // The gains of this block's frames: in closed form where that is
            // the chain's value, else carried on one by one. Within a block
            // the gains run one way, so its ends bound them.
            const double g0 = g;
            double last;
            if (ramp.Advance(g)) {
                const double* offsets = ramp.Offsets();
                for (int k = 0; k < kBlock; ++k) gains[k] = g0 + offsets[k];
                last = g0 + ramp.LastOffset();
            } else {
                for (int f = 0; f < kFramesPerBlock; ++f) {
                    for (int c = 0; c < Channels; ++c) gains[f * Channels + c] = g;
                    last = g;
                    g = g + step;
                }
            }
            clamp = !(std::fabs(g0) < unclamped && std::fabs(last) < unclamped);
        }
        std::uint8_t* p = base + i * Channels * kBytes;
        if constexpr (Wide) {
            if (clamp) Scale16<true>(p, gains);
            else       Scale16<false>(p, gains);
        } else {
            if (clamp) Scale8<true>(p, gains);
            else       Scale8<false>(p, gains);
        }
    }
    // The frames after the last whole block, one by one.
    for (; i < endFrame; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const auto index = static_cast<std::ptrdiff_t>(i * Channels + c);
            if constexpr (Wide) StoreInt16(wave, index, ScaleSample(LoadInt16(wave, index), g));
            else                StoreUint8(wave, index, ScaleSample(LoadUint8(wave, index), g));
        }
        g = g + step;
    }
}


// Running maxima and minima in every lane; lane j holds channel j mod
// channels, since a register holds an even number of samples. The starting
// values are the identities of max and min over the format's values.
TARNOLIM_SSE2 void Extremes(const void* wave, bool wide, int channels, std::int64_t first, std::int64_t count, int* maxima,
                   int* minima) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(wave);
    int mx[2];
    int mn[2];
    std::int64_t k = 0;
    if (wide) {
        __m128i vmax = _mm_set1_epi16(-32768), vmin = _mm_set1_epi16(32767);
        for (; count - k >= 8; k += 8) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * (first + k)));
            vmax = _mm_max_epi16(vmax, x);
            vmin = _mm_min_epi16(vmin, x);
        }
        std::int16_t a[8], b[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a), vmax);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b), vmin);
        mx[0] = mx[1] = -32768;
        mn[0] = mn[1] = 32767;
        for (int j = 0; j < 8; ++j) {
            const int c = j % channels;
            if (a[j] > mx[c]) mx[c] = a[j];
            if (b[j] < mn[c]) mn[c] = b[j];
        }
        for (; k < count; ++k) {
            const int c = static_cast<int>(k % channels);
            const int v = LoadInt16(wave, static_cast<std::ptrdiff_t>(first + k));
            if (v > mx[c]) mx[c] = v;
            if (v < mn[c]) mn[c] = v;
        }
    } else {
        __m128i vmax = _mm_set1_epi8(0), vmin = _mm_set1_epi8(-1);
        for (; count - k >= 16; k += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + first + k));
            vmax = _mm_max_epu8(vmax, x);
            vmin = _mm_min_epu8(vmin, x);
        }
        std::uint8_t a[16], b[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a), vmax);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b), vmin);
        mx[0] = mx[1] = 0;
        mn[0] = mn[1] = 255;
        for (int j = 0; j < 16; ++j) {
            const int c = j % channels;
            if (a[j] > mx[c]) mx[c] = a[j];
            if (b[j] < mn[c]) mn[c] = b[j];
        }
        for (; k < count; ++k) {
            const int c = static_cast<int>(k % channels);
            const int v = LoadUint8(wave, static_cast<std::ptrdiff_t>(first + k));
            if (v > mx[c]) mx[c] = v;
            if (v < mn[c]) mn[c] = v;
        }
    }
    for (int c = 0; c < channels; ++c) {
        maxima[c] = mx[c];
        minima[c] = mn[c];
    }
}

}  // namespace

void SampleExtremes(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                    int* maxima, int* minima) noexcept {
    const int channels = stereo ? 2 : 1;
    Extremes(wave, wide, channels, firstFrame * channels, frameCount * channels, maxima, minima);
}

void ScaleFrames(void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t endFrame, double& g,
                 double step, bool constant) noexcept {
    if (stereo) {
        if (wide) Run<true, 2>(wave, firstFrame, endFrame, g, step, constant);
        else      Run<false, 2>(wave, firstFrame, endFrame, g, step, constant);
    } else {
        if (wide) Run<true, 1>(wave, firstFrame, endFrame, g, step, constant);
        else      Run<false, 1>(wave, firstFrame, endFrame, g, step, constant);
    }
}

}  // namespace tarnolim::level::sse2
