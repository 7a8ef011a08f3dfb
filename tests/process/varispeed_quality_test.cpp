// Varispeed: what it keeps of a tone (nothing folded back from above the new
// Nyquist frequency, no images of the interpolation, the time line of the
// ideal resampling) and what it promises a streaming caller (the same output
// for any blocks, its stated length and latency).
#include <gtest/gtest.h>
#include <tarnolim/process.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/spectrum.hpp"

namespace tp = tarnolim::process;
using tarnolim::testing::HarmonicToRestDb;

namespace {

struct Partial {
    double hz, amplitude, phase;
};

// Harmonics of f0 up to topHz, amplitudes 1 / sqrt(k) (equal energy per
// octave, so the top octave weighs as much as the lowest), seeded phases;
// those for which `keep` is false are left out.
template <typename Keep>
std::vector<Partial> Harmonics(double f0, double topHz, unsigned seed, Keep keep) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
    std::vector<Partial> partials;
    for (int k = 1; k * f0 <= topHz; ++k) {
        const double p = phase(rng);
        if (keep(k * f0)) partials.push_back({k * f0, 1.0 / std::sqrt(k), p});
    }
    return partials;
}

// The partials at the instants t(i) (in frames of `rate`) for i < n, scaled
// by `gain`.
template <typename Time>
std::vector<double> Render(const std::vector<Partial>& partials, int rate, std::size_t n,
                           double gain, Time t) {
    std::vector<double> x(n, 0.0);
    for (const Partial& p : partials) {
        const double w = 2.0 * M_PI * p.hz / rate;
        for (std::size_t i = 0; i < n; ++i) x[i] += gain * p.amplitude * std::sin(w * t(i) + p.phase);
    }
    return x;
}

// Peak 0.5 of full scale.
double GainFor(const std::vector<Partial>& partials, int rate, std::size_t n) {
    const std::vector<double> x =
        Render(partials, rate, n, 1.0, [](std::size_t i) { return static_cast<double>(i); });
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    return 0.5 / peak;
}

std::vector<std::uint8_t> ToPcm16(const std::vector<double>& x, int channels) {
    std::vector<std::uint8_t> bytes(x.size() * 2 * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(x[i], -1.0, 1.0) * 32767.0));
        for (int c = 0; c < channels; ++c) std::memcpy(bytes.data() + 2 * (i * channels + c), &v, 2);
    }
    return bytes;
}

// One channel of 16-bit frames, on the scale of ToPcm16.
std::vector<double> Channel(const std::vector<std::uint8_t>& bytes, int channels, int channel) {
    std::vector<double> x(bytes.size() / 2 / static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + 2 * (i * channels + channel), 2);
        x[i] = v / 32767.0;
    }
    return x;
}

tp::PitchSettings Varispeed(double semitones, std::int64_t frames, double glideTo = NAN) {
    tp::PitchSettings s;
    s.semitones = semitones;
    s.varispeed = true;
    s.glide = !std::isnan(glideTo);
    s.glideTo = s.glide ? glideTo : 0.0;
    s.inputFrames = frames;
    return s;
}

std::vector<std::uint8_t> RunWhole(const tp::Format& f, const tp::PitchSettings& s,
                                   const std::vector<std::uint8_t>& in) {
    std::unique_ptr<tp::Processor> p;
    EXPECT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> out;
    if (!p) return out;
    const std::int64_t frames = static_cast<std::int64_t>(in.size()) / f.BytesPerFrame();
    EXPECT_EQ(tp::RunWhole(*p, in.data(), frames, out), tp::Status::kOk);
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), p->OutputFrames(frames) * f.BytesPerFrame());
    return out;
}

double Rate(double semitones) { return std::exp2(semitones / 12.0); }

}  // namespace

// A full-band tone (harmonics up to 21 kHz) played faster or slower: what
// lies above the new Nyquist frequency must not fold back, and the
// interpolation must not leave images of the top of the band. Linear
// interpolation of the source itself reaches only 18 / 22 / 9 dB here.
TEST(VarispeedQuality, FullBandToneKeepsOnlyItsHarmonics) {
    const int rate = 44100;
    const std::size_t n = static_cast<std::size_t>(rate * 3.5);
    const std::vector<Partial> tone = Harmonics(220.0, 21000.0, 7, [](double) { return true; });
    const std::vector<std::uint8_t> in =
        ToPcm16(Render(tone, rate, n, GainFor(tone, rate, n),
                       [](std::size_t i) { return static_cast<double>(i); }),
                1);
    for (double semitones : {3.0, -5.0, 12.0, -24.0}) {
        const std::vector<double> out =
            Channel(RunWhole({rate, 1, 16}, Varispeed(semitones, -1), in), 1, 0);
        EXPECT_GE(HarmonicToRestDb(out, rate, 220.0 * Rate(semitones)), 60.0)
            << semitones << " semitones";
    }
}

namespace {

struct IdealCase {
    const char* name;
    double semitones, glideTo;  // glideTo NAN: one rate throughout
    int channels;
    double minDb;
};

void PrintTo(const IdealCase& c, std::ostream* os) { *os << c.name; }

class VarispeedIdeal : public testing::TestWithParam<IdealCase> {};

}  // namespace

// Against the ideal resampling, computed from the tone's own formula at the
// positions the output frames stand for: output frame k is the signal at
// x = k (k g + r0), g = (r1 - r0) / 2N, where the rate is r = r0 + 2 g k and
// the band the output can hold is fs / 2r of the source's (fs / 2 at most).
// The output must follow the partials below that band without delay and at
// full level, and hold nothing of those above it. At one rate the filters'
// transition (94 ... 101 % of the band) is left out of the tone, a full-band
// harmonic one. A glide's tone has a few partials that its band sweeps
// past: frames where one lies within 85 ... 101 % of the band are left out
// of the comparison, so that the band may follow the rate in steps.
TEST_P(VarispeedIdeal, FollowsTheIdealResampling) {
    const IdealCase& c = GetParam();
    const int rate = 44100;
    const std::size_t n = static_cast<std::size_t>(rate * 1.5);
    const double r0 = Rate(c.semitones), r1 = std::isnan(c.glideTo) ? r0 : Rate(c.glideTo);
    const bool glide = r0 != r1;
    const double keep = glide ? 0.85 : 0.94, gone = 1.01;
    const double fullBand = 0.5 * rate / std::max(1.0, r0);
    std::vector<Partial> tone;
    if (!glide) {
        tone = Harmonics(230.0, 21000.0, 11, [&](double hz) {
            return hz < keep * fullBand || hz > gone * fullBand;
        });
    } else {
        std::mt19937 rng(13);
        std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
        for (double hz : {440.0, 1250.0, 2900.0, 4100.0, 6800.0, 9700.0, 13600.0, 17900.0})
            tone.push_back({hz, std::sqrt(440.0 / hz), phase(rng)});
    }
    const double gain = GainFor(tone, rate, n);
    const std::vector<std::uint8_t> in =
        ToPcm16(Render(tone, rate, n, gain, [](std::size_t i) { return static_cast<double>(i); }),
                c.channels);
    const std::vector<std::uint8_t> out =
        RunWhole({rate, c.channels, 16}, Varispeed(c.semitones, static_cast<std::int64_t>(n), c.glideTo), in);
    const std::size_t frames = out.size() / 2 / static_cast<std::size_t>(c.channels);
    ASSERT_GT(frames, 0u);

    // The ideal output, NAN on the frames left out.
    const double g = (r1 - r0) * 0.5 / static_cast<double>(frames);
    std::vector<double> ideal(frames, 0.0);
    for (std::size_t k = 0; k < frames; ++k) {
        const double kd = static_cast<double>(k);
        const double x = kd * (kd * g + r0);
        const double band = 0.5 * rate / std::max(1.0, r0 + 2.0 * g * kd);
        for (const Partial& p : tone) {
            if (p.hz >= keep * band && p.hz <= gone * band) {
                ideal[k] = NAN;
                break;
            }
            if (p.hz < band) ideal[k] += gain * p.amplitude * std::sin(2.0 * M_PI * p.hz / rate * x + p.phase);
        }
    }
    // 0.1 s off each end, where the signal starts and stops.
    const std::size_t skip = static_cast<std::size_t>(rate / 10);
    for (int ch = 0; ch < c.channels; ++ch) {
        const std::vector<double> y = Channel(out, c.channels, ch);
        double signal = 0.0, error = 0.0;
        std::size_t compared = 0;
        for (std::size_t k = skip; k + skip < frames; ++k) {
            if (std::isnan(ideal[k])) continue;
            ++compared;
            signal += ideal[k] * ideal[k];
            error += (y[k] - ideal[k]) * (y[k] - ideal[k]);
        }
        EXPECT_GE(compared, (frames - 2 * skip) / 3) << "channel " << ch;
        EXPECT_GE(10.0 * std::log10(signal / error), c.minDb) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, VarispeedIdeal,
    testing::Values(IdealCase{"up3", 3.0, NAN, 1, 50.0}, IdealCase{"down5", -5.0, NAN, 2, 50.0},
                    IdealCase{"up12", 12.0, NAN, 1, 50.0}, IdealCase{"down24", -24.0, NAN, 1, 50.0},
                    IdealCase{"up0_01", 0.01, NAN, 1, 50.0},
                    IdealCase{"glide_down5_up12", -5.0, 12.0, 2, 55.0},
                    IdealCase{"glide_up24_down12", 24.0, -12.0, 1, 55.0},
                    IdealCase{"glide_down2_up2", -2.0, 2.0, 1, 55.0}),
    [](const testing::TestParamInfo<IdealCase>& info) { return std::string(info.param.name); });

namespace {

// Tones and seeded noise, in the format's own samples.
std::vector<std::uint8_t> Signal(const tp::Format& f, std::int64_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.1, 0.1);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames * f.BytesPerFrame()));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c) {
            const double t = static_cast<double>(i) / f.sampleRate;
            const double v = 0.4 * std::sin(2.0 * M_PI * (330.0 + 110.0 * c) * t) +
                             0.2 * std::sin(2.0 * M_PI * 0.41 * f.sampleRate * t) + noise(rng);
            const std::size_t s = static_cast<std::size_t>(i * f.channels + c);
            if (f.bitsPerSample == 8) {
                bytes[s] = static_cast<std::uint8_t>(std::lround(128.0 + 127.0 * v));
            } else {
                const auto w = static_cast<std::int16_t>(std::lround(32767.0 * v));
                std::memcpy(bytes.data() + 2 * s, &w, 2);
            }
        }
    return bytes;
}

// Feeds the signal in blocks whose sizes cycle through `sizes`, retrieving
// in pieces of `take` frames after every block.
std::vector<std::uint8_t> RunBlocks(tp::Processor& p, const std::vector<std::uint8_t>& in,
                                    const std::vector<std::int64_t>& sizes, std::int64_t take) {
    const int bpf = p.InputFormat().BytesPerFrame();
    const std::int64_t frames = static_cast<std::int64_t>(in.size()) / bpf;
    std::vector<std::uint8_t> out, piece(static_cast<std::size_t>(take * bpf));
    auto drain = [&] {
        while (std::int64_t n = p.Retrieve(piece.data(), take))
            out.insert(out.end(), piece.begin(), piece.begin() + n * bpf);
    };
    std::size_t k = 0;
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min(sizes[k++ % sizes.size()], frames - done);
        EXPECT_EQ(p.Process(in.data() + done * bpf, n), tp::Status::kOk);
        done += n;
        drain();
    }
    EXPECT_EQ(p.Finish(), tp::Status::kOk);
    drain();
    return out;
}

struct StreamCase {
    const char* name;
    double semitones, glideTo;  // glideTo NAN: one rate throughout
    tp::Format format;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class VarispeedStream : public testing::TestWithParam<StreamCase> {};

}  // namespace

// The band-limiting filters hold signal back and work in blocks of their
// own: the output must still be the same for any blocks the caller offers,
// exactly as long as stated, and (at one rate) keep up with the input but
// for the stated latency.
TEST_P(VarispeedStream, BlocksLengthAndLatencyAsStated) {
    const StreamCase& c = GetParam();
    const tp::Format& f = c.format;
    const std::int64_t frames = f.sampleRate * 3 / 2 + 17;
    const std::vector<std::uint8_t> in = Signal(f, frames, 5);
    const tp::PitchSettings s = Varispeed(c.semitones, frames, c.glideTo);
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> reference;
    ASSERT_EQ(tp::RunWhole(*p, in.data(), frames, reference, frames), tp::Status::kOk);
    ASSERT_EQ(static_cast<std::int64_t>(reference.size()), p->OutputFrames(frames) * f.BytesPerFrame());
    for (const std::vector<std::int64_t>& sizes :
         std::vector<std::vector<std::int64_t>>{{1, 2, 3, 500}, {4096}, {999, 7, 20000}}) {
        ASSERT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
        EXPECT_TRUE(RunBlocks(*p, in, sizes, 333) == reference) << "blocks from " << sizes[0];
    }
    if (s.glide) return;  // a glide's length is laid out for the whole input only
    ASSERT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> sink(reference.size() + 64);
    std::int64_t made = 0;
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min<std::int64_t>(777, frames - done);
        ASSERT_EQ(p->Process(in.data() + done * f.BytesPerFrame(), n), tp::Status::kOk);
        done += n;
        made += p->Retrieve(sink.data(), p->Available());
        if (done > p->Latency()) {
            EXPECT_GE(made, p->OutputFrames(done - p->Latency())) << "after " << done;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, VarispeedStream,
    testing::Values(StreamCase{"up3_8bit_stereo", 3.0, NAN, {8000, 2, 8}},
                    StreamCase{"down5_16bit_mono", -5.0, NAN, {22050, 1, 16}},
                    StreamCase{"up12_16bit_stereo", 12.0, NAN, {11025, 2, 16}},
                    StreamCase{"up24_8bit_mono", 24.0, NAN, {16000, 1, 8}},
                    StreamCase{"down24_16bit_stereo", -24.0, NAN, {8000, 2, 16}},
                    StreamCase{"glide_down24_up24_8bit_stereo", -24.0, 24.0, {11025, 2, 8}},
                    StreamCase{"glide_up12_down5_16bit_mono", 12.0, -5.0, {44100, 1, 16}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// At a rate of 1 throughout there is nothing to resample: the input comes
// back as it was, byte for byte.
TEST(Varispeed, RateOneCopies) {
    for (tp::Format f : {tp::Format{8000, 2, 8}, tp::Format{44100, 1, 16}}) {
        const std::vector<std::uint8_t> in = Signal(f, 12345, 9);
        EXPECT_TRUE(RunWhole(f, Varispeed(0.0, -1), in) == in) << f.bitsPerSample << " bit";
    }
}

// 8-bit samples go through the filters on the 16-bit scale and come back
// rounded: the result is the 16-bit one of the same signal to within a step.
TEST(Varispeed, EightBitFollowsSixteenBit) {
    const tp::Format f8{11025, 2, 8}, f16{11025, 2, 16};
    const std::vector<std::uint8_t> in8 = Signal(f8, 11025, 3);
    std::vector<std::uint8_t> in16(in8.size() * 2);
    for (std::size_t i = 0; i < in8.size(); ++i) {
        const auto v = static_cast<std::int16_t>((in8[i] - 128) * 256);
        std::memcpy(in16.data() + 2 * i, &v, 2);
    }
    for (const tp::PitchSettings& s : {Varispeed(5.0, -1), Varispeed(-7.0, 11025, 7.0)}) {
        const std::vector<std::uint8_t> out8 = RunWhole(f8, s, in8), out16 = RunWhole(f16, s, in16);
        ASSERT_EQ(out16.size(), out8.size() * 2);
        int worst = 0;
        for (std::size_t i = 0; i < out8.size(); ++i) {
            std::int16_t v;
            std::memcpy(&v, out16.data() + 2 * i, 2);
            worst = std::max(worst, std::abs((out8[i] - 128) * 256 - v));
        }
        EXPECT_LE(worst, 128) << s.semitones << " semitones";
    }
}
