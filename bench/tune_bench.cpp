// Pitch correction of a whole take: the generated sung melody (12.2 s of
// 44.1 kHz 16-bit mono, eight detuned notes, vibrato and glides) analysed,
// planned and resynthesized by CorrectPitch, on one thread and on every
// core, and its parts apart. "audio_s_per_s" is seconds of the take
// corrected per second of work. Where Rubber Band is found, its offline
// pitch shift of the same take by 30 cents runs beside it: the cost of a
// whole-take pitch change by a well-kept peer.
#include <benchmark/benchmark.h>
#include <tarnolim/tune.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../tests/support/sung_melody.hpp"

#if defined(TARNOLIM_HAVE_RUBBERBAND)
#include <rubberband/RubberBandStretcher.h>
#endif

namespace {

using tarnolim::process::Control;
using tarnolim::process::CorrectionResult;
using tarnolim::process::CorrectionSettings;
using tarnolim::process::Format;
using tarnolim::testing::SungMelody;

const std::vector<std::int16_t>& Take() {
    static const std::vector<std::int16_t> take = SungMelody::Render();
    return take;
}

void ReportAudioSeconds(benchmark::State& state) {
    state.counters["audio_s_per_s"] = benchmark::Counter(
        SungMelody::Duration() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// threads: 1, or 0 for every core.
void BM_CorrectPitch(benchmark::State& state) {
    const auto& take = Take();
    Control control;
    control.threads = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        auto status = tarnolim::process::CorrectPitch(Format{SungMelody::kRate, 1, 16}, take.data(),
                                                      static_cast<std::int64_t>(take.size()),
                                                      CorrectionSettings{}, control, out);
        benchmark::DoNotOptimize(status);
    }
    ReportAudioSeconds(state);
}
BENCHMARK(BM_CorrectPitch)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves on one thread: the pitch curve, and the grains.
void BM_CorrectPitchAnalysis(benchmark::State& state) {
    const auto& take = Take();
    std::vector<tarnolim::process::PitchPoint> points;
    for (auto _ : state) {
        auto status = tarnolim::process::AnalyseCurve(Format{SungMelody::kRate, 1, 16}, take.data(),
                                                      static_cast<std::int64_t>(take.size()),
                                                      tarnolim::process::AnalysisSettings{}, Control{}, points);
        benchmark::DoNotOptimize(status);
    }
    ReportAudioSeconds(state);
}
BENCHMARK(BM_CorrectPitchAnalysis)->Unit(benchmark::kMillisecond);

void BM_CorrectPitchResynthesis(benchmark::State& state) {
    const auto& take = Take();
    const Format format{SungMelody::kRate, 1, 16};
    std::vector<tarnolim::process::PitchPoint> points;
    tarnolim::process::AnalyseCurve(format, take.data(), static_cast<std::int64_t>(take.size()),
                                    tarnolim::process::AnalysisSettings{}, Control{}, points);
    CorrectionResult plan;
    tarnolim::process::PlanCorrection(points, 0.01, CorrectionSettings{}, plan);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        auto status = tarnolim::process::Resynthesize(format, take.data(), static_cast<std::int64_t>(take.size()),
                                                      plan, Control{}, out);
        benchmark::DoNotOptimize(status);
    }
    ReportAudioSeconds(state);
}
BENCHMARK(BM_CorrectPitchResynthesis)->Unit(benchmark::kMillisecond);

#if defined(TARNOLIM_HAVE_RUBBERBAND)
void BM_PeerRubberBandPitchShift(benchmark::State& state) {
    const auto& take = Take();
    std::vector<float> in(take.begin(), take.end());
    for (float& v : in) v /= 32768.0f;
    std::vector<float> out(8192);
    for (auto _ : state) {
        RubberBand::RubberBandStretcher rb(SungMelody::kRate, 1,
                                           RubberBand::RubberBandStretcher::OptionProcessOffline, 1.0,
                                           std::exp2(30.0 / 1200.0));
        const float* inPtr = in.data();
        rb.study(&inPtr, in.size(), true);
        std::size_t produced = 0;
        const std::size_t chunk = 8192;
        for (std::size_t f = 0; f < in.size(); f += chunk) {
            const float* p = in.data() + f;
            rb.process(&p, std::min(chunk, in.size() - f), f + chunk >= in.size());
            float* o = out.data();
            for (int avail = rb.available(); avail > 0; avail = rb.available())
                produced += rb.retrieve(&o, static_cast<std::size_t>(std::min(avail, 8192)));
        }
        benchmark::DoNotOptimize(produced);
    }
    ReportAudioSeconds(state);
}
BENCHMARK(BM_PeerRubberBandPitchShift)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
