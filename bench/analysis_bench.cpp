// Pitch analysis over 60 s of 44.1 kHz 16-bit mono: one ZQ_AnalyzeWaveData2
// call on an 8192-frame block centred every 441 frames (10 ms), all four
// destinations. Each benchmark iteration is one call, cycling through the
// 6000 block positions; "realtime" is seconds of audio analysed (10 ms per
// call) per second of work. Where aubio is found, its yin, yinfast and
// yinfft pitch run on the same signal with a 441-frame hop for comparison
// (BM_Aubio_YinFft_2048 is the peer of BM_Analysis_PitchOnly and
// BM_Analysis_Default). The tone probe kernel and the processor query are
// timed alone at the end.
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/tone_probe.hpp"
#include "frame/cpu_features.hpp"
#include "tarnolim.h"

#ifdef TARNOLIM_HAVE_AUBIO
#include <aubio/aubio.h>
#endif

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;
constexpr int kHop = 441;
constexpr int kBlock = 8192;

// A voice-like test signal: eight harmonics of a fundamental that glides
// between 110 and 440 Hz with a 5.5 Hz vibrato, plus a little fixed-seed noise.
const std::vector<std::int16_t>& Signal() {
    static const std::vector<std::int16_t> x = [] {
        std::vector<std::int16_t> v(kFrames);
        double phase = 0.0;
        std::uint32_t seed = 12345;
        for (int i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double f0 = 220.0 * std::pow(2.0, std::sin(2.0 * M_PI * t / 20.0)) *
                              (1.0 + 0.01 * std::sin(2.0 * M_PI * 5.5 * t));
            phase += 2.0 * M_PI * f0 / kRate;
            double s = 0.0;
            for (int h = 1; h <= 8; ++h) s += 6000.0 / h * std::sin(h * phase);
            seed = seed * 1664525u + 1013904223u;
            s += static_cast<double>(static_cast<int>(seed >> 20) - 2048);
            v[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(s);
        }
        return v;
    }();
    return x;
}

enum class Outputs { kAll, kPitchOnly, kSpectrumOnly };

void AnalysisCalls(benchmark::State& state, int steps, double samplesPerPeriod,
                   Outputs outputs = Outputs::kAll) {
    const auto& x = Signal();
    AnalysisParams p{kBlock, kRate, 16, 1, 36, 48, steps, 0, 100};
    std::vector<std::uint16_t> spectrum(static_cast<std::size_t>(48 * steps));
    int pitch = 0, peak = 0, harmonic = 0;
    const int calls = kFrames / kHop;
    int k = 0;
    for (auto _ : state) {
        int start = k * kHop - kBlock / 2;
        if (start < 0) start = 0;
        if (start > kFrames - kBlock) start = kFrames - kBlock;
        const bool all = outputs == Outputs::kAll;
        const int r = ZQ_AnalyzeWaveData2(
            x.data() + start, outputs == Outputs::kPitchOnly ? nullptr : spectrum.data(),
            outputs == Outputs::kSpectrumOnly ? nullptr : &pitch, all ? &peak : nullptr,
            all ? &harmonic : nullptr, &p, 440.0, samplesPerPeriod);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(pitch);
        k = k + 1 == calls ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kHop / kRate, benchmark::Counter::kIsRate);
}

void BM_Analysis_Default(benchmark::State& state) { AnalysisCalls(state, 5, 8.0); }
void BM_Analysis_Heaviest(benchmark::State& state) { AnalysisCalls(state, 20, 100.0); }
// The rows: L 36, 48 semitones x 5 steps, V 8, pitch alone and all
// four destinations, beside aubio's yinfft (2048 window, 441 hop) below.
void BM_Analysis_PitchOnly(benchmark::State& state) { AnalysisCalls(state, 5, 8.0, Outputs::kPitchOnly); }
// The note spectrum alone: the 240 probes of the bins and nothing of the
// pitch estimate, so Default minus this is what the estimate costs.
void BM_Analysis_SpectrumOnly(benchmark::State& state) {
    AnalysisCalls(state, 5, 8.0, Outputs::kSpectrumOnly);
}
BENCHMARK(BM_Analysis_Default)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Analysis_PitchOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Analysis_SpectrumOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Analysis_Heaviest)->Unit(benchmark::kMillisecond);

// The whole 60 s at the default setting: 6000 calls per iteration.
void BM_Analysis_Default_60s(benchmark::State& state) {
    const auto& x = Signal();
    AnalysisParams p{kBlock, kRate, 16, 1, 36, 48, 5, 0, 100};
    std::vector<std::uint16_t> spectrum(48 * 5);
    int pitch = 0, peak = 0, harmonic = 0;
    for (auto _ : state) {
        for (int k = 0; k < kFrames / kHop; ++k) {
            int start = k * kHop - kBlock / 2;
            if (start < 0) start = 0;
            if (start > kFrames - kBlock) start = kFrames - kBlock;
            benchmark::DoNotOptimize(ZQ_AnalyzeWaveData2(x.data() + start, spectrum.data(), &pitch,
                                                         &peak, &harmonic, &p, 440.0, 8.0));
        }
    }
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Analysis_Default_60s)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef TARNOLIM_HAVE_AUBIO
// aubio pitch over the same 60 s, one hop of 441 frames per iteration.
void AubioPitch(benchmark::State& state, const char* method, unsigned window) {
    const auto& x = Signal();
    aubio_pitch_t* o = new_aubio_pitch(method, window, kHop, kRate);
    fvec_t* in = new_fvec(kHop);
    fvec_t* out = new_fvec(1);
    aubio_pitch_set_unit(o, "Hz");
    const int hops = kFrames / kHop;
    int k = 0;
    for (auto _ : state) {
        const std::int16_t* src = x.data() + static_cast<std::ptrdiff_t>(k) * kHop;
        for (int i = 0; i < kHop; ++i) in->data[i] = static_cast<smpl_t>(src[i] / 32768.0);
        aubio_pitch_do(o, in, out);
        benchmark::DoNotOptimize(out->data[0]);
        k = k + 1 == hops ? 0 : k + 1;
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_pitch(o);
    state.SetItemsProcessed(state.iterations());
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kHop / kRate, benchmark::Counter::kIsRate);
}
void BM_Aubio_Yin_2048(benchmark::State& state) { AubioPitch(state, "yin", 2048); }
void BM_Aubio_YinFast_8192(benchmark::State& state) { AubioPitch(state, "yinfast", 8192); }
void BM_Aubio_YinFft_2048(benchmark::State& state) { AubioPitch(state, "yinfft", 2048); }
BENCHMARK(BM_Aubio_YinFft_2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Aubio_Yin_2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Aubio_YinFast_8192)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

// The tone probe kernel alone: 64 probes spread over one octave, on a level of
// 1024 samples at 5512.5 Hz (between about 8 and 16 samples per period, as
// with V = 8), one at a time and in vector lanes.
namespace {
struct ProbeSetup {
    std::vector<std::int16_t> level;
    std::int32_t table[4096];
    double frequency[64];
    ProbeSetup() : level(1024) {
        const auto& x = Signal();
        for (int i = 0; i < 1024; ++i) level[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i) * 8];
        tarnolim::analysis::plain::BuildSineTable(table);
        for (int b = 0; b < 64; ++b) frequency[b] = 350.0 * std::pow(2.0, b / 64.0);
    }
};
void BM_Probe64_Plain(benchmark::State& state) {
    ProbeSetup s;
    double a[64];
    for (auto _ : state) {
        tarnolim::analysis::ProbeAmplitudes(s.level.data(), 1024, 5512.5, s.frequency, 64, s.table,
                                            tarnolim::analysis::ProbeWidth::kPlain, a);
        benchmark::DoNotOptimize(a);
    }
}
#if defined(__i386__) || defined(__x86_64__)
void BM_Probe64_Wide(benchmark::State& state) {
    if (!tarnolim::CpuHasAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    ProbeSetup s;
    double a[64];
    for (auto _ : state) {
        tarnolim::analysis::ProbeAmplitudes(s.level.data(), 1024, 5512.5, s.frequency, 64, s.table,
                                            tarnolim::analysis::ProbeWidth::kAvx2, a);
        benchmark::DoNotOptimize(a);
    }
}
void BM_Probe64_Avx512(benchmark::State& state) {
    if (!tarnolim::CpuHasAvx512()) {
        state.SkipWithError("no AVX-512 on this processor");
        return;
    }
    ProbeSetup s;
    double a[64];
    for (auto _ : state) {
        tarnolim::analysis::ProbeAmplitudes(s.level.data(), 1024, 5512.5, s.frequency, 64, s.table,
                                            tarnolim::analysis::ProbeWidth::kAvx512, a);
        benchmark::DoNotOptimize(a);
    }
}
#endif
void BM_CpuHasAvx2(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tarnolim::CpuHasAvx2());
}
BENCHMARK(BM_Probe64_Plain)->Unit(benchmark::kMicrosecond);
#if defined(__i386__) || defined(__x86_64__)
BENCHMARK(BM_Probe64_Wide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Probe64_Avx512)->Unit(benchmark::kMicrosecond);
#endif
// What asking the processor costs: a few dozen cycles on bare metal, several
// microseconds where cpuid traps to a hypervisor.
BENCHMARK(BM_CpuHasAvx2);
}  // namespace
