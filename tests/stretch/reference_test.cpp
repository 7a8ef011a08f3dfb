// Every export of the stretch family against its reference form in
// reference.hpp. Seeded random inputs in all four formats;
// whole output buffers (with the bytes around the written extent) and every
// returned value must match bit for bit.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "stretch/reference.hpp"
#include "tarnolim.h"

namespace {

using namespace tarnolim::testing::reference;
using Rng = std::mt19937;

// Both ends are inclusive and lo must not exceed hi, which is why callers clamp computed upper
// limits. Each test draws from one generator in a fixed order, so an added, removed or moved draw
// changes the cases that follow it.
int Uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
double UniformD(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// Random wave content of `frames` frames: noise, full-scale noise, tones,
// silence, a constant or a square wave, so ties, saturation and zero
// crossings all occur.
Bytes Signal(Rng& rng, Fmt f, long long frames) {
    Bytes b(static_cast<std::size_t>(frames * f.Bpf()));
    // One kind is drawn per buffer, not per frame. The period and level are drawn too, whether or
    // not that kind uses them.
    const int kind = Uniform(rng, 0, 5);
    const double period = UniformD(rng, 3.0, 120.0);
    const int level = Uniform(rng, f.Lo(), f.Hi());
    for (long long i = 0; i < frames; ++i) {
        for (int c = 0; c < f.ch; ++c) {
            long long v = f.Silence();
            const double amp = f.eight ? 127.0 : 32767.0;
            switch (kind) {
                case 0: v = Uniform(rng, f.Lo(), f.Hi()); break;
                case 1: v = Uniform(rng, 0, 1) ? f.Lo() : f.Hi(); break;
                case 2:
                    // The weights 0.7 and 0.3 add up to 1, so the two partials together stay
                    // within amp of silence. Adding c shifts the phase of the first partial by one
                    // radian in the second channel, so stereo channels differ.
                    v = f.Silence() + static_cast<long long>(amp * (0.7 * std::sin(2 * M_PI * i / period + c) +
                                                                    0.3 * std::sin(2 * M_PI * i / 17.3)));
                    break;
                case 3: break;
                case 4: v = level; break;
                // The period is at least 3.0, so the truncated divisor is never zero. It is the
                // length of half a cycle: a period of 5.8 holds Hi for frames 0 to 4 and Lo for
                // frames 5 to 9.
                case 5: v = (i / static_cast<long long>(period)) % 2 ? f.Lo() : f.Hi(); break;
            }
            Put(b, f, i, c, Limit(v, f));
        }
    }
    return b;
}
Bytes Noise(Rng& rng, std::size_t bytes) {
    Bytes b(bytes);
    // Destinations are filled with noise rather than zeros, so that a write outside the expected
    // extent is very likely to change a byte.
    for (auto& x : b) x = static_cast<std::uint8_t>(Uniform(rng, 0, 255));
    return b;
}

// ---------------------------------------------------------------- TimeStretch

TEST(Reference, TimeStretch) {
    Rng rng(20261222);
    for (int run = 0; run < 1500; ++run) {
        const Fmt f = kFormats[run % 4];
        const int pick = Uniform(rng, 0, 59);
        // One run in ten takes a tiny segment of 1 to 5 frames, where seg / 3 can be 0, and one in
        // sixty a long one. The rest lie between 3 and 400.
        const int seg = pick < 6 ? Uniform(rng, 1, 5) : pick == 59 ? Uniform(rng, 1500, 2400) : Uniform(rng, 3, 400);
        const int n = seg / 3;
        // One source in eight has at most seg + 2 frames, so it can be empty or shorter than the
        // segment asked for.
        const int sourceFrames = Uniform(rng, 0, 7) == 0 ? Uniform(rng, 0, seg + 2) : Uniform(rng, seg, seg * 4 + 50);
        const Bytes src = Signal(rng, f, sourceFrames);
        // Targets may lie before the first source frame or past the last one, so both forms must
        // agree at the edges as well.
        int target = Uniform(rng, 0, 9) == 0 ? -Uniform(rng, 1, 50) : Uniform(rng, 0, sourceFrames + 2 * n + 5);
        int prevEnd;
        // The previous end falls on the target, before the source, near the target, or anywhere in
        // the source. The default takes two of the five draws.
        switch (Uniform(rng, 0, 4)) {
            case 0: prevEnd = target; break;
            case 1: prevEnd = -Uniform(rng, 1, seg + 5); break;
            case 2: prevEnd = target + Uniform(rng, -2 * n - 3, 2 * n + 3); break;
            default: prevEnd = Uniform(rng, 0, sourceFrames + 5); break;
        }
        const int destIndex = Uniform(rng, 0, 7);
        // The room is destIndex frames in front, the segment, and three frames behind. With
        // destIndex 2, seg 300 and 4 bytes per frame that is 305 * 4 = 1220 bytes.
        const std::size_t destBytes = static_cast<std::size_t>(destIndex + seg + 3) * f.Bpf();
        const Bytes before = Noise(rng, destBytes);
        Bytes expected = before, actual = before;
        // Both ends start from the same value, so a form that stores an end where the other leaves
        // it alone is noticed.
        int expectedEnd = 12345, actualEnd = 12345;
        RefTimeStretch(src, sourceFrames, expected, f, seg, prevEnd, target, destIndex, &expectedEnd);
        EXPECT_EQ(TimeStretch(src.data(), sourceFrames, actual.data(), f.Bits(), f.ch, seg, prevEnd, target,
                              destIndex, &actualEnd),
                  0);
        ASSERT_EQ(actualEnd, expectedEnd) << "run " << run;
        ASSERT_EQ(actual, expected) << "run " << run << " seg " << seg << " frames " << sourceFrames;
    }
}

// ----------------------------------------------------------------- PitchShift

TEST(Reference, PitchShift) {
    Rng rng(7001);
    const double kRates[] = {1.0, 2.0, 0.5, 1.5, 0.75, 1.0 / 3.0};
    for (int run = 0; run < 1500; ++run) {
        const Fmt f = kFormats[run % 4];
        // About one run in thirteen has no output frames or an end before the start. Sizes below
        // therefore use max(n, 0).
        const int n = Uniform(rng, 0, 12) == 0 ? Uniform(rng, -3, 0) : Uniform(rng, 1, 700);
        auto rate = [&] { return Uniform(rng, 0, 2) == 0 ? kRates[Uniform(rng, 0, 5)] : UniformD(rng, 0.2, 3.5); };
        double rateStart = rate();
        double rateEnd = Uniform(rng, 0, 1) ? rateStart : rate();
        const int sourceStart = Uniform(rng, 0, 40);
        // The source frames covered when the rate moves evenly from start to end: 100 output
        // frames at rates 1.0 to 2.0 cover 100 * 3.0 / 2 = 150.
        const int span = static_cast<int>(std::max(n, 0) * (rateStart + rateEnd) / 2);
        // A third of the runs end the source n frames on, whatever the rates say. The others end
        // within two frames of the span, so the end and the rates need not agree exactly.
        int sourceEnd = sourceStart + (Uniform(rng, 0, 2) == 0 ? std::max(n, 0) : span + Uniform(rng, -2, 2));
        // The source must hold the longer of the two extents plus a margin for the largest step.
        // With sourceStart 10, n 100 and rates 1.0 and 2.0 that is 10 + 150 + 2 + 4 = 166 frames.
        const int sourceFrames = sourceStart + std::max(span, std::max(n, 0)) + static_cast<int>(std::max(rateStart, rateEnd)) + 4;
        const Bytes src = Signal(rng, f, sourceFrames);
        const int destStart = Uniform(rng, 0, 6);
        const Bytes before = Noise(rng, static_cast<std::size_t>(destStart + std::max(n, 0) + 4) * f.Bpf());
        Bytes expected = before, actual = before;
        RefPitchShift(src, expected, f, sourceStart, sourceEnd, destStart, destStart + n, rateStart, rateEnd);
        EXPECT_EQ(PitchShift(src.data(), actual.data(), f.Bits(), f.ch, sourceStart, sourceEnd, destStart,
                             destStart + n, rateStart, rateEnd),
                  0);
        ASSERT_EQ(actual, expected) << "run " << run << " rates " << rateStart << " " << rateEnd << " n " << n;
    }
}

// -------------------------------------------------------------- TimeStretch_ps

TEST(Reference, TimeStretchPs) {
    Rng rng(424242);
    for (int stream = 0; stream < 240; ++stream) {
        const Fmt f = kFormats[stream % 4];
        StretchState s{};
        s.sampleRate = Uniform(rng, 0, 15) == 0 ? 44100 + Uniform(rng, 0, 1) : Uniform(rng, 10, 9000);
        s.bitsPerSample = f.Bits();
        s.channels = f.ch;
        double outputSpan = UniformD(rng, 0.1, 2.0);
        double sourceSpan = Uniform(rng, 0, 9) == 0 ? outputSpan : outputSpan * UniformD(rng, 0.3, 2.5);
        // The comma puts both assignments under the if, and the second uses the new outputSpan, so
        // the speed is 0.8 at these rates.
        if (s.sampleRate > 40000) outputSpan = Uniform(rng, 0, 1) ? 1.0 : 2.0, sourceSpan = outputSpan * 0.8;
        const int spliceMode = Uniform(rng, -9, 16);
        const int seg = static_cast<int>(s.sampleRate * outputSpan / 20);
        const int blockFrames = static_cast<int>(outputSpan * (s.sampleRate / 2));
        const int calls = Uniform(rng, 1, 4);
        const double speed = sourceSpan / outputSpan;
        const int lead = 2 * seg + 8;  // room for lead-ins before the mapped start
        // Sized for the furthest read of the last call. At 44100 with outputSpan 1.0 and two
        // calls, seg is 2205, lead 4418 and blockFrames 22050, giving 4418 + 48510 * 0.8 + 8820 +
        // 16 = 52062 frames.
        const long long frames = lead + static_cast<long long>((calls * blockFrames + 2 * seg) * speed) + 4 * seg + 16;
        const Bytes src = Signal(rng, f, frames);
        s.basePos = Uniform(rng, -1000, 1000) * f.Bpf();
        // Kept as a double so that fractions of a frame add up over the calls; it is truncated
        // only when readPos is formed.
        double readFrame = lead;
        const Bytes before = Noise(rng, static_cast<std::size_t>(blockFrames + std::max(seg, 0)) * f.Bpf());
        Bytes expected = before, actual = before;
        // Each form carries its own state from call to call and only readPos is set anew. The
        // output buffers are not refilled either, so later calls run over earlier output.
        StretchState se = s, sa = s;
        for (int call = 0; call < calls; ++call) {
            const int extra = Uniform(rng, 0, f.Bpf() - 1);  // a readPos inside a frame truncates
            se.readPos = sa.readPos = s.basePos + static_cast<int>(readFrame) * f.Bpf() + extra;
            RefTimeStretchPs(src, expected, se, sourceSpan, outputSpan, spliceMode);
            EXPECT_EQ(TimeStretch_ps(src.data(), actual.data(), &sa, sourceSpan, outputSpan, spliceMode), 0);
            // Comparing the raw bytes covers every field of the state, not just the two printed on
            // failure.
            ASSERT_EQ(std::memcmp(&sa, &se, sizeof sa), 0)
                << "stream " << stream << " call " << call << " carry " << sa.carryFrames << "/" << se.carryFrames
                << " splice " << sa.spliceOffset << "/" << se.spliceOffset;
            ASSERT_EQ(actual, expected) << "stream " << stream << " call " << call << " mode " << spliceMode
                                        << " rate " << s.sampleRate;
            readFrame += blockFrames * speed;
        }
    }
}

// -------------------------------------------------------------- PitchShift_ps

TEST(Reference, PitchShiftPs) {
    Rng rng(99);
    for (int run = 0; run < 3000; ++run) {
        const Fmt f = kFormats[run % 4];
        const int m = Uniform(rng, 0, 600);
        const int n = Uniform(rng, 0, 5) == 0 ? m : Uniform(rng, 0, 600);
        // Up to Bpf - 1 stray bytes follow the whole frames: 100 frames of 4 bytes give 400 to
        // 403. Equal frame counts can thus still come with unequal byte counts.
        const int sourceBytes = m * f.Bpf() + Uniform(rng, 0, f.Bpf() - 1);
        const int destBytes = Uniform(rng, 0, 7) == 0 ? sourceBytes : n * f.Bpf() + Uniform(rng, 0, f.Bpf() - 1);
        const Bytes src = Signal(rng, f, m + 2);
        const Bytes before = Noise(rng, static_cast<std::size_t>(destBytes) + 2 * f.Bpf());
        Bytes expected = before, actual = before;
        RefPitchShiftPs(src, expected, sourceBytes, destBytes, f);
        EXPECT_EQ(PitchShift_ps(src.data(), actual.data(), sourceBytes, destBytes, f.Bits(), f.ch), 0);
        ASSERT_EQ(actual, expected) << "run " << run << " bytes " << sourceBytes << " -> " << destBytes;
    }
}

// -------------------------------------------------------------- PitchShift_ff

TEST(Reference, PitchShiftFf) {
    Rng rng(5150);
    for (int run = 0; run < 2000; ++run) {
        const Fmt f = kFormats[run % 4];
        const int ramp = Uniform(rng, 0, 12) == 0 ? Uniform(rng, -2, 0) : Uniform(rng, 1, 300);
        // A quarter of the runs keep the hop no longer than the ramp. The max keeps the range
        // valid when the ramp is negative.
        const int hop = Uniform(rng, 0, 3) == 0 ? Uniform(rng, 0, std::max(ramp, 0)) : Uniform(rng, 0, 500);
        const int length = std::max(hop + ramp, 0);
        const int sourceIndex = Uniform(rng, 0, 9), destIndex = Uniform(rng, 0, 9);
        const Bytes src = Signal(rng, f, sourceIndex + length + 1);
        // Silence, or a full signal already there so that the sum saturates.
        const Bytes before = Uniform(rng, 0, 1) ? Signal(rng, f, destIndex + length + 3)
                                                : Noise(rng, static_cast<std::size_t>(destIndex + length + 3) * f.Bpf());
        Bytes expected = before, actual = before;
        RefPitchShiftFf(src, expected, sourceIndex, destIndex, hop, ramp, f);
        EXPECT_EQ(PitchShift_ff(src.data(), actual.data(), sourceIndex, destIndex, hop, ramp, f.Bits(), f.ch), 0);
        ASSERT_EQ(actual, expected) << "run " << run << " hop " << hop << " ramp " << ramp;
    }
}

// ------------------------------------------------------------------- time map

int CallTimeMap(Map fn, const TimeMapPair* t, int count, int percent, int position) {
    switch (fn) {
        case Map::kG2n: return tscnvd_g2n(t, count, position);
        case Map::kN2g: return tscnvd_n2g(t, count, position);
        case Map::kG2nMs: return tscnvd_g2nms(t, count, position);
        case Map::kN2gMs: return tscnvd_n2gms(t, count, position);
        case Map::kB2x: return tscnvd_b2x(t, count, percent, position);
        case Map::kX2b: return tscnvd_x2b(t, count, percent, position);
    }
    // Reached only for a value outside the six enumerators.
    return -999;
}

TEST(Reference, TimeMap) {
    Rng rng(31337);
    const Map kAll[] = {Map::kG2n, Map::kN2g, Map::kG2nMs, Map::kN2gMs, Map::kB2x, Map::kX2b};
    for (int run = 0; run < 3000; ++run) {
        const int pairs = Uniform(rng, 2, 9);
        std::vector<TimeMapPair> table(pairs);
        const bool wide = Uniform(rng, 0, 5) == 0;
        int g = Uniform(rng, 0, 3) ? 0 : Uniform(rng, 1, 50), m = Uniform(rng, 0, 3) ? 0 : Uniform(rng, 1, 50);
        for (auto& p : table) {
            p = {g, m};
            // Even nine wide steps from 50 reach only 1,800,000,050, which still fits an int.
            // Steps of at least 1 make both columns rise strictly until the edits below.
            g += wide ? Uniform(rng, 1, 200000000) : Uniform(rng, 1, 400);
            m += wide ? Uniform(rng, 1, 200000000) : Uniform(rng, 1, 400);
        }
        // The ends agree (or the n column ends beyond), as a stretch map does;
        // now and then a column that does not rise, or a short count.
        if (Uniform(rng, 0, 2)) table.back().nPos = table.back().gPos;
        // Lowering the last nPos to gPos can leave it below the entry before: n of 0, 300, 500
        // with g of 0, 50, 90 ends as 0, 300, 90.
        table.back().nPos = std::max(table.back().nPos, table.back().gPos);
        if (Uniform(rng, 0, 15) == 0) table[Uniform(rng, 1, pairs - 1)] = table[0];
        const int count = Uniform(rng, 0, 20) == 0 ? Uniform(rng, -1, 1) : pairs;
        const int percent = Uniform(rng, 0, 20) == 0 ? 0 : Uniform(rng, 1, 400);
        // Read after the edits above, since the last pair may have been replaced by the first.
        const int end = table.back().gPos;
        for (Map fn : kAll) {
            // Inputs in the function's own units: ms are ten per table unit.
            const long long scale = fn == Map::kG2nMs || fn == Map::kN2gMs ? 1000 : fn == Map::kX2b ? percent : 100;
            int position;
            switch (Uniform(rng, 0, 3)) {
                case 0: position = Uniform(rng, -5, 5); break;
                case 1: {
                    const TimeMapPair& p = table[Uniform(rng, 0, pairs - 1)];
                    const long long on = (Uniform(rng, 0, 1) ? p.gPos : p.nPos) * scale / 100;
                    // The product can pass the int range: a wide entry of 1,000,000,000 becomes
                    // 10,000,000,000 in ms, so it is clamped before the cast.
                    position = static_cast<int>(std::clamp<long long>(on, INT_MIN, INT_MAX));
                    break;
                }
                default: {
                    // Reaches a fifth past the end of the map, in 64 bits. An end of 1000 gives
                    // 1200 * 1000 / 100 + 3 = 12003 for the ms functions. As end is never
                    // negative, hi is at least 3 and the range stays valid even at percent 0.
                    const long long hi = std::min<long long>(static_cast<long long>(end) * 12 / 10 * scale / 100 + 3, INT_MAX);
                    position = static_cast<int>(std::uniform_int_distribution<long long>(-3, hi)(rng));
                }
            }
            const int expected = RefTimeMap(fn, table, count, percent, position);
            ASSERT_EQ(CallTimeMap(fn, table.data(), count, percent, position), expected)
                << "run " << run << " fn " << static_cast<int>(fn) << " position " << position << " percent "
                << percent << " count " << count;
        }
    }
}

}  // namespace
