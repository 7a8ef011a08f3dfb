// Spectral benchmarks: the wave FFT pair at 4096 points, the cost of its
// count - 1 cos/sin pairs alone (the floor of a table-free transform), the
// formant shift of a 16-bit stereo block, and windows over 60 s of audio.
// Peer FFTs time a 4096-point real transform beside ours where found.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "spectral/fft.hpp"
#include "tarnolim.h"

#if defined(TARNOLIM_HAVE_FFTW3)
#include <fftw3.h>
#endif
#if defined(TARNOLIM_HAVE_KISSFFT_FLOAT)
#include <kiss_fftr.h>
#endif

namespace {

constexpr int kPoints = 4096;

std::vector<std::int16_t> Noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-20000, 20000);
    std::vector<std::int16_t> v(n);
    for (auto& x : v) x = static_cast<std::int16_t>(dist(gen));
    return v;
}

// Harmonics of 18.5 bins under a bell envelope, as a voice would give.
std::vector<std::int16_t> Voice(int frames, int channels) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(frames) * channels);
    for (int c = 0; c < channels; ++c) {
        const double spacing = 18.5 + 3.0 * c;
        for (int t = 0; t < frames; ++t) {
            double s = 0.0;
            for (int n = 1; n * spacing < frames / 2; ++n) {
                const double a = 4000.0 * std::exp(-0.5 * (n - 3.0) * (n - 3.0) / 3.0) + 20.0;
                s += a * std::cos(6.283185307179586 * n * spacing * t / frames + 0.4 * n);
            }
            v[static_cast<std::size_t>(t) * channels + c] = static_cast<std::int16_t>(std::lround(s));
        }
    }
    return v;
}

void BM_FFTWave(benchmark::State& state) {
    const auto x = Noise(kPoints, 1);
    std::vector<double> mag(kPoints / 2 + 1), ph(kPoints / 2 + 1);
    for (auto _ : state) {
        FFTWave(x.data(), mag.data(), ph.data(), kPoints);
        benchmark::DoNotOptimize(mag.data());
    }
}
BENCHMARK(BM_FFTWave)->Unit(benchmark::kMicrosecond);

void BM_InvFFTWave(benchmark::State& state) {
    const auto x = Noise(kPoints, 1);
    std::vector<double> mag(kPoints / 2 + 1), ph(kPoints / 2 + 1);
    FFTWave(x.data(), mag.data(), ph.data(), kPoints);
    std::vector<std::int16_t> y(kPoints);
    for (auto _ : state) {
        InvFFTWave(y.data(), mag.data(), ph.data(), kPoints);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_InvFFTWave)->Unit(benchmark::kMicrosecond);

void BM_FFTWaveRoundTrip(benchmark::State& state) {
    const auto x = Noise(kPoints, 1);
    std::vector<double> mag(kPoints / 2 + 1), ph(kPoints / 2 + 1);
    std::vector<std::int16_t> y(kPoints);
    for (auto _ : state) {
        FFTWave(x.data(), mag.data(), ph.data(), kPoints);
        InvFFTWave(y.data(), mag.data(), ph.data(), kPoints);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_FFTWaveRoundTrip)->Unit(benchmark::kMicrosecond);

// The complex core alone, on the same data every time.
void BM_FFTCore(benchmark::State& state) {
    const auto x = Noise(kPoints, 2);
    std::vector<double> re(kPoints), im(kPoints);
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            re[i] = x[i];
            im[i] = 0.0;
        }
        tarnolim::spectral::FFTCore(re.data(), im.data(), kPoints, 1);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_FFTCore)->Unit(benchmark::kMicrosecond);

// The libm floor of the wave FFT pair at 4096 points: the calls that the
// results depend on and no faster form may leave out. FFTWave: the count - 1
// cos/sin twiddle pairs at the transform's accumulated angles, then sqrt and
// atan2 for the count/2 + 1 bins of the spectrum of the same input.
// InvFFTWave: the same twiddles, and cos and sin of the count/2 + 1 phases.
struct FloorInputs {
    std::vector<double> re, im, phase;
    FloorInputs() {
        const auto x = Noise(kPoints, 1);
        std::vector<double> mag(kPoints / 2 + 1);
        phase.resize(kPoints / 2 + 1);
        FFTWave(x.data(), mag.data(), phase.data(), kPoints);
        for (int k = 0; k <= kPoints / 2; ++k) {
            re.push_back(mag[k] * std::cos(phase[k]));
            im.push_back(mag[k] * std::sin(phase[k]));
        }
    }
};

double TwiddleCalls() {
    double acc = 0.0;
    for (int half = 1; half < kPoints; half *= 2) {
        const double step = -3.141592653589793 / half;
        double theta = 0.0;
        for (int j = 0; j < half; ++j) {
            benchmark::DoNotOptimize(theta);
            acc += std::cos(theta) + std::sin(theta);
            theta += step;
        }
    }
    return acc;
}

void BM_FFTWave_LibmFloor(benchmark::State& state) {
    const FloorInputs in;
    for (auto _ : state) {
        double acc = TwiddleCalls();
        for (int k = 0; k <= kPoints / 2; ++k) {
            double r = in.re[k], i = in.im[k];
            benchmark::DoNotOptimize(r);
            benchmark::DoNotOptimize(i);
            acc += std::sqrt(r * r + i * i) + std::atan2(i, r);
        }
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_FFTWave_LibmFloor)->Unit(benchmark::kMicrosecond);

void BM_InvFFTWave_LibmFloor(benchmark::State& state) {
    const FloorInputs in;
    for (auto _ : state) {
        double acc = TwiddleCalls();
        for (int k = 0; k <= kPoints / 2; ++k) {
            double p = in.phase[k];
            benchmark::DoNotOptimize(p);
            acc += std::cos(p) + std::sin(p);
        }
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_InvFFTWave_LibmFloor)->Unit(benchmark::kMicrosecond);

// The count - 1 cos/sin pairs of one transform at the angles the transform
// uses (accumulated per stage), without the butterflies.
void BM_TwiddlePairsOnly(benchmark::State& state) {
    for (auto _ : state) {
        double acc = 0.0;
        for (int half = 1; half < kPoints; half *= 2) {
            const double step = -3.141592653589793 / half;
            double theta = 0.0;
            for (int j = 0; j < half; ++j) {
                benchmark::DoNotOptimize(theta);
                acc += std::cos(theta) + std::sin(theta);
                theta += step;
            }
        }
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_TwiddlePairsOnly)->Unit(benchmark::kMicrosecond);

void BM_ShiftWaveFormantStereo16(benchmark::State& state) {
    const int frames = 4096;
    const auto voice = Voice(frames, 2);
    std::vector<std::int16_t> block(voice.size());
    for (auto _ : state) {
        std::memcpy(block.data(), voice.data(), voice.size() * 2);  // 16 KiB, restores the input
        ShiftWaveFormant(block.data(), frames, 16, 2, 0, static_cast<double>(state.range(0)) / 100.0);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_ShiftWaveFormantStereo16)->Arg(70)->Arg(150)->Unit(benchmark::kMicrosecond);

// 60 s of 44.1 kHz 16-bit stereo, one window type per run.
void BM_WndFunc60s(benchmark::State& state) {
    const int frames = 60 * 44100;
    const auto original = Noise(static_cast<std::size_t>(frames) * 2, 3);
    auto wave = original;
    for (auto _ : state) {
        state.PauseTiming();
        wave = original;
        state.ResumeTiming();
        WndFunc(wave.data(), frames, 16, 2, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(wave.data());
    }
}
BENCHMARK(BM_WndFunc60s)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#if defined(TARNOLIM_HAVE_FFTW3)
// Peer: a planned 4096-point real transform, forward and forward + inverse.
void BM_Fftw3RealForward(benchmark::State& state) {
    const auto x = Noise(kPoints, 1);
    double* in = fftw_alloc_real(kPoints);
    fftw_complex* out = fftw_alloc_complex(kPoints / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(kPoints, in, out, FFTW_MEASURE);
    for (int i = 0; i < kPoints; ++i) in[i] = x[i];
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}
BENCHMARK(BM_Fftw3RealForward)->Unit(benchmark::kMicrosecond);

// Peer: what FFTWave returns, from FFTW: a planned real transform of the
// samples, then the normalised magnitude and phase of every bin.
void BM_Fftw3RealForwardMagnitudePhase(benchmark::State& state) {
    const auto x = Noise(kPoints, 1);
    double* in = fftw_alloc_real(kPoints);
    fftw_complex* out = fftw_alloc_complex(kPoints / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(kPoints, in, out, FFTW_MEASURE);
    std::vector<double> mag(kPoints / 2 + 1), ph(kPoints / 2 + 1);
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) in[i] = x[i];
        fftw_execute(plan);
        for (int k = 0; k <= kPoints / 2; ++k) {
            const double r = out[k][0] / kPoints, i = out[k][1] / kPoints;
            mag[k] = std::sqrt(r * r + i * i);
            ph[k] = std::atan2(i, r);
        }
        benchmark::DoNotOptimize(mag.data());
        benchmark::DoNotOptimize(ph.data());
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}
BENCHMARK(BM_Fftw3RealForwardMagnitudePhase)->Unit(benchmark::kMicrosecond);

void BM_Fftw3RealRoundTrip(benchmark::State& state) {
    const auto x = Noise(kPoints, 1);
    double* in = fftw_alloc_real(kPoints);
    fftw_complex* out = fftw_alloc_complex(kPoints / 2 + 1);
    fftw_plan forward = fftw_plan_dft_r2c_1d(kPoints, in, out, FFTW_MEASURE);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(kPoints, out, in, FFTW_MEASURE);
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) in[i] = x[i];
        fftw_execute(forward);
        fftw_execute(inverse);
        benchmark::DoNotOptimize(in);
    }
    fftw_destroy_plan(inverse);
    fftw_destroy_plan(forward);
    fftw_free(out);
    fftw_free(in);
}
BENCHMARK(BM_Fftw3RealRoundTrip)->Unit(benchmark::kMicrosecond);
#endif

#if defined(TARNOLIM_HAVE_KISSFFT_FLOAT)
void BM_KissFftRealForward(benchmark::State& state) {
    const auto x = Noise(kPoints, 1);
    std::vector<kiss_fft_scalar> in(x.begin(), x.end());
    std::vector<kiss_fft_cpx> out(kPoints / 2 + 1);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(kPoints, 0, nullptr, nullptr);
    for (auto _ : state) {
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
}
BENCHMARK(BM_KissFftRealForward)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
#include "frame/cpu_features.hpp"
#include "spectral/fft_stages.hpp"

namespace {

// The first pass of FFTWave alone (stages one and two straight from the
// samples, four lanes), to weigh it against the rest of the transform.
void BM_FFTWaveFirstPassOnly(benchmark::State& state) {
    if (!tarnolim::CpuHasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const auto x = Noise(kPoints, 1);
    // Arrays 64-byte aligned, then at the offset given (in doubles).
    const auto offset = static_cast<std::size_t>(state.range(0));
    std::vector<double> reStore(kPoints + 16), imStore(kPoints + 16);
    const auto align = [&](std::vector<double>& v) {
        auto p = reinterpret_cast<std::uintptr_t>(v.data());
        return reinterpret_cast<double*>((p + 63) / 64 * 64) + offset;
    };
    double* re = align(reStore);
    double* im = align(imStore);
    const auto w = tarnolim::spectral::MakeFirstTwiddles(1);
    for (auto _ : state) {
        tarnolim::spectral::avx2::ForwardFirstPass(x.data(), re, im, kPoints, w);
        benchmark::DoNotOptimize(re);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FFTWaveFirstPassOnly)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

// The wave pair in each register width, over aligned scratch as the
// exports give it: two lanes (the form taken where AVX2 is missing), four
// (AVX2) and eight (AVX-512), so that the widths compare in one run.
void BM_WavePairLanes(benchmark::State& state) {
    const bool inverse = state.range(0) != 0;
    const auto lanes = static_cast<tarnolim::spectral::Lanes>(state.range(1));
    if ((lanes == tarnolim::spectral::Lanes::kEight && !tarnolim::CpuHasAvx512()) ||
        (lanes == tarnolim::spectral::Lanes::kFour && !tarnolim::CpuHasAvx2())) {
        state.SkipWithError("the processor lacks these lanes");
        return;
    }
    const auto x = Noise(kPoints, 1);
    std::vector<double> mag(kPoints / 2 + 1), ph(kPoints / 2 + 1);
    FFTWave(x.data(), mag.data(), ph.data(), kPoints);
    std::vector<std::int16_t> y(kPoints);
    std::vector<double> reStore(kPoints + 8), imStore(kPoints + 8);
    const auto align = [](std::vector<double>& v) {
        auto p = reinterpret_cast<std::uintptr_t>(v.data());
        return reinterpret_cast<double*>((p + 63) / 64 * 64);
    };
    double* re = align(reStore);
    double* im = align(imStore);
    for (auto _ : state) {
        if (inverse) {
            tarnolim::spectral::sse2::HalfSpectrumToWave(y.data(), mag.data(), ph.data(), kPoints, re, im, lanes);
        } else {
            tarnolim::spectral::sse2::WaveToHalfSpectrum(x.data(), mag.data(), ph.data(), kPoints, re, im, lanes);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(mag.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WavePairLanes)
    ->ArgNames({"inverse", "lanes"})
    ->ArgsProduct({{0, 1}, {2, 4, 8}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
#endif
