// Streaming time stretch: splice alignment and crossfade of one segment.
#pragma once

#include <cmath>
#include <cstdint>

#include "frame/conventions.hpp"
#include "stretch/samples.hpp"

namespace tarnolim::stretch {

// Level of one frame for the zero-crossing scan: the sample, or the sum of
// both channels.
template <typename T, int C>
int FrameLevel(const void* source, std::int64_t frame) noexcept {
    int v = 0;
    for (int c = 0; c < C; ++c) v += SampleFormat<T>::Load(source, frame * C + c);
    return v;
}

// The upward midline crossing (between frames i and i + 1, i < windowFrames)
// that ends the deepest trough of the window starting at first; among equally
// deep troughs the earlier wins. -1 when the window has no upward crossing.
template <typename T, int C>
std::int64_t FindDeepestCrossing(const void* source, std::int64_t first, std::int64_t windowFrames) noexcept {
    const int mid = SampleFormat<T>::kSilence * C;
    int runMin = mid;
    int bestMin = mid;
    std::int64_t crossing = -1;
    for (std::int64_t i = 0; i < windowFrames; ++i) {
        const int v = FrameLevel<T, C>(source, first + i);
        if (v < runMin) runMin = v;
        if (v < mid && FrameLevel<T, C>(source, first + i + 1) >= mid) {
            if (runMin < bestMin) {
                bestMin = runMin;
                crossing = i;
            }
            runMin = mid;
        }
    }
    return crossing;
}

// Sum of absolute differences between windowFrames frames from a and from b;
// the per-frame integer terms are summed in double precision.
template <typename T, int C>
double AbsoluteDistance(const void* source, std::int64_t a, std::int64_t b, std::int64_t windowFrames) noexcept {
    using S = SampleFormat<T>;
    double sum = 0.0;
    for (std::int64_t k = 0; k < windowFrames; ++k) {
        int term = 0;
        for (int c = 0; c < C; ++c) {
            const int d = S::Load(source, (a + k) * C + c) - S::Load(source, (b + k) * C + c);
            term += d < 0 ? -d : d;
        }
        sum += term;
    }
    return sum;
}

// The same sum in 64-bit integers. A window of an int frame count gives at
// most 2^31 * 2 * 65535 < 2^53, so every partial double sum above is a whole
// number held exactly: the two forms agree for every window. The order of an
// integer sum is free, and the interleaved channels make it one run of
// windowFrames * C samples.
template <typename T, int C>
double AbsoluteDistanceExact(const void* source, std::int64_t a, std::int64_t b,
                             std::int64_t windowFrames) noexcept {
    const unsigned char* pa = static_cast<const unsigned char*>(source) + a * C * std::int64_t{sizeof(T)};
    const unsigned char* pb = static_cast<const unsigned char*>(source) + b * C * std::int64_t{sizeof(T)};
    const std::int64_t count = windowFrames * C;
    std::int64_t sum = 0;
    // Chunks of 16384 samples keep a 32-bit partial sum below 2^31 (each
    // difference is at most 65535), which vectorises well.
    for (std::int64_t first = 0; first < count; first += 16384) {
        const int n = static_cast<int>(count - first < 16384 ? count - first : 16384);
        const unsigned char* qa = pa + first * std::int64_t{sizeof(T)};
        const unsigned char* qb = pb + first * std::int64_t{sizeof(T)};
        std::int32_t part = 0;
        for (int k = 0; k < n; ++k) {
            T x, y;
            __builtin_memcpy(&x, qa + k * sizeof(T), sizeof(T));
            __builtin_memcpy(&y, qb + k * sizeof(T), sizeof(T));
            const std::int32_t d = static_cast<std::int32_t>(x) - static_cast<std::int32_t>(y);
            part += d < 0 ? -d : d;
        }
        sum += part;
    }
    return static_cast<double>(sum);
}

// Forward shift of the lead-in (from leadIn) that best matches the
// continuation (from reference): candidates 0, step, 2 step, ... below
// windowFrames, with step windowFrames / 400 (at least 1), so fewer than 800
// candidates are compared however long the window. Ties keep the smaller.
template <typename T, int C, bool kPlain = false>
std::int64_t SeekBestLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,
                            std::int64_t windowFrames) noexcept {
    std::int64_t step = windowFrames / 400;
    if (step == 0) step = 1;
    std::int64_t best = 0;
    double bestDistance = 0.0;
    for (std::int64_t j = 0; j < windowFrames; j += step) {
        const double d = kPlain ? AbsoluteDistance<T, C>(source, reference, leadIn + j, windowFrames)
                                : AbsoluteDistanceExact<T, C>(source, reference, leadIn + j, windowFrames);
        if (j == 0 || d < bestDistance) {
            bestDistance = d;
            best = j;
        }
    }
    return best;
}

// Crossfade shapes: 0 equal power, 1 linear, anything else their mean.
// Equal power on bytes acts on values centred on 128, so that silence stays
// silence; the linear blend is the same on raw or centred bytes.
template <typename T>
int CrossfadeValue(int x1, int x2, double cosK, double sinK, double lambda, int shape) noexcept {
    using S = SampleFormat<T>;
    int v;
    if (shape == 1) {
        v = TruncToInt((1 - lambda) * x1 + lambda * x2);
    } else {
        const int e = TruncToInt(cosK * (x1 - S::kSilence) + sinK * (x2 - S::kSilence)) + S::kSilence;
        if (shape == 0) {
            v = e;
        } else {
            const int l = TruncToInt((1 - lambda) * x1 + lambda * x2);
            v = (e + l) / 2;
        }
    }
    return Clamp(v, S::kMin, S::kMax);
}

}  // namespace tarnolim::stretch
