// The streaming stretch as a caller sees it at the far factors, where its
// segments change length from block to block: a low tone asks for long
// ones, bursts, silence and noise for the factor's own.
#include <gtest/gtest.h>
#include <tarnolim/process.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

namespace tp = tarnolim::process;

namespace {

// 0.8 s of an 80 Hz harmonic tone, 0.6 s of 330 Hz bursts, 0.2 s of
// silence, 0.4 s of seeded noise, then a 150 Hz tone to the end; left and
// right differ by a little noise.
std::vector<std::uint8_t> MixedSignal(const tp::Format& f, std::int64_t frames) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames * f.BytesPerFrame()));
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / f.sampleRate;
        double v = 0.0;
        auto tone = [&](double hz) {
            double s = 0.0;
            for (int k = 1; k <= 6; ++k) s += std::sin(2.0 * M_PI * hz * k * t + k) / k;
            return 0.3 * s;
        };
        if (t < 0.8) {
            v = tone(80.0);
        } else if (t < 1.4) {
            const double u = std::fmod(t - 0.8, 0.2);
            v = u < 0.06 ? tone(330.0) * std::min(u / 0.002, 1.0) * std::exp(-u / 0.03) : 0.0;
        } else if (t < 1.6) {
            v = 0.0;
        } else if (t < 2.0) {
            v = 0.4 * noise(rng);
        } else {
            v = tone(150.0);
        }
        for (int c = 0; c < f.channels; ++c) {
            const double x = std::clamp(v + 0.01 * c * noise(rng), -1.0, 1.0);
            const std::int64_t s = i * f.channels + c;
            if (f.bitsPerSample == 8) {
                bytes[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(128 + std::lround(x * 127));
            } else {
                auto w = static_cast<std::int16_t>(std::lround(x * 32767));
                std::memcpy(bytes.data() + 2 * s, &w, 2);
            }
        }
    }
    return bytes;
}

struct Case {
    tp::Format format;
    double factor;
    tp::Splice splice;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "x" << c.factor << " splice " << static_cast<int>(c.splice) << " at "
        << c.format.sampleRate << " Hz, " << c.format.channels << " ch, " << c.format.bitsPerSample
        << " bit";
}

std::unique_ptr<tp::Processor> MakeStretch(const Case& c) {
    tp::StretchSettings s;
    s.factor = c.factor;
    s.streaming = true;
    s.splice = c.splice;
    std::unique_ptr<tp::Processor> p;
    EXPECT_EQ(tp::CreateStretch(c.format, s, {}, p), tp::Status::kOk);
    return p;
}

class FarFactorStream : public testing::TestWithParam<Case> {};

// However the input is cut, the output is the same, as long as stated; and
// it keeps up with the input but for the stated latency.
TEST_P(FarFactorStream, BlockSizesDoNotChangeTheOutput) {
    const Case& c = GetParam();
    const std::int64_t frames = c.format.sampleRate * 5 / 2 + 13;
    const std::vector<std::uint8_t> in = MixedSignal(c.format, frames);
    const int bpf = c.format.BytesPerFrame();
    std::unique_ptr<tp::Processor> whole = MakeStretch(c);
    ASSERT_TRUE(whole);
    std::vector<std::uint8_t> reference;
    ASSERT_EQ(tp::RunWhole(*whole, in.data(), frames, reference, frames), tp::Status::kOk);
    ASSERT_EQ(static_cast<std::int64_t>(reference.size()), whole->OutputFrames(frames) * bpf);

    for (std::int64_t size : {1, 777, 4096}) {
        std::unique_ptr<tp::Processor> p = MakeStretch(c);
        ASSERT_TRUE(p);
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> piece;
        for (std::int64_t done = 0; done < frames;) {
            const std::int64_t n = std::min(size, frames - done);
            ASSERT_EQ(p->Process(in.data() + done * bpf, n), tp::Status::kOk);
            done += n;
            piece.resize(static_cast<std::size_t>(p->Available() * bpf));
            p->Retrieve(piece.data(), p->Available());
            out.insert(out.end(), piece.begin(), piece.end());
            const std::int64_t made = static_cast<std::int64_t>(out.size()) / bpf;
            if (done > p->Latency()) {
                ASSERT_GE(made, p->OutputFrames(done - p->Latency())) << done;
            }
        }
        ASSERT_EQ(p->Finish(), tp::Status::kOk);
        piece.resize(static_cast<std::size_t>(p->Available() * bpf));
        p->Retrieve(piece.data(), p->Available());
        out.insert(out.end(), piece.begin(), piece.end());
        EXPECT_TRUE(out == reference) << "blocks of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Process, FarFactorStream,
    testing::Values(Case{{44100, 1, 16}, 0.5, tp::Splice::kSimilarity},
                    Case{{44100, 1, 16}, 2.0, tp::Splice::kSimilarity},
                    Case{{22050, 2, 8}, 0.25, tp::Splice::kSimilarity},
                    Case{{22050, 2, 8}, 4.0, tp::Splice::kZeroCrossing},
                    Case{{48000, 2, 16}, 0.6, tp::Splice::kZeroCrossing},
                    Case{{8000, 1, 16}, 1.7, tp::Splice::kNone},
                    Case{{96000, 1, 16}, 0.5, tp::Splice::kSimilarity}));

// A factor of 1 gives the input back, frame for frame.
TEST(StreamingStretch, FactorOneIsTheInput) {
    for (tp::Format f : {tp::Format{44100, 2, 16}, tp::Format{11025, 1, 8}}) {
        const std::int64_t frames = f.sampleRate * 2 + 5;
        const std::vector<std::uint8_t> in = MixedSignal(f, frames);
        std::unique_ptr<tp::Processor> p = MakeStretch({f, 1.0, tp::Splice::kSimilarity});
        ASSERT_TRUE(p);
        std::vector<std::uint8_t> out;
        ASSERT_EQ(tp::RunWhole(*p, in.data(), frames, out, 1000), tp::Status::kOk);
        EXPECT_TRUE(out == in) << f.sampleRate << " Hz";
    }
}

}  // namespace
