// The band cascade run over all bands at once instead of band by band. Each
// band sees the same inputs in the same order and evaluates the same
// expression, so the results are those of FilterBand applied band after band,
// bit for bit; but the recursions of the bands overlap in the processor
// instead of waiting on each other.
#include <cstdint>

#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

namespace {

struct BandState {
    double b0, b1, b2, a1, a2, inv;
    double x1, x2, x3, y1, y2, y3;
};

// One band's step on sample j of work, in place.
inline void Step(BandState& b, double* work, std::int64_t j) noexcept {
    const double x = work[j];
    const double y = ((((b.b1 * b.x1 + b.b0 * x) + b.b2 * b.x2) - b.a1 * b.y1) - b.a2 * b.y2) * b.inv;
    work[j] = y;
    b.x3 = b.x2;
    b.x2 = b.x1;
    b.x1 = x;
    b.y3 = b.y2;
    b.y2 = b.y1;
    b.y1 = y;
}

// Skewed schedule: at step i band k filters sample i - k, whose input band
// k - 1 wrote at step i - 1. The N recursions of a step are independent of
// each other, so they run side by side; each band still sees its samples in
// order.
template <int N>
void RunCascade(BandState* st, double* work, std::int64_t frames) noexcept {
    BandState s[N];
    for (int k = 0; k < N; ++k) s[k] = st[k];
    const std::int64_t steps = frames + N - 1;
    for (std::int64_t i = 0; i < steps; ++i) {
        if (i >= N - 1 && i < frames) {
            for (int k = 0; k < N; ++k) Step(s[k], work, i - k);
        } else {
            for (int k = 0; k < N; ++k) {
                const std::int64_t j = i - k;
                if (j >= 0 && j < frames) Step(s[k], work, j);
            }
        }
    }
    for (int k = 0; k < N; ++k) st[k] = s[k];
}

}  // namespace

void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept {
    if (frames <= 0) return;  // the histories stay as they are
    BandState st[10];
    EqBand* bands[10];
    int n = 0;
    for (EqBand& band : block.bands) {
        if (band.gainDb == 0.0) continue;
        const double* h = band.history[channel];
        st[n] = BandState{band.b0, band.b1, band.b2, band.a1, band.a2, 1.0 / band.a0,
                          h[0],    h[1],    h[2],    h[3],    h[4],    h[5]};
        bands[n++] = &band;
    }
    switch (n) {
        case 0: return;
        case 1: RunCascade<1>(st, work, frames); break;
        case 2: RunCascade<2>(st, work, frames); break;
        case 3: RunCascade<3>(st, work, frames); break;
        case 4: RunCascade<4>(st, work, frames); break;
        case 5: RunCascade<5>(st, work, frames); break;
        case 6: RunCascade<6>(st, work, frames); break;
        case 7: RunCascade<7>(st, work, frames); break;
        case 8: RunCascade<8>(st, work, frames); break;
        case 9: RunCascade<9>(st, work, frames); break;
        default: RunCascade<10>(st, work, frames); break;
    }
    for (int k = 0; k < n; ++k) {
        double* h = bands[k]->history[channel];
        h[0] = st[k].x1;
        h[1] = st[k].x2;
        h[2] = st[k].x3;
        h[3] = st[k].y1;
        h[4] = st[k].y2;
        h[5] = st[k].y3;
    }
}

}  // namespace tarnolim::level
