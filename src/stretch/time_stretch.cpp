// One-shot time stretch by waveform-similarity overlap-add: each call writes
// one segment, starting where the source best continues the previous segment
// near the position the caller asks for, with a linear crossfade into it.
#include <algorithm>
#include <cstdint>

#include "frame/conventions.hpp"
#include "frame/cpu_features.hpp"
#include "stretch/overlap_search.hpp"
#include "frame/samples.hpp"
#include "tarnolim.h"

namespace tarnolim::stretch {
namespace {

// Writes one segment by fixing start, then trimming the length, then blending the frames from
// prevEnd into those from start and copying the rest. Positions and lengths are in frames, and
// *nextEnd has the form that prevEnd takes, so calls can be chained.
template <typename T, int C>
void StretchSegment(const void* source, int sourceFrames, void* dest, int segmentFrames, int prevEnd, int target,
                    int destIndex, int* nextEnd) noexcept {
    using S = SampleFormat<T>;
    const std::int64_t total = sourceFrames;
    const std::int64_t seg = segmentFrames;
    const std::int64_t n = segmentFrames / 3;
    const std::int64_t prev = prevEnd;
    std::int64_t start;
    // A negative target makes the incoming side silence, and the -1 handed back makes the next
    // call's outgoing side silence too.
    if (target < 0) {
        start = target;
        if (nextEnd != nullptr) *nextEnd = -1;
    } else {
        // Both bounds stop at last so that a whole segment fits behind each candidate: total 1000,
        // seg 300 and target 650 give n 100, last 700 and the window 550 to 700.
        const std::int64_t last = total - seg;
        const std::int64_t lo = std::max<std::int64_t>(std::min<std::int64_t>(target - n, last), 0);
        const std::int64_t hi = std::min<std::int64_t>(target + n, last);
        // With prev in the window, both sides of the crossfade read the same frames, so no search
        // is needed.
        if (lo <= prev && prev <= hi) {
            start = prev;
        } else if (lo > hi) {
            // Reached when the source is shorter than a segment; the trimming below then shortens
            // the output.
            start = target;
        } else {
            // n * 327.68 first, then / 100: the other order rounds differently.
            const double w = static_cast<double>(n) * 327.68 / 100;
            start = SeekBestOverlap<T, C>(source, total, lo, hi, prev, target, n, w, SearchIsaOfCpu());
        }
        if (nextEnd != nullptr) *nextEnd = SaturateToInt(start + seg);
    }

    // Neither side may read past the source: total 1000, seg 300, prev 800 and start 650 leave 200
    // frames.
    std::int64_t count = seg;
    if (prev + seg > total) count = total - prev;
    if (start + count > total) count = total - start;
    if (count <= 0) return;

    const std::int64_t fade = std::min(n, count);
    // For 300 frames step is 0.01, so t reaches about 1 at the last of the 100 fade frames.
    const double step = 3.0 / segmentFrames;
    double t = 0.0;
    for (std::int64_t i = 0; i < fade; ++i) {
        t += step;  // a running sum: the first crossfade frame already uses step
        for (int c = 0; c < C; ++c) {
            // The sign of prev or start decides for the whole side, even where adding i would
            // reach frame 0.
            const int a = prev < 0 ? S::kSilence : S::Load(source, (prev + i) * C + c);
            const int b = start < 0 ? S::kSilence : S::Load(source, (start + i) * C + c);
            S::StoreTrunc(dest, (destIndex + i) * C + c, (1 - t) * a + t * b);
        }
    }
    // When count is at most n, the fade has written everything and this loop does not run.
    for (std::int64_t i = std::max<std::int64_t>(n, 0); i < count; ++i) {
        for (int c = 0; c < C; ++c) {
            const int b = start < 0 ? S::kSilence : S::Load(source, (start + i) * C + c);
            S::Store(dest, (destIndex + i) * C + c, b);
        }
    }
}

}  // namespace
}  // namespace tarnolim::stretch

// Returns 0 even when no frame is written.
extern "C" TARNOLIM_API int TARNOLIM_CALL TimeStretch(const void* source, int sourceFrames, void* dest,
                                                      int bitsPerSample, int channels, int segmentFrames,
                                                      int prevEnd, int target, int destIndex,
                                                      int* nextEnd) noexcept {
    tarnolim::DispatchFormat<tarnolim::kEightBitsOneChannel>(bitsPerSample, channels, [&]<typename T, int C>() {
        tarnolim::stretch::StretchSegment<T, C>(source, sourceFrames, dest, segmentFrames, prevEnd, target,
                                                destIndex, nextEnd);
    });
    return 0;
}
