// The one independent reference of each level, mixing, equaliser and sort
// export, written step by step as the algorithms read: the same order of
// operations, the same running sums, the same math calls, truncation toward
// zero, and each export's own format test. reference_test.cpp runs them
// against the library on seeded random inputs; the unit tests compare
// against them as well.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "tarnolim.h"

namespace tarnolim::testing::reference {

using std::int16_t;
using std::int64_t;
using std::uint8_t;

// The index counts samples, not bytes. Copying through memcpy lets the wave buffer start at any
// byte address.
inline int16_t Get16(const void* w, int64_t i) {
    int16_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(w) + i * 2, 2);
    return v;
}
inline void Put16(void* w, int64_t i, int16_t v) { std::memcpy(static_cast<unsigned char*>(w) + i * 2, &v, 2); }
inline uint8_t Get8(const void* w, int64_t i) { return static_cast<const uint8_t*>(w)[i]; }
inline void Put8(void* w, int64_t i, uint8_t v) { static_cast<uint8_t*>(w)[i] = v; }

// A double truncated toward zero, limited to [lo, hi]; NaN gives nan.
inline int64_t TruncLimit(double v, int64_t lo, int64_t hi, int64_t nan) {
    // NaN has to be caught first, because every comparison with it is false and it would reach the
    // integer cast.
    if (std::isnan(v)) return nan;
    const double t = std::trunc(v);
    // Limiting before the cast keeps infinities and huge values out of the conversion, which is
    // undefined for them. For example -3.7 becomes -3, and 40000.5 with hi 32767 becomes 32767.
    if (t <= static_cast<double>(lo)) return lo;
    if (t >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(t);
}

inline int GetWVol(const void* wave, int bits, int channels, int blockIndex, int blockFrames, int* peakLeft,
            int* peakRight) {
    // Widened before multiplying: block 70000 of 40000 frames starts at 2800000000, which the next
    // test rejects because it exceeds INT_MAX.
    const int64_t s0 = static_cast<int64_t>(blockIndex) * blockFrames;
    if (s0 < INT_MIN || s0 > INT_MAX || (blockFrames > 0 && s0 < 0)) {
        *peakLeft = *peakRight = 0;
        return 2;
    }
    // Any bits value other than 16 is read as 8-bit here, whereas RangeWaveData tests for 8 and
    // reads the rest as 16-bit.
    const bool is16 = bits == 16;
    const bool mono = channels == 1;
    const int chans = mono ? 1 : 2;
    int peak[2] = {0, 0};
    for (int64_t f = s0; f < s0 + blockFrames; ++f) {
        for (int c = 0; c < chans; ++c) {
            const int64_t i = f * chans + c;
            const int v = is16 ? Get16(wave, i) : Get8(wave, i) - 128;
            // Working in int matters for -32768, whose magnitude 32768 does not fit in int16_t.
            const int a = v < 0 ? -v : v;
            if (a > peak[c]) peak[c] = a;
        }
    }
    // Brings 8-bit peaks to the 16-bit scale: a sample byte of 0 is -128 from centre, so its peak
    // is 128 * 256 = 32768.
    if (!is16) {
        peak[0] *= 256;
        peak[1] *= 256;
    }
    *peakLeft = peak[0];
    *peakRight = mono ? peak[0] : peak[1];
    return 0;
}

inline int RangeWaveData(const void* wave, int bits, int channels, int startFrame, int frameCount, int* maxLeft,
                  int* minLeft, int* maxRight, int* minRight) {
    const bool is8 = bits == 8;
    const bool mono = channels == 1;
    const int chans = mono ? 1 : 2;
    // Each extreme starts at the opposite end of the 16-bit range, so the first sample read
    // replaces both.
    int mx[2] = {-32768, -32768};
    int mn[2] = {32767, 32767};
    int result = 0;
    if (frameCount > 0 && startFrame < 0) {
        // There is no early return, so the outputs are still written, with the same values an
        // empty range gives.
        result = 2;
    } else {
        for (int64_t f = startFrame; f < static_cast<int64_t>(startFrame) + frameCount; ++f) {
            for (int c = 0; c < chans; ++c) {
                const int64_t i = f * chans + c;
                const int v = is8 ? Get8(wave, i) : Get16(wave, i);
                if (v > mx[c]) mx[c] = v;
                if (v < mn[c]) mn[c] = v;
            }
        }
    }
    if (mono) {
        mx[1] = mx[0];
        mn[1] = mn[0];
    }
    // The centre of 128 is removed only here, after the scan over raw bytes. An empty 8-bit range
    // is converted too, so its maximum comes out as (-32768 - 128) * 256 = -8421376.
    if (is8) {
        for (int c = 0; c < 2; ++c) {
            mx[c] = (mx[c] - 128) * 256;
            mn[c] = (mn[c] - 128) * 256;
        }
    }
    *maxLeft = mx[0];
    *minLeft = mn[0];
    *maxRight = mx[1];
    *minRight = mn[1];
    return result;
}

inline int ChWaveVolume(void* wave, int bits, int channels, int startFrame, int endFrame, double startGain,
                 double endGain, int halfRamp) {
    // This comes before the range test, so unit gains return 0 even with a negative startFrame.
    if (startGain == 1.0 && endGain == 1.0) return 0;
    if (endFrame > startFrame && startFrame < 0) return 2;
    const bool is8 = bits == 8;
    const int chans = channels == 1 ? 1 : 2;
    // A half ramp changes gain on one side of mid only: a rise waits until mid, a fall is finished
    // by mid. Fading 1 to 0 over frames 0 to 10 gives mid 5 and a step of -0.2, so the gain is
    // down to about 0 from frame 5 on.
    const int64_t mid = (static_cast<int64_t>(startFrame) + endFrame) / 2;
    double stepBefore;
    double stepAfter;
    if (halfRamp == 0) {
        stepBefore = stepAfter = (endGain - startGain) / static_cast<double>(static_cast<int64_t>(endFrame) - startFrame);
    } else if (endGain >= startGain) {
        stepBefore = 0;
        stepAfter = (endGain - startGain) / static_cast<double>(endFrame - mid);
    } else {
        // With a single frame mid equals startFrame and the divisor is zero, but no frame lies
        // before mid, so this step is never added.
        stepBefore = (endGain - startGain) / static_cast<double>(mid - startFrame);
        stepAfter = 0;
    }
    double g = startGain;
    for (int64_t f = startFrame; f < endFrame; ++f) {
        for (int c = 0; c < chans; ++c) {
            const int64_t i = f * chans + c;
            if (is8) {
                const double v = (Get8(wave, i) - 128) * g;
                if (std::isnan(v)) {
                    Put8(wave, i, 128);
                } else {
                    // Truncation comes before the centre is added back, so it rounds toward
                    // silence: byte 125 at gain 0.5 is -1.5, then -1, then 127. Adding 128 first
                    // would give 126.
                    const double t = std::trunc(v) + 128;
                    Put8(wave, i, static_cast<uint8_t>(t <= 0 ? 0 : t >= 255 ? 255 : static_cast<int>(t)));
                }
            } else {
                Put16(wave, i, static_cast<int16_t>(TruncLimit(Get16(wave, i) * g, -32768, 32767, 0)));
            }
        }
        // The gain is a running sum, so its rounding errors build up. Computing startGain plus a
        // multiple of the step could change some samples. endGain itself is reached only after the
        // last frame.
        g = g + (f < mid ? stepBefore : stepAfter);
    }
    return 0;
}

inline int Matrix(void* wave, int byteCount, int bits, int channels, int mode) {
    if (channels != 2) return 0;
    const bool is8 = bits == 8;
    // Only whole stereo frames are counted; leftover bytes at the end stay unchanged.
    const int n = is8 ? byteCount / 2 : byteCount / 4;
    if (mode < 1 || mode > 4) return 0;
    for (int f = 0; f < n; ++f) {
        const int64_t li = 2 * static_cast<int64_t>(f);
        const int L = is8 ? Get8(wave, li) : Get16(wave, li);
        const int R = is8 ? Get8(wave, li + 1) : Get16(wave, li + 1);
        int out;
        switch (mode) {
            // Subtracting cancels the 8-bit centre, so it is added back. L 0 and R 255 give -255 /
            // 2 = -127, then 1.
            case 1: out = (L - R) / 2 + (is8 ? 128 : 0); break;
            // The average of two bytes centred on 128 is already centred on 128, so nothing is
            // added.
            case 2: out = (L + R) / 2; break;
            case 3: out = L; break;
            default: out = R; break;
        }
        if (is8) {
            Put8(wave, li, static_cast<uint8_t>(out));
            Put8(wave, li + 1, static_cast<uint8_t>(out));
        } else {
            Put16(wave, li, static_cast<int16_t>(out));
            Put16(wave, li + 1, static_cast<int16_t>(out));
        }
    }
    return 0;
}

// dest needs room for twice the samples of source and must not overlap it: frame 0 writes samples
// 0 and 1 before source sample 1 is read.
inline int Mono2Ste(const void* source, void* dest, int bits, int frameCount) {
    for (int64_t i = 0; i < frameCount; ++i) {
        if (bits == 16) {
            Put16(dest, 2 * i, Get16(source, i));
            Put16(dest, 2 * i + 1, Get16(source, i));
        } else {
            Put8(dest, 2 * i, Get8(source, i));
            Put8(dest, 2 * i + 1, Get8(source, i));
        }
    }
    return 0;
}

inline int AddWaveData(void* dest, const void* source, int frameCount, int destIndex, int sourceIndex, int bits,
                int channels) {
    if (frameCount > 0 && (destIndex < 0 || sourceIndex < 0)) return 2;
    int64_t n = frameCount, di = destIndex, si = sourceIndex;
    // Counts and indexes arrive in frames and become sample positions. Any channel count other
    // than 2 is taken as mono.
    if (channels == 2) {
        n *= 2;
        di *= 2;
        si *= 2;
    }
    for (int64_t i = 0; i < n; ++i) {
        if (bits == 8) {
            // Both bytes carry the centre of 128, so one is taken off: 200 + 100 gives 172, while
            // 200 + 200 gives 272 and is limited to 255.
            const int v = Get8(dest, di + i) + Get8(source, si + i) - 128;
            Put8(dest, di + i, static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v));
        } else {
            const int v = Get16(dest, di + i) + Get16(source, si + i);
            Put16(dest, di + i, static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v));
        }
    }
    return 0;
}

inline int SetEqPrm(const EqSettings* s, EqBlock* block) {
    const double fs = s->sampleRate;
    const double P = s->sharpness;
    const double nyquist = fs * 0.5;
    for (int k = 0; k < 10; ++k) {
        EqBand& b = block->bands[k];
        const double f = s->centreHz[k];
        double g = s->gainDb[k];
        // A band at or above half the sample rate is switched off, since Equalize skips bands
        // whose gain is 0. The negated test also catches a NaN frequency.
        if (!(f < nyquist)) g = 0;
        const double A = std::pow(10.0, g / 20);
        const double w0 = (f + f) * std::numbers::pi / fs;
        const double alpha = (std::sin(w0) + std::sin(w0)) / P;
        b.gainDb = g;
        // A boost widens the numerator terms and a cut the denominator terms, so a cut by some
        // number of dB is the exact inverse filter of the same boost.
        if (A > 1) {
            b.b0 = 1 + alpha * A;
            b.b2 = 1 - alpha * A;
            b.a0 = 1 + alpha;
            b.a2 = 1 - alpha;
        } else {
            b.b0 = 1 + alpha;
            b.b2 = 1 - alpha;
            b.a0 = 1 + alpha / A;
            b.a2 = 1 - alpha / A;
        }
        b.b1 = b.a1 = std::cos(w0) * -2.0;
        // Clearing the history means that new settings start every filter from silence.
        for (auto& ch : b.history)
            for (double& h : ch) h = 0;
    }
    return 0;
}

inline int Equalize(EqBlock* block, void* wave, double* work, int byteCount, int bits, int channels, double volume,
             double balance) {
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return 2;
    const int frames = (byteCount / channels) / (bits / 8);
    const bool is8 = bits == 8;
    // Channels are handled one after the other, so work needs room for the frames of one channel
    // only.
    for (int j = 0; j < channels; ++j) {
        for (int i = 0; i < frames; ++i) {
            const int64_t at = static_cast<int64_t>(i) * channels + j;
            work[i] = is8 ? Get8(wave, at) - 128 : Get16(wave, at);
        }
        for (int k = 0; k < 10; ++k) {
            EqBand& b = block->bands[k];
            // A band skipped here also leaves its history as it was.
            if (b.gainDb == 0) continue;
            // Multiplying by the reciprocal can differ from dividing by a0 in the last bit, so the
            // two are not interchangeable here.
            const double inv = 1 / b.a0;
            double* h = b.history[j];
            // The history holds the last three inputs, then the last three outputs, newest first.
            // The third of each is carried along but does not enter the formula.
            double x1 = h[0], x2 = h[1], x3 = h[2], y1 = h[3], y2 = h[4], y3 = h[5];
            for (int i = 0; i < frames; ++i) {
                const double x = work[i];
                const double y = ((((b.b1 * x1 + b.b0 * x) + b.b2 * x2) - b.a1 * y1) - b.a2 * y2) * inv;
                work[i] = y;
                x3 = x2;
                x2 = x1;
                x1 = x;
                y3 = y2;
                y2 = y1;
                y1 = y;
            }
            // Stored back so that the next call continues the signal without a break at the block
            // edge.
            h[0] = x1, h[1] = x2, h[2] = x3, h[3] = y1, h[4] = y2, h[5] = y3;
        }
        if (volume != 1 || balance != 0) {
            double factor = volume;
            // Balance only lowers the opposite side: 0.25 scales the left by volume * 0.75 and
            // leaves the right at volume. Mono ignores it.
            if (channels == 2 && j == 0 && balance > 0) factor = volume * (1 - balance);
            if (channels == 2 && j == 1 && balance < 0) factor = volume * (1 + balance);
            for (int i = 0; i < frames; ++i) work[i] = work[i] * factor;
        }
        for (int i = 0; i < frames; ++i) {
            const int64_t at = static_cast<int64_t>(i) * channels + j;
            if (is8)
                Put8(wave, at, static_cast<uint8_t>(TruncLimit(work[i], -128, 127, 0) + 128));
            else
                Put16(wave, at, static_cast<int16_t>(TruncLimit(work[i], -32768, 32767, 0)));
        }
    }
    return 0;
}

inline int QuickSort(int* keys, int* values, int n) {
    if (n <= 1) return 0;
    bool allEqual = true;
    // Segments of equal keys must never be queued, because the pivot search below ends only when
    // some key is greater than another.
    for (int i = 1; i < n; ++i)
        if (keys[i] != keys[0]) allEqual = false;
    if (allEqual) return 0;
    // A ring of waiting segments. They never overlap and each holds at least two keys, so n slots
    // are enough.
    std::vector<int> qStart(n), qLen(n);
    int head = 0, tail = 0, pending = 0;
    auto push = [&](int s, int len) {
        qStart[tail] = s;
        qLen[tail] = len;
        tail = (tail + 1) % n;
        ++pending;
    };
    auto differs = [&](int first, int from, int to) {  // some keys[from .. to - 1] != keys[first]
        for (int i = from; i < to; ++i)
            if (keys[i] != keys[first]) return true;
        return false;
    };
    push(0, n);
    while (pending > 0) {
        const int s = qStart[head], len = qLen[head];
        head = (head + 1) % n;
        --pending;
        if (len == 2) {
            if (keys[s] > keys[s + 1]) {
                std::swap(keys[s], keys[s + 1]);
                std::swap(values[s], values[s + 1]);
            }
            continue;
        }
        int kept = 0, moved = 0;
        // Tries successive keys as pivot until one has a greater key in the segment. A failed try
        // swaps nothing, so s + t still walks the original order. With 3, 1, 2 pivot 3 moves
        // nothing, then pivot 1 leaves 1, 2, 3 with kept 1 and moved 2.
        for (int t = 0; moved == 0; ++t) {
            const int pivot = keys[s + t];
            int p = s, e = s + len - 1;
            kept = 0;
            moved = 0;
            for (int r = 0; r < len; ++r) {
                if (keys[p] <= pivot) {
                    ++kept;
                    ++p;
                } else {
                    // p stays put, because the key just swapped in from the end has not been
                    // tested yet. This exact swap sequence decides how the values of equal keys
                    // end up ordered.
                    std::swap(keys[p], keys[e]);
                    std::swap(values[p], values[e]);
                    --e;
                    ++moved;
                }
            }
        }
        // The pivot is always kept and at least one key has moved, so both parts are shorter than
        // the segment and the queue runs empty.
        if (kept >= 2 && differs(s, s + 1, s + kept)) push(s, kept);
        if (moved >= 2 && differs(s + kept, s + kept + 1, s + len)) push(s + kept, moved);
    }
    return 0;
}

}  // namespace tarnolim::testing::reference
