// Volume and level in AVX2. The extremes behind GetWVol and RangeWaveData
// are exact integer maxima and minima, taken in any order. ChWaveVolume's
// gain ramp takes sixteen samples at a time, each widened to a double,
// multiplied by its frame's gain, truncated and saturated with the same IEEE
// operations as the plain form, so the same bits; the gains are the plain
// form's chain of additions, taken in closed form where that is exact
// (RampGains).
#include <cmath>
#include <cstdint>

#include <immintrin.h>

#include "frame/conventions.hpp"
#include "level/level.hpp"

namespace tarnolim::level::avx2 {

namespace {

#define TARNOLIM_AVX2 __attribute__((target("avx2")))
#define TARNOLIM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

constexpr int kBlock = 16;  // samples per step

// Products are limited only where a product can leave the int range or be
// NaN: with |gain| below these, truncation to int32 is exact and the packing
// instructions saturate to the format exactly as the plain clamps do.
constexpr double kWideUnclamped = 65536.0;     // 32768 * 65536 = 2^31
constexpr double kNarrowUnclamped = 8388608.0;  // 128 * 2^23 = 2^30, room for + 128

// NaN becomes 0 (silence), then the value is held within [lo, hi].
TARNOLIM_AVX2_INLINE __m256d Limit(__m256d v, __m256d lo, __m256d hi) noexcept {
    v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_EQ_OQ));
    return _mm256_min_pd(_mm256_max_pd(v, lo), hi);
}

// Four small integers in 64-bit lanes as doubles: 2^52 + 2^51 + q has q in
// its low mantissa bits, and subtracting 2^52 + 2^51 leaves exactly q, in any
// rounding mode. Cheaper here than the int32 conversion.
TARNOLIM_AVX2_INLINE __m256d WidenExactly(__m256i q) noexcept {
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000LL);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(q, magic)), _mm256_set1_pd(0x1.8p52));
}

template <bool Clamp>
TARNOLIM_AVX2_INLINE void Scale16(std::uint8_t* p, const double* gains) noexcept {
    __m128i r[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i q = _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * k)));
        __m256d d = _mm256_mul_pd(WidenExactly(q), _mm256_loadu_pd(gains + 4 * k));
        if constexpr (Clamp) d = Limit(d, _mm256_set1_pd(-32768.0), _mm256_set1_pd(32767.0));
        r[k] = _mm256_cvttpd_epi32(d);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(r[0], r[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_packs_epi32(r[2], r[3]));
}

template <bool Clamp>
TARNOLIM_AVX2_INLINE void Scale8(std::uint8_t* p, const double* gains) noexcept {
    const __m256i centre = _mm256_set1_epi64x(128);
    __m128i r[4];
    for (int k = 0; k < 4; ++k) {
        std::int32_t four;
        __builtin_memcpy(&four, p + 4 * k, 4);
        const __m256i q = _mm256_sub_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four)), centre);
        __m256d d = _mm256_mul_pd(WidenExactly(q), _mm256_loadu_pd(gains + 4 * k));
        if constexpr (Clamp) d = Limit(d, _mm256_set1_pd(-128.0), _mm256_set1_pd(127.0));
        r[k] = _mm_add_epi32(_mm256_cvttpd_epi32(d), _mm_set1_epi32(128));
    }
    const __m128i w0 = _mm_packs_epi32(r[0], r[1]);
    const __m128i w1 = _mm_packs_epi32(r[2], r[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w0, w1));
}

template <bool Wide, int Channels>
TARNOLIM_AVX2 void Run(void* wave, std::int64_t firstFrame, std::int64_t endFrame, double& g, double step,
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
TARNOLIM_AVX2 void Extremes(const void* wave, bool wide, int channels, std::int64_t first, std::int64_t count, int* maxima,
                   int* minima) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(wave);
    int mx[2];
    int mn[2];
    std::int64_t k = 0;
    if (wide) {
        __m256i vmax = _mm256_set1_epi16(-32768), vmin = _mm256_set1_epi16(32767);
        for (; count - k >= 16; k += 16) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * (first + k)));
            vmax = _mm256_max_epi16(vmax, x);
            vmin = _mm256_min_epi16(vmin, x);
        }
        std::int16_t a[16], b[16];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), vmax);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), vmin);
        mx[0] = mx[1] = -32768;
        mn[0] = mn[1] = 32767;
        for (int j = 0; j < 16; ++j) {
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
        __m256i vmax = _mm256_set1_epi8(0), vmin = _mm256_set1_epi8(-1);
        for (; count - k >= 32; k += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + first + k));
            vmax = _mm256_max_epu8(vmax, x);
            vmin = _mm256_min_epu8(vmin, x);
        }
        std::uint8_t a[32], b[32];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), vmax);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), vmin);
        mx[0] = mx[1] = 0;
        mn[0] = mn[1] = 255;
        for (int j = 0; j < 32; ++j) {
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

}  // namespace tarnolim::level::avx2
