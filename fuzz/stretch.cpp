// Time stretch, pitch shift, their streaming forms and the time-map
// conversions on random buffers and arguments. Calls keep to the extents
// each export states: positions are drawn so that every frame read or
// written lies inside exactly sized buffers, or are of the kinds an export
// refuses before touching memory.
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

// Bytes per frame where bitsPerSample 8 selects bytes and channels 1 mono.
std::size_t FrameBytes(int bits, int channels) { return (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2); }

void FuzzTimeStretch(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::size_t fb = FrameBytes(bits, channels);
    const int sourceFrames = in.ConsumeIntegralInRange(0, 2000);
    auto source = TakeBytes(in, fb * static_cast<std::size_t>(sourceFrames));
    const int segment = in.ConsumeIntegralInRange(-3, 600);
    const int destIndex = in.ConsumeIntegralInRange(0, 100);
    // Any previous end and target: reads of candidates, crossfade and body stay
    // inside the source by construction; reference frames outside it are the
    // implementation's to handle.
    const int prevEnd = in.ConsumeBool() ? in.ConsumeIntegralInRange(-700, sourceFrames + 700) : in.ConsumeIntegral<int>();
    const int target = in.ConsumeBool() ? in.ConsumeIntegralInRange(-700, sourceFrames + 700) : in.ConsumeIntegral<int>();
    const std::size_t destFrames = static_cast<std::size_t>(destIndex + (segment > 0 ? segment : 0));
    std::vector<std::uint8_t> dest(fb * destFrames);
    int nextEnd = 0;
    TimeStretch(source.data(), sourceFrames, dest.data(), bits, channels, segment, prevEnd, target, destIndex,
                in.ConsumeBool() ? &nextEnd : nullptr);
}

void FuzzPitchShift(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::size_t fb = FrameBytes(bits, channels);
    const int sourceFrames = in.ConsumeIntegralInRange(0, 3000);
    auto source = TakeBytes(in, fb * static_cast<std::size_t>(sourceFrames));
    const int destFrames = in.ConsumeIntegralInRange(0, 1500);
    std::vector<std::uint8_t> dest(fb * static_cast<std::size_t>(destFrames));
    const int destStart = in.ConsumeIntegralInRange(0, destFrames);
    const int destEnd = in.ConsumeBool() ? in.ConsumeIntegralInRange(destStart, destFrames) : in.ConsumeIntegral<int>();
    if (destEnd > destFrames) return;  // past the destination
    const int sourceStart = in.ConsumeIntegralInRange(0, sourceFrames);
    const long long span = static_cast<long long>(destEnd) - destStart;
    const int sourceEnd = in.ConsumeBool() && span > 0 ? sourceStart + static_cast<int>(span) : in.ConsumeIntegral<int>();
    const double r0 = in.ConsumeBool() ? 1.0 : (in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 3.0) : PickDouble(in));
    const double r1 = in.ConsumeBool() ? 1.0 : (in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 3.0) : PickDouble(in));
    const long long n = span;
    if (n > 0) {
        // Every frame read must lie in the source: the plain copy reads
        // sourceStart ... + n - 1, the general path frames trunc(x) and
        // trunc(x) + 1 of x(k) = sourceStart + k (k g + r0).
        if (r0 == 1.0 && r1 == 1.0 && static_cast<long long>(sourceEnd) - sourceStart == n) {
            if (sourceStart + n > sourceFrames) return;
        } else if (std::isfinite(r0) && std::isfinite(r1)) {
            const double g = (r1 - r0) * 0.5 / static_cast<double>(n);
            for (long long k = 0; k < n; ++k) {
                const double x = sourceStart + static_cast<double>(k) * (static_cast<double>(k) * g + r0);
                if (!(x >= 0.0) || !(std::trunc(x) + 1.0 < sourceFrames)) return;
            }
        }
    }
    PitchShift(source.data(), dest.data(), bits, channels, sourceStart, sourceEnd, destStart, destEnd, r0, r1);
}

void FuzzStreamStretch(FuzzedDataProvider& in) {
    StretchState st{};
    st.sampleRate = in.ConsumeIntegralInRange(20, 4000);
    st.bitsPerSample = in.ConsumeBool() ? 8 : 16;
    st.channels = in.ConsumeBool() ? 1 : 2;
    const int fb = (st.bitsPerSample / 8) * st.channels;
    const bool same = in.ConsumeIntegralInRange(0, 4) == 0;
    const double outputSpan = in.ConsumeFloatingPointInRange(0.02, 2.0);
    const double sourceSpan = same ? outputSpan : outputSpan * in.ConsumeFloatingPointInRange(0.25, 4.0);
    const bool equal = sourceSpan == outputSpan;  // the plain copy
    const int splice = in.ConsumeIntegral<int>();
    const int segment = static_cast<int>(st.sampleRate * outputSpan / 20);
    const int block = static_cast<int>(outputSpan * (st.sampleRate / 2));
    if (!equal && segment < 1) {
        // Refused without writing or reading.
        std::vector<std::uint8_t> one(static_cast<std::size_t>(fb));
        std::vector<std::uint8_t> dest(static_cast<std::size_t>(fb) * (block > 0 ? block : 0));
        TimeStretch_ps(one.data(), dest.data(), &st, sourceSpan, outputSpan, splice);
        return;
    }
    const int calls = in.ConsumeIntegralInRange(1, 3);
    // Source frames a call reads lie within origin - 2 segments ... origin +
    // (block + segment) * ratio + 3 segments (copy, lead-in, alignment windows
    // and the search's reach, with the splice offset of the previous call).
    const double ratio = sourceSpan / outputSpan;
    const int margin = 3 * segment + 8;
    const int perCall = static_cast<int>(std::ceil((block + segment) * ratio)) + 2;
    const int sourceFrames = margin + calls * perCall + margin;
    auto source = TakeBytes(in, static_cast<std::size_t>(fb) * sourceFrames);
    std::vector<std::uint8_t> dest(static_cast<std::size_t>(fb) * (block + segment));
    st.basePos = in.ConsumeIntegralInRange(-100000, 100000);
    double readFrames = margin;
    for (int c = 0; c < calls; ++c) {
        st.readPos = st.basePos + static_cast<int>(readFrames) * fb;
        TimeStretch_ps(source.data(), dest.data(), &st, sourceSpan, outputSpan, splice);
        readFrames += block * ratio;
    }
}

void FuzzStreamResample(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const int fb = static_cast<int>(FrameBytes(bits, channels));
    const int sourceBytes = in.ConsumeBool() ? in.ConsumeIntegralInRange(-4, 4000) : in.ConsumeIntegral<int>();
    const int destBytes = in.ConsumeBool() ? in.ConsumeIntegralInRange(-4, 4000) : sourceBytes;
    if (destBytes > 4000 || sourceBytes > 4000) return;
    const int m = sourceBytes / fb;
    // Equal counts copy destBytes bytes; otherwise frames up to M are read
    // (the one after the block when M < N).
    std::size_t sourceSize;
    if (sourceBytes == destBytes) sourceSize = destBytes > 0 ? destBytes : 0;
    else sourceSize = static_cast<std::size_t>((m > 0 ? m : 0) + 1) * fb;
    auto source = TakeBytes(in, sourceSize);
    std::vector<std::uint8_t> dest(destBytes > 0 ? static_cast<std::size_t>(destBytes) : 0);
    PitchShift_ps(source.data(), dest.data(), sourceBytes, destBytes, bits, channels);
}

void FuzzCrossfadeMix(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::size_t fb = FrameBytes(bits, channels);
    const int hop = in.ConsumeIntegralInRange(-5, 800);
    const int ramp = in.ConsumeIntegralInRange(-5, 800);
    const int sourceIndex = in.ConsumeIntegralInRange(0, 50);
    const int destIndex = in.ConsumeIntegralInRange(0, 50);
    const int span = hop + ramp > 0 ? hop + ramp : 0;
    auto source = TakeBytes(in, fb * static_cast<std::size_t>(sourceIndex + span));
    auto dest = TakeBytes(in, fb * static_cast<std::size_t>(destIndex + span));
    PitchShift_ff(source.data(), dest.data(), sourceIndex, destIndex, hop, ramp, bits, channels);
}

void FuzzTimeMap(FuzzedDataProvider& in) {
    const int pairs = in.ConsumeIntegralInRange(0, 64);
    std::vector<TimeMapPair> table(static_cast<std::size_t>(pairs));
    const bool ascending = in.ConsumeBool();
    int g = in.ConsumeIntegralInRange(-1000, 1000), n = g;
    for (auto& p : table) {
        if (ascending) {
            g += in.ConsumeIntegralInRange(0, 5000);
            n += in.ConsumeIntegralInRange(0, 5000);
            p = TimeMapPair{g, n};
        } else {
            p = TimeMapPair{in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>()};
        }
    }
    const int count = in.ConsumeBool() ? pairs : in.ConsumeIntegralInRange(INT_MIN, pairs);
    const TimeMapPair* t = (pairs == 0 && in.ConsumeBool()) ? nullptr : table.data();
    const int position = in.ConsumeIntegral<int>();
    const int percent = in.ConsumeBool() ? in.ConsumeIntegralInRange(-300, 300) : in.ConsumeIntegral<int>();
    volatile unsigned sink = 0;
    sink = sink + static_cast<unsigned>(tscnvd_g2n(t, count, position));
    sink = sink + static_cast<unsigned>(tscnvd_n2g(t, count, position));
    sink = sink + static_cast<unsigned>(tscnvd_g2nms(t, count, position));
    sink = sink + static_cast<unsigned>(tscnvd_n2gms(t, count, position));
    sink = sink + static_cast<unsigned>(tscnvd_b2x(t, count, percent, position));
    sink = sink + static_cast<unsigned>(tscnvd_x2b(t, count, percent, position));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: FuzzTimeStretch(in); break;
        case 1: FuzzPitchShift(in); break;
        case 2: FuzzStreamStretch(in); break;
        case 3: FuzzStreamResample(in); break;
        case 4: FuzzCrossfadeMix(in); break;
        default: FuzzTimeMap(in); break;
    }
    return 0;
}
