// Bit-for-bit comparison of every spectral routine against a literal plain
// form written here from the algorithm as stated: the same evaluation order,
// the same running sums and math calls, truncation toward zero. Inputs are
// seeded random blocks over every transform length from 2 to 8192 and every
// format pair.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spectral/fft.hpp"
#include "spectral/harmonic_spacing.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::testing::GuardedBuffer;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// ---------------------------------------------------------------- plain forms

void RefFFTCore(double* re, double* im, int count, int direction) {
    int j = 0;
    for (int i = 0; i <= count - 2; ++i) {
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
                const double tr = re[p] * wr - im[p] * wi;
                const double ti = im[p] * wr + re[p] * wi;
                re[p] = re[i] - tr;
                im[p] = im[i] - ti;
                re[i] = re[i] + tr;
                im[i] = im[i] + ti;
            }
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

void RefFFTWave(const std::int16_t* x, double* mag, double* ph, int count) {
    std::vector<double> re(count), im(count);
    for (int i = 0; i < count; ++i) re[i] = x[i];
    RefFFTCore(re.data(), im.data(), count, 1);
    for (int k = 0; k <= count / 2; ++k) {
        mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        ph[k] = std::atan2(im[k], re[k]);
    }
}

std::int16_t RefTo16(double v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t > 32767.0) return 32767;
    if (t < -32768.0) return -32768;
    return static_cast<std::int16_t>(t);
}

void RefInvFFTWave(std::int16_t* x, const double* mag, const double* ph, int count) {
    std::vector<double> re(count), im(count);
    for (int k = 0; k <= count / 2; ++k) {
        re[k] = mag[k] * std::cos(ph[k]);
        im[k] = mag[k] * std::sin(ph[k]);
    }
    for (int k = count / 2 + 1; k <= count - 1; ++k) {
        re[k] = re[count - k];
        im[k] = -im[count - k];
    }
    RefFFTCore(re.data(), im.data(), count, -1);
    for (int i = 0; i < count; ++i) x[i] = RefTo16(re[i]);
}

void RefWndFunc(unsigned char* wave, int frameCount, int bits, int channels, int type) {
    if (frameCount <= 0 || type < 0 || type > 3) return;
    const int perFrame = channels == 1 ? 1 : 2;
    const double step = 1.0 / frameCount;
    double x = 0.0;
    for (int i = 0; i < frameCount; ++i) {
        double w;
        if (type == 0) w = 0.5 - 0.5 * std::cos(kTwoPi * x);
        else if (type == 1) w = 0.54 - 0.46 * std::cos(kTwoPi * x);
        else if (type == 2) w = 1 - 2 * std::fabs(x - 0.5);
        else w = std::sqrt(0.5 - 0.5 * std::cos(kTwoPi * x));
        for (int c = 0; c < perFrame; ++c) {
            const std::size_t at = static_cast<std::size_t>(i) * perFrame + c;
            if (bits == 8) {
                const int s = wave[at];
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

double RefSpacing(const double* mag, int count) {
    const int bins = count / 2 + 1;
    std::vector<double> table(1024);
    for (int i = 0; i < 1024; ++i) table[i] = std::cos(i * 6.283185307179586 * 0.0009765625);
    volatile double ten = 10.0;  // the factor is formed at run time
    const double toDb = 20.0 / std::log(ten);
    std::vector<double> level(bins);
    for (int k = 0; k < bins; ++k) {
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
        double q = f - h;
        for (int c = 0; c < 3; ++c) {
            if (c > 0) q = q + h;
            double phase = 0.0;
            double score = 0.0;
            for (int j = 1; j <= bins / 2 - 1; ++j) {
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

void RefShiftChannel(std::int16_t* x, int count, double ratio) {
    const int bins = count / 2 + 1;
    std::vector<double> mag(bins), ph(bins);
    RefFFTWave(x, mag.data(), ph.data(), count);
    const double f0 = RefSpacing(mag.data(), count);
    double total = 0.0;
    for (int k = 0; k < bins; ++k) total += mag[k];
    double source[64] = {};
    double target[64] = {};
    for (int h = 0; h < 64; ++h) {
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
        if (!(source[h] > 0)) return fallback;
        const double q = target[h] / source[h];
        return q > 20 ? 20.0 : q;
    };
    const double inverse = 1 / f0;
    for (int h = 0; h < 64; ++h) {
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
            const double w = std::exp(-((8 * g + 16) * (d * d)));
            const double side = d >= 0 ? gR : gL;
            mag[k] = mag[k] * (w * g + (1 - w) * side);
        }
    }
    double sum = 0.0;
    for (int k = 0; k < bins; ++k) sum += mag[k];
    if (sum > 0) {
        const double factor = total / sum;
        for (int k = 0; k < bins; ++k) mag[k] = mag[k] * factor;
    }
    RefInvFFTWave(x, mag.data(), ph.data(), count);
}

void RefShiftWaveFormant(unsigned char* wave, int frameCount, int bits, int channels, double ratio) {
    if (frameCount < 2 || (frameCount & (frameCount - 1)) != 0) return;
    if (!(ratio > 0) || !std::isfinite(ratio)) return;
    if (ratio == 1.0) return;
    const int perFrame = channels == 1 ? 1 : 2;
    std::vector<std::int16_t> work(frameCount);
    for (int c = 0; c < perFrame; ++c) {
        for (int i = 0; i < frameCount; ++i) {
            const std::size_t at = static_cast<std::size_t>(i) * perFrame + c;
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

// ------------------------------------------------------------------ inputs

std::vector<int> Lengths() {
    std::vector<int> v;
    for (int n = 2; n <= 8192; n *= 2) v.push_back(n);
    return v;
}

// A voiced block: harmonics of a random spacing (in bins, not always whole)
// under a random envelope with one formant, plus a little noise. amplitude
// beyond 32767 clips, as a hot recording does.
std::vector<std::int16_t> Voice(int count, std::uint32_t seed, double amplitude) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double top = count / 24.0 > 2.0 ? count / 24.0 : 2.0;
    const double f0 = 1.0 + unit(gen) * (top - 1.0);
    const double formant = 1.0 + unit(gen) * 12.0;
    std::vector<double> acc(count);
    double peak = 1e-9;
    for (int h = 1; h * f0 < count / 2.0 && h <= 80; ++h) {
        const double a = std::exp(-0.15 * (h - formant) * (h - formant)) + 0.05 / h;
        const double phi = unit(gen) * kTwoPi;
        for (int n = 0; n < count; ++n) acc[n] += a * std::cos(kTwoPi * h * f0 * n / count + phi);
    }
    for (int n = 0; n < count; ++n) {
        acc[n] += (unit(gen) - 0.5) * 0.02;
        peak = std::fmax(peak, std::fabs(acc[n]));
    }
    std::vector<std::int16_t> out(count);
    for (int n = 0; n < count; ++n) {
        const double v = std::trunc(acc[n] / peak * amplitude);
        out[n] = static_cast<std::int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    return out;
}

std::vector<std::int16_t> Noise(int count, std::uint32_t seed) {
    return tarnolim::testing::RandomInt16(static_cast<std::size_t>(count), seed);
}

// Bit patterns, so that -0.0 and 0.0 differ as well.
std::uint64_t Bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Index of the first differing double, or -1.
int FirstDiff(const double* a, const double* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (Bits(a[i]) != Bits(b[i])) return i;
    }
    return -1;
}

// Index of the first differing element, or -1 (whole buffers are too long
// to print).
template <typename T>
long FirstDiffAt(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return -2;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return -1;
}

// ------------------------------------------------------------------ tests

TEST(Reference, FFTCoreBothOrdersMatchPlainForm) {
    for (int count : Lengths()) {
        for (int direction : {1, -1}) {
            std::mt19937 gen(static_cast<std::uint32_t>(count * 3 + direction));
            std::uniform_real_distribution<double> value(-40000.0, 40000.0);
            std::vector<double> re(count), im(count);
            for (int i = 0; i < count; ++i) {
                re[i] = value(gen);
                im[i] = value(gen);
            }
            std::vector<double> refRe = re, refIm = im;
            RefFFTCore(refRe.data(), refIm.data(), count, direction);
            std::vector<double> fastRe = re, fastIm = im, plainRe = re, plainIm = im;
            tarnolim::spectral::FFTCore(fastRe.data(), fastIm.data(), count, direction);
            tarnolim::spectral::FFTCorePlain(plainRe.data(), plainIm.data(), count, direction);
            SCOPED_TRACE("count " + std::to_string(count) + " direction " + std::to_string(direction));
            EXPECT_EQ(FirstDiff(fastRe.data(), refRe.data(), count), -1);
            EXPECT_EQ(FirstDiff(fastIm.data(), refIm.data(), count), -1);
            EXPECT_EQ(FirstDiff(plainRe.data(), refRe.data(), count), -1);
            EXPECT_EQ(FirstDiff(plainIm.data(), refIm.data(), count), -1);
        }
    }
}

TEST(Reference, FFTWaveMatchesPlainForm) {
    for (int count : Lengths()) {
        for (int kind = 0; kind < 3; ++kind) {
            const auto seed = static_cast<std::uint32_t>(count * 7 + kind);
            std::vector<std::int16_t> x = kind == 0 ? Noise(count, seed)
                                                    : Voice(count, seed, kind == 1 ? 12000.0 : 60000.0);
            const int bins = count / 2 + 1;
            std::vector<double> mag(bins), ph(bins), refMag(bins), refPh(bins);
            RefFFTWave(x.data(), refMag.data(), refPh.data(), count);
            ASSERT_EQ(FFTWave(x.data(), mag.data(), ph.data(), count), 0);
            SCOPED_TRACE("count " + std::to_string(count) + " kind " + std::to_string(kind));
            EXPECT_EQ(FirstDiff(mag.data(), refMag.data(), bins), -1);
            EXPECT_EQ(FirstDiff(ph.data(), refPh.data(), bins), -1);
        }
    }
}

TEST(Reference, InvFFTWaveMatchesPlainForm) {
    // kind 0: round trip of a noise block; 1: random magnitudes and phases
    // (phases beyond +-pi too); 2: magnitudes large enough to saturate.
    for (int count : Lengths()) {
        for (int kind = 0; kind < 3; ++kind) {
            const auto seed = static_cast<std::uint32_t>(count * 11 + kind);
            const int bins = count / 2 + 1;
            std::vector<double> mag(bins), ph(bins);
            if (kind == 0) {
                const auto x = Noise(count, seed);
                RefFFTWave(x.data(), mag.data(), ph.data(), count);
            } else {
                std::mt19937 gen(seed);
                std::uniform_real_distribution<double> level(0.0, kind == 1 ? 4000.0 / std::sqrt(count) : 30000.0);
                std::uniform_real_distribution<double> angle(-7.0, 7.0);
                for (int k = 0; k < bins; ++k) {
                    mag[k] = level(gen);
                    ph[k] = angle(gen);
                }
            }
            std::vector<std::int16_t> ref(count), out(count, 0x5a5a);
            RefInvFFTWave(ref.data(), mag.data(), ph.data(), count);
            ASSERT_EQ(InvFFTWave(out.data(), mag.data(), ph.data(), count), 0);
            EXPECT_EQ(FirstDiffAt(out, ref), -1) << "count " << count << " kind " << kind;
        }
    }
}

TEST(Reference, WndFuncMatchesPlainForm) {
    struct Format { int bits, channels; };
    const Format formats[] = {{8, 1}, {16, 1}, {8, 2}, {16, 2}, {12, 1}, {8, 0}, {24, 3}};
    std::vector<int> frames = Lengths();
    frames.insert(frames.end(), {1, 3, 1000, 44100});
    for (const Format& f : formats) {
        const int bytesPerFrame = (f.bits == 8 ? 1 : 2) * (f.channels == 1 ? 1 : 2);
        for (int n : frames) {
            for (int type = -1; type <= 4; ++type) {
                const auto bytes = static_cast<std::size_t>(n) * bytesPerFrame;
                const auto seed = static_cast<std::uint32_t>(n * 13 + type + 5 * f.bits + f.channels);
                const auto data = tarnolim::testing::RandomUint8(bytes, seed);
                GuardedBuffer buf(bytes);
                buf.Fill(data.data(), bytes);
                std::vector<unsigned char> ref = data;
                RefWndFunc(ref.data(), n, f.bits, f.channels, type);
                ASSERT_EQ(WndFunc(buf.data(), n, f.bits, f.channels, type), 0);
                EXPECT_EQ(FirstDiffAt(buf.Bytes(), ref), -1) << f.bits << "-bit, " << f.channels << " ch, " << n
                                            << " frames, type " << type;
                EXPECT_TRUE(buf.GuardsIntact());
            }
        }
    }
}

TEST(Reference, EstimateHarmonicSpacingMatchesPlainForm) {
    // kind 0: spectrum of a voiced block; 1: of a noise block; 2: a few
    // random peaks over a low floor; 3: harmonics exactly on every s-th bin,
    // where the running phase meets whole periods and its rounding tells.
    for (int count : Lengths()) {
        for (int kind = 0; kind < 4; ++kind) {
            for (int trial = 0; trial < 4; ++trial) {
                const auto seed = static_cast<std::uint32_t>(count * 17 + kind * 5 + trial);
                const int bins = count / 2 + 1;
                std::vector<double> mag(bins), ph(bins);
                if (kind < 2) {
                    const auto x = kind == 0 ? Voice(count, seed, 20000.0) : Noise(count, seed);
                    RefFFTWave(x.data(), mag.data(), ph.data(), count);
                } else if (kind == 3) {
                    const int s = 3 + trial * 2 + (count > 64 ? trial : 0);
                    for (int n = 1; s * n < bins; ++n) mag[s * n] = 100.0 / n + 3.0 * trial;
                } else {
                    std::mt19937 gen(seed);
                    std::uniform_real_distribution<double> floor(0.0, 2.0);
                    std::uniform_int_distribution<int> bin(0, bins - 1);
                    for (double& m : mag) m = floor(gen);
                    for (int i = 0; i < 6; ++i) mag[bin(gen)] = 50.0 + 1000.0 * floor(gen);
                }
                double spacing = -1.0;
                ASSERT_EQ(tarnolim::spectral::EstimateHarmonicSpacing(mag.data(), count, &spacing), 0);
                EXPECT_EQ(Bits(spacing), Bits(RefSpacing(mag.data(), count)))
                    << "count " << count << " kind " << kind << " trial " << trial << ": " << spacing;
            }
        }
    }
}

TEST(Reference, ShiftWaveFormantMatchesPlainForm) {
    struct Format { int bits, channels; };
    const Format formats[] = {{8, 1}, {16, 1}, {8, 2}, {16, 2}, {0, 0}};
    const double ratios[] = {1e-9, 0.3, 0.5, 0.77, 1.0, 1.0000001, 1.5, 2.0, 3.3, 1e9};
    for (const Format& f : formats) {
        const bool eight = f.bits == 8;
        const int perFrame = f.channels == 1 ? 1 : 2;
        for (int count : Lengths()) {
            for (int kind = 0; kind < 3; ++kind) {
                // Channel c of kind 0/1 is a voice (1 clipped), kind 2 noise.
                std::vector<std::vector<std::int16_t>> chans;
                for (int c = 0; c < perFrame; ++c) {
                    const auto seed = static_cast<std::uint32_t>(count * 19 + kind * 3 + c + 100 * f.bits);
                    chans.push_back(kind == 2 ? Noise(count, seed) : Voice(count, seed, kind == 0 ? 15000.0 : 50000.0));
                }
                const std::size_t bytes = static_cast<std::size_t>(count) * perFrame * (eight ? 1 : 2);
                std::vector<unsigned char> data(bytes);
                for (int i = 0; i < count; ++i) {
                    for (int c = 0; c < perFrame; ++c) {
                        const std::size_t at = static_cast<std::size_t>(i) * perFrame + c;
                        if (eight) data[at] = static_cast<unsigned char>(chans[c][i] / 256 + 128);
                        else std::memcpy(&data[2 * at], &chans[c][i], 2);
                    }
                }
                for (double ratio : ratios) {
                    std::vector<unsigned char> ref = data;
                    RefShiftWaveFormant(ref.data(), count, f.bits, f.channels, ratio);
                    GuardedBuffer buf(bytes);
                    buf.Fill(data.data(), bytes);
                    ASSERT_EQ(ShiftWaveFormant(buf.data(), count, f.bits, f.channels, 0, ratio), 0);
                    EXPECT_EQ(FirstDiffAt(buf.Bytes(), ref), -1) << f.bits << "-bit, " << f.channels << " ch, count " << count
                                                << ", kind " << kind << ", ratio " << ratio;
                    EXPECT_TRUE(buf.GuardsIntact());
                }
            }
        }
    }
}

}  // namespace
