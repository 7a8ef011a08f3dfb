// Harmonic spacing estimate.
//
// The coarse stage picks the strongest bin p and decides with a cosine comb
// over the magnitudes whether it is harmonic d = 1, 2, 3 or 4, giving the
// estimate f = p / d. The fine stage tries f - h, f, f + h and keeps the
// best, with h halving from 0.5 to 1/1024, each
// scored by a comb over the lower half of the level spectrum (dB above 1,
// so noise below magnitude 1 takes no part) read from a 1024-entry cosine
// table, its phase truncated to a table step.
#include "spectral/harmonic_spacing.hpp"

#include "spectral/fft.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tarnolim::spectral {

namespace {

constexpr int kTableSize = 1024;
constexpr double kTableStep = 0.0009765625;  // 1/1024
constexpr int kRefinePasses = 10;

// Sum over j = 1 ... terms of table[trunc(phase) mod 1024] * level[j], the
// phase advancing by 1024/q before each term.
double TableCombScore(const double* table, const double* levelDb, std::ptrdiff_t terms, double q) noexcept {
    const double advance = 1024.0 / q;
    double phase = 0.0;
    double score = 0.0;
    for (std::ptrdiff_t j = 1; j <= terms; ++j) {
        phase += advance;
        // The phase is positive and may pass any int: truncate in 64 bits;
        // the mask is the modulo for every non-negative value.
        const auto index = static_cast<std::uint64_t>(TruncToInt64(phase)) & (kTableSize - 1);
        score += table[index] * levelDb[j];
    }
    return score;
}

}  // namespace

int EstimateHarmonicSpacing(const double* magnitude, int count, double* spacing, AllocGate* gate) noexcept {
    if (count < 2) return kInvalidArgument;
    const std::ptrdiff_t bins = static_cast<std::ptrdiff_t>(count / 2) + 1;

    double table[kTableSize];
    for (int i = 0; i < kTableSize; ++i) table[i] = std::cos(static_cast<double>(i) * kTwoPi * kTableStep);

    Scratch<double> levelDb(static_cast<std::size_t>(bins), gate);
    if (!levelDb.ok()) return kOutOfMemory;
    // 20 / ln 10 from the platform's own log at run time, like every other
    // logarithm here, not a constant the compiler folded on the build machine.
    volatile double ten = 10.0;
    const double dbPerNeper = 20.0 / std::log(ten);
    for (std::ptrdiff_t k = 0; k < bins; ++k) {
        if (magnitude[k] == 0.0) continue;  // stays 0
        const double db = std::log(magnitude[k]) * dbPerNeper;
        levelDb[k] = db < 0.0 ? 0.0 : db;
    }

    // Strongest bin above DC; ties keep the lower bin.
    std::ptrdiff_t peak = 1;
    double peakMagnitude = 0.0;
    for (std::ptrdiff_t k = 1; k < bins; ++k) {
        if (magnitude[k] > peakMagnitude) {
            peakMagnitude = magnitude[k];
            peak = k;
        }
    }

    // Which harmonic the strongest bin is: comb with period p / d bins.
    const double p = static_cast<double>(peak);
    int harmonic = 1;
    double bestScore = 0.0;
    for (int d = 1; d <= 4; ++d) {
        const double w = kTwoPi / (p / static_cast<double>(d));
        double score = 0.0;
        for (std::ptrdiff_t j = 1; j < bins; ++j) score += std::cos(static_cast<double>(j) * w) * magnitude[j];
        if (score > bestScore) {
            bestScore = score;
            harmonic = d;
        }
    }
    double estimate = p / static_cast<double>(harmonic);

    // Refinement about the estimate as it stood at the start of each pass.
    const std::ptrdiff_t terms = bins / 2 - 1;
    double h = 0.5;
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        double passBest = 0.0;
        double q = estimate - h;
        for (int candidate = 0; candidate < 3; ++candidate) {
            if (candidate > 0) q = q + h;
            const double score = TableCombScore(table, levelDb.Get(), terms, q);
            if (score > passBest) {
                passBest = score;
                estimate = q;
            }
        }
        h = h * 0.5;
    }

    *spacing = estimate;
    return kOk;
}

}  // namespace tarnolim::spectral
