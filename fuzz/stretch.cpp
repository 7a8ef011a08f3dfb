// Time and pitch exports on random buffers and arguments. Every call is
// given buffers of the size its contract needs for the arguments drawn (the
// harness works the extent out first and skips argument sets that would
// need more), so AddressSanitizer sees any access past them, and
// UndefinedBehaviorSanitizer any overflow or bad conversion.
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
using tarnolim::fuzz::TakeBytes;

std::int64_t FrameBytes(int bits, int channels) { return (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2); }

int PickPosition(FuzzedDataProvider& in, int lo, int hi) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange(lo, hi) : in.ConsumeIntegral<int>();
}

// TimeStretch reads only inside the source whatever the positions; it
// writes at most segmentFrames frames from destIndex.
void FuzzTimeStretch(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t fb = FrameBytes(bits, channels);
    auto source = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 6000));
    const int frames = static_cast<int>(static_cast<std::int64_t>(source.size()) / fb);
    const int seg = in.ConsumeIntegralInRange(-5, 2400);
    const int prevEnd = PickPosition(in, -10, frames + 10);
    const int target = PickPosition(in, -10, frames + 10);
    const int destIndex = in.ConsumeIntegralInRange(0, 32);
    std::vector<std::uint8_t> dest(static_cast<std::size_t>((destIndex + (seg > 0 ? seg : 0)) * fb));
    int next = 0;
    TimeStretch(source.data(), frames, dest.data(), bits, channels, seg, prevEnd, target, destIndex, &next);
}

// PitchShift reads frames trunc(x) and trunc(x) + 1 for every output frame:
// the harness evaluates x as documented and skips spans that leave the source.
void FuzzPitchShift(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t fb = FrameBytes(bits, channels);
    auto source = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 8000));
    const std::int64_t frames = static_cast<std::int64_t>(source.size()) / fb;
    const int sourceStart = in.ConsumeIntegralInRange(0, 64);
    const int sourceEnd = PickPosition(in, 0, 600);
    const int destStart = in.ConsumeIntegralInRange(0, 16);
    const int destEnd = in.ConsumeIntegralInRange(-4, 600);
    const double rateStart = PickDouble(in), rateEnd = PickDouble(in);
    const std::int64_t n = static_cast<std::int64_t>(destEnd) - destStart;
    if (n > 0) {
        const bool copy = rateStart == 1.0 && rateEnd == 1.0 && static_cast<std::int64_t>(sourceEnd) - sourceStart == n;
        if (copy) {
            if (sourceStart + n > frames) return;
        } else if (std::isfinite(rateStart) && std::isfinite(rateEnd)) {
            const double g = (rateEnd - rateStart) * 0.5 / static_cast<double>(n);
            for (std::int64_t k = 0; k < n; ++k) {
                const double kd = static_cast<double>(k);
                const double x = sourceStart + kd * (kd * g + rateStart);
                if (!(x >= 0.0) || !(std::trunc(x) + 1 < static_cast<double>(frames))) return;
            }
        }
    }
    std::vector<std::uint8_t> dest(static_cast<std::size_t>((destEnd > destStart ? destEnd : destStart) * fb));
    PitchShift(source.data(), dest.data(), bits, channels, sourceStart, sourceEnd, destStart, destEnd, rateStart,
               rateEnd);
}

// PitchShift_ps: the source block plus the one frame after it; the
// destination block exactly.
void FuzzPitchShiftPs(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t fb = FrameBytes(bits, channels);
    const int sourceBytes = in.ConsumeIntegralInRange(-8, 4096);
    const int destBytes = in.ConsumeBool() ? sourceBytes : in.ConsumeIntegralInRange(-8, 4096);
    auto source = TakeBytes(in, static_cast<std::size_t>((sourceBytes > 0 ? sourceBytes : 0) + fb));
    std::vector<std::uint8_t> dest(static_cast<std::size_t>(destBytes > 0 ? destBytes : 0));
    PitchShift_ps(source.data(), dest.data(), sourceBytes, destBytes, bits, channels);
}

// PitchShift_ff touches hopFrames + rampFrames frames from each index.
void FuzzPitchShiftFf(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t fb = FrameBytes(bits, channels);
    const int hop = in.ConsumeIntegralInRange(-4, 512), ramp = in.ConsumeIntegralInRange(-4, 256);
    const int sourceIndex = in.ConsumeIntegralInRange(0, 16), destIndex = in.ConsumeIntegralInRange(0, 16);
    const std::int64_t total = static_cast<std::int64_t>(hop) + ramp > 0 ? hop + ramp : 0;
    auto source = TakeBytes(in, static_cast<std::size_t>((sourceIndex + total) * fb));
    auto dest = TakeBytes(in, static_cast<std::size_t>((destIndex + total) * fb));
    PitchShift_ff(source.data(), dest.data(), sourceIndex, destIndex, hop, ramp, bits, channels);
}

// Time maps read pairCount pairs at most, whatever the values.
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
    const TimeMapPair* t = table.empty() ? nullptr : table.data();
    tscnvd_g2n(t, count, position);
    tscnvd_n2g(t, count, position);
    tscnvd_g2nms(t, count, position);
    tscnvd_n2gms(t, count, position);
    tscnvd_b2x(t, count, percent, position);
    tscnvd_x2b(t, count, percent, position);
}

// A stream of up to three TimeStretch_ps calls on one state and buffer. The
// source is sized from the spans: every segment reads within the map of
// output frames 0 ... blockFrames + segmentFrames, widened by two segments
// on either side for the copy, the lead-in, the alignment windows and the
// carried splice offset.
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
    auto source = TakeBytes(in, static_cast<std::size_t>((hi - lo + 1) * fb));
    st.basePos = in.ConsumeIntegralInRange(0, 1000);
    st.readPos = static_cast<std::int32_t>(st.basePos + origin * fb);
    std::vector<std::uint8_t> dest(static_cast<std::size_t>((block + (seg > 0 ? seg : 0)) * fb));
    if (in.ConsumeBool() && seg > 0) {
        // A carry as a previous call with these settings would leave it.
        st.carryFrames = static_cast<std::int32_t>(in.ConsumeIntegralInRange<std::int64_t>(0, seg < block ? seg : block));
        st.carryIndex = static_cast<std::int32_t>(block);
        st.spliceOffset = in.ConsumeIntegralInRange(-(static_cast<int>(seg) / 3), static_cast<int>(seg) / 3);
    } else if (in.ConsumeBool()) {
        st.carryFrames = in.ConsumeIntegralInRange(-3, 0);
        st.carryIndex = in.ConsumeIntegralInRange(-3, 0);
    }
    const int calls = in.ConsumeIntegralInRange(1, 3);
    for (int c = 0; c < calls; ++c) TimeStretch_ps(source.data(), dest.data(), &st, sourceSpan, outputSpan, spliceMode);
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
