// The one independent reference of each stretch-family export, written from
// the documented arithmetic alone: the same order of operations, running
// sums in double, truncation toward zero, and bounds-checked sample access so
// that a reference that strays fails loudly. reference_test.cpp runs them
// against the library on seeded random inputs in all four formats; the unit
// tests compare against them as well.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tarnolim.h"

namespace tarnolim::testing::reference {

using Bytes = std::vector<std::uint8_t>;

// Sample format shared by the reference functions. Bpf is the size of one interleaved frame, for
// example 4 bytes for 16-bit stereo, and Lo and Hi bound what Put accepts without recording a
// failure.
struct Fmt {
    bool eight;
    int ch;
    int Bits() const { return eight ? 8 : 16; }
    int Bpf() const { return (eight ? 1 : 2) * ch; }
    int Silence() const { return eight ? 128 : 0; }
    int Lo() const { return eight ? 0 : -32768; }
    int Hi() const { return eight ? 255 : 32767; }
};
inline constexpr Fmt kFormats[] = {{true, 1}, {true, 2}, {false, 1}, {false, 2}};

// Bounds-checked sample access: a reference that strays fails loudly.
inline int Get(const Bytes& b, Fmt f, long long frame, int c) {
    // The index is computed in 64 bits. A negative frame turns into a huge size_t, so at() throws
    // for it just as it does past the end.
    const long long k = frame * f.ch + c;
    if (f.eight) return b.at(static_cast<std::size_t>(k));
    std::int16_t v;
    // at() checks the sample's second byte and the pointer then steps back one, so a single check
    // covers both bytes.
    std::memcpy(&v, &b.at(static_cast<std::size_t>(2 * k + 1)) - 1, 2);
    return v;
}
inline void Put(Bytes& b, Fmt f, long long frame, int c, long long v) {
    // The range is tested before the narrowing casts, which would otherwise wrap an excessive
    // value unnoticed. Callers that may exceed it pass the value through Limit first.
    EXPECT_GE(v, f.Lo());
    EXPECT_LE(v, f.Hi());
    const long long k = frame * f.ch + c;
    if (f.eight) {
        b.at(static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(v);
    } else {
        const auto s = static_cast<std::int16_t>(v);
        std::memcpy(&b.at(static_cast<std::size_t>(2 * k + 1)) - 1, &s, 2);
    }
}
inline long long Limit(long long v, Fmt f) { return std::clamp<long long>(v, f.Lo(), f.Hi()); }
inline int TruncD(double v) {
    // Converting a double outside int's range is undefined, so such values are reported here. The
    // cast drops the fraction, turning -3.5 into -3.
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_LT(std::fabs(v), 2147483648.0);
    return static_cast<int>(v);
}

// ---------------------------------------------------------------- TimeStretch

// Returns the number of frames written from destIndex.
inline long long RefTimeStretch(const Bytes& src, int sourceFrames, Bytes& dst, Fmt f, int segmentFrames,
                                int prevEnd, int target, int destIndex, int* nextEnd) {
    const int silence = f.Silence();
    // A third of a segment serves both as the crossfade length and as the search reach on either
    // side of target.
    const int n = segmentFrames / 3;
    long long start;
    if (target < 0) {
        // A negative start stands for silence: the crossfade below fades into it and the remaining
        // frames are filled with it. Storing -1 in nextEnd lets the next segment fade in from
        // silence in turn.
        start = target;
        *nextEnd = -1;
    } else {
        // Candidates are limited so that a whole segment fits in the source. With 1000 source
        // frames, a segment of 300 and target 650, lo is 550 and hi is 700.
        int lo = std::min(target - n, sourceFrames - segmentFrames);
        if (lo < 0) lo = 0;
        const int hi = std::min(target + n, sourceFrames - segmentFrames);
        if (lo <= prevEnd && prevEnd <= hi) {
            // The previous end lies within reach, so the source simply continues and no search is
            // needed.
            start = prevEnd;
        } else if (lo > hi) {
            // The range is empty just when the source is shorter than one segment; the count is
            // cut to fit further down.
            start = target;
        } else {
            const double w = n * 327.68 / 100;
            // prevEnd + i may fall outside the source, where it reads as silence. Candidate frames
            // need no such test because hi keeps them inside.
            auto reference = [&](long long frame, int c) {
                return frame < 0 || frame >= sourceFrames ? silence : Get(src, f, frame, c);
            };
            int best = lo;
            double bestScore = 0.0;
            for (int j = lo; j <= hi; ++j) {
                double d = 0.0;
                for (int i = 0; i < n; ++i) {
                    if (f.ch == 1) {
                        const int diff = Get(src, f, j + i, 0) - reference(prevEnd + i, 0);
                        d += static_cast<double>(diff) * static_cast<double>(diff);
                    } else {
                        // In stereo the absolute differences are added before squaring, so
                        // differences of 3 and -4 cost 49, not 25.
                        const int sum = std::abs(Get(src, f, j + i, 0) - reference(prevEnd + i, 0)) +
                                        std::abs(Get(src, f, j + i, 1) - reference(prevEnd + i, 1));
                        d += static_cast<double>(sum) * static_cast<double>(sum);
                    }
                }
                // The distance penalty is measured from target for the first candidate and from
                // the best one so far afterwards. The result thus depends on scanning upward from
                // lo, and the strict comparison keeps the earlier of equal scores.
                const int r = j == lo ? target : best;
                const double score = d + w * std::abs(j - r);
                if (j == lo || score < bestScore) {
                    best = j;
                    bestScore = score;
                }
            }
            start = best;
        }
        *nextEnd = static_cast<int>(std::clamp<long long>(start + segmentFrames, INT_MIN, INT_MAX));
    }
    // The count is cut by the end of the outgoing material and then by the end of the incoming
    // segment. With 1000 source frames, prevEnd 900 and a segment of 300, 100 frames remain.
    long long count = segmentFrames;
    if (static_cast<long long>(prevEnd) + segmentFrames > sourceFrames) count = static_cast<long long>(sourceFrames) - prevEnd;
    if (start + count > sourceFrames) count = sourceFrames - start;
    if (count <= 0) return 0;
    double t = 0.0;
    const double step = 3.0 / segmentFrames;
    for (long long i = 0; i < std::min<long long>(n, count); ++i) {
        // The weight is raised before use, so a segment of 300 starts at 0.01 and ends near 1. It
        // is a running sum because i * step can round differently and change a truncated sample.
        t += step;
        for (int c = 0; c < f.ch; ++c) {
            const int a = prevEnd < 0 ? silence : Get(src, f, prevEnd + i, c);
            const int b = start < 0 ? silence : Get(src, f, start + i, c);
            Put(dst, f, destIndex + i, c, TruncD((1 - t) * a + t * b));
        }
    }
    for (long long i = n; i < count; ++i) {
        for (int c = 0; c < f.ch; ++c) Put(dst, f, destIndex + i, c, start < 0 ? silence : Get(src, f, start + i, c));
    }
    return count;
}

// ----------------------------------------------------------------- PitchShift

inline void RefPitchShift(const Bytes& src, Bytes& dst, Fmt f, int sourceStart, int sourceEnd, int destStart, int destEnd,
                   double rateStart, double rateEnd) {
    const int n = destEnd - destStart;
    // The plain copy requires both rates to be exactly 1 and the spans to be equal. Other cases
    // take the path below, which reads frame i + 1 even when its weight is zero.
    if (rateStart == 1.0 && rateEnd == 1.0 && sourceEnd - sourceStart == n) {
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < f.ch; ++c) Put(dst, f, destStart + k, c, Get(src, f, sourceStart + k, c));
        return;
    }
    // An empty or reversed span makes this value meaningless, but the loop then does not run and
    // it goes unused.
    const double g = (rateEnd - rateStart) * 0.5 / n;
    for (int k = 0; k < n; ++k) {
        const double x = sourceStart + k * (k * g + rateStart);
        const int i = TruncD(x);
        const double w0 = 1 - (x - i);
        const double w1 = 1 - w0;
        for (int c = 0; c < f.ch; ++c)
            Put(dst, f, destStart + k, c, TruncD(w0 * Get(src, f, i, c) + w1 * Get(src, f, i + 1, c)));
    }
}

// -------------------------------------------------------------- TimeStretch_ps

// The streaming stretch in pieces, so that a caller's driver (one call with
// its state, or a whole stream on one time line) builds on the same steps.

// Level of one frame for the zero-crossing scan: the sum of its channels.
inline int RefFrameLevel(const Bytes& src, Fmt f, long long frame) {
    int v = 0;
    for (int c = 0; c < f.ch; ++c) v += Get(src, f, frame, c);
    return v;
}

// The upward midline crossing that ends the deepest trough of the window
// from first, the earlier of equals; -1 when there is none.
inline int RefDeepestCrossing(const Bytes& src, Fmt f, long long first, int window) {
    // Levels are sums over the channels, so the 8-bit stereo midline is 256.
    const int mid = f.eight ? 128 * f.ch : 0;
    int runMin = mid, bestMin = mid, found = -1;
    for (int i = 0; i < window; ++i) {
        if (RefFrameLevel(src, f, first + i) < runMin) runMin = RefFrameLevel(src, f, first + i);
        // The crossing lies between frames i and i + 1, so the scan reads one frame past the
        // window. For 16-bit mono levels 5, -3, 2, -9, 4 and window 4, crossings end at 1 and 3,
        // and 3 wins because -9 is deeper.
        if (RefFrameLevel(src, f, first + i) < mid && RefFrameLevel(src, f, first + i + 1) >= mid) {
            if (runMin < bestMin) {
                bestMin = runMin;
                found = i;
            }
            runMin = mid;
        }
    }
    return found;
}

// The shift j = 0, step, 2 step, ... below window of the lead-in that gives
// the smallest sum of absolute differences with the continuation.
inline int RefBestLeadIn(const Bytes& src, Fmt f, long long continuation, long long leadIn, int window) {
    // Long windows are searched coarsely: 1000 frames give steps of 2, while anything below 800 is
    // searched frame by frame. The source must hold almost two windows from leadIn, since j and i
    // both run up to window - 1.
    int step = window / 400;
    if (step == 0) step = 1;
    int bestJ = 0;
    double bestD = 0.0;
    for (int j = 0; j < window; j += step) {
        double d = 0.0;
        for (int i = 0; i < window; ++i) {
            int term = 0;
            for (int c = 0; c < f.ch; ++c)
                term += std::abs(Get(src, f, leadIn + j + i, c) - Get(src, f, continuation + i, c));
            d += term;
        }
        if (j == 0 || d < bestD) {
            bestD = d;
            bestJ = j;
        }
    }
    return bestJ;
}

// One segment at output frame o: two thirds copied from source frame a, then
// the continuation crossfaded into the lead-in that ends at source frame
// fpos, by shape 0 (equal power), 1 (linear) or their mean.
inline void RefStretchSegment(const Bytes& src, Bytes& dst, Fmt f, long long o, long long a, long long fpos, int seg,
                              int shape) {
    // The fade takes what the rounded-down copy leaves, so both parts add up to seg: 100 splits
    // into 66 and 34. The angle uses the exact third, 33.33, and stays just under a quarter turn
    // at the last frame.
    const int copy = 2 * seg / 3, fade = seg - copy;
    const double theta = 1.5707963267948966 / (seg / 3.0);
    for (int c = 0; c < f.ch; ++c) {
        for (int k = 0; k < copy; ++k) Put(dst, f, o + k, c, Get(src, f, a + k, c));
        for (int k = 0; k < fade; ++k) {
            const int x1 = Get(src, f, a + copy + k, c);
            const int x2 = Get(src, f, fpos - fade + k, c);
            // Cosine and sine weights add up to more than one in mid-fade. The 8-bit samples are
            // therefore weighted as offsets from 128, and the result goes through Limit before it
            // is stored.
            const int e = f.eight ? TruncD(std::cos(theta * k) * (x1 - 128) + std::sin(theta * k) * (x2 - 128)) + 128
                                  : TruncD(std::cos(theta * k) * x1 + std::sin(theta * k) * x2);
            const double lambda = k * 3.0 / seg;
            const int l = TruncD((1 - lambda) * x1 + lambda * x2);
            const int value = shape == 0 ? e : shape == 1 ? l : (e + l) / 2;
            Put(dst, f, o + copy + k, c, Limit(value, f));
        }
    }
}

inline void RefTimeStretchPs(const Bytes& src, Bytes& dst, StretchState& s, double sourceSpan, double outputSpan,
                             int spliceMode) {
    const Fmt f{s.bitsPerSample == 8, s.channels == 1 ? 1 : 2};
    const int bytesPerFrame = (s.bitsPerSample / 8) * s.channels;
    if (!std::isfinite(sourceSpan) || !std::isfinite(outputSpan)) return;
    // Both lengths follow outputSpan: a sampleRate of 44100 and a span of 1 give segments of 2205
    // frames and blocks of 22050. The returns up to here leave the state unchanged.
    const int seg = TruncD(s.sampleRate * outputSpan / 20);
    if (seg < 1) return;  // refused: such a stream never finishes a block
    const int blockFrames = TruncD(outputSpan * (s.sampleRate / 2));
    const int origin = (s.readPos - s.basePos) / bytesPerFrame;
    auto map = [&](int o) { return origin + TruncD(o * sourceSpan / outputSpan); };
    if (sourceSpan == outputSpan) {
        for (int o = 0; o < blockFrames; ++o)
            for (int c = 0; c < f.ch; ++c) Put(dst, f, o, c, Get(src, f, origin + o, c));
        return;
    }
    // The previous call may have written past its block, and those frames now move to the front.
    // The caller must therefore pass the same buffer with its contents intact. Copying upward is
    // correct even if the two ranges overlap.
    for (int k = 0; k < s.carryFrames * bytesPerFrame; ++k)
        dst.at(static_cast<std::size_t>(k)) = dst.at(static_cast<std::size_t>(s.carryIndex * bytesPerFrame + k));
    const int copy = 2 * seg / 3, fade = seg - copy, window = seg / 3;
    // The low two bits select the alignment and the rest the fade shape, so mode 6 means alignment
    // 2 with shape 1.
    const int alignment = spliceMode % 4, shape = spliceMode >> 2;
    int o = s.carryFrames;
    for (;;) {
        // The previous segment's lead-in ended at its mapped position plus this shift. Adding it
        // here makes the next copy start at that same source frame, and keeping it in the state
        // extends this across calls.
        const int v = s.spliceOffset;
        s.spliceOffset = 0;
        const int a = map(o) + v;
        const int b = o + seg;
        int fpos = map(b);
        if (alignment == 1) {
            const int cont = RefDeepestCrossing(src, f, a + copy, window);
            const int lead = RefDeepestCrossing(src, f, fpos - fade, window);
            if (cont >= 0 && lead >= 0) {
                // Moving the lead-in by the difference brings both crossings to the same frame of
                // the fade. With cont 5 and lead 12 the shift is 7, and the lead-in's crossing
                // moves to offset 5.
                fpos += lead - cont;
                s.spliceOffset = lead - cont;
            }
        } else if (alignment == 2) {
            const int bestJ = RefBestLeadIn(src, f, a + copy, fpos - fade, window);
            if (window >= 1) {
                fpos += bestJ;
                s.spliceOffset = bestJ;
            }
        }
        // With 1000 block frames and segments of 300 from frame 0, the last one ends at 1200. The
        // next call then finds 200 frames at index 1000 and starts writing at frame 200.
        if (b > blockFrames) {
            s.carryIndex = blockFrames;
            s.carryFrames = b - blockFrames;
        } else {
            s.carryIndex = 0;
            s.carryFrames = 0;
        }
        RefStretchSegment(src, dst, f, o, a, fpos, seg, shape);
        o = b;
        if (b >= blockFrames) break;
    }
}

// -------------------------------------------------------------- PitchShift_ps

inline void RefPitchShiftPs(const Bytes& src, Bytes& dst, int sourceBytes, int destBytes, Fmt f) {
    if (sourceBytes == destBytes) {
        for (int k = 0; k < destBytes; ++k) dst.at(static_cast<std::size_t>(k)) = src.at(static_cast<std::size_t>(k));
        return;
    }
    const long long m = sourceBytes / f.Bpf(), n = destBytes / f.Bpf();
    long long p = 0;
    for (long long i = 0; i < n; ++i, p += m) {
        // p equals i * m, kept in 64 bits. For m = 2 and n = 3, the last output frame has p = 4,
        // so q = 1 and r = 1, and it mixes in frame 2, one past the block.
        const long long q = p / n, r = p % n;
        for (int c = 0; c < f.ch; ++c) {
            const long long next = r == 0 ? 0 : Get(src, f, q + 1, c);  // weight 0: the value does not depend on it
            Put(dst, f, i, c, (Get(src, f, q, c) * (n - r) + next * r) / n);
        }
    }
}

// -------------------------------------------------------------- PitchShift_ff

inline void RefPitchShiftFf(const Bytes& src, Bytes& dst, int sourceIndex, int destIndex, int hopFrames, int rampFrames,
                     Fmt f) {
    if (rampFrames < 1) return;
    double w = 0.0;
    // The frame count is formed in 64 bits because hopFrames + rampFrames can exceed int. Both
    // gain changes may apply to the same frame, which holds the gain level when the ramp is longer
    // than the hop.
    for (long long i = 0; i < static_cast<long long>(hopFrames) + rampFrames; ++i) {
        if (i < rampFrames) w += 1.0 / rampFrames;
        if (i >= hopFrames) w -= 1.0 / rampFrames;
        for (int c = 0; c < f.ch; ++c) {
            const int x = Get(src, f, sourceIndex + i, c);
            // The scaled sample is truncated before it is added: an 8-bit 131 at gain 0.5 gives
            // 1.5 and adds 1.
            const int add = f.eight ? TruncD(w * (x - 128)) : TruncD(w * x);
            Put(dst, f, destIndex + i, c, Limit(static_cast<long long>(Get(dst, f, destIndex + i, c)) + add, f));
        }
    }
}

// ------------------------------------------------------------------- time map

enum class Map { kG2n, kN2g, kG2nMs, kN2gMs, kB2x, kX2b };

inline int RefTimeMap(Map fn, const std::vector<TimeMapPair>& table, int pairCount, int percent, int position) {
    if (pairCount < 2) return 0;
    const bool searchN = fn == Map::kN2g || fn == Map::kN2gMs || fn == Map::kX2b;
    const bool integer = fn == Map::kG2n || fn == Map::kN2g || fn == Map::kB2x;
    const bool ms = fn == Map::kG2nMs || fn == Map::kN2gMs;
    // This test must come before the next line, which divides by percent.
    if (fn == Map::kX2b && percent == 0) return 0;
    const double v = ms ? position / 10.0 : fn == Map::kX2b ? position * 100.0 / percent : position;
    // The end comes from gPos for both search directions. Positions at or beyond it return this
    // value, scaled where needed, without interpolation.
    const int e = table.at(pairCount - 1).gPos;
    auto saturate = [](long long x) { return static_cast<int>(std::clamp<long long>(x, INT_MIN, INT_MAX)); };
    if (integer ? position < 0 : v < 0) return 0;
    if (integer ? position >= e : v >= e) {
        if (ms) return saturate(static_cast<long long>(e) * 10);
        if (fn == Map::kB2x) return saturate(static_cast<long long>(e) * percent / 100);
        return e;
    }
    auto s = [&](int i) { return searchN ? table.at(i).nPos : table.at(i).gPos; };
    auto other = [&](int i) { return searchN ? table.at(i).gPos : table.at(i).nPos; };
    int i = 0;
    while (i + 1 < pairCount && !(integer ? s(i + 1) > position : s(i + 1) > v)) ++i;
    // No later entry lies above the position, or the two entries do not increase; leaving here
    // also keeps the division below from having a zero divisor.
    if (i + 1 >= pairCount || s(i + 1) <= s(i)) return 0;
    const double sd = s(i), od = other(i);
    // For kG2n with pairs (0, 0) and (100, 200) as gPos and nPos, position 50 gives 0 + 50 / 100 *
    // 200 = 100.
    double r = od + (v - sd) / (s(i + 1) - sd) * (other(i + 1) - od);
    if (fn == Map::kB2x) r = r * percent / 100.0;
    if (ms) r = r * 10;
    // The small addition keeps a result such as 2.99999999999, just short of a whole number
    // through rounding, from being truncated to 2.
    r += 1e-10;
    // Only NaN differs from itself. It would pass both range checks below and reach the cast,
    // which is undefined for it.
    if (!(r == r)) return 0;
    if (r >= 2147483648.0) return INT_MAX;
    // Values between -2147483649 and -2147483648 still truncate to INT_MIN, so the lower limit
    // sits one further out.
    if (r <= -2147483649.0) return INT_MIN;
    return static_cast<int>(r);
}

}  // namespace tarnolim::testing::reference
