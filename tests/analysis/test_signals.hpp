// Test signals: sums of sinusoids truncated to 16-bit samples, exactly as the
// worked examples of the analysis define them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnolim::testing {

struct Partial {
    double amplitude;
    double hz;
    double phase;
};

// sample i = trunc(sum of a sin(2 pi f i / R + phase)), summed left to right.
inline std::vector<std::int16_t> SumOfSines(int frames, int rate, std::vector<Partial> partials) {
    std::vector<std::int16_t> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double v = 0.0;
        bool first = true;
        for (const Partial& p : partials) {
            const double s = p.amplitude * std::sin(2.0 * 3.141592653589793 * p.hz * i / rate + p.phase);
            v = first ? s : v + s;
            first = false;
        }
        x[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(static_cast<int>(v));
    }
    return x;
}

}  // namespace tarnolim::testing
