// Pitch analysis, pitch detection and pitch correction on random buffers,
// records and arguments, blocks and curves well past 4096 frames and 2000
// points, with chosen scratch allocations made to fail. The results are held
// to the header: the status for each refused record, 1 only when memory ran
// out, nothing written by a failing call, the documented ranges of what is
// written, and no point without a pitch ever changed.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::fuzz::ArmAllocationFailure;
using tarnolim::fuzz::PickBits;
using tarnolim::fuzz::PickChannels;
using tarnolim::fuzz::PickDouble;
using tarnolim::fuzz::PickSkew;
using tarnolim::fuzz::Region;
using tarnolim::fuzz::Require;
using tarnolim::fuzz::RequireStatus;

// Works out from the drawn arguments whether the call must be accepted, makes it once, then
// compares the status and the bytes written with that prediction. Snapshots have to precede the
// call, because the later checks compare against them.
void FuzzAnalyze(FuzzedDataProvider& in) {
    AnalysisParams p{};
    p.frameCount = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 4096) : in.ConsumeIntegralInRange(4097, 20000);
    p.sampleRate = in.ConsumeBool() ? in.ConsumeIntegralInRange(-10, 96000) : in.ConsumeIntegral<int>();
    p.bitsPerSample = PickBits(in);
    p.channels = PickChannels(in);
    p.lowestNote = in.ConsumeBool() ? in.ConsumeIntegralInRange(-20, 140) : in.ConsumeIntegral<int>();
    p.semitoneCount = in.ConsumeIntegralInRange(-2, 96);
    p.stepsPerSemitone = in.ConsumeIntegralInRange(-1, 22);
    p.channelMode = in.ConsumeIntegralInRange(-1, 4);
    p.levelWindow = in.ConsumeBool() ? in.ConsumeIntegralInRange(-5000, 200) : in.ConsumeIntegral<int>();
    // Any depth other than 16 counts as one byte and any channel count other than 2 as mono, so an
    // odd format still gets a buffer size. 16-bit stereo gives 4 bytes a frame, or 16384 bytes for
    // 4096 frames; a count of zero or less gives an empty region.
    const std::size_t fb = static_cast<std::size_t>((p.bitsPerSample == 16 ? 2 : 1) * (p.channels == 2 ? 2 : 1));
    const std::size_t extent = fb * static_cast<std::size_t>(p.frameCount > 0 ? p.frameCount : 0);
    Region wave(in, extent, PickSkew(in));
    wave.Snapshot();
    const bool validCounts = p.semitoneCount > 0 && p.stepsPerSemitone >= 1 && p.stepsPerSemitone <= 20;
    // One 16-bit value per step: 96 semitones of 20 steps need 1920 bins, or 3840 bytes. Counts
    // that must be refused leave the region empty.
    const std::size_t bins = validCounts ? static_cast<std::size_t>(p.semitoneCount) * p.stepsPerSemitone : 0;
    Region spectrum(bins * sizeof(std::uint16_t), 0);
    Region results(3 * sizeof(int), 0);
    spectrum.Snapshot();
    results.Snapshot();
    auto* out = reinterpret_cast<int*>(results.data());
    const double referenceHz = in.ConsumeBool() ? 440.0 : PickDouble(in);
    const double samplesPerPeriod = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 120.0) : PickDouble(in);
    const bool wantSpectrum = in.ConsumeBool(), wantPitch = in.ConsumeBool(), wantPeak = in.ConsumeBool(),
               wantHarmonic = in.ConsumeBool();
    // 0 passes a null wave and 1 a null record; the other fourteen values pass both pointers.
    const int nulls = in.ConsumeIntegralInRange(0, 15);
    // The lowest note, level window, reference frequency and samples per period are absent here on
    // purpose of the check: no value of theirs, however extreme, may lead to a refusal. Null
    // output pointers are accepted too.
    const bool valid = nulls > 1 && p.frameCount > 0 && p.sampleRate > 0 &&
                       (p.bitsPerSample == 8 || p.bitsPerSample == 16) && (p.channels == 1 || p.channels == 2) &&
                       validCounts && p.channelMode >= 0 && p.channelMode <= 3;
    ArmAllocationFailure(in);
    const int rc = ZQ_AnalyzeWaveData2(nulls == 0 ? nullptr : wave.data(), wantSpectrum ? reinterpret_cast<std::uint16_t*>(spectrum.data()) : nullptr,
                                       wantPitch ? &out[0] : nullptr, wantPeak ? &out[1] : nullptr,
                                       wantHarmonic ? &out[2] : nullptr, nulls == 1 ? nullptr : &p, referenceHz,
                                       samplesPerPeriod);
    RequireStatus(rc, valid ? 0 : 2);
    wave.CheckUnchanged();
    // Covers a refused record and a failed allocation alike: neither may leave partial output
    // behind.
    if (rc != 0) {
        spectrum.CheckUnchanged();
        results.CheckUnchanged();
        return;
    }
    if (wantSpectrum) spectrum.Check(0, spectrum.size());
    else spectrum.CheckUnchanged();
    // The slots are pitch, peak and harmonic, and the two arguments bound one span of bytes. With
    // 4-byte ints, peak alone gives 4 to 8, pitch alone 0 to 4, and none of them the empty span 4
    // to 4.
    results.Check(wantPitch ? 0 : sizeof(int), wantHarmonic ? 3 * sizeof(int) : (wantPeak ? 2 : 1) * sizeof(int));
    if (wantPeak) Require(out[1] >= 0 && out[1] <= 65535);
    if (wantHarmonic) Require(out[2] >= 0 && out[2] <= 65535);
}

// GetWavePitch only reads frameCount frames; with no frame it returns the
// period, otherwise a distance that lands on a frame of the buffer.
void FuzzPeriod(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    // The opposite choice to FuzzAnalyze: any depth but 8 counts as two bytes and any channel
    // count but 1 as stereo. An odd format therefore gets the larger frame size, up to 4 bytes.
    const std::size_t fb = (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2);
    const int frames = in.ConsumeIntegralInRange(-2, 4000);
    Region wave(in, fb * static_cast<std::size_t>(frames > 0 ? frames : 0), PickSkew(in));
    wave.Snapshot();
    const int position = in.ConsumeBool() ? in.ConsumeIntegralInRange(-100, 4100) : in.ConsumeIntegral<int>();
    const int period = in.ConsumeBool() ? in.ConsumeIntegralInRange(-100, 4100) : in.ConsumeIntegral<int>();
    const int d = GetWavePitch(wave.data(), position, period, in.ConsumeIntegral<int>(), bits, channels, frames);
    wave.CheckUnchanged();
    if (frames < 1) Require(d == period);
}

// TunePitch changes only ordinary and unaveraged points of the curve inside
// the apply range; points without a pitch keep their value, and a call that
// runs out of memory leaves the whole curve alone.
void FuzzTune(FuzzedDataProvider& in) {
    TuneParams p{};
    p.pointCount = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 2000) : in.ConsumeIntegralInRange(2001, 30000);
    // The bounds stay in order even for the lowest count: -2 gives -50 to 48.
    // ConsumeIntegralInRange aborts when its minimum exceeds its maximum, so keep the margin if
    // the count range changes.
    p.applyStart = in.ConsumeBool() ? in.ConsumeIntegralInRange(-50, p.pointCount + 50) : in.ConsumeIntegral<int>();
    p.applyLength = in.ConsumeBool() ? in.ConsumeIntegralInRange(-50, p.pointCount + 50) : in.ConsumeIntegral<int>();
    p.gridOffset = in.ConsumeBool() ? in.ConsumeIntegralInRange(-100, 100) : in.ConsumeIntegral<int>();
    p.useDegreeTable = in.ConsumeIntegralInRange(-1, 2);
    p.keyNote = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 13) : in.ConsumeIntegral<int>();
    p.keyMode = in.ConsumeIntegralInRange(-1, 2);
    const std::size_t n = p.pointCount > 0 ? static_cast<std::size_t>(p.pointCount) : 0;
    Region curveBytes(n * sizeof(int), 0), flagBytes(n * sizeof(int), 0);
    auto* curve = reinterpret_cast<int*>(curveBytes.data());
    auto* flags = reinterpret_cast<int*>(flagBytes.data());
    const bool small = in.ConsumeBool();
    for (std::size_t i = 0; i < n; ++i) {
        // A long curve can outlast the input, and an exhausted provider returns only the minimum
        // of each range. This pattern keeps the tail varied: values climb from 6900 to 7199 and
        // start again, and points 0, 7, 14 and so on get flag 1.
        if (in.remaining_bytes() == 0) {
            curve[i] = 6900 + static_cast<int>(i % 300);
            flags[i] = static_cast<int>(i % 7 == 0);
            continue;
        }
        curve[i] = small ? in.ConsumeIntegralInRange(-200, 13000) : in.ConsumeIntegral<int>();
        flags[i] = in.ConsumeIntegralInRange(-1, 3);
    }
    std::vector<int> degrees(12);
    for (int& d : degrees) d = in.ConsumeBool() ? in.ConsumeIntegralInRange(-300, 300) : in.ConsumeIntegral<int>();
    // TunePitch works in place, so the point-by-point comparison at the end needs its own copy of
    // the input.
    const std::vector<int> before(curve, curve + n);
    curveBytes.Snapshot();
    flagBytes.Snapshot();
    const bool table = in.ConsumeBool();
    ArmAllocationFailure(in);
    const int rc = TunePitch(curve, flags, &p, table ? degrees.data() : nullptr);
    // Unlike the analysis call, no record counts as refused here: a negative count, an unknown key
    // or a missing degree table still expects 0.
    RequireStatus(rc, 0);
    flagBytes.CheckUnchanged();
    if (rc != 0 || p.pointCount <= 0 || p.applyLength <= 0) {
        curveBytes.CheckUnchanged();
        return;
    }
    curveBytes.Check(0, curveBytes.size());
    // Only the start is clipped; the end comes from the unclipped start, so start -10 with length
    // 30 covers points 0 to 19. The sum is taken in 64 bits because two arbitrary ints can
    // overflow an int.
    const std::int64_t first = std::max<std::int64_t>(p.applyStart, 0);
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(p.applyStart) + p.applyLength,
                                                     p.pointCount);
    for (std::size_t i = 0; i < n; ++i) {
        const bool inside = static_cast<std::int64_t>(i) >= first && static_cast<std::int64_t>(i) < last;
        // The flags were found unchanged above, so they still hold the input values. Points inside
        // the range with any flag other than 1 may change or stay, and neither is checked.
        if (flags[i] == 1 || !inside) Require(curve[i] == before[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The provider takes integers from the end of the data, so the last byte modulo 3 picks the
    // target: 7 selects FuzzPeriod. Changing this range or the order of draws gives saved inputs a
    // different meaning.
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: FuzzAnalyze(in); break;
        case 1: FuzzPeriod(in); break;
        default: FuzzTune(in); break;
    }
    return 0;
}
