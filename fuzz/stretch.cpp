// Time and pitch exports on random buffers and arguments. Every call is
// given buffers of the size its contract needs for the arguments drawn (the
// harness works the extent out first and skips argument sets that would
// need more); what lies beyond the extent a call may read, and the parts of
// the destination it may not write, are fenced, and the documented results
// (return values, the frames written, the state fields kept) are checked.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::fuzz::PickBits;
using tarnolim::fuzz::PickChannels;
using tarnolim::fuzz::PickDouble;
using tarnolim::fuzz::PickSkew;
using tarnolim::fuzz::Region;
using tarnolim::fuzz::Require;

std::int64_t FrameBytes(int bits, int channels) { return (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2); }

int PickPosition(FuzzedDataProvider& in, int lo, int hi) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange(lo, hi) : in.ConsumeIntegral<int>();
}

std::size_t Bytes(std::int64_t frames, std::int64_t fb) { return static_cast<std::size_t>(frames > 0 ? frames * fb : 0); }

// TimeStretch reads only inside the first sourceFrames frames whatever the
// positions (the buffer may be longer), and writes count frames from
// destIndex, count = min(segmentFrames, sourceFrames - prevEnd, sourceFrames
// - start); nextEnd is start + segmentFrames, or -1 for a negative target.
void FuzzTimeStretch(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t fb = FrameBytes(bits, channels);
    const int bufferFrames = in.ConsumeIntegralInRange(0, 3000);
    const int frames = in.ConsumeBool() ? bufferFrames : in.ConsumeIntegralInRange(-3, bufferFrames);
    Region source(in, Bytes(bufferFrames, fb), PickSkew(in));
    source.Fence(Bytes(frames, fb), Bytes(bufferFrames, fb));
    const int seg = in.ConsumeIntegralInRange(-5, 2400);
    const int prevEnd = PickPosition(in, -10, frames + 10);
    const int target = PickPosition(in, -10, frames + 10);
    const int destIndex = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 32) : in.ConsumeIntegralInRange(0, 6000);
    Region dest(Bytes(static_cast<std::int64_t>(destIndex) + std::max(seg, 0), fb), PickSkew(in));
    dest.Fence(0, Bytes(destIndex, fb));
    dest.Snapshot();
    const bool askEnd = in.ConsumeBool();
    int next = 12345;
    Require(TimeStretch(source.data(), frames, dest.data(), bits, channels, seg, prevEnd, target, destIndex,
                        askEnd ? &next : nullptr) == 0);
    std::int64_t written = std::max(seg, 0);
    if (askEnd) {
        if (target < 0) Require(next == -1);
        const bool known = target < 0 || next != INT_MAX;
        if (known) {
            const std::int64_t start = target < 0 ? target : static_cast<std::int64_t>(next) - seg;
            written = std::min<std::int64_t>({seg, static_cast<std::int64_t>(frames) - prevEnd,
                                              static_cast<std::int64_t>(frames) - start});
        }
    }
    dest.Check(Bytes(destIndex, fb), Bytes(static_cast<std::int64_t>(destIndex) + written, fb));
    source.Check();
}

// PitchShift reads frames trunc(x) and trunc(x) + 1 for every output frame:
// the harness evaluates x as documented and skips spans that leave the
// source. It writes dest frames destStart ... destEnd - 1 and nothing when
// that span is empty or a rate is not finite.
void FuzzPitchShift(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t fb = FrameBytes(bits, channels);
    Region source(in, in.ConsumeIntegralInRange<std::size_t>(0, 8000), PickSkew(in));
    const std::int64_t frames = static_cast<std::int64_t>(source.size()) / fb;
    const int sourceStart = in.ConsumeIntegralInRange(0, 64);
    const int sourceEnd = PickPosition(in, 0, 600);
    const int destStart = in.ConsumeIntegralInRange(0, 16);
    const int destEnd = in.ConsumeIntegralInRange(-4, 600);
    const double rateStart = PickDouble(in), rateEnd = PickDouble(in);
    const std::int64_t n = static_cast<std::int64_t>(destEnd) - destStart;
    const bool finite = std::isfinite(rateStart) && std::isfinite(rateEnd);
    if (n > 0) {
        const bool copy = rateStart == 1.0 && rateEnd == 1.0 && static_cast<std::int64_t>(sourceEnd) - sourceStart == n;
        if (copy) {
            if (sourceStart + n > frames) return;
        } else if (finite) {
            const double g = (rateEnd - rateStart) * 0.5 / static_cast<double>(n);
            for (std::int64_t k = 0; k < n; ++k) {
                const double kd = static_cast<double>(k);
                const double x = sourceStart + kd * (kd * g + rateStart);
                if (!(x >= 0.0) || !(std::trunc(x) + 1 < static_cast<double>(frames))) return;
            }
        }
    }
    Region dest(Bytes(std::max(destEnd, destStart), fb), PickSkew(in));
    dest.Snapshot();
    Require(PitchShift(source.data(), dest.data(), bits, channels, sourceStart, sourceEnd, destStart, destEnd,
                       rateStart, rateEnd) == 0);
    if (n > 0 && finite) dest.Check(Bytes(destStart, fb), Bytes(destEnd, fb));
    else dest.CheckUnchanged();
}

// PitchShift_ps reads the source block plus the one frame after it and
// writes the destination block's whole frames (all destBytes bytes when the
// counts are equal); nothing at all for a negative source length or an
// empty destination.
void FuzzPitchShiftPs(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t fb = FrameBytes(bits, channels);
    const int sourceBytes = in.ConsumeIntegralInRange(-8, 4096);
    const int destBytes = in.ConsumeBool() ? sourceBytes : in.ConsumeIntegralInRange(-8, 4096);
    const std::size_t sourceExtent = static_cast<std::size_t>(std::max(sourceBytes, 0) / fb * fb + fb);
    Region source(in, sourceExtent + static_cast<std::size_t>(fb), PickSkew(in));
    source.Fence(sourceExtent, source.size());
    // Room past the block, fenced: the call may not write there.
    const std::size_t destRoom = static_cast<std::size_t>(std::max(destBytes, 0));
    Region dest(destRoom + static_cast<std::size_t>(fb), PickSkew(in));
    dest.Fence(destRoom, dest.size());
    dest.Snapshot();
    Require(PitchShift_ps(source.data(), dest.data(), sourceBytes, destBytes, bits, channels) == 0);
    const std::int64_t n = destBytes / fb;
    if (sourceBytes == destBytes) dest.Check(0, destRoom);
    else if (sourceBytes < 0 || n <= 0) dest.CheckUnchanged();
    else dest.Check(0, Bytes(n, fb));
    source.Check();
}

// PitchShift_ff reads and writes hopFrames + rampFrames frames from each
// index, and nothing at all without a ramp, however long the hop.
void FuzzPitchShiftFf(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t fb = FrameBytes(bits, channels);
    const int ramp = in.ConsumeIntegralInRange(-4, 256);
    const int hop = ramp < 1 && in.ConsumeBool() ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange(-4, 512);
    const int sourceIndex = in.ConsumeIntegralInRange(0, 16), destIndex = in.ConsumeIntegralInRange(0, 16);
    const std::int64_t total = ramp < 1 ? 0 : std::max<std::int64_t>(static_cast<std::int64_t>(hop) + ramp, 0);
    Region source(in, Bytes(sourceIndex + total + 4, fb), PickSkew(in));
    source.Fence(0, Bytes(sourceIndex, fb));
    source.Fence(Bytes(sourceIndex + total, fb), source.size());
    Region dest(in, Bytes(destIndex + total + 4, fb), PickSkew(in));
    dest.Fence(0, Bytes(destIndex, fb));
    dest.Fence(Bytes(destIndex + total, fb), dest.size());
    dest.Snapshot();
    Require(PitchShift_ff(source.data(), dest.data(), sourceIndex, destIndex, hop, ramp, bits, channels) == 0);
    dest.Check(Bytes(destIndex, fb), Bytes(destIndex + total, fb));
    source.Check();
}

// Time maps read pairCount pairs at most, whatever the values; a null
// table, fewer than two pairs and negative inputs give 0.
void FuzzTimeMaps(FuzzedDataProvider& in) {
    const int pairs = in.ConsumeIntegralInRange(0, 8);
    std::vector<TimeMapPair> table(static_cast<std::size_t>(pairs));
    for (auto& p : table) {
        if (in.ConsumeBool()) {
            p.gPos = in.ConsumeIntegral<std::int32_t>();
            p.nPos = in.ConsumeIntegral<std::int32_t>();
        } else {
            p.gPos = in.ConsumeIntegralInRange(-50, 5000);
            p.nPos = in.ConsumeIntegralInRange(-50, 5000);
        }
    }
    const int count = in.ConsumeBool() ? pairs : in.ConsumeIntegralInRange(-3, pairs);
    const int percent = PickPosition(in, -200, 400);
    const int position = PickPosition(in, -100, 6000);
    const TimeMapPair* t = table.empty() || in.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : table.data();
    const int results[] = {tscnvd_g2n(t, count, position),   tscnvd_n2g(t, count, position),
                           tscnvd_g2nms(t, count, position), tscnvd_n2gms(t, count, position),
                           tscnvd_b2x(t, count, percent, position), tscnvd_x2b(t, count, percent, position)};
    if (t == nullptr || count < 2) {
        for (int r : results) Require(r == 0);
    }
    if (position < 0) {
        for (int k = 0; k < 4; ++k) Require(results[k] == 0);
    }
}

// A stream of up to three TimeStretch_ps calls on one state and buffer. The
// source is sized from the spans: every segment reads within the map of
// output frames 0 ... blockFrames + segmentFrames, widened by two segments
// on either side for the copy, the lead-in, the alignment windows and the
// carried splice offset. The source pointer may start past frame 0 of the
// stream's buffer, so that readPos lies below basePos. A refused call
// (null state, a span that is not finite, no whole segment, a negative
// carry when the spans differ, or one that would put the first segment past
// the buffer) writes nothing and leaves the state alone;
// no call writes the first five fields or past the stream buffer.
void FuzzTimeStretchPs(FuzzedDataProvider& in) {
    StretchState st{};
    st.sampleRate = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2000, 4000) : in.ConsumeIntegral<int>();
    st.bitsPerSample = PickBits(in);
    st.channels = PickChannels(in);
    const double sourceSpan = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(-4.0, 4.0) : PickDouble(in);
    const double outputSpan = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(-1.0, 3.0) : PickDouble(in);
    const int spliceMode = in.ConsumeIntegralInRange(-12, 12);
    const std::int64_t fb = FrameBytes(st.bitsPerSample, st.channels);
    std::int64_t block = 0, seg = 0, lo = 0, hi = 0;
    const bool finite = std::isfinite(sourceSpan) && std::isfinite(outputSpan);
    if (finite) {
        const double b = outputSpan * (st.sampleRate / 2);
        const double s = st.sampleRate * outputSpan / 20;
        if (!(std::fabs(b) < 20000.0) || !(std::fabs(s) < 4000.0)) return;
        block = static_cast<std::int64_t>(b);
        seg = static_cast<std::int64_t>(s);
        if (block < 0) return;
        const double span = (block + (seg > 0 ? seg : 0)) * sourceSpan / outputSpan;
        if (!(std::fabs(span) < 100000.0)) return;
        const std::int64_t m = static_cast<std::int64_t>(span);
        const std::int64_t margin = 2 * (seg > 0 ? seg : 0) + 4;
        lo = (m < 0 ? m : 0) - margin;
        hi = (m > 0 ? m : 0) + margin;
    }
    const std::int64_t origin = -lo;
    Region buffer(in, Bytes(hi - lo + 1, fb), PickSkew(in));
    // Frames of the buffer ahead of the source pointer: the stream's origin
    // then lies shift frames before it, at a negative readPos - basePos when
    // shift exceeds origin.
    const std::int64_t shift = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::int64_t>(0, hi - lo);
    const std::uint8_t* source = buffer.data() + shift * fb;
    st.basePos = in.ConsumeIntegralInRange(0, 1000);
    st.readPos = static_cast<std::int32_t>(st.basePos + (origin - shift) * fb);
    const std::size_t destBytes = Bytes(block + (seg > 0 ? seg : 0), fb);
    Region dest(in, destBytes, PickSkew(in));
    if (in.ConsumeBool() && seg > 0) {
        // A carry as a previous call with these settings would leave it.
        st.carryFrames = static_cast<std::int32_t>(in.ConsumeIntegralInRange<std::int64_t>(0, seg < block ? seg : block));
        st.carryIndex = static_cast<std::int32_t>(block);
        st.spliceOffset = in.ConsumeIntegralInRange(-(static_cast<int>(seg) / 3), static_cast<int>(seg) / 3);
    } else if (in.ConsumeBool()) {
        st.carryFrames = in.ConsumeIntegralInRange(-3, 0);
        st.carryIndex = in.ConsumeIntegralInRange(-3, 0);
    }
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
        dest.Snapshot();
        Require(TimeStretch_ps(source, dest.data(), nullptr, sourceSpan, outputSpan, spliceMode) == 0);
        dest.CheckUnchanged();
    }
    const int calls = in.ConsumeIntegralInRange(1, 3);
    for (int c = 0; c < calls; ++c) {
        const StretchState before = st;
        const bool equal = sourceSpan == outputSpan;
        const bool carryOutside = st.carryFrames > block ||
                                  (st.carryFrames > 0 && static_cast<std::int64_t>(st.carryIndex) + st.carryFrames > block + seg);
        const bool refused = !finite || seg < 1 ||
                             (!equal && (st.carryFrames < 0 || st.carryIndex < 0 || carryOutside));
        dest.Snapshot();
        Require(TimeStretch_ps(source, dest.data(), &st, sourceSpan, outputSpan, spliceMode) == 0);
        Require(st.sampleRate == before.sampleRate && st.bitsPerSample == before.bitsPerSample &&
                st.channels == before.channels && st.readPos == before.readPos && st.basePos == before.basePos);
        if (refused || equal) {
            Require(std::memcmp(&st, &before, sizeof st) == 0);
            if (refused) dest.CheckUnchanged();
            else dest.Check(0, Bytes(block, fb));
        } else {
            dest.Check(0, destBytes);
            Require(st.carryFrames >= 0 && st.carryFrames <= seg);
            Require(st.carryIndex == (st.carryFrames > 0 ? block : 0));
        }
    }
    buffer.Check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: FuzzTimeStretch(in); break;
        case 1: FuzzPitchShift(in); break;
        case 2: FuzzPitchShiftPs(in); break;
        case 3: FuzzPitchShiftFf(in); break;
        case 4: FuzzTimeMaps(in); break;
        default: FuzzTimeStretchPs(in); break;
    }
    return 0;
}
