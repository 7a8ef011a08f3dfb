// Pitch analysis, pitch detection and pitch correction on random buffers,
// records and arguments, each buffer exactly as long as the call may touch.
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

void FuzzAnalyze(FuzzedDataProvider& in) {
    AnalysisParams p{};
    p.frameCount = in.ConsumeIntegralInRange(-2, 4096);
    p.sampleRate = in.ConsumeBool() ? in.ConsumeIntegralInRange(-10, 96000) : in.ConsumeIntegral<int>();
    p.bitsPerSample = PickBits(in);
    p.channels = PickChannels(in);
    p.lowestNote = in.ConsumeBool() ? in.ConsumeIntegralInRange(-20, 140) : in.ConsumeIntegral<int>();
    p.semitoneCount = in.ConsumeIntegralInRange(-2, 96);
    p.stepsPerSemitone = in.ConsumeIntegralInRange(-1, 22);
    p.channelMode = in.ConsumeIntegralInRange(-1, 4);
    p.levelWindow = in.ConsumeBool() ? in.ConsumeIntegralInRange(-5000, 200) : in.ConsumeIntegral<int>();
    const std::size_t fb = static_cast<std::size_t>((p.bitsPerSample == 16 ? 2 : 1) * (p.channels == 2 ? 2 : 1));
    auto wave = TakeBytes(in, fb * static_cast<std::size_t>(p.frameCount > 0 ? p.frameCount : 0));
    const bool validCounts = p.semitoneCount > 0 && p.stepsPerSemitone >= 1 && p.stepsPerSemitone <= 20;
    std::vector<std::uint16_t> spectrum(validCounts ? static_cast<std::size_t>(p.semitoneCount) * p.stepsPerSemitone : 0);
    int pitch, peak, harmonic;
    const double referenceHz = in.ConsumeBool() ? 440.0 : PickDouble(in);
    const double samplesPerPeriod = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 120.0) : PickDouble(in);
    ZQ_AnalyzeWaveData2(wave.data(), in.ConsumeBool() ? spectrum.data() : nullptr,
                        in.ConsumeBool() ? &pitch : nullptr, in.ConsumeBool() ? &peak : nullptr,
                        in.ConsumeBool() ? &harmonic : nullptr, &p, referenceHz, samplesPerPeriod);
}

void FuzzPeriod(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::size_t fb = (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2);
    const int frames = in.ConsumeIntegralInRange(-2, 4000);
    auto wave = TakeBytes(in, fb * static_cast<std::size_t>(frames > 0 ? frames : 0));
    const int position = in.ConsumeBool() ? in.ConsumeIntegralInRange(-100, 4100) : in.ConsumeIntegral<int>();
    const int period = in.ConsumeBool() ? in.ConsumeIntegralInRange(-100, 4100) : in.ConsumeIntegral<int>();
    GetWavePitch(wave.data(), position, period, in.ConsumeIntegral<int>(), bits, channels, frames);
}

void FuzzTune(FuzzedDataProvider& in) {
    TuneParams p{};
    p.pointCount = in.ConsumeIntegralInRange(-2, 2000);
    p.applyStart = in.ConsumeBool() ? in.ConsumeIntegralInRange(-50, 2050) : in.ConsumeIntegral<int>();
    p.applyLength = in.ConsumeBool() ? in.ConsumeIntegralInRange(-50, 2050) : in.ConsumeIntegral<int>();
    p.gridOffset = in.ConsumeBool() ? in.ConsumeIntegralInRange(-100, 100) : in.ConsumeIntegral<int>();
    p.useDegreeTable = in.ConsumeIntegralInRange(-1, 2);
    p.keyNote = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 13) : in.ConsumeIntegral<int>();
    p.keyMode = in.ConsumeIntegralInRange(-1, 2);
    const std::size_t n = p.pointCount > 0 ? static_cast<std::size_t>(p.pointCount) : 0;
    std::vector<int> curve(n), flags(n);
    const bool small = in.ConsumeBool();
    for (std::size_t i = 0; i < n; ++i) {
        curve[i] = small ? in.ConsumeIntegralInRange(-200, 13000) : in.ConsumeIntegral<int>();
        flags[i] = in.ConsumeIntegralInRange(-1, 3);
    }
    std::vector<int> degrees(12);
    for (int& d : degrees) d = in.ConsumeBool() ? in.ConsumeIntegralInRange(-300, 300) : in.ConsumeIntegral<int>();
    TunePitch(curve.data(), flags.data(), &p, in.ConsumeBool() ? degrees.data() : nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: FuzzAnalyze(in); break;
        case 1: FuzzPeriod(in); break;
        default: FuzzTune(in); break;
    }
    return 0;
}
