// Streaming time stretch: splice alignment and crossfade of one segment.
#pragma once

#include <cmath>
#include <cstdint>

#include "frame/conventions.hpp"
#include "frame/samples.hpp"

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
