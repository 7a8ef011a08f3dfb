// The period-difference search in its literal form: all eleven sums run to
// the end, one candidate after another. RefineByPeriodDifference gives these
// bits; tests compare the two.
#include <cmath>
#include <cstdint>

#include "analysis/pitch_estimate.hpp"

namespace tarnolim::analysis::plain {

Cents RefineByPeriodDifference(const PitchInputs& in, Cents t) noexcept {
    const int n = in.params->frameCount;
    const int rate = in.params->sampleRate;
    const double x = in.referenceHz;
    const std::int16_t* signal = in.pyramid->level[0];

    // Five periods of t, in samples; 5 R formed in double, as the int product
    // would overflow for very high rates.
    const int periods = TruncToInt(5.0 * rate / CentsToHz(t, x));
    if (periods < 0 || periods > n / 2) return t;
    const std::int64_t start = n / 2 - periods;

    // Lags of the eleven candidates; if any would read past the last sample
    // (index start + m + P), the search is not made at all.
    constexpr int kCandidates = 11;
    double lagFraction[kCandidates];
    std::int64_t lagWhole[kCandidates];
    for (int c = 0; c < kCandidates; ++c) {
        const double lag = 5.0 * rate / CentsToHz(t - 5 + c, x);
        if (!(lag >= 0.0)) return t;
        const int m = TruncToInt(lag);
        if (start + m + periods > static_cast<std::int64_t>(n) - 1) return t;
        lagWhole[c] = m;
        lagFraction[c] = lag - m;
    }

    Cents best = t - 5;
    double bestSum = 0.0;
    for (int c = 0; c < kCandidates; ++c) {
        const double fr = lagFraction[c];
        const std::int16_t* ahead = signal + start + lagWhole[c];
        const std::int16_t* here = signal + start;
        double sum = 0.0;
        for (int i = 0; i < periods; ++i) {
            sum += std::fabs((1.0 - fr) * ahead[i] + fr * ahead[i + 1] - here[i]);
        }
        if (c == 0 || sum < bestSum) {
            bestSum = sum;
            best = t - 5 + c;
        }
    }
    return best;
}

}  // namespace tarnolim::analysis::plain
