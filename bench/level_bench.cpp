// Level, mixing, equaliser and sort over a minute of CD-rate stereo.
// The audio benchmarks report audio_s_per_s: seconds of 44.1 kHz audio
// processed per second of wall time.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "level/level.hpp"
#include "tarnolim.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;

std::vector<std::int16_t> Music() {
    // Two tones and some noise per channel, at a moderate level.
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

void ReportAudioRate(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_EqualizeTenBands(benchmark::State& state) {
    const auto source = Music();
    EqSettings s{};
    s.sampleRate = kRate;
    s.sharpness = 2.0;
    const double centres[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    const double gains[10] = {4, 3, 2, 1, -1, -2, -3, 2, 3, 4};
    for (int k = 0; k < 10; ++k) {
        s.centreHz[k] = centres[k];
        s.gainDb[k] = gains[k];
    }
    EqBlock block;
    SetEqPrm(&s, &block);
    std::vector<std::int16_t> wave = source;
    std::vector<double> work(kFrames);
    for (auto _ : state) {
        state.PauseTiming();
        wave = source;
        state.ResumeTiming();
        // Volume 1 and balance 0: the volume stage is skipped, as in a plain
        // equalising pass. The filters carry on from the previous iteration.
        Equalize(&block, wave.data(), work.data(), 4 * kFrames, 16, 2, 1.0, 0.0);
        benchmark::DoNotOptimize(wave.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_EqualizeTenBands)->Unit(benchmark::kMillisecond);

// The filters alone over one channel of the minute, in the band-by-band
// form (arg 0) and the overlapped cascade (arg 1) that Equalize runs.
void BM_TenBandFilters(benchmark::State& state) {
    EqSettings s{};
    s.sampleRate = kRate;
    s.sharpness = 2.0;
    for (int k = 0; k < 10; ++k) {
        s.centreHz[k] = 31.25 * (1 << k);
        s.gainDb[k] = (k % 2 == 0) ? 3.0 : -3.0;
    }
    EqBlock block;
    SetEqPrm(&s, &block);
    const auto music = Music();
    std::vector<double> source(kFrames), work(kFrames);
    for (int i = 0; i < kFrames; ++i) source[i] = music[2 * i];
    for (auto _ : state) {
        state.PauseTiming();
        work = source;
        state.ResumeTiming();
        if (state.range(0) == 0) {
            for (EqBand& band : block.bands) tarnolim::level::FilterBand(band, 0, work.data(), kFrames);
        } else {
            tarnolim::level::FilterCascade(block, 0, work.data(), kFrames);
        }
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_TenBandFilters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ChWaveVolumeRamp(benchmark::State& state) {
    const std::vector<std::int16_t> source = Music();
    std::vector<std::int16_t> wave = source;
    for (auto _ : state) {
        state.PauseTiming();
        wave = source;
        state.ResumeTiming();
        ChWaveVolume(wave.data(), 16, 2, 0, kFrames, 0.8, 1.2, 0);
        benchmark::DoNotOptimize(wave.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_ChWaveVolumeRamp)->Unit(benchmark::kMillisecond);

void BM_AddWaveData(benchmark::State& state) {
    const std::vector<std::int16_t> source = Music();
    std::vector<std::int16_t> dest = source;
    for (auto _ : state) {
        state.PauseTiming();
        dest = source;
        state.ResumeTiming();
        AddWaveData(dest.data(), source.data(), kFrames, 0, 0, 16, 2);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    ReportAudioRate(state);
}
BENCHMARK(BM_AddWaveData)->Unit(benchmark::kMillisecond);

void BM_QuickSortRandom(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 gen(7);
    std::vector<int> original(n);
    for (int& k : original) k = static_cast<int>(gen());
    std::vector<int> keys(n), values(n);
    for (auto _ : state) {
        state.PauseTiming();
        keys = original;
        for (int i = 0; i < n; ++i) values[i] = i;
        state.ResumeTiming();
        QuickSort(keys.data(), values.data(), n);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_QuickSortRandom)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Ascending distinct keys: the first pivot is the smallest key and splits
// off one element, and the partition's swaps leave the rest in an order that
// keeps the splits uneven (growth well above n log n). The keys come back
// ascending, so every iteration sorts the same input.
void BM_QuickSortAscending(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<int> keys(n), values(n);
    for (int i = 0; i < n; ++i) keys[i] = values[i] = i;
    for (auto _ : state) {
        QuickSort(keys.data(), values.data(), n);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_QuickSortAscending)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
