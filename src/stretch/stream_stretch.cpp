// Streaming time stretch, one block per call. The block is built from
// segments of a twentieth of the sample rate (times outputSpan): two thirds
// copied from the source, one third crossfaded from the continuation of the
// copy into the lead-in of where the next segment starts. The part of the
// last segment past the block stays in the caller's buffer and is moved to
// its front by the next call.
#include "stretch/stream_stretch.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/conventions.hpp"
#include "frame/cpu_features.hpp"
#include "stretch/overlap_search.hpp"
#include "frame/samples.hpp"
#include "tarnolim.h"

namespace tarnolim::stretch {
namespace {

struct BlockPlan {
    std::int64_t blockFrames;
    std::int64_t origin;  // source frame of output frame 0
    std::int64_t segmentFrames;
    std::int64_t copyFrames;
    std::int64_t fadeFrames;
    std::int64_t windowFrames;
    double sourceSpan;
    double outputSpan;
    int alignment;
    int shape;
};

// Source frame offset of output frame o: trunc(o * sourceSpan / outputSpan),
// saturated to the int range so that the positions built from it cannot
// overflow.
inline std::int64_t MapToSource(const BlockPlan& p, std::int64_t o) noexcept {
    return TruncToInt(static_cast<double>(o) * p.sourceSpan / p.outputSpan);
}

template <typename T, int C>
void CopyBlock(const void* source, void* dest, const BlockPlan& p) noexcept {
    using S = SampleFormat<T>;
    for (std::int64_t k = 0; k < p.blockFrames * C; ++k) S::Store(dest, k, S::Load(source, p.origin * C + k));
}

template <typename T, int C>
void StretchBlock(const void* source, void* dest, StretchState* state, const BlockPlan& p) noexcept {
    using S = SampleFormat<T>;
    const std::int64_t seg = p.segmentFrames;
    // theta divides the segment length as a double (not windowFrames).
    const double theta = kHalfPi / (static_cast<double>(seg) / 3.0);
    const SearchIsa isa = p.alignment == 2 ? SearchIsaOfCpu() : SearchIsa::kSse2;
    // Every segment of the block fades with the same angles: the cosines and
    // sines of the first segment are kept for the others (the same calls on
    // the same arguments, so the same values). The linear shape needs none.
    constexpr std::int64_t kKeptAngles = 1024;
    double keptCos[kKeptAngles];
    double keptSin[kKeptAngles];
    std::int64_t kept = 0;
    const bool trig = p.shape != 1;
    std::int64_t o = state->carryFrames;
    for (;;) {
        const std::int64_t v = state->spliceOffset;
        state->spliceOffset = 0;
        const std::int64_t a = p.origin + MapToSource(p, o) + v;
        const std::int64_t b = o + seg;
        std::int64_t f = p.origin + MapToSource(p, b);

        const std::int64_t continuation = a + p.copyFrames;
        const std::int64_t leadIn = f - p.fadeFrames;
        std::int64_t d = 0;
        bool shifted = false;
        if (p.alignment == 1) {
            const std::int64_t c1 = FindDeepestCrossing<T, C>(source, continuation, p.windowFrames);
            const std::int64_t c2 = FindDeepestCrossing<T, C>(source, leadIn, p.windowFrames);
            if (c1 >= 0 && c2 >= 0) {
                d = c2 - c1;
                shifted = true;
            }
        } else if (p.alignment == 2 && p.windowFrames >= 1) {
            d = SeekBestLeadIn<T, C>(source, continuation, leadIn, p.windowFrames, isa);
            shifted = true;
        }
        if (shifted) {
            f += d;
            state->spliceOffset = static_cast<std::int32_t>(d);
        }

        if (b > p.blockFrames) {
            state->carryIndex = static_cast<std::int32_t>(p.blockFrames);
            state->carryFrames = SaturateToInt(b - p.blockFrames);
        } else {
            state->carryIndex = 0;
            state->carryFrames = 0;
        }

        for (std::int64_t k = 0; k < p.copyFrames; ++k) {
            for (int c = 0; c < C; ++c) S::Store(dest, (o + k) * C + c, S::Load(source, (a + k) * C + c));
        }
        const std::int64_t x2First = f - p.fadeFrames;
        for (std::int64_t k = 0; k < p.fadeFrames; ++k) {
            const double kd = static_cast<double>(k);
            double cosK = 0.0, sinK = 0.0;
            if (k < kept) {
                cosK = keptCos[k];
                sinK = keptSin[k];
            } else if (trig) {
                cosK = std::cos(theta * kd);
                sinK = std::sin(theta * kd);
                if (k < kKeptAngles) {
                    keptCos[k] = cosK;
                    keptSin[k] = sinK;
                    kept = k + 1;
                }
            }
            const double lambda = kd * 3.0 / static_cast<double>(seg);
            for (int c = 0; c < C; ++c) {
                const int x1 = S::Load(source, (continuation + k) * C + c);
                const int x2 = S::Load(source, (x2First + k) * C + c);
                S::Store(dest, (o + p.copyFrames + k) * C + c, CrossfadeValue<T>(x1, x2, cosK, sinK, lambda, p.shape));
            }
        }

        o = b;
        if (b >= p.blockFrames) break;
    }
}

}  // namespace
}  // namespace tarnolim::stretch

extern "C" TARNOLIM_API int TARNOLIM_CALL TimeStretch_ps(const void* source, void* dest, StretchState* state,
                                                         double sourceSpan, double outputSpan,
                                                         int spliceMode) noexcept {
    using namespace tarnolim;
    using namespace tarnolim::stretch;
    // Spans that are not finite give no block length or time map: refused,
    // with nothing written and the state as it was.
    if (state == nullptr || !std::isfinite(sourceSpan) || !std::isfinite(outputSpan)) return 0;
    const int bits = state->bitsPerSample;
    const int channels = state->channels;
    const std::int64_t bytesPerFrame = BytesPerFrame<kEightBitsOneChannel>(bits, channels);

    BlockPlan p{};
    p.blockFrames = TruncToInt(outputSpan * (state->sampleRate / 2));  // int division of the rate
    p.origin = (static_cast<std::int64_t>(state->readPos) - state->basePos) / bytesPerFrame;
    p.sourceSpan = sourceSpan;
    p.outputSpan = outputSpan;

    // Parameters that give a segment shorter than one frame are refused
    // whatever the spans: such a stream could never finish a stretched block.
    p.segmentFrames = TruncToInt(state->sampleRate * outputSpan / 20);
    if (p.segmentFrames < 1) return 0;

    if (sourceSpan == outputSpan) {
        DispatchFormat<kEightBitsOneChannel>(bits, channels,
                                             [&]<typename T, int C>() { CopyBlock<T, C>(source, dest, p); });
        return 0;
    }

    // The carried bookkeeping must describe frames inside the buffer, and the
    // first segment, which starts behind the carry, must end inside it: a
    // carry longer than this block (left by a longer block before it) would
    // write past the blockFrames + segmentFrames frames the buffer holds.
    if (state->carryFrames < 0 || state->carryIndex < 0) return 0;
    if (state->carryFrames > p.blockFrames) return 0;
    if (state->carryFrames > 0 && static_cast<std::int64_t>(state->carryIndex) + state->carryFrames >
                                      static_cast<std::int64_t>(p.blockFrames) + p.segmentFrames)
        return 0;
    p.copyFrames = 2 * p.segmentFrames / 3;
    p.fadeFrames = p.segmentFrames - p.copyFrames;
    p.windowFrames = p.segmentFrames / 3;
    p.alignment = spliceMode % 4;
    p.shape = spliceMode >> 2;

    if (state->carryFrames > 0) {
        // Ascending copy toward the front: the same bytes as a forward byte loop.
        unsigned char* base = static_cast<unsigned char*>(dest);
        std::memmove(base, base + static_cast<std::int64_t>(state->carryIndex) * bytesPerFrame,
                     static_cast<std::size_t>(static_cast<std::int64_t>(state->carryFrames) * bytesPerFrame));
    }
    DispatchFormat<kEightBitsOneChannel>(bits, channels,
                                         [&]<typename T, int C>() { StretchBlock<T, C>(source, dest, state, p); });
    return 0;
}
