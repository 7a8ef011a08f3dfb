// Waveform-similarity overlap-add, one segment per call: the start search.
#pragma once

#include <cstdint>

#include "stretch/samples.hpp"

namespace tarnolim::stretch {

// Sum over i = 0 ... n-1 of the distance between source frames j + i and
// ref + i: (x - y)^2 for mono, (|xL - yL| + |xR - yR|)^2 for stereo, summed in
// double precision in ascending i. Reference frames outside 0 ...
// sourceFrames - 1 count as silence; candidate frames must lie inside.
template <typename T, int C>
double OverlapDistance(const void* source, std::int64_t sourceFrames, std::int64_t j, std::int64_t ref,
                       std::int64_t n) noexcept {
    using S = SampleFormat<T>;
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t r = ref + i;
        const bool inside = r >= 0 && r < sourceFrames;
        int term = 0;
        for (int c = 0; c < C; ++c) {
            const int x = S::Load(source, (j + i) * C + c);
            const int y = inside ? S::Load(source, r * C + c) : S::kSilence;
            const int d = x - y;
            term += d < 0 ? -d : d;
        }
        // For mono, |d|^2 is d^2.
        const double t = static_cast<double>(term);
        sum += t * t;
    }
    return sum;
}

// Scores candidates lo ... hi (lo <= hi) and returns the best: distance plus a
// penalty w * |j - r|, where r is target for the first candidate and the best
// candidate so far for every later one. Only a strictly smaller score
// replaces the best, so ties keep the smaller position.
template <typename T, int C>
std::int64_t SeekBestOverlap(const void* source, std::int64_t sourceFrames, std::int64_t lo, std::int64_t hi,
                             std::int64_t ref, std::int64_t target, std::int64_t n, double w) noexcept {
    std::int64_t best = lo;
    const std::int64_t d0 = lo - target;
    double bestScore = OverlapDistance<T, C>(source, sourceFrames, lo, ref, n) +
                       w * static_cast<double>(d0 < 0 ? -d0 : d0);
    for (std::int64_t j = lo + 1; j <= hi; ++j) {
        const double score =
            OverlapDistance<T, C>(source, sourceFrames, j, ref, n) + w * static_cast<double>(j - best);
        if (score < bestScore) {
            bestScore = score;
            best = j;
        }
    }
    return best;
}

}  // namespace tarnolim::stretch
