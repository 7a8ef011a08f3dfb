// ZQ_AnalyzeWaveData2: the note spectrum of a block from one tone probe per
// bin, then the pitch estimate on that spectrum. Results are kept in scratch
// memory until everything is measured, so a failing call writes nothing.
#include "analysis/pitch_analysis.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "analysis/pitch_estimate.hpp"
#include "analysis/tone_probe.hpp"
#include "frame/cpu_features.hpp"
#include "frame/samples.hpp"

namespace tarnolim::analysis {

namespace {

bool ValidParams(const void* wave, const AnalysisParams* p) noexcept {
    return wave != nullptr && p != nullptr && p->frameCount > 0 && p->sampleRate > 0 &&
           IsKnownFormat(p->bitsPerSample, p->channels) && p->semitoneCount > 0 &&
           p->stepsPerSemitone >= 1 && p->stepsPerSemitone <= 20 && p->channelMode >= 0 &&
           p->channelMode <= 3;
}

}  // namespace

namespace {

// Stereo folds by the channel mode on the 16-bit scale. Bytes are rescaled
// first, and as multiples of 256 their mean and half difference are exact:
// (l + r - 256) * 128 and (l - r) * 128 on the raw bytes.
template <typename T, int C>
void FoldToMono(const void* wave, std::int64_t n, int mode, std::int16_t* mono) noexcept {
    using S = SampleFormat<T>;
    for (std::int64_t i = 0; i < n; ++i) {
        if constexpr (C == 1) {
            mono[i] = static_cast<std::int16_t>(S::To16BitScale(S::Load(wave, i)));
        } else {
            const std::int32_t l = S::To16BitScale(S::Load(wave, 2 * i));
            const std::int32_t r = S::To16BitScale(S::Load(wave, 2 * i + 1));
            std::int32_t v;
            switch (mode) {
                case 0: v = (l + r) / 2; break;
                case 1: v = (l - r) / 2; break;
                case 2: v = l; break;
                default: v = r; break;
            }
            mono[i] = static_cast<std::int16_t>(v);
        }
    }
}

}  // namespace

void ConvertToMono(const void* wave, const AnalysisParams& params, std::int16_t* mono) noexcept {
    DispatchFormat<kEightBitsOneChannel>(params.bitsPerSample, params.channels, [&]<typename T, int C>() {
        FoldToMono<T, C>(wave, params.frameCount, params.channelMode, mono);
    });
}

int AnalyzeMonoBlock(const std::int16_t* mono, const void* wave, std::uint16_t* spectrum,
                     int* pitchCents, int* peakLevel, int* harmonicLevel,
                     const AnalysisParams& params, double referenceHz, double samplesPerPeriod,
                     AllocGate* gate) noexcept {
    const int steps = params.stepsPerSemitone;
    const int lowest = params.lowestNote;
    const int rate = params.sampleRate;
    // semitoneCount * stepsPerSemitone bins, counted in 64 bits: a huge
    // semitoneCount is an allocation that fails, not an overflow. A count
    // beyond size_t (on 32-bit targets) is refused before it could wrap;
    // Scratch refuses the rest of what no heap can hold.
    const std::int64_t bins = static_cast<std::int64_t>(params.semitoneCount) * steps;
    if constexpr (sizeof(std::size_t) < sizeof(std::int64_t)) {
        if (bins > static_cast<std::int64_t>(SIZE_MAX)) return kOutOfMemory;
    }

    Scratch<std::uint16_t> notes(static_cast<std::size_t>(bins), gate);
    if (!notes.ok()) return kOutOfMemory;
#if defined(__i386__) || defined(__x86_64__)
    const bool wide = CpuHasAvx2();
#else
    const bool wide = false;
#endif
    const ProbeWidth probes = WidestProbes();
    DecimationPyramid pyramid;
    if (!BuildDecimationPyramid(mono, params.frameCount, &pyramid, gate, wide)) return kOutOfMemory;
    const std::int32_t* table = kSineTable.data();

    // Without a spectrum destination only the bins of whole semitones (those
    // the semitone profile reads) are observable, so only they are probed.
    // Probes are independent: consecutive bins on one pyramid level are
    // gathered and probed together, each giving what it gives alone.
    const bool everyBin = spectrum != nullptr;
    const double nyquist = rate * 0.5;
    constexpr int kBatch = 64;
    double frequency[kBatch];
    double amplitude[kBatch];
    std::int64_t binOf[kBatch];
    int batched = 0;
    int batchLevel = 0;
    const auto flush = [&]() noexcept {
        ProbeAmplitudes(pyramid.level[batchLevel], pyramid.count[batchLevel],
                        LevelRate(rate, batchLevel), frequency, batched, table, probes, amplitude);
        for (int b = 0; b < batched; ++b) {
            const int v = TruncToInt(amplitude[b] * kPi * 0.5);
            notes[static_cast<std::size_t>(binOf[b])] =
                static_cast<std::uint16_t>(v > 65535 ? 65535 : v);
        }
        batched = 0;
    };
    for (std::int64_t i = 0; i < bins; ++i) {
        const std::int64_t k = i - steps / 2;
        if (!everyBin && k % steps != 0) continue;
        const double f =
            std::pow(2.0, (static_cast<double>(k) / steps + lowest - 69) / 12.0) * referenceHz;
        if (f > nyquist) continue;  // the bin stays 0
        const int level = ChooseLevel(rate, samplesPerPeriod, f);
        if (batched == kBatch || (batched > 0 && level != batchLevel)) flush();
        batchLevel = level;
        frequency[batched] = f;
        binOf[batched] = i;
        ++batched;
    }
    if (batched > 0) flush();

    if (pitchCents != nullptr || peakLevel != nullptr || harmonicLevel != nullptr) {
        PitchInputs in;
        in.params = &params;
        in.spectrum = notes.Get();
        in.pyramid = &pyramid;
        in.table = table;
        in.wave = wave;
        in.referenceHz = referenceHz;
        in.samplesPerPeriod = samplesPerPeriod;
        in.wide = wide;
        in.probes = probes;
        if (!EstimatePitch(in, pitchCents, peakLevel, harmonicLevel, gate)) return kOutOfMemory;
    }
    if (spectrum != nullptr) {
        std::memcpy(spectrum, notes.Get(), static_cast<std::size_t>(bins) * sizeof(std::uint16_t));
    }
    return kOk;
}

int AnalyzeWaveData(const void* wave, std::uint16_t* spectrum, int* pitchCents, int* peakLevel,
                    int* harmonicLevel, const AnalysisParams* params, double referenceHz,
                    double samplesPerPeriod, AllocGate* gate) noexcept {
    if (!ValidParams(wave, params)) return kInvalidArgument;
    // A private copy of the record: the caller's record is only read once.
    const AnalysisParams p = *params;
    const double x = referenceHz <= 0.0 ? 440.0 : referenceHz;
    double v = samplesPerPeriod;
    if (v < 4.0) {
        v = 4.0;
    } else if (v > 100.0) {
        v = 100.0;
    }
    // 16-bit mono is read in place; the probes index it as int16_t, so a
    // buffer that is not 2-byte aligned is copied like the other formats.
    const bool inPlace = p.bitsPerSample == 16 && p.channels == 1 &&
                         reinterpret_cast<std::uintptr_t>(wave) % alignof(std::int16_t) == 0;
    if (inPlace) {
        return AnalyzeMonoBlock(static_cast<const std::int16_t*>(wave), wave, spectrum, pitchCents,
                                peakLevel, harmonicLevel, p, x, v, gate);
    }
    Scratch<std::int16_t> mono(static_cast<std::size_t>(p.frameCount), gate);
    if (!mono.ok()) return kOutOfMemory;
    ConvertToMono(wave, p, mono.Get());
    return AnalyzeMonoBlock(mono.Get(), wave, spectrum, pitchCents, peakLevel, harmonicLevel, p, x,
                            v, gate);
}

}  // namespace tarnolim::analysis

extern "C" TARNOLIM_API int TARNOLIM_CALL ZQ_AnalyzeWaveData2(const void* wave, uint16_t* spectrum,
                                                              int* pitchCents, int* peakLevel,
                                                              int* harmonicLevel,
                                                              const AnalysisParams* params,
                                                              double referenceHz,
                                                              double samplesPerPeriod) noexcept {
    return tarnolim::analysis::AnalyzeWaveData(wave, spectrum, pitchCents, peakLevel,
                                               harmonicLevel, params, referenceHz,
                                               samplesPerPeriod, nullptr);
}
