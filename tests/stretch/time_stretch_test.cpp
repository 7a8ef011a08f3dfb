#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "stretch/reference.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using namespace tarnolim::testing::reference;
using tarnolim::testing::GuardedBuffer;

// The stored form of int samples.
Bytes Stored(const std::vector<int>& src, int bits) {
    Bytes raw(src.size() * (bits / 8));
    for (std::size_t k = 0; k < src.size(); ++k) {
        if (bits == 8) {
            raw[k] = static_cast<std::uint8_t>(src[k]);
        } else {
            const auto v = static_cast<std::int16_t>(src[k]);
            std::memcpy(&raw[2 * k], &v, 2);
        }
    }
    return raw;
}

// The reference segment over int samples: the frames it writes from
// destIndex, and its nextEnd.
struct Segment {
    int nextEnd;
    std::vector<int> out;  // frames written x channels
};

Segment ReferenceSegment(const std::vector<int>& src, int bits, int ch, int seg, int prevEnd, int target) {
    const Fmt f{bits == 8, ch};
    const int frames = static_cast<int>(src.size()) / ch;
    Bytes dest(static_cast<std::size_t>(std::max(seg, 0)) * f.Bpf());
    Segment s{};
    const long long written = RefTimeStretch(Stored(src, bits), frames, dest, f, seg, prevEnd, target, 0, &s.nextEnd);
    for (long long k = 0; k < written; ++k) {
        for (int c = 0; c < ch; ++c) s.out.push_back(Get(dest, f, k, c));
    }
    return s;
}

// Runs TimeStretch on int samples stored in the given format; returns the
// frames written (dest starts as a pattern, so unwritten frames show) and
// checks the guards.
struct SegmentRun {
    int nextEnd;
    std::vector<int> dest;  // seg frames x channels from destIndex
    bool guards;
};

SegmentRun RunSegment(const std::vector<int>& src, int bits, int ch, int seg, int prevEnd, int target, int destIndex) {
    const int bytes = bits / 8;
    const int frames = static_cast<int>(src.size()) / ch;
    std::vector<unsigned char> raw(src.size() * bytes + 1);
    for (std::size_t k = 0; k < src.size(); ++k) {
        if (bits == 8) raw[k] = static_cast<unsigned char>(src[k]);
        else reinterpret_cast<int16_t*>(raw.data())[k] = static_cast<int16_t>(src[k]);
    }
    const std::size_t destFrames = static_cast<std::size_t>(destIndex + std::max(seg, 0));
    GuardedBuffer dest(destFrames * ch * bytes);
    std::memset(dest.data(), 0x5A, dest.size());
    SegmentRun r{};
    r.nextEnd = -12345;
    TimeStretch(raw.data(), frames, dest.data(), bits, ch, seg, prevEnd, target, destIndex, &r.nextEnd);
    for (int k = destIndex * ch; k < static_cast<int>(destFrames) * ch; ++k) {
        r.dest.push_back(bits == 8 ? dest.u8()[k] : dest.i16()[k]);
    }
    r.guards = dest.GuardsIntact();
    for (int k = 0; k < destIndex * ch * bytes; ++k) {
        if (dest.data()[k] != 0x5A) r.guards = false;
    }
    return r;
}

std::vector<int> Pattern(int bits) {
    std::vector<int> p;
    if (bits == 8) p = {0x5A};
    else p = {static_cast<int16_t>(0x5A5A)};
    return p;
}

std::vector<int> Silent(int frames, int ch, int silence) { return std::vector<int>(frames * ch, silence); }

std::vector<int> Random(int frames, int ch, int bits, std::uint32_t seed) {
    std::vector<int> v(frames * ch);
    if (bits == 8) {
        const auto r = tarnolim::testing::RandomUint8(v.size(), seed);
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = r[k];
    } else {
        const auto r = tarnolim::testing::RandomInt16(v.size(), seed);
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = r[k] / 4;  // leave room: no sum is near a limit
    }
    return v;
}

// A smooth signal with structure, so that the search has a clear winner.
std::vector<int> Tone(int frames, int ch, int bits, double period) {
    std::vector<int> v(frames * ch);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < ch; ++c) {
            const double s = std::sin(2 * M_PI * f / period + c) + 0.3 * std::sin(2 * M_PI * f / (period * 0.37));
            v[f * ch + c] = bits == 8 ? 128 + static_cast<int>(90 * s) : static_cast<int>(20000 * s);
        }
    }
    return v;
}

struct StretchCase {
    const char* name;
    int frames, seg, prevEnd, target;
    int expectedStart;  // hand-derived where the case fixes it, -99 to check only against the reference
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

class TimeStretchCases : public ::testing::TestWithParam<StretchCase> {};

// Every case in all four formats, on silence and on a tone: the chosen start
// (hand-derived where given) and every written frame against the reference.
TEST_P(TimeStretchCases, MatchesReference) {
    const auto& c = GetParam();
    for (int bits : {8, 16}) {
        for (int ch : {1, 2}) {
            const int silence = bits == 8 ? 128 : 0;
            for (const auto& src : {Silent(c.frames, ch, silence), Tone(c.frames, ch, bits, 37.3),
                                    Random(c.frames, ch, bits, 99)}) {
                const Segment want = ReferenceSegment(src, bits, ch, c.seg, c.prevEnd, c.target);
                const SegmentRun got = RunSegment(src, bits, ch, c.seg, c.prevEnd, c.target, 3);
                SCOPED_TRACE(::testing::Message() << c.name << " bits " << bits << " ch " << ch);
                EXPECT_EQ(got.nextEnd, want.nextEnd);
                EXPECT_TRUE(got.guards);
                ASSERT_LE(want.out.size(), got.dest.size());
                for (std::size_t k = 0; k < want.out.size(); ++k) ASSERT_EQ(got.dest[k], want.out[k]) << k;
                // Frames past the count are left alone.
                const int pattern = Pattern(bits)[0];
                for (std::size_t k = want.out.size(); k < got.dest.size(); ++k) ASSERT_EQ(got.dest[k], pattern) << k;
            }
            if (c.expectedStart != -99) {
                const SegmentRun got = RunSegment(Silent(c.frames, ch, silence), bits, ch, c.seg, c.prevEnd, c.target, 0);
                EXPECT_EQ(got.nextEnd, c.target < 0 ? -1 : c.expectedStart + c.seg) << c.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeStretchCases,
    ::testing::Values(
        // prevEnd inside target +- n: no search, the source goes on from prevEnd.
        StretchCase{"continues", 2000, 300, 950, 1000, 950},
        StretchCase{"first_call", 2000, 300, 0, 0, 0},
        // Silence outside the window: the penalty alone decides, lo + 1 wins (1000 - 99).
        StretchCase{"silence_lo_plus_one", 2000, 300, 5, 1000, 901},
        StretchCase{"silence_lo_at_zero", 2000, 300, 500, 1, 0},
        StretchCase{"single_candidate", 400, 300, 5, 1000, 100},
        StretchCase{"target_past_last_start", 1500, 300, 5, 1250, 1151},
        StretchCase{"target_far_past_last_start", 1500, 300, 5, 1400, 1200},
        // n = 0: a straight copy from min(target, frames - seg).
        StretchCase{"segment_of_one", 100, 1, 50, 5, 5}, StretchCase{"segment_of_two", 100, 2, 50, 120, 98},
        // Source shorter than a segment: start = target, count cut by the end.
        StretchCase{"short_source", 100, 300, 50, 10, 10},
        StretchCase{"fade_out", 2000, 300, 700, -1, -1}, StretchCase{"fade_out_no_previous", 2000, 300, -1, -5, -1},
        StretchCase{"count_cut_by_prevEnd", 2000, 300, 1800, 1000, -99},
        StretchCase{"prevEnd_past_source", 2000, 300, 2300, 1000, -99},
        // Searches whose reference frames leave the source take silence there.
        StretchCase{"reference_before_source", 2000, 300, -60, 400, -99},
        StretchCase{"reference_past_end", 2000, 300, 1950, 1500, -99},
        StretchCase{"search_tone", 3000, 99, 700, 1000, -99}, StretchCase{"search_wide", 3000, 600, 100, 1500, -99},
        StretchCase{"zero_segment", 100, 0, 5, 10, -99}, StretchCase{"negative_segment", 100, -9, 5, 10, -99}),
    [](const auto& info) { return std::string(info.param.name); });

// segmentFrames 300: n = 100, step 0.01; frame 99 uses t = 1 up to the
// rounding of the running sum, and from frame 100 on the segment is a copy.
TEST(TimeStretch, CrossfadeWeightsRunAsASum) {
    std::vector<int16_t> src(2000);
    for (int k = 0; k < 2000; ++k) src[k] = static_cast<int16_t>(k < 1000 ? 10000 : -10000);
    std::vector<int16_t> dest(300);
    int next = 0;
    // prevEnd 1050 lies within 1000 +- 100: no search, a and b are the same frames.
    TimeStretch(src.data(), 2000, dest.data(), 16, 1, 300, 1050, 1000, 0, &next);
    EXPECT_EQ(next, 1350);
    double t = 0;
    for (int i = 0; i < 100; ++i) {
        t += 0.01;
        EXPECT_EQ(dest[i], static_cast<int>((1 - t) * -10000 + t * -10000)) << i;
    }
    for (int i = 100; i < 300; ++i) ASSERT_EQ(dest[i], -10000) << i;

    // segmentFrames 100: n = 33, last weight 0.99. prevEnd 0 (all 10000) is
    // outside 1500 +- 33 and every candidate is flat -10000, so the penalty
    // picks lo + 1 = 1468; the fade runs from 10000 to -10000.
    std::vector<int16_t> mix(100);
    TimeStretch(src.data(), 2000, mix.data(), 16, 1, 100, 0, 1500, 0, &next);
    EXPECT_EQ(next, 1468 + 100);
    t = 0;
    for (int i = 0; i < 33; ++i) {
        t += 3.0 / 100;
        EXPECT_EQ(mix[i], static_cast<int>((1 - t) * 10000 + t * -10000)) << i;
    }
    EXPECT_NEAR(t, 0.99, 1e-12);
    EXPECT_EQ(mix[33], -10000);
}

// Extreme positions: nothing overflows, and nothing outside the source or the
// segment is touched.
TEST(TimeStretch, ExtremePositions) {
    std::vector<int16_t> src(100, 9);
    GuardedBuffer dest(300 * 2);
    int next = 0;
    TimeStretch(src.data(), 100, dest.data(), 16, 1, 300, INT_MIN, INT_MAX, 0, &next);
    EXPECT_EQ(next, INT_MAX);  // start = target; start + segmentFrames saturates
    TimeStretch(src.data(), 100, dest.data(), 16, 1, 300, INT_MAX, INT_MIN, 0, &next);
    EXPECT_EQ(next, -1);
    EXPECT_EQ(dest.Bytes(), std::vector<unsigned char>(600, 0));
    // A valid prevEnd fading out from a target of INT_MIN: 50 frames written.
    TimeStretch(src.data(), 100, dest.data(), 16, 1, 300, 50, INT_MIN, 0, &next);
    EXPECT_EQ(dest.i16()[49], static_cast<int16_t>((1 - 50 * 0.01) * 9));
    EXPECT_EQ(dest.i16()[50], 0);
    EXPECT_TRUE(dest.GuardsIntact());
}

TEST(TimeStretch, NullNextEndIsNotWritten) {
    std::vector<int16_t> src(1000, 7), dest(300);
    EXPECT_EQ(TimeStretch(src.data(), 1000, dest.data(), 16, 1, 300, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(dest[150], 7);
}

// A caller's whole stretch of a steady sine to 1.25 times its length: segments
// 2205 frames apart in the output, targets 1764 apart in the source.
TEST(TimeStretch, SteadySineKeepsItsFrequency) {
    const int rate = 44100, frames = rate * 2, seg = 2205, hop = 1764;
    const double hz = 441.0;
    std::vector<int16_t> src(frames);
    for (int k = 0; k < frames; ++k) src[k] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * k / rate)));
    std::vector<int16_t> out(static_cast<std::size_t>(frames * 1.25) + 2 * seg);
    int prevEnd = 0, target = 0, destIndex = 0, segments = 0;
    while (prevEnd + seg / 3 <= frames - seg) {
        int next = 0;
        TimeStretch(src.data(), frames, out.data(), 16, 1, seg, prevEnd, target, destIndex, &next);
        prevEnd = next;
        target += hop;
        destIndex += seg;
        ++segments;
    }
    int next = 0;
    TimeStretch(src.data(), frames, out.data(), 16, 1, seg, prevEnd, -1, destIndex, &next);
    EXPECT_EQ(next, -1);
    destIndex += seg;
    // The written length is 1.25 times the source consumed, within a segment.
    EXPECT_NEAR(destIndex, 1.25 * frames, 2.0 * seg);
    // Upward zero crossings over the body: one per period of 100 frames.
    int crossings = 0, first = -1, last = -1;
    for (int k = seg; k < destIndex - 2 * seg; ++k) {
        if (out[k] < 0 && out[k + 1] >= 0) {
            if (first < 0) first = k;
            last = k;
            ++crossings;
        }
    }
    ASSERT_GT(crossings, 100);
    const double period = static_cast<double>(last - first) / (crossings - 1);
    EXPECT_NEAR(period, rate / hz, 0.5);
    EXPECT_GT(segments, 40);
}

}  // namespace
