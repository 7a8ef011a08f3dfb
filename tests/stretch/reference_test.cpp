// Every export of the stretch family against a plain reference written from
// the documented arithmetic alone: same order of operations, running sums in
// double, truncation toward zero. Seeded random inputs in all four formats;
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

#include "tarnolim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rng = std::mt19937;

struct Fmt {
    bool eight;
    int ch;
    int Bits() const { return eight ? 8 : 16; }
    int Bpf() const { return (eight ? 1 : 2) * ch; }
    int Silence() const { return eight ? 128 : 0; }
    int Lo() const { return eight ? 0 : -32768; }
    int Hi() const { return eight ? 255 : 32767; }
};
constexpr Fmt kFormats[] = {{true, 1}, {true, 2}, {false, 1}, {false, 2}};

// Bounds-checked sample access: a reference that strays fails loudly.
int Get(const Bytes& b, Fmt f, long long frame, int c) {
    const long long k = frame * f.ch + c;
    if (f.eight) return b.at(static_cast<std::size_t>(k));
    std::int16_t v;
    std::memcpy(&v, &b.at(static_cast<std::size_t>(2 * k + 1)) - 1, 2);
    return v;
}
void Put(Bytes& b, Fmt f, long long frame, int c, long long v) {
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
long long Limit(long long v, Fmt f) { return std::clamp<long long>(v, f.Lo(), f.Hi()); }
int TruncD(double v) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_LT(std::fabs(v), 2147483648.0);
    return static_cast<int>(v);
}

int Uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
double UniformD(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// Random wave content of `frames` frames: noise, full-scale noise, tones,
// silence, a constant or a square wave, so ties, saturation and zero
// crossings all occur.
Bytes Signal(Rng& rng, Fmt f, long long frames) {
    Bytes b(static_cast<std::size_t>(frames * f.Bpf()));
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
                    v = f.Silence() + static_cast<long long>(amp * (0.7 * std::sin(2 * M_PI * i / period + c) +
                                                                    0.3 * std::sin(2 * M_PI * i / 17.3)));
                    break;
                case 3: break;
                case 4: v = level; break;
                case 5: v = (i / static_cast<long long>(period)) % 2 ? f.Lo() : f.Hi(); break;
            }
            Put(b, f, i, c, Limit(v, f));
        }
    }
    return b;
}
Bytes Noise(Rng& rng, std::size_t bytes) {
    Bytes b(bytes);
    for (auto& x : b) x = static_cast<std::uint8_t>(Uniform(rng, 0, 255));
    return b;
}

// ---------------------------------------------------------------- TimeStretch

int RefTimeStretch(const Bytes& src, int sourceFrames, Bytes& dst, Fmt f, int segmentFrames, int prevEnd,
                   int target, int destIndex, int* nextEnd) {
    const int silence = f.Silence();
    const int n = segmentFrames / 3;
    long long start;
    if (target < 0) {
        start = target;
        *nextEnd = -1;
    } else {
        int lo = std::min(target - n, sourceFrames - segmentFrames);
        if (lo < 0) lo = 0;
        const int hi = std::min(target + n, sourceFrames - segmentFrames);
        if (lo <= prevEnd && prevEnd <= hi) {
            start = prevEnd;
        } else if (lo > hi) {
            start = target;
        } else {
            const double w = n * 327.68 / 100;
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
                        const int sum = std::abs(Get(src, f, j + i, 0) - reference(prevEnd + i, 0)) +
                                        std::abs(Get(src, f, j + i, 1) - reference(prevEnd + i, 1));
                        d += static_cast<double>(sum) * static_cast<double>(sum);
                    }
                }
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
    long long count = segmentFrames;
    if (static_cast<long long>(prevEnd) + segmentFrames > sourceFrames) count = static_cast<long long>(sourceFrames) - prevEnd;
    if (start + count > sourceFrames) count = sourceFrames - start;
    if (count <= 0) return 0;
    double t = 0.0;
    const double step = 3.0 / segmentFrames;
    for (long long i = 0; i < std::min<long long>(n, count); ++i) {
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
    return 0;
}

TEST(Reference, TimeStretch) {
    Rng rng(20261222);
    for (int run = 0; run < 1500; ++run) {
        const Fmt f = kFormats[run % 4];
        const int pick = Uniform(rng, 0, 59);
        const int seg = pick < 6 ? Uniform(rng, 1, 5) : pick == 59 ? Uniform(rng, 1500, 2400) : Uniform(rng, 3, 400);
        const int n = seg / 3;
        const int sourceFrames = Uniform(rng, 0, 7) == 0 ? Uniform(rng, 0, seg + 2) : Uniform(rng, seg, seg * 4 + 50);
        const Bytes src = Signal(rng, f, sourceFrames);
        int target = Uniform(rng, 0, 9) == 0 ? -Uniform(rng, 1, 50) : Uniform(rng, 0, sourceFrames + 2 * n + 5);
        int prevEnd;
        switch (Uniform(rng, 0, 4)) {
            case 0: prevEnd = target; break;
            case 1: prevEnd = -Uniform(rng, 1, seg + 5); break;
            case 2: prevEnd = target + Uniform(rng, -2 * n - 3, 2 * n + 3); break;
            default: prevEnd = Uniform(rng, 0, sourceFrames + 5); break;
        }
        const int destIndex = Uniform(rng, 0, 7);
        const std::size_t destBytes = static_cast<std::size_t>(destIndex + seg + 3) * f.Bpf();
        const Bytes before = Noise(rng, destBytes);
        Bytes expected = before, actual = before;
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

void RefPitchShift(const Bytes& src, Bytes& dst, Fmt f, int sourceStart, int sourceEnd, int destStart, int destEnd,
                   double rateStart, double rateEnd) {
    const int n = destEnd - destStart;
    if (rateStart == 1.0 && rateEnd == 1.0 && sourceEnd - sourceStart == n) {
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < f.ch; ++c) Put(dst, f, destStart + k, c, Get(src, f, sourceStart + k, c));
        return;
    }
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

TEST(Reference, PitchShift) {
    Rng rng(7001);
    const double kRates[] = {1.0, 2.0, 0.5, 1.5, 0.75, 1.0 / 3.0};
    for (int run = 0; run < 1500; ++run) {
        const Fmt f = kFormats[run % 4];
        const int n = Uniform(rng, 0, 12) == 0 ? Uniform(rng, -3, 0) : Uniform(rng, 1, 700);
        auto rate = [&] { return Uniform(rng, 0, 2) == 0 ? kRates[Uniform(rng, 0, 5)] : UniformD(rng, 0.2, 3.5); };
        double rateStart = rate();
        double rateEnd = Uniform(rng, 0, 1) ? rateStart : rate();
        const int sourceStart = Uniform(rng, 0, 40);
        const int span = static_cast<int>(std::max(n, 0) * (rateStart + rateEnd) / 2);
        int sourceEnd = sourceStart + (Uniform(rng, 0, 2) == 0 ? std::max(n, 0) : span + Uniform(rng, -2, 2));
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

void RefTimeStretchPs(const Bytes& src, Bytes& dst, StretchState& s, double sourceSpan, double outputSpan,
                      int spliceMode) {
    const Fmt f{s.bitsPerSample == 8, s.channels == 1 ? 1 : 2};
    const int bytesPerFrame = (s.bitsPerSample / 8) * s.channels;
    if (!std::isfinite(sourceSpan) || !std::isfinite(outputSpan)) return;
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
    for (int k = 0; k < s.carryFrames * bytesPerFrame; ++k)
        dst.at(static_cast<std::size_t>(k)) = dst.at(static_cast<std::size_t>(s.carryIndex * bytesPerFrame + k));
    const int copy = 2 * seg / 3, fade = seg - copy, window = seg / 3;
    const int alignment = spliceMode % 4, shape = spliceMode >> 2;
    const int mid = f.eight ? 128 * f.ch : 0;
    auto level = [&](int frame) {
        int v = 0;
        for (int c = 0; c < f.ch; ++c) v += Get(src, f, frame, c);
        return v;
    };
    auto crossing = [&](int first) {
        int runMin = mid, bestMin = mid, found = -1;
        for (int i = 0; i < window; ++i) {
            if (level(first + i) < runMin) runMin = level(first + i);
            if (level(first + i) < mid && level(first + i + 1) >= mid) {
                if (runMin < bestMin) {
                    bestMin = runMin;
                    found = i;
                }
                runMin = mid;
            }
        }
        return found;
    };
    const double theta = 1.5707963267948966 / (seg / 3.0);
    int o = s.carryFrames;
    for (;;) {
        const int v = s.spliceOffset;
        s.spliceOffset = 0;
        const int a = map(o) + v;
        const int b = o + seg;
        int fpos = map(b);
        if (alignment == 1) {
            const int cont = crossing(a + copy), lead = crossing(fpos - fade);
            if (cont >= 0 && lead >= 0) {
                fpos += lead - cont;
                s.spliceOffset = lead - cont;
            }
        } else if (alignment == 2) {
            int step = window / 400;
            if (step == 0) step = 1;
            int bestJ = 0;
            double bestD = 0.0;
            for (int j = 0; j < window; j += step) {
                double d = 0.0;
                for (int i = 0; i < window; ++i) {
                    int term = 0;
                    for (int c = 0; c < f.ch; ++c)
                        term += std::abs(Get(src, f, fpos - fade + j + i, c) - Get(src, f, a + copy + i, c));
                    d += term;
                }
                if (j == 0 || d < bestD) {
                    bestD = d;
                    bestJ = j;
                }
            }
            if (window >= 1) {
                fpos += bestJ;
                s.spliceOffset = bestJ;
            }
        }
        if (b > blockFrames) {
            s.carryIndex = blockFrames;
            s.carryFrames = b - blockFrames;
        } else {
            s.carryIndex = 0;
            s.carryFrames = 0;
        }
        for (int c = 0; c < f.ch; ++c) {
            for (int k = 0; k < copy; ++k) Put(dst, f, o + k, c, Get(src, f, a + k, c));
            for (int k = 0; k < fade; ++k) {
                const int x1 = Get(src, f, a + copy + k, c);
                const int x2 = Get(src, f, fpos - fade + k, c);
                const int e = f.eight ? TruncD(std::cos(theta * k) * (x1 - 128) + std::sin(theta * k) * (x2 - 128)) + 128
                                      : TruncD(std::cos(theta * k) * x1 + std::sin(theta * k) * x2);
                const double lambda = k * 3.0 / seg;
                const int l = TruncD((1 - lambda) * x1 + lambda * x2);
                const int value = shape == 0 ? e : shape == 1 ? l : (e + l) / 2;
                Put(dst, f, o + copy + k, c, Limit(value, f));
            }
        }
        o = b;
        if (b >= blockFrames) break;
    }
}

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
        if (s.sampleRate > 40000) outputSpan = Uniform(rng, 0, 1) ? 1.0 : 2.0, sourceSpan = outputSpan * 0.8;
        const int spliceMode = Uniform(rng, -9, 16);
        const int seg = static_cast<int>(s.sampleRate * outputSpan / 20);
        const int blockFrames = static_cast<int>(outputSpan * (s.sampleRate / 2));
        const int calls = Uniform(rng, 1, 4);
        const double speed = sourceSpan / outputSpan;
        const int lead = 2 * seg + 8;  // room for lead-ins before the mapped start
        const long long frames = lead + static_cast<long long>((calls * blockFrames + 2 * seg) * speed) + 4 * seg + 16;
        const Bytes src = Signal(rng, f, frames);
        s.basePos = Uniform(rng, -1000, 1000) * f.Bpf();
        double readFrame = lead;
        const Bytes before = Noise(rng, static_cast<std::size_t>(blockFrames + std::max(seg, 0)) * f.Bpf());
        Bytes expected = before, actual = before;
        StretchState se = s, sa = s;
        for (int call = 0; call < calls; ++call) {
            const int extra = Uniform(rng, 0, f.Bpf() - 1);  // a readPos inside a frame truncates
            se.readPos = sa.readPos = s.basePos + static_cast<int>(readFrame) * f.Bpf() + extra;
            RefTimeStretchPs(src, expected, se, sourceSpan, outputSpan, spliceMode);
            EXPECT_EQ(TimeStretch_ps(src.data(), actual.data(), &sa, sourceSpan, outputSpan, spliceMode), 0);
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

void RefPitchShiftPs(const Bytes& src, Bytes& dst, int sourceBytes, int destBytes, Fmt f) {
    if (sourceBytes == destBytes) {
        for (int k = 0; k < destBytes; ++k) dst.at(static_cast<std::size_t>(k)) = src.at(static_cast<std::size_t>(k));
        return;
    }
    const long long m = sourceBytes / f.Bpf(), n = destBytes / f.Bpf();
    long long p = 0;
    for (long long i = 0; i < n; ++i, p += m) {
        const long long q = p / n, r = p % n;
        for (int c = 0; c < f.ch; ++c) {
            const long long next = r == 0 ? 0 : Get(src, f, q + 1, c);  // weight 0: the value does not depend on it
            Put(dst, f, i, c, (Get(src, f, q, c) * (n - r) + next * r) / n);
        }
    }
}

TEST(Reference, PitchShiftPs) {
    Rng rng(99);
    for (int run = 0; run < 3000; ++run) {
        const Fmt f = kFormats[run % 4];
        const int m = Uniform(rng, 0, 600);
        const int n = Uniform(rng, 0, 5) == 0 ? m : Uniform(rng, 0, 600);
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

void RefPitchShiftFf(const Bytes& src, Bytes& dst, int sourceIndex, int destIndex, int hopFrames, int rampFrames,
                     Fmt f) {
    if (rampFrames < 1) return;
    double w = 0.0;
    for (long long i = 0; i < static_cast<long long>(hopFrames) + rampFrames; ++i) {
        if (i < rampFrames) w += 1.0 / rampFrames;
        if (i >= hopFrames) w -= 1.0 / rampFrames;
        for (int c = 0; c < f.ch; ++c) {
            const int x = Get(src, f, sourceIndex + i, c);
            const int add = f.eight ? TruncD(w * (x - 128)) : TruncD(w * x);
            Put(dst, f, destIndex + i, c, Limit(static_cast<long long>(Get(dst, f, destIndex + i, c)) + add, f));
        }
    }
}

TEST(Reference, PitchShiftFf) {
    Rng rng(5150);
    for (int run = 0; run < 2000; ++run) {
        const Fmt f = kFormats[run % 4];
        const int ramp = Uniform(rng, 0, 12) == 0 ? Uniform(rng, -2, 0) : Uniform(rng, 1, 300);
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

enum class Map { kG2n, kN2g, kG2nMs, kN2gMs, kB2x, kX2b };

int RefTimeMap(Map fn, const std::vector<TimeMapPair>& table, int pairCount, int percent, int position) {
    if (pairCount < 2) return 0;
    const bool searchN = fn == Map::kN2g || fn == Map::kN2gMs || fn == Map::kX2b;
    const bool integer = fn == Map::kG2n || fn == Map::kN2g || fn == Map::kB2x;
    const bool ms = fn == Map::kG2nMs || fn == Map::kN2gMs;
    if (fn == Map::kX2b && percent == 0) return 0;
    const double v = ms ? position / 10.0 : fn == Map::kX2b ? position * 100.0 / percent : position;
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
    if (i + 1 >= pairCount || s(i + 1) <= s(i)) return 0;
    const double sd = s(i), od = other(i);
    double r = od + (v - sd) / (s(i + 1) - sd) * (other(i + 1) - od);
    if (fn == Map::kB2x) r = r * percent / 100.0;
    if (ms) r = r * 10;
    r += 1e-10;
    if (!(r == r)) return 0;
    if (r >= 2147483648.0) return INT_MAX;
    if (r <= -2147483649.0) return INT_MIN;
    return static_cast<int>(r);
}

int CallTimeMap(Map fn, const TimeMapPair* t, int count, int percent, int position) {
    switch (fn) {
        case Map::kG2n: return tscnvd_g2n(t, count, position);
        case Map::kN2g: return tscnvd_n2g(t, count, position);
        case Map::kG2nMs: return tscnvd_g2nms(t, count, position);
        case Map::kN2gMs: return tscnvd_n2gms(t, count, position);
        case Map::kB2x: return tscnvd_b2x(t, count, percent, position);
        case Map::kX2b: return tscnvd_x2b(t, count, percent, position);
    }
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
            g += wide ? Uniform(rng, 1, 200000000) : Uniform(rng, 1, 400);
            m += wide ? Uniform(rng, 1, 200000000) : Uniform(rng, 1, 400);
        }
        // The ends agree (or the n column ends beyond), as a stretch map does;
        // now and then a column that does not rise, or a short count.
        if (Uniform(rng, 0, 2)) table.back().nPos = table.back().gPos;
        table.back().nPos = std::max(table.back().nPos, table.back().gPos);
        if (Uniform(rng, 0, 15) == 0) table[Uniform(rng, 1, pairs - 1)] = table[0];
        const int count = Uniform(rng, 0, 20) == 0 ? Uniform(rng, -1, 1) : pairs;
        const int percent = Uniform(rng, 0, 20) == 0 ? 0 : Uniform(rng, 1, 400);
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
                    position = static_cast<int>(std::clamp<long long>(on, INT_MIN, INT_MAX));
                    break;
                }
                default: {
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
