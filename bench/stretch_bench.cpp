// Stretch benchmarks over 60 s of 44.1 kHz 16-bit audio, mono and stereo
// (the second argument of each case is the channel count): the one-shot
// stretch to 1.25 times the length (segments of 2205 frames, targets 1764
// apart), the streaming stretch at sourceSpan 0.8 / outputSpan 1.0 for each
// splice mode, and the pitch shift at a constant rate 1.5. Each reports
// audio seconds processed per CPU second ("audio_s_per_s"). The peers run the
// same 60 s 1.25x stretch beside them.
//
// The material is read from TARNOLIM_BENCH_SPEECH when it names a file of
// raw 16-bit little-endian interleaved stereo at 44.1 kHz (scripts/bench.sh
// writes 60 s of synthetic speech there); mono is its left channel. Without
// it, a few drifting partials with a little noise stand in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

std::vector<std::int16_t> SyntheticStereo() {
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
}

// Interleaved stereo, kFrames frames: the file when given (repeated or cut to
// length), else the synthetic signal.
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
        if (file.size() < 2) {
            std::fprintf(stderr, "%s holds no frames\n", path);
            std::exit(1);
        }
        file.resize(file.size() / 2 * 2);
        std::vector<std::int16_t> w(static_cast<std::size_t>(kFrames) * 2);
        for (std::size_t k = 0; k < w.size(); ++k) w[k] = file[k % file.size()];
        return w;
    }();
    return v;
}

const std::vector<std::int16_t>& Material(int channels) {
    static const std::vector<std::int16_t> mono = [] {
        const auto& s = Stereo();
        std::vector<std::int16_t> m(kFrames);
        for (int t = 0; t < kFrames; ++t) m[t] = s[static_cast<std::size_t>(t) * 2];
        return m;
    }();
    return channels == 1 ? mono : Stereo();
}

void ReportAudioSeconds(benchmark::State& state, double secondsPerIteration) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(secondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The whole 60 s, one call per segment, as a host would drive it.
void BM_TimeStretch(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto& src = Material(channels);
    const int seg = 2205, hop = 1764;
    std::vector<std::int16_t> out((static_cast<std::size_t>(kFrames) * 5 / 4 + 4 * seg) * channels);
    for (auto _ : state) {
        int prevEnd = 0, target = 0, destIndex = 0;
        while (prevEnd + seg / 3 <= kFrames - seg) {
            int next = 0;
            TimeStretch(src.data(), kFrames, out.data(), 16, channels, seg, prevEnd, target, destIndex, &next);
            prevEnd = next;
            target += hop;
            destIndex += seg;
        }
        int next = 0;
        TimeStretch(src.data(), kFrames, out.data(), 16, channels, seg, prevEnd, -1, destIndex, &next);
        benchmark::DoNotOptimize(out.data());
    }
    ReportAudioSeconds(state, kSeconds);
}
BENCHMARK(BM_TimeStretch)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Consumes the 60 s in blocks of 17640 source frames (22050 output frames).
void BM_TimeStretchPs(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const auto& src = Material(channels);
    const int block = 22050, seg = 2205, advance = 17640;
    std::vector<std::int16_t> out(static_cast<std::size_t>(block + seg) * channels);
    const int calls = (kFrames - 2 * block) / advance;
    for (auto _ : state) {
        StretchState st{};
        st.sampleRate = kRate;
        st.bitsPerSample = 16;
        st.channels = channels;
        for (int c = 0; c < calls; ++c) {
            TimeStretch_ps(src.data(), out.data(), &st, 0.8, 1.0, mode);
            st.readPos += advance * 2 * channels;
        }
        benchmark::DoNotOptimize(out.data());
    }
    ReportAudioSeconds(state, static_cast<double>(calls) * advance / kRate);
}
BENCHMARK(BM_TimeStretchPs)
    ->ArgNames({"mode", "channels"})
    ->ArgsProduct({{0, 1, 2, 6}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

void BM_PitchShift(benchmark::State& state) {
    const auto& src = Material(2);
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
std::vector<float> FloatInterleaved(int channels) {
    const auto& src = Material(channels);
    std::vector<float> f(src.size());
    for (std::size_t k = 0; k < src.size(); ++k) f[k] = src[k] / 32768.0f;
    return f;
}
#endif

#if defined(TARNOLIM_HAVE_SOUNDTOUCH)
// The peer's own overlap-add stretch: tempo 0.8 makes the output 1.25x longer.
// The second argument turns on its quick seek.
void BM_PeerSoundTouchStretch(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const bool quick = state.range(1) != 0;
    const auto in = FloatInterleaved(channels);
    std::vector<float> out(8192 * 2);
    for (auto _ : state) {
        soundtouch::SoundTouch st;
        st.setSampleRate(kRate);
        st.setChannels(static_cast<unsigned>(channels));
        st.setTempo(0.8);
        st.setSetting(SETTING_USE_QUICKSEEK, quick ? 1 : 0);
        std::size_t produced = 0;
        const int chunk = 8192;
        for (int f = 0; f < kFrames; f += chunk) {
            const int m = std::min(chunk, kFrames - f);
            st.putSamples(in.data() + static_cast<std::size_t>(f) * channels, static_cast<unsigned>(m));
            while (unsigned got = st.receiveSamples(out.data(), 8192)) produced += got;
        }
        st.flush();
        while (unsigned got = st.receiveSamples(out.data(), 8192)) produced += got;
        benchmark::DoNotOptimize(produced);
    }
    ReportAudioSeconds(state, kSeconds);
}
BENCHMARK(BM_PeerSoundTouchStretch)
    ->ArgNames({"channels", "quickseek"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
#endif

#if defined(TARNOLIM_HAVE_RUBBERBAND)
// The peer's phase-vocoder stretch, real-time mode (no study pass), default
// (faster) engine, time ratio 1.25.
void BM_PeerRubberBandStretch(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto in = FloatInterleaved(channels);
    const int chunk = 1024;
    std::vector<std::vector<float>> ins(channels, std::vector<float>(chunk));
    std::vector<std::vector<float>> outs(channels, std::vector<float>(8192));
    for (auto _ : state) {
        RubberBand::RubberBandStretcher rb(kRate, static_cast<std::size_t>(channels),
                                           RubberBand::RubberBandStretcher::OptionProcessRealTime, 1.25, 1.0);
        std::size_t produced = 0;
        for (int f = 0; f < kFrames; f += chunk) {
            const int m = std::min(chunk, kFrames - f);
            for (int k = 0; k < m; ++k) {
                for (int c = 0; c < channels; ++c) ins[c][k] = in[static_cast<std::size_t>(f + k) * channels + c];
            }
            const float* inPtrs[2] = {ins[0].data(), ins[channels - 1].data()};
            rb.process(inPtrs, static_cast<std::size_t>(m), f + m >= kFrames);
            float* outPtrs[2] = {outs[0].data(), outs[channels - 1].data()};
            for (int avail = rb.available(); avail > 0; avail = rb.available()) {
                produced += rb.retrieve(outPtrs, static_cast<std::size_t>(std::min(avail, 8192)));
            }
        }
        benchmark::DoNotOptimize(produced);
    }
    ReportAudioSeconds(state, kSeconds);
}
BENCHMARK(BM_PeerRubberBandStretch)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
