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

// The same distance summed in 64-bit integers, for reference frames that all
// lie inside the source. Every term is a whole number, so while every partial
// sum stays below 2^53 the double running sum above is exact and equals this
// sum converted; OverlapSumIsExact says when that holds. Integer sums do not
// depend on their order, so the compiler may vectorise this loop freely.
template <typename T, int C>
double OverlapDistanceExact(const void* source, std::int64_t j, std::int64_t ref, std::int64_t n) noexcept {
    using S = SampleFormat<T>;
    std::uint64_t sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint32_t term = 0;
        for (int c = 0; c < C; ++c) {
            const int d = S::Load(source, (j + i) * C + c) - S::Load(source, (ref + i) * C + c);
            term += static_cast<std::uint32_t>(d < 0 ? -d : d);
        }
        sum += static_cast<std::uint64_t>(term) * term;
    }
    return static_cast<double>(sum);
}

template <typename T, int C>
constexpr bool OverlapSumIsExact(std::int64_t n) noexcept {
    constexpr double range = static_cast<double>(SampleFormat<T>::kMax - SampleFormat<T>::kMin);
    constexpr double maxTerm = (C * range) * (C * range);
    return static_cast<double>(n) * maxTerm <= 9007199254740992.0;  // 2^53
}

// Scores candidates lo ... hi (lo <= hi) and returns the best: distance plus a
// penalty w * |j - r|, where r is target for the first candidate and the best
// candidate so far for every later one. Only a strictly smaller score
// replaces the best, so ties keep the smaller position. With plain set, every
// distance is the running double sum; otherwise the integer sum is used
// wherever it is provably the same value.
template <typename T, int C, bool kPlain = false>
std::int64_t SeekBestOverlap(const void* source, std::int64_t sourceFrames, std::int64_t lo, std::int64_t hi,
                             std::int64_t ref, std::int64_t target, std::int64_t n, double w) noexcept {
    const bool exact = !kPlain && ref >= 0 && ref + n <= sourceFrames && OverlapSumIsExact<T, C>(n);
    auto distance = [&](std::int64_t j) {
        return exact ? OverlapDistanceExact<T, C>(source, j, ref, n)
                     : OverlapDistance<T, C>(source, sourceFrames, j, ref, n);
    };
    std::int64_t best = lo;
    const std::int64_t d0 = lo - target;
    double bestScore = distance(lo) + w * static_cast<double>(d0 < 0 ? -d0 : d0);
    for (std::int64_t j = lo + 1; j <= hi; ++j) {
        const double score = distance(j) + w * static_cast<double>(j - best);
        if (score < bestScore) {
            bestScore = score;
            best = j;
        }
    }
    return best;
}

}  // namespace tarnolim::stretch
