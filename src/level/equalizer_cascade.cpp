// The band cascade run over all bands at once instead of band by band, in
// vector lanes: lane k holds the k-th band that is on, and at step i it
// filters frame i - 2k, whose input band k - 1 produced two steps before.
// The lanes of a step are independent, so they run side by side; each band
// still sees its samples in order and evaluates FilterBand's expression with
// the same operations, so the results are FilterBand's band after band, bit
// for bit. This file holds what the vector forms share: the lane layout, the
// ramps at both ends of the schedule, and the choice of form.
#include <cstdint>

#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

void CollectCascadeLanes(EqBlock& block, CascadeLanes& lanes) noexcept {
    lanes.count = 0;
    for (EqBand& band : block.bands) {
        if (band.gainDb == 0.0) continue;
        const int k = lanes.count++;
        lanes.bands[k] = &band;
        lanes.b0[k] = band.b0;
        lanes.b1[k] = band.b1;
        lanes.b2[k] = band.b2;
        lanes.a1[k] = band.a1;
        lanes.a2[k] = band.a2;
        lanes.inv[k] = 1.0 / band.a0;  // as FilterBand takes it
    }
}

// Before the first vector step band k has filtered frames 0 ...
// 2 (count - 1 - k) - 1, in place, as it would have in the plain form; its
// history then holds the outputs that band k + 1 takes next.
void CascadePrologue(const CascadeLanes& lanes, int channel, double* work) noexcept {
    for (int k = 0; k < lanes.count; ++k) {
        FilterBand(*lanes.bands[k], channel, work, kCascadeSkew * (lanes.count - 1 - k));
    }
}

// After the last vector step band k still has the frames frames - 2k ...
// frames - 1. Their inputs are band k - 1's last two outputs of the vector
// loop (its y[n-2] and y[n-1]) followed by band k - 1's own epilogue outputs.
// They are gathered in tail, which covers the last 2 (count - 1) frames, and
// copied to work once the last band has run.
void CascadeEpilogue(const CascadeLanes& lanes, int channel, double* work, std::int64_t frames) noexcept {
    static_assert(kCascadeSkew == 2, "the handover reads the last two outputs of each band");
    const int n = lanes.count;
    const int span = kCascadeSkew * (n - 1);
    double tail[kCascadeSkew * 9 + 1];
    for (int k = 0; k < n; ++k) {
        if (k + 1 < n) {
            // Band k + 1 starts at frame frames - 2 (k + 1): tail index
            // span - 2 (k + 1). Taken before band k's epilogue moves them on.
            const double* h = lanes.bands[k]->history[channel];
            const int at = span - kCascadeSkew * (k + 1);
            tail[at] = h[4];
            tail[at + 1] = h[3];
        }
        if (k > 0) FilterBand(*lanes.bands[k], channel, tail + (span - kCascadeSkew * k), kCascadeSkew * k);
    }
    for (int m = 0; m < span; ++m) work[frames - span + m] = tail[m];
}

void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames, Kernel kernel) noexcept {
    switch (ResolveKernel(kernel)) {
#if defined(__i386__) || defined(__x86_64__)
        case Kernel::kAvx2: avx2::FilterCascade(block, channel, work, frames); break;
        case Kernel::kSse2: sse2::FilterCascade(block, channel, work, frames); break;
#endif
        default: plain::FilterCascade(block, channel, work, frames); break;
    }
}

}  // namespace tarnolim::level
