// The one independent reference of each spectral routine, written from the
// algorithm as stated: the same evaluation order, the same running sums and
// math calls, truncation toward zero, and nothing taken from the library.
// reference_test.cpp runs them against the library on seeded random blocks;
// the unit tests of each routine compare against them as well.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tarnolim::testing::reference {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;

// Radix-2 transform in place: reorder by reversed index bits, then combine ever larger groups.
// count must be a power of two and at least 2; with 1 the stage count below would never end.
// Direction 1 is the forward transform and divides by count, -1 the inverse without scaling, so
// one after the other restores the input up to rounding.
inline void RefFFTCore(double* re, double* im, int count, int direction) {
    int j = 0;
    for (int i = 0; i <= count - 2; ++i) {
        // Swapping only when i < j exchanges each pair once; a second swap would undo it. For
        // count 8, j runs 0, 4, 2, 6, 1, 5, 3, so 1 trades with 4 and 3 with 6. The loop ends at
        // count - 2 because stepping j on from count - 1 would bring k to 0 and never leave the
        // inner while.
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        int k = count / 2;
        while (j >= k) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    int stages = 1;
    for (int n = count / 2; n != 1; n /= 2) ++stages;
    for (int s = 1; s <= stages; ++s) {
        const int span = 1 << s;
        const int half = span / 2;
        const double step = -direction * kPi / half;
        double theta = 0.0;
        for (int g = 0; g < half; ++g) {
            const double wr = std::cos(theta);
            const double wi = std::sin(theta);
            for (int i = g; i < count; i += span) {
                const int p = i + half;
                // Both products are formed before either element is written, and p is stored first
                // because it still needs the old value at i.
                const double tr = re[p] * wr - im[p] * wi;
                const double ti = im[p] * wr + re[p] * wi;
                re[p] = re[i] - tr;
                im[p] = im[i] - ti;
                re[i] = re[i] + tr;
                im[i] = im[i] + ti;
            }
            // The angle is a running sum, rounding included. Computing g * step instead could
            // change the last bits and break the bit-for-bit comparisons.
            theta += step;
        }
    }
    if (direction == 1) {
        for (int i = 0; i < count; ++i) {
            re[i] = re[i] / count;
            im[i] = im[i] / count;
        }
    }
}

inline void RefFFTWave(const std::int16_t* x, double* mag, double* ph, int count) {
    std::vector<double> re(count), im(count);
    for (int i = 0; i < count; ++i) re[i] = x[i];
    RefFFTCore(re.data(), im.data(), count, 1);
    // Real input makes the upper bins mirror images, so count / 2 + 1 entries suffice. With the 1
    // / count scaling, a cosine of amplitude 1000 on a whole bin between 0 and count / 2 gives
    // magnitude 500.
    for (int k = 0; k <= count / 2; ++k) {
        mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        ph[k] = std::atan2(im[k], re[k]);
    }
}

// Truncates toward zero, so -3.9 becomes -3, and clamps before the cast because converting an
// out-of-range double to an integer is undefined. NaN fails both range tests and is caught first.
inline std::int16_t RefTo16(double v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t > 32767.0) return 32767;
    if (t < -32768.0) return -32768;
    return static_cast<std::int16_t>(t);
}

inline void RefInvFFTWave(std::int16_t* x, const double* mag, const double* ph, int count) {
    std::vector<double> re(count), im(count);
    for (int k = 0; k <= count / 2; ++k) {
        re[k] = mag[k] * std::cos(ph[k]);
        im[k] = mag[k] * std::sin(ph[k]);
    }
    for (int k = count / 2 + 1; k <= count - 1; ++k) {
        // Rebuilds the upper half as complex conjugates, which makes the result real; for count 8,
        // bins 5, 6 and 7 come from 3, 2 and 1. Only re is read afterwards.
        re[k] = re[count - k];
        im[k] = -im[count - k];
    }
    RefFFTCore(re.data(), im.data(), count, -1);
    for (int i = 0; i < count; ++i) x[i] = RefTo16(re[i]);
}

inline void RefWndFunc(unsigned char* wave, int frameCount, int bits, int channels, int type) {
    if (frameCount <= 0 || type < 0 || type > 3) return;
    const int perFrame = channels == 1 ? 1 : 2;
    const double step = 1.0 / frameCount;
    double x = 0.0;
    for (int i = 0; i < frameCount; ++i) {
        double w;
        // x runs from 0 up to but not including 1, so the window starts at its edge value and
        // peaks at the middle frame. Four frames of type 2 get weights 0, 0.5, 1 and 0.5.
        if (type == 0) w = 0.5 - 0.5 * std::cos(kTwoPi * x);
        else if (type == 1) w = 0.54 - 0.46 * std::cos(kTwoPi * x);
        else if (type == 2) w = 1 - 2 * std::fabs(x - 0.5);
        else w = std::sqrt(0.5 - 0.5 * std::cos(kTwoPi * x));
        for (int c = 0; c < perFrame; ++c) {
            const std::size_t at = static_cast<std::size_t>(i) * perFrame + c;
            if (bits == 8) {
                const int s = wave[at];
                // Truncation happens after 128 is added back, so 8-bit results round down: 127 at
                // weight 0.5 gives 127.5 and is stored as 127. The 16-bit branch truncates toward
                // zero.
                wave[at] = static_cast<unsigned char>(static_cast<int>(w * (s - 128) + 128));
            } else {
                std::int16_t s;
                std::memcpy(&s, wave + 2 * at, 2);
                const std::int16_t v = static_cast<std::int16_t>(static_cast<int>(w * s));
                std::memcpy(wave + 2 * at, &v, 2);
            }
        }
        x += step;
    }
}

inline double RefSpacing(const double* mag, int count) {
    const int bins = count / 2 + 1;
    std::vector<double> table(1024);
    for (int i = 0; i < 1024; ++i) table[i] = std::cos(i * 6.283185307179586 * 0.0009765625);
    volatile double ten = 10.0;  // the factor is formed at run time
    const double toDb = 20.0 / std::log(ten);
    std::vector<double> level(bins);
    for (int k = 0; k < bins; ++k) {
        // Zero magnitudes keep level 0, and anything below 1 is raised to 0 dB, so levels are
        // never negative. Magnitude 10 gives about 20.
        if (mag[k] == 0.0) continue;
        const double v = std::log(mag[k]) * toDb;
        level[k] = v < 0.0 ? 0.0 : v;
    }
    int p = 1;
    double peak = 0.0;
    for (int k = 1; k <= bins - 1; ++k) {
        if (mag[k] > peak) {
            peak = mag[k];
            p = k;
        }
    }
    int best = 1;
    double bestScore = 0.0;
    // The strongest bin may be harmonic 1 to 4, so each p / d is scored with a cosine of that
    // period. For magnitudes 100 / n at bins 10, 15 ... 30, p is 10: d = 1 scores about 38 and d =
    // 2 about 145, giving 5. Ties keep the smaller divisor.
    for (int d = 1; d <= 4; ++d) {
        const double w = 6.283185307179586 / (static_cast<double>(p) / d);
        double score = 0.0;
        for (int j = 1; j <= bins - 1; ++j) score += std::cos(j * w) * mag[j];
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    double f = static_cast<double>(p) / best;
    double h = 0.5;
    for (int pass = 0; pass < 10; ++pass) {
        double passBest = 0.0;
        // The three candidates f - h, f and f + h are walked from the f held at the start of the
        // pass, so a win midway does not move the rest. Steps add up to at most 1023/1024, which
        // takes a start of 1 down to 1/1024 at the lowest.
        double q = f - h;
        for (int c = 0; c < 3; ++c) {
            if (c > 0) q = q + h;
            double phase = 0.0;
            double score = 0.0;
            for (int j = 1; j <= bins / 2 - 1; ++j) {
                // Each bin advances the table by 1024 / q entries. At q = 5 that is 204.8, so bin
                // 5 lands on entry 0 or 1023 depending on how the sum rounds.
                phase += 1024 / q;
                const long long index = static_cast<long long>(phase) % 1024;
                score += table[index] * level[j];
            }
            if (score > passBest) {
                passBest = score;
                f = q;
            }
        }
        h = h / 2;
    }
    return f;
}

inline void RefShiftChannel(std::int16_t* x, int count, double ratio) {
    const int bins = count / 2 + 1;
    std::vector<double> mag(bins), ph(bins);
    RefFFTWave(x, mag.data(), ph.data(), count);
    const double f0 = RefSpacing(mag.data(), count);
    double total = 0.0;
    for (int k = 0; k < bins; ++k) total += mag[k];
    double source[64] = {};
    double target[64] = {};
    for (int h = 0; h < 64; ++h) {
        // Takes the largest magnitude within two bins of each harmonic; at spacing 16 the first
        // covers bins 14 to 18. Harmonics whose window passes the last bin keep 0.
        const int m = static_cast<int>((h + 1) * f0 + 0.5);
        const int lo = m - 2 < 0 ? 0 : m - 2;
        const int hi = m + 2 < 0 ? 0 : m + 2;
        if (hi >= bins) break;
        double v = 0.0;
        for (int k = lo; k <= hi; ++k) {
            if (mag[k] > v) v = mag[k];
        }
        source[h] = v;
    }
    for (int h = 0; h < 64; ++h) {
        // A tiny ratio sends the nearest source number past any int; all
        // that matters is that it lies beyond 64.
        const double nearest = std::trunc((h + 1) / ratio + 0.5);
        int n = nearest > 65 ? 65 : static_cast<int>(nearest);
        if (n == 0) n = 1;
        target[h] = n <= 64 ? source[n - 1] : 0.0;
    }
    auto gain = [&](int h, double fallback) {
        // A harmonic without energy has no usable ratio, so the caller chooses the gain: 20 for
        // the harmonic itself, 1 when it is only a neighbour.
        if (!(source[h] > 0)) return fallback;
        const double q = target[h] / source[h];
        return q > 20 ? 20.0 : q;
    };
    const double inverse = 1 / f0;
    for (int h = 0; h < 64; ++h) {
        // Each harmonic owns the bins from half a spacing below it to half above, and hi equals
        // the next lo, so no bin is scaled twice here. At spacing 16 the first owns 8 to 23.
        const int lo = static_cast<int>((h + 0.5) * f0);
        const int hi = static_cast<int>((h + 1.5) * f0);
        const double centre = (h + 1) * f0;
        if (lo >= bins) break;
        const double g = gain(h, 20);
        double gL = 1;
        if (h != 0) {
            gL = (g + gain(h - 1, 1)) / 2;
            if (gL > 1) gL = 1;
        }
        double gR = 1;
        if (h != 63) {
            gR = (g + gain(h + 1, 1)) / 2;
            if (gR > 1) gR = 1;
        }
        if ((gL == 1 && g == 1 && gR == 1) || lo >= hi) continue;
        for (int k = lo; k < hi && k < bins; ++k) {
            const double d = (k - centre) * inverse;
            // w is 1 at the centre, giving the full gain, and fades toward the side gain; at the
            // edge with g = 1 it is exp(-6), about 0.0025. Larger gains make the bump narrower.
            const double w = std::exp(-((8 * g + 16) * (d * d)));
            const double side = d >= 0 ? gR : gL;
            mag[k] = mag[k] * (w * g + (1 - w) * side);
        }
    }
    double sum = 0.0;
    for (int k = 0; k < bins; ++k) sum += mag[k];
    if (sum > 0) {
        // Restores the magnitude sum measured before the gains were applied. A sum of 0 is
        // skipped, as it would divide by zero.
        const double factor = total / sum;
        for (int k = 0; k < bins; ++k) mag[k] = mag[k] * factor;
    }
    RefInvFFTWave(x, mag.data(), ph.data(), count);
}

inline void RefShiftWaveFormant(unsigned char* wave, int frameCount, int bits, int channels, double ratio) {
    if (frameCount < 2 || (frameCount & (frameCount - 1)) != 0) return;
    // Written as a negated comparison so that NaN is turned away too.
    if (!(ratio > 0) || !std::isfinite(ratio)) return;
    if (ratio == 1.0) return;
    const int perFrame = channels == 1 ? 1 : 2;
    std::vector<std::int16_t> work(frameCount);
    for (int c = 0; c < perFrame; ++c) {
        for (int i = 0; i < frameCount; ++i) {
            const std::size_t at = static_cast<std::size_t>(i) * perFrame + c;
            // Byte 0 maps to -32768 and 255 to 32512. The way back truncates toward zero, so the
            // whole 16-bit range lands in 0 to 255.
            if (bits == 8) work[i] = static_cast<std::int16_t>((wave[at] - 128) * 256);
            else std::memcpy(&work[i], wave + 2 * at, 2);
        }
        RefShiftChannel(work.data(), frameCount, ratio);
        for (int i = 0; i < frameCount; ++i) {
            const std::size_t at = static_cast<std::size_t>(i) * perFrame + c;
            if (bits == 8) wave[at] = static_cast<unsigned char>(work[i] / 256 + 128);
            else std::memcpy(wave + 2 * at, &work[i], 2);
        }
    }
}

}  // namespace tarnolim::testing::reference
