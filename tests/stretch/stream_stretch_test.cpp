#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stretch/reference.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using namespace tarnolim::testing::reference;
using tarnolim::testing::GuardedBuffer;

// Samples as ints, frames x channels, and their stored form.
struct Wave {
    int bits, ch;
    std::vector<int> v;
    std::vector<unsigned char> Raw() const {
        std::vector<unsigned char> raw(v.size() * (bits / 8));
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (bits == 8) raw[k] = static_cast<unsigned char>(v[k]);
            else reinterpret_cast<int16_t*>(raw.data())[k] = static_cast<int16_t>(v[k]);
        }
        return raw;
    }
};

int Sample(const unsigned char* raw, int bits, std::size_t k) {
    if (bits == 8) return raw[k];
    int16_t s;
    std::memcpy(&s, raw + 2 * k, 2);
    return s;
}

Wave Tone(int bits, int ch, int frames, double period) {
    Wave w{bits, ch, std::vector<int>(static_cast<std::size_t>(frames) * ch)};
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < ch; ++c) {
            const double s = 0.6 * std::sin(2 * M_PI * f / period + 0.5 * c) + 0.35 * std::sin(2 * M_PI * f / 23.7);
            w.v[f * ch + c] = bits == 8 ? 128 + static_cast<int>(127 * s) : static_cast<int>(32767 * s);
        }
    }
    return w;
}

Wave Constant(int bits, int ch, int frames, int value) {
    return Wave{bits, ch, std::vector<int>(static_cast<std::size_t>(frames) * ch, value)};
}

// The reference segments driven along one output time line from frame 0,
// as one long call would be: the split into calls must not show.
std::vector<int> ReferenceStream(const Wave& w, int seg, double sourceSpan, double outputSpan, long origin,
                                 int totalFrames, int spliceMode) {
    const Fmt f{w.bits == 8, w.ch};
    const Bytes src = w.Raw();
    const int copy = 2 * seg / 3, fade = seg - copy, window = seg / 3;
    const int alignment = spliceMode % 4, shape = spliceMode >> 2;
    Bytes dest(static_cast<std::size_t>(totalFrames + seg) * f.Bpf());
    long o = 0, carriedOffset = 0;
    while (o < totalFrames) {
        const long a = origin + static_cast<long>(o * sourceSpan / outputSpan) + carriedOffset;
        carriedOffset = 0;
        const long b = o + seg;
        long fpos = origin + static_cast<long>(b * sourceSpan / outputSpan);
        if (alignment == 1) {
            const int c1 = RefDeepestCrossing(src, f, a + copy, window);
            const int c2 = RefDeepestCrossing(src, f, fpos - fade, window);
            if (c1 >= 0 && c2 >= 0) {
                fpos += c2 - c1;
                carriedOffset = c2 - c1;
            }
        } else if (alignment == 2 && window >= 1) {
            const int bestJ = RefBestLeadIn(src, f, a + copy, fpos - fade, window);
            fpos += bestJ;
            carriedOffset = bestJ;
        }
        RefStretchSegment(src, dest, f, o, a, fpos, seg, shape);
        o = b;
    }
    std::vector<int> out(static_cast<std::size_t>(totalFrames + seg) * w.ch);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = Get(dest, f, static_cast<long long>(k) / w.ch, k % w.ch);
    return out;
}

int BytesPerFrame(int bits, int ch) { return bits / 8 * ch; }

StretchState MakeState(int rate, int bits, int ch, int originFrames) {
    StretchState s{};
    s.sampleRate = rate;
    s.bitsPerSample = bits;
    s.channels = ch;
    s.basePos = 1000;
    s.readPos = 1000 + originFrames * BytesPerFrame(bits, ch);
    return s;
}

// 8008 Hz at outputSpan 1.0: blocks of 4004 frames, segments of 400 (copy
// 266, fade 134, windows of 133); eleven segments a block, so every call
// carries frames into the next. sourceSpan 0.75 or 1.25 keeps every time-map
// product exact, so local and global output positions map alike.
struct SplitCase {
    int bits, ch, spliceMode;
    double sourceSpan;
};

// Names the case in test listings, e.g. "bits16_ch2_mode10_span75".
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << "bits" << c.bits << "_ch" << c.ch << "_mode"
        << (c.spliceMode < 0 ? "minus" + std::to_string(-c.spliceMode) : std::to_string(c.spliceMode)) << "_span"
        << static_cast<int>(c.sourceSpan * 100);
}

class StreamSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(StreamSplit, CallsJoinIntoTheContinuousStream) {
    const auto& c = GetParam();
    const int rate = 8008, block = 4004, seg = 400, calls = 5, origin = 150;
    const Wave w = Tone(c.bits, c.ch, 40000, 91.3);
    const auto raw = w.Raw();
    const auto want = ReferenceStream(w, seg, c.sourceSpan, 1.0, origin, block * calls, c.spliceMode);
    const int bpf = BytesPerFrame(c.bits, c.ch);
    GuardedBuffer dest(static_cast<std::size_t>(block + seg) * bpf);
    StretchState st = MakeState(rate, c.bits, c.ch, origin);
    const int advance = static_cast<int>(block * c.sourceSpan);
    bool sawOffset = c.spliceMode % 4 != 2;
    for (int call = 0; call < calls; ++call) {
        ASSERT_EQ(TimeStretch_ps(raw.data(), dest.data(), &st, c.sourceSpan, 1.0, c.spliceMode), 0);
        // The last segment of each block runs past it: the next call starts
        // behind the carry, so blocks end at 4400, 8400, 12400, ... globally.
        const int end = ((call + 1) * block - 1) / seg * seg + seg;
        EXPECT_EQ(st.carryFrames, end - (call + 1) * block);
        EXPECT_EQ(st.carryIndex, st.carryFrames > 0 ? block : 0);
        if (call == 0) {
            EXPECT_EQ(st.carryFrames, 396);
        }
        if (c.spliceMode % 4 == 2) sawOffset = sawOffset || st.spliceOffset != 0;
        for (int k = 0; k < block * c.ch; ++k) {
            ASSERT_EQ(Sample(dest.data(), c.bits, k), want[static_cast<std::size_t>(call) * block * c.ch + k])
                << "call " << call << " sample " << k;
        }
        st.readPos += advance * bpf;
    }
    EXPECT_TRUE(sawOffset) << "the search never carried an offset across a call";
    EXPECT_EQ(st.sampleRate, rate);
    EXPECT_EQ(st.basePos, 1000);
    EXPECT_TRUE(dest.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamSplit,
    ::testing::Values(SplitCase{16, 1, 0, 0.75}, SplitCase{16, 2, 1, 0.75}, SplitCase{16, 2, 2, 1.25},
                      SplitCase{8, 1, 2, 0.75}, SplitCase{8, 2, 1, 1.25}, SplitCase{16, 1, 4 + 1, 1.25},
                      SplitCase{8, 1, 4 + 2, 0.75}, SplitCase{16, 2, 8 + 2, 0.75}, SplitCase{8, 2, -1, 1.25},
                      SplitCase{16, 1, -6, 0.75}, SplitCase{8, 1, 3, 1.25}),
    [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST(StreamStretch, EqualSpansCopyAndKeepTheState) {
    const Wave w = Tone(16, 2, 30000, 50.0);
    const auto raw = w.Raw();
    GuardedBuffer dest(static_cast<std::size_t>(22050 + 2205) * 4);
    StretchState st = MakeState(44100, 16, 2, 77);
    st.carryFrames = 12;
    st.carryIndex = 300;
    st.spliceOffset = 5;
    const StretchState before = st;
    TimeStretch_ps(raw.data(), dest.data(), &st, 1.0, 1.0, 2);
    EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
    for (int k = 0; k < 22050 * 2; ++k) ASSERT_EQ(dest.i16()[k], w.v[77 * 2 + k]) << k;
    for (int k = 22050 * 2; k < (22050 + 2205) * 2; ++k) ASSERT_EQ(dest.i16()[k], 0);
    EXPECT_TRUE(dest.GuardsIntact());
}

// sampleRate / 2 is an int division: 44101 at outputSpan 2.0 delivers 44100 frames.
TEST(StreamStretch, BlockLengthUsesIntegerHalfRate) {
    const Wave w = Constant(8, 1, 50000, 77);
    const auto raw = w.Raw();
    GuardedBuffer dest(44101 + 4410);
    std::memset(dest.data(), 1, dest.size());
    StretchState st = MakeState(44101, 8, 1, 0);
    TimeStretch_ps(raw.data(), dest.data(), &st, 2.0, 2.0, 0);
    EXPECT_EQ(dest.data()[44099], 77);
    EXPECT_EQ(dest.data()[44100], 1);
}

// 44100 Hz, outputSpan 1.0: ten segments of 2205 end exactly at 22050.
TEST(StreamStretch, TenSegmentsFillTheBlockWithoutCarry) {
    const Wave w = Tone(16, 1, 40000, 123.4);
    const auto raw = w.Raw();
    GuardedBuffer dest(static_cast<std::size_t>(22050 + 2205) * 2);
    StretchState st = MakeState(44100, 16, 1, 10);
    TimeStretch_ps(raw.data(), dest.data(), &st, 0.8, 1.0, 2);
    EXPECT_EQ(st.carryFrames, 0);
    EXPECT_EQ(st.carryIndex, 0);
    const auto want = ReferenceStream(w, 2205, 0.8, 1.0, 10, 22050, 2);
    for (int k = 0; k < 22050; ++k) ASSERT_EQ(dest.i16()[k], want[k]) << k;
    for (int k = 22050; k < 22050 + 2205; ++k) ASSERT_EQ(dest.i16()[k], 0) << k;
    EXPECT_TRUE(dest.GuardsIntact());
}

// Constant 1000 under each shape: equal power peaks at 1414 (cos + sin near
// sqrt 2 around pi/4) and ends at 1002; linear stays at 1000 or 999.
TEST(StreamStretch, ConstantSourceUnderEachShape) {
    const Wave w = Constant(16, 1, 40000, 1000);
    const auto raw = w.Raw();
    for (int shape : {0, 1, 2}) {
        GuardedBuffer dest(static_cast<std::size_t>(22050 + 2205) * 2);
        StretchState st = MakeState(44100, 16, 1, 0);
        TimeStretch_ps(raw.data(), dest.data(), &st, 0.8, 1.0, shape * 4);
        const int16_t* fadeStart = dest.i16() + 1470;
        const int peak = *std::max_element(fadeStart, fadeStart + 735);
        const int low = *std::min_element(fadeStart, fadeStart + 735);
        if (shape == 0) {
            EXPECT_EQ(peak, 1414);
            EXPECT_EQ(fadeStart[734], 1002);
            EXPECT_EQ(fadeStart[0], 1000);
        } else if (shape == 1) {
            EXPECT_EQ(peak, 1000);
            EXPECT_GE(low, 999);
        } else {
            EXPECT_EQ(peak, (1414 + 1000) / 2);
        }
        for (int k = 0; k < 1470; ++k) ASSERT_EQ(dest.i16()[k], 1000);
    }
}

// 8-bit silence stays silence under every shape and alignment, because equal
// power acts on values centred on 128.
TEST(StreamStretch, EightBitSilenceStaysSilent) {
    for (int ch : {1, 2}) {
        const Wave w = Constant(8, ch, 40000, 128);
        const auto raw = w.Raw();
        for (int mode : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, -1, -4, -7}) {
            GuardedBuffer dest(static_cast<std::size_t>(22050 + 2205) * ch);
            StretchState st = MakeState(44100, 8, ch, 0);
            TimeStretch_ps(raw.data(), dest.data(), &st, 0.8, 1.0, mode);
            for (int k = 0; k < 22050 * ch; ++k) ASSERT_EQ(dest.u8()[k], 128) << "mode " << mode << " at " << k;
            EXPECT_EQ(st.spliceOffset, 0);
        }
    }
}

// Equal-power values beyond the range are limited, not wrapped.
TEST(StreamStretch, EqualPowerSaturates) {
    for (int bits : {8, 16}) {
        const Wave w = Constant(bits, 2, 40000, bits == 8 ? 255 : 30000);
        const auto raw = w.Raw();
        GuardedBuffer dest(static_cast<std::size_t>(22050 + 2205) * 2 * bits / 8);
        StretchState st = MakeState(44100, bits, 2, 0);
        TimeStretch_ps(raw.data(), dest.data(), &st, 0.8, 1.0, 0);
        const int mid = (1470 + 367) * 2;
        EXPECT_EQ(Sample(dest.data(), bits, mid), bits == 8 ? 255 : 32767);
        EXPECT_EQ(Sample(dest.data(), bits, mid + 1), bits == 8 ? 255 : 32767);
        EXPECT_EQ(Sample(dest.data(), bits, 1470 * 2), bits == 8 ? 255 : 30000);
    }
}

// A window that never crosses the midline upward gives no offset.
TEST(StreamStretch, ZeroCrossingWithoutCrossingKeepsOffsetZero) {
    for (int bits : {8, 16}) {
        Wave w = Tone(bits, 1, 40000, 60.0);
        for (auto& v : w.v) v = bits == 8 ? 130 + std::abs(v - 128) / 2 : 10 + std::abs(v) / 2;  // above the midline
        const auto raw = w.Raw();
        GuardedBuffer dest(static_cast<std::size_t>(22050 + 2205) * bits / 8);
        StretchState st = MakeState(44100, bits, 1, 0);
        TimeStretch_ps(raw.data(), dest.data(), &st, 0.8, 1.0, 1);
        EXPECT_EQ(st.spliceOffset, 0);
        const auto want = ReferenceStream(w, 2205, 0.8, 1.0, 0, 22050, 0);  // same as no alignment
        for (int k = 0; k < 22050; ++k) ASSERT_EQ(Sample(dest.data(), bits, k), want[k]) << k;
    }
}

// On a pure period of 100 frames the search moves the lead-in forward by the
// lag that puts it in phase with the continuation: the last offset lines the
// two up to the period.
TEST(StreamStretch, SimilaritySearchAlignsAPeriodicSignal) {
    const int frames = 60000;
    Wave w{16, 1, std::vector<int>(frames)};
    for (int f = 0; f < frames; ++f) w.v[f] = static_cast<int>(20000 * std::sin(2 * M_PI * f / 100.0));
    const auto raw = w.Raw();
    GuardedBuffer dest(static_cast<std::size_t>(22050 + 2205) * 2);
    StretchState st = MakeState(44100, 16, 1, 0);
    TimeStretch_ps(raw.data(), dest.data(), &st, 0.9, 1.0, 2);
    // Last segment: o = 19845, A = trunc(19845 * 0.9) + previous offset,
    // F = trunc(22050 * 0.9) = 19845; continuation A + 1470, lead-in F - 735.
    const int d = st.spliceOffset;
    EXPECT_GE(d, 0);
    EXPECT_LT(d, 735);
    const auto want = ReferenceStream(w, 2205, 0.9, 1.0, 0, 22050, 2);
    for (int k = 0; k < 22050; ++k) ASSERT_EQ(dest.i16()[k], want[k]) << k;
    // Every crossfade joins two signals in phase: no sample of the block
    // departs from the sine by more than rounding and the equal-power bulge.
    for (int k = 1; k < 22050; ++k) {
        const int step = std::abs(dest.i16()[k] - dest.i16()[k - 1]);
        ASSERT_LT(step, 2000) << k;  // a sine of period 100 at 20000 moves < 1257 + bulge per frame
    }
}

// A steady tone of period 100 (one period repeated exactly) stretched to
// 1.25 times its length over several calls: with either alignment every
// lead-in is put in phase with the continuation, so the output is the same
// tone, continuous across every splice and every call (the linear blend of
// two equal samples may fall one step short). Without alignment the phase
// jumps at the splices.
TEST(StreamStretch, AlignedStretchOfASteadyToneKeepsItsPeriod) {
    const int period = 100, frames = 120000, block = 22050, advance = 17640;
    std::vector<int> cycle(period);
    for (int k = 0; k < period; ++k) cycle[k] = static_cast<int>(std::lround(15000 * std::sin(2 * M_PI * k / period)));
    Wave w{16, 2, std::vector<int>(static_cast<std::size_t>(frames) * 2)};
    for (int f = 0; f < frames; ++f) w.v[2 * f] = w.v[2 * f + 1] = cycle[f % period];
    const auto raw = w.Raw();
    for (int alignment : {0, 1, 2}) {
        GuardedBuffer dest(static_cast<std::size_t>(block + 2205) * 4);
        StretchState st = MakeState(44100, 16, 2, 0);
        std::vector<int> out;
        for (int call = 0; call < 4; ++call) {
            TimeStretch_ps(raw.data(), dest.data(), &st, 0.8, 1.0, 4 + alignment);  // linear shape
            for (int k = 0; k < block; ++k) out.push_back(dest.i16()[2 * k]);
            st.readPos += advance * 4;
        }
        // 4 blocks of 22050 output frames from 4 x 17640 source frames: 1.25 times.
        ASSERT_EQ(out.size(), 4u * block);
        int worst = 0;
        for (std::size_t k = period; k < out.size(); ++k) worst = std::max(worst, std::abs(out[k] - out[k - period]));
        if (alignment == 0) {
            EXPECT_GT(worst, 1000);
        } else {
            EXPECT_LE(worst, 1) << "alignment " << alignment;
        }
    }
}

// Refused without writing and without touching the state: a segment shorter
// than one frame, spans that are not finite, carried bookkeeping below zero
// or reaching past the buffer.
TEST(StreamStretch, RefusedCallsWriteNothing) {
    const Wave w = Tone(16, 1, 40000, 60.0);
    const auto raw = w.Raw();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Bad {
        int rate, carryFrames, carryIndex;
        double sourceSpan, outputSpan;
    };
    for (const Bad b : {Bad{19, 0, 0, 0.8, 1.0}, Bad{19, 0, 0, 1.0, 1.0}, Bad{44100, 0, 0, nan, 1.0}, Bad{44100, 0, 0, 0.8, nan},
                        Bad{44100, 0, 0, inf, 1.0}, Bad{44100, 0, 0, 1.0, inf}, Bad{44100, 0, 0, inf, inf},
                        Bad{44100, 0, 0, 0.8, 0.0}, Bad{44100, 0, 0, 0.8, -1.0}, Bad{44100, -1, 0, 0.8, 1.0},
                        Bad{44100, 5, -3, 0.8, 1.0},
                        // A carry longer than the block: its first segment would end past
                        // blockFrames + segmentFrames (a one-frame segment at rate 1, where
                        // blockFrames is 0, and a 1102-frame block after a longer one).
                        Bad{1, 1, 0, 32.3, 32.4}, Bad{44100, 1103, 1102, 0.04, 0.05},
                        // Carried frames that lie past the buffer.
                        Bad{44100, 100, 24205, 0.8, 1.0}}) {
        GuardedBuffer dest(static_cast<std::size_t>(22050 + 2205) * 2);
        StretchState st = MakeState(b.rate, 16, 1, 0);
        st.carryFrames = b.carryFrames;
        st.carryIndex = b.carryIndex;
        const StretchState before = st;
        EXPECT_EQ(TimeStretch_ps(raw.data(), dest.data(), &st, b.sourceSpan, b.outputSpan, 0), 0);
        EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
        EXPECT_EQ(dest.Bytes(), std::vector<unsigned char>(dest.size(), 0));
        EXPECT_TRUE(dest.GuardsIntact());
    }
    EXPECT_EQ(TimeStretch_ps(raw.data(), nullptr, nullptr, 0.8, 1.0, 0), 0);
}

}  // namespace
