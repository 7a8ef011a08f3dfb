// Stretch benchmarks over 60 s of 44.1 kHz 16-bit stereo: the one-shot
// stretch to 1.25 times the length (segments of 2205 frames, targets 1764
// apart), the streaming stretch at sourceSpan 0.8 / outputSpan 1.0 for each
// alignment, and the pitch shift at a constant rate 1.5. Each reports audio
// seconds processed per second ("audio_s_per_s"). Peer libraries, where
// found, run the same 60 s 1.25x stretch for comparison.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnolim.h"

#if defined(TARNOLIM_HAVE_SOUNDTOUCH)
#include <soundtouch/SoundTouch.h>
#endif
#if defined(TARNOLIM_HAVE_RUBBERBAND)
#include <rubberband/RubberBandStretcher.h>
#endif

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;

// Music-like material: a few drifting partials per channel plus a little noise.
const std::vector<std::int16_t>& Music() {
    static const std::vector<std::int16_t> v = [] {
        std::vector<std::int16_t> w(static_cast<std::size_t>(kFrames) * 2);
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> noise(-300, 300);
        for (int t = 0; t < kFrames; ++t) {
            const double s = static_cast<double>(t) / kRate;
            for (int c = 0; c < 2; ++c) {
                const double f0 = 196.0 * (1.0 + 0.05 * std::sin(0.3 * s + c));
                double x = 0.0;
                for (int h = 1; h <= 6; ++h) x += std::sin(6.283185307179586 * f0 * h * s + h * c) / h;
                w[static_cast<std::size_t>(t) * 2 + c] = static_cast<std::int16_t>(7000 * x + noise(gen));
            }
        }
        return w;
    }();
    return v;
}

void ReportAudioSeconds(benchmark::State& state, double secondsPerIteration) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(secondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TimeStretch(benchmark::State& state) {
    const auto& src = Music();
    const int seg = 2205, hop = 1764;
    std::vector<std::int16_t> out((static_cast<std::size_t>(kFrames) * 5 / 4 + 4 * seg) * 2);
    for (auto _ : state) {
        int prevEnd = 0, target = 0, destIndex = 0;
        while (prevEnd + seg / 3 <= kFrames - seg) {
            int next = 0;
            TimeStretch(src.data(), kFrames, out.data(), 16, 2, seg, prevEnd, target, destIndex, &next);
            prevEnd = next;
            target += hop;
            destIndex += seg;
        }
        int next = 0;
        TimeStretch(src.data(), kFrames, out.data(), 16, 2, seg, prevEnd, -1, destIndex, &next);
        benchmark::DoNotOptimize(out.data());
    }
    ReportAudioSeconds(state, kSeconds);
}
BENCHMARK(BM_TimeStretch)->Unit(benchmark::kMillisecond);

// Consumes the 60 s in blocks of 17640 source frames (22050 output frames).
void BM_TimeStretchPs(benchmark::State& state) {
    const auto& src = Music();
    const int alignment = static_cast<int>(state.range(0));
    const int block = 22050, seg = 2205, advance = 17640;
    std::vector<std::int16_t> out(static_cast<std::size_t>(block + seg) * 2);
    const int calls = (kFrames - 2 * block) / advance;
    for (auto _ : state) {
        StretchState st{};
        st.sampleRate = kRate;
        st.bitsPerSample = 16;
        st.channels = 2;
        for (int c = 0; c < calls; ++c) {
            TimeStretch_ps(src.data(), out.data(), &st, 0.8, 1.0, alignment);
            st.readPos += advance * 4;
        }
        benchmark::DoNotOptimize(out.data());
    }
    ReportAudioSeconds(state, static_cast<double>(calls) * advance / kRate);
}
BENCHMARK(BM_TimeStretchPs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PitchShift(benchmark::State& state) {
    const auto& src = Music();
    const int n = static_cast<int>((kFrames - 2) / 1.5);
    std::vector<std::int16_t> out(static_cast<std::size_t>(n) * 2);
    for (auto _ : state) {
        PitchShift(src.data(), out.data(), 16, 2, 0, kFrames, 0, n, 1.5, 1.5);
        benchmark::DoNotOptimize(out.data());
    }
    ReportAudioSeconds(state, n * 1.5 / kRate);
}
BENCHMARK(BM_PitchShift)->Unit(benchmark::kMillisecond);

#if defined(TARNOLIM_HAVE_SOUNDTOUCH) || defined(TARNOLIM_HAVE_RUBBERBAND)
std::vector<float> MusicFloatInterleaved() {
    const auto& src = Music();
    std::vector<float> f(src.size());
    for (std::size_t k = 0; k < src.size(); ++k) f[k] = src[k] / 32768.0f;
    return f;
}
#endif

#if defined(TARNOLIM_HAVE_SOUNDTOUCH)
// The peer's own overlap-add stretch: tempo 0.8 makes the output 1.25x longer.
void BM_PeerSoundTouchStretch(benchmark::State& state) {
    const auto in = MusicFloatInterleaved();
    std::vector<float> out(8192 * 2);
    for (auto _ : state) {
        soundtouch::SoundTouch st;
        st.setSampleRate(kRate);
        st.setChannels(2);
        st.setTempo(0.8);
        std::size_t produced = 0;
        const int chunk = 8192;
        for (int f = 0; f < kFrames; f += chunk) {
            const int m = std::min(chunk, kFrames - f);
            st.putSamples(in.data() + static_cast<std::size_t>(f) * 2, static_cast<unsigned>(m));
            while (unsigned got = st.receiveSamples(out.data(), 8192)) produced += got;
        }
        st.flush();
        while (unsigned got = st.receiveSamples(out.data(), 8192)) produced += got;
        benchmark::DoNotOptimize(produced);
    }
    ReportAudioSeconds(state, kSeconds);
}
BENCHMARK(BM_PeerSoundTouchStretch)->Unit(benchmark::kMillisecond);
#endif

#if defined(TARNOLIM_HAVE_RUBBERBAND)
// The peer's phase-vocoder stretch, real-time mode (no study pass), default
// (faster) engine, time ratio 1.25.
void BM_PeerRubberBandStretch(benchmark::State& state) {
    const auto in = MusicFloatInterleaved();
    const int chunk = 1024;
    std::vector<float> l(chunk), r(chunk), ol(8192), orr(8192);
    for (auto _ : state) {
        RubberBand::RubberBandStretcher rb(kRate, 2, RubberBand::RubberBandStretcher::OptionProcessRealTime, 1.25, 1.0);
        std::size_t produced = 0;
        for (int f = 0; f < kFrames; f += chunk) {
            const int m = std::min(chunk, kFrames - f);
            for (int k = 0; k < m; ++k) {
                l[k] = in[static_cast<std::size_t>(f + k) * 2];
                r[k] = in[static_cast<std::size_t>(f + k) * 2 + 1];
            }
            const float* chans[2] = {l.data(), r.data()};
            rb.process(chans, static_cast<std::size_t>(m), f + m >= kFrames);
            float* outs[2] = {ol.data(), orr.data()};
            for (int avail = rb.available(); avail > 0; avail = rb.available()) {
                produced += rb.retrieve(outs, static_cast<std::size_t>(std::min(avail, 8192)));
            }
        }
        benchmark::DoNotOptimize(produced);
    }
    ReportAudioSeconds(state, kSeconds);
}
BENCHMARK(BM_PeerRubberBandStretch)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
