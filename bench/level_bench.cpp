// Level, mixing, equaliser and sort benchmarks over 60 s of 44.1 kHz 16-bit
// audio, mono and stereo (the argument of each audio case is the channel
// count), each beside the peer it is measured against in the same run:
//   Equalize (ten bands)           BM_EqualizePlainBiquadPeer: the textbook
//                                  double biquad loop, band after band
//   level and mixing exports       BM_MemcpyPeer: memcpy of the same buffer
//   QuickSort                      BM_StdSortPairsPeer: std::sort of
//                                  (key, value) pairs by key, same keys
// and the plain forms the fast ones replace (BM_TenBandCascade/0,
// BM_QuickSortPlain).
// Audio cases report audio_s_per_s, seconds of audio per second of wall time.
//
// The material is read from TARNOLIM_BENCH_SPEECH when it names a file of
// raw 16-bit little-endian interleaved stereo at 44.1 kHz (repeated or cut
// to 60 s); mono is its left channel. Without it, two tones and noise per
// channel stand in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/cpu_features.hpp"
#include "level/level.hpp"
#include "tarnolim.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;

std::vector<std::int16_t> SyntheticStereo() {
    std::mt19937 gen(42);
    std::uniform_int_distribution<int> noise(-800, 800);
    std::vector<std::int16_t> v(2 * static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double l = 6000.0 * std::sin(2 * std::numbers::pi * 220.0 * t) + 3000.0 * std::sin(2 * std::numbers::pi * 3100.0 * t);
        const double r = 6000.0 * std::sin(2 * std::numbers::pi * 330.0 * t) + 3000.0 * std::sin(2 * std::numbers::pi * 5300.0 * t);
        v[2 * i] = static_cast<std::int16_t>(l + noise(gen));
        v[2 * i + 1] = static_cast<std::int16_t>(r + noise(gen));
    }
    return v;
}

const std::vector<std::int16_t>& Stereo() {
    static const std::vector<std::int16_t> v = [] {
        const char* path = std::getenv("TARNOLIM_BENCH_SPEECH");
        if (path == nullptr || *path == '\0') return SyntheticStereo();
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", path);
            std::exit(1);
        }
        std::vector<std::int16_t> file;
        std::int16_t buf[4096];
        for (std::size_t got; (got = std::fread(buf, sizeof buf[0], 4096, f)) > 0;) file.insert(file.end(), buf, buf + got);
        std::fclose(f);
        file.resize(file.size() / 2 * 2);
        if (file.empty()) {
            std::fprintf(stderr, "%s holds no frames\n", path);
            std::exit(1);
        }
        std::vector<std::int16_t> w(static_cast<std::size_t>(kFrames) * 2);
        for (std::size_t k = 0; k < w.size(); ++k) w[k] = file[k % file.size()];
        return w;
    }();
    return v;
}

// 60 s of 16-bit material with the given channel count.
const std::vector<std::int16_t>& Material(int channels) {
    static const std::vector<std::int16_t> mono = [] {
        const auto& s = Stereo();
        std::vector<std::int16_t> m(kFrames);
        for (int t = 0; t < kFrames; ++t) m[t] = s[static_cast<std::size_t>(t) * 2];
        return m;
    }();
    return channels == 1 ? mono : Stereo();
}

void ReportAudioRate(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

EqSettings TenBands() {
    EqSettings s{};
    s.sampleRate = kRate;
    s.sharpness = 2.0;
    const double centres[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    const double gains[10] = {4, 3, 2, 1, -1, -2, -3, 2, 3, 4};
    for (int k = 0; k < 10; ++k) {
        s.centreHz[k] = centres[k];
        s.gainDb[k] = gains[k];
    }
    return s;
}

// ---------------------------------------------------------------------------
// Equaliser
// ---------------------------------------------------------------------------

// Ten bands over the whole minute, volume 1 and balance 0 (the volume stage is
// skipped, as in a plain equalising pass). The filters carry on from the
// previous iteration.
void BM_Equalize(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& source = Material(channels);
    const EqSettings s = TenBands();
    EqBlock block;
    SetEqPrm(&s, &block);
    std::vector<std::int16_t> wave = source;
    std::vector<double> work(kFrames);
    for (auto _ : state) {
        state.PauseTiming();
        wave = source;
        state.ResumeTiming();
        Equalize(&block, wave.data(), work.data(), 2 * channels * kFrames, 16, channels, 1.0, 0.0);
        benchmark::DoNotOptimize(wave.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_Equalize)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The peer: the textbook double biquad loop, each channel through each band
// in turn with the coefficients of the same block, then truncated and
// saturated back into the buffer.
void BM_EqualizePlainBiquadPeer(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& source = Material(channels);
    const EqSettings s = TenBands();
    EqBlock block;
    SetEqPrm(&s, &block);
    std::vector<std::int16_t> wave = source;
    std::vector<double> work(kFrames);
    for (auto _ : state) {
        state.PauseTiming();
        wave = source;
        state.ResumeTiming();
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < kFrames; ++i) work[i] = wave[static_cast<std::size_t>(i) * channels + c];
            for (EqBand& band : block.bands) {
                double* h = band.history[c];
                double x1 = h[0], x2 = h[1], y1 = h[3], y2 = h[4];
                const double inv = 1.0 / band.a0;
                for (int i = 0; i < kFrames; ++i) {
                    const double x = work[i];
                    const double y = ((((band.b1 * x1 + band.b0 * x) + band.b2 * x2) - band.a1 * y1) - band.a2 * y2) * inv;
                    work[i] = y;
                    x2 = x1;
                    x1 = x;
                    y2 = y1;
                    y1 = y;
                }
                h[0] = x1, h[1] = x2, h[3] = y1, h[4] = y2;
            }
            for (int i = 0; i < kFrames; ++i) {
                const double v = std::clamp(work[i], -32768.0, 32767.0);
                wave[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(v);
            }
        }
        benchmark::DoNotOptimize(wave.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_EqualizePlainBiquadPeer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The ten-band cascade alone over one channel of the minute, in each form:
// arg 0 plain (band after band), 1 SSE2, 2 AVX2 (where the processor has it).
void BM_TenBandCascade(benchmark::State& state) {
    using tarnolim::level::Kernel;
    const Kernel kernels[] = {Kernel::kPlain, Kernel::kSse2, Kernel::kAvx2};
    const Kernel kernel = kernels[state.range(0)];
    if (kernel == Kernel::kAvx2 && !tarnolim::CpuHasAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const EqSettings s = TenBands();
    EqBlock block;
    SetEqPrm(&s, &block);
    const auto& mono = Material(1);
    std::vector<double> source(mono.begin(), mono.end()), work(kFrames);
    for (auto _ : state) {
        state.PauseTiming();
        work = source;
        state.ResumeTiming();
        tarnolim::level::FilterCascade(block, 0, work.data(), kFrames, kernel);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_TenBandCascade)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Level and mixing, against memcpy of the same buffer
// ---------------------------------------------------------------------------

// The peer: one memcpy of the minute's buffer into another.
void BM_MemcpyPeer(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& source = Material(channels);
    std::vector<std::int16_t> dest(source.size());
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), source.size() * sizeof(std::int16_t));
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_MemcpyPeer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A constant gain of 0.5 over the whole minute, in place.
void BM_ChWaveVolume(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& source = Material(channels);
    std::vector<std::int16_t> wave = source;
    for (auto _ : state) {
        state.PauseTiming();
        wave = source;
        state.ResumeTiming();
        ChWaveVolume(wave.data(), 16, channels, 0, kFrames, 0.5, 0.5, 0);
        benchmark::DoNotOptimize(wave.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_ChWaveVolume)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A ramp from 0.8 to 1.2 over the whole minute, in place.
void BM_ChWaveVolumeRamp(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& source = Material(channels);
    std::vector<std::int16_t> wave = source;
    for (auto _ : state) {
        state.PauseTiming();
        wave = source;
        state.ResumeTiming();
        ChWaveVolume(wave.data(), 16, channels, 0, kFrames, 0.8, 1.2, 0);
        benchmark::DoNotOptimize(wave.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_ChWaveVolumeRamp)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The ramp of BM_ChWaveVolumeRamp through each form of the kernel (arg 0
// plain, 1 SSE2, 2 AVX2, 3 AVX-512, where the processor has it), mono and
// stereo, 16-bit and 8-bit (the material's high bytes): what machines
// without the widest form get, and what 8-bit material gets.
void BM_GainRampForm(benchmark::State& state) {
    using tarnolim::level::Kernel;
    const Kernel kernels[] = {Kernel::kPlain, Kernel::kSse2, Kernel::kAvx2, Kernel::kAvx512};
    const Kernel kernel = kernels[state.range(0)];
    if ((kernel == Kernel::kAvx2 && !tarnolim::CpuHasAvx2()) ||
        (kernel == Kernel::kAvx512 && !(tarnolim::CpuHasAvx512() && tarnolim::CpuHasAvx2()))) {
        state.SkipWithError("not on this processor");
        return;
    }
    const int channels = static_cast<int>(state.range(1));
    const bool wide = state.range(2) == 16;
    const auto& material = Material(channels);
    std::vector<std::uint8_t> source(material.size() * (wide ? 2 : 1));
    if (wide) {
        std::memcpy(source.data(), material.data(), source.size());
    } else {
        for (std::size_t k = 0; k < material.size(); ++k) {
            source[k] = static_cast<std::uint8_t>((material[k] >> 8) + 128);
        }
    }
    std::vector<std::uint8_t> wave = source;
    for (auto _ : state) {
        state.PauseTiming();
        wave = source;
        state.ResumeTiming();
        tarnolim::level::GainRamp(wave.data(), wide, channels == 2, 0, kFrames, 0.8, 1.2, false, kernel);
        benchmark::DoNotOptimize(wave.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_GainRampForm)->ArgsProduct({{0, 1, 2, 3}, {1, 2}, {8, 16}})->Unit(benchmark::kMillisecond);

// What a long constant-gain run pays first: the check that the integer form
// gives the double form's result for every sample value (arg: 8 or 16 bits).
void BM_ConstantGainCheck(benchmark::State& state) {
    const bool wide = state.range(0) == 16;
    const bool avx512 = tarnolim::CpuHasAvx512() && tarnolim::CpuHasAvx2();
    const bool avx2 = tarnolim::CpuHasAvx2();
    for (auto _ : state) {
        const bool integer = avx512 ? tarnolim::level::avx512::TakesIntegerForm(wide, 0.5)
                             : avx2 ? tarnolim::level::avx2::TakesIntegerForm(wide, 0.5)
                                    : tarnolim::level::sse2::TakesIntegerForm(wide, 0.5);
        benchmark::DoNotOptimize(integer);
    }
}
BENCHMARK(BM_ConstantGainCheck)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// The peak of the whole minute as one block.
void BM_GetWVol(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& source = Material(channels);
    for (auto _ : state) {
        int l = 0, r = 0;
        GetWVol(source.data(), 16, channels, 0, kFrames, &l, &r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_GetWVol)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RangeWaveData(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& source = Material(channels);
    for (auto _ : state) {
        int v[4];
        RangeWaveData(source.data(), 16, channels, 0, kFrames, &v[0], &v[1], &v[2], &v[3]);
        benchmark::DoNotOptimize(v);
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_RangeWaveData)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The mean of both channels, in place (stereo only).
void BM_Matrix(benchmark::State& state) {
    const auto& source = Material(2);
    std::vector<std::int16_t> wave = source;
    for (auto _ : state) {
        state.PauseTiming();
        wave = source;
        state.ResumeTiming();
        Matrix(wave.data(), 4 * kFrames, 16, 2, 2);
        benchmark::DoNotOptimize(wave.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_Matrix)->Arg(2)->Unit(benchmark::kMillisecond);

// The mono minute to a stereo one (writes the stereo buffer's bytes).
void BM_Mono2Ste(benchmark::State& state) {
    const auto& source = Material(1);
    std::vector<std::int16_t> dest(2 * static_cast<std::size_t>(kFrames));
    for (auto _ : state) {
        Mono2Ste(source.data(), dest.data(), 16, kFrames);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_Mono2Ste)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AddWaveData(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& source = Material(channels);
    std::vector<std::int16_t> dest = source;
    for (auto _ : state) {
        state.PauseTiming();
        dest = source;
        state.ResumeTiming();
        AddWaveData(dest.data(), source.data(), kFrames, 0, 0, 16, channels);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_AddWaveData)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// QuickSort, against std::sort of pairs on the same keys
// ---------------------------------------------------------------------------

// Key orders: 0 random 32-bit keys, 1 ascending, 2 descending, 3 all equal.
std::vector<int> SortKeys(int order, int n) {
    std::vector<int> keys(static_cast<std::size_t>(n));
    std::mt19937 gen(7);
    for (int i = 0; i < n; ++i) {
        switch (order) {
            case 0: keys[i] = static_cast<int>(gen()); break;
            case 1: keys[i] = i; break;
            case 2: keys[i] = n - i; break;
            default: keys[i] = 5; break;
        }
    }
    return keys;
}

// Args: key order, element count.
void BM_QuickSort(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::vector<int> original = SortKeys(order, n);
    std::vector<int> keys(original.size()), values(original.size());
    for (auto _ : state) {
        state.PauseTiming();
        keys = original;
        for (int i = 0; i < n; ++i) values[i] = i;
        state.ResumeTiming();
        QuickSort(keys.data(), values.data(), n);
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
}

// The plain queue-driven form, partitioning every segment.
void BM_QuickSortPlain(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::vector<int> original = SortKeys(order, n);
    std::vector<int> keys(original.size()), values(original.size());
    for (auto _ : state) {
        state.PauseTiming();
        keys = original;
        for (int i = 0; i < n; ++i) values[i] = i;
        state.ResumeTiming();
        tarnolim::level::plain::SortKeysWithValues(keys.data(), values.data(), n);
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
}

void BM_StdSortPairsPeer(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::vector<int> original = SortKeys(order, n);
    std::vector<std::pair<int, int>> pairs(original.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < n; ++i) pairs[i] = {original[i], i};
        state.ResumeTiming();
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(pairs.data());
        benchmark::ClobberMemory();
    }
}

void SortCases(benchmark::internal::Benchmark* b) {
    b->Args({0, 1000000})->Args({0, 100000})->Args({1, 100000})->Args({1, 400000})->Args({1, 1000000});
    b->Args({2, 1000000})->Args({3, 1000000});
    b->ArgNames({"order", "n"})->Unit(benchmark::kMillisecond);
}
// The plain form only where it finishes in seconds: on descending keys every
// partition splits off one entry, which is quadratic.
void PlainSortCases(benchmark::internal::Benchmark* b) {
    b->Args({0, 1000000})->Args({0, 100000})->Args({1, 100000})->Args({1, 400000})->Args({3, 1000000});
    b->ArgNames({"order", "n"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_QuickSort)->Apply(SortCases);
BENCHMARK(BM_QuickSortPlain)->Apply(PlainSortCases);
BENCHMARK(BM_StdSortPairsPeer)->Apply(SortCases);

}  // namespace
