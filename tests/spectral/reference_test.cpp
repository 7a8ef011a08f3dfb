// Bit-for-bit comparison of every spectral routine against its reference
// form in reference.hpp. Inputs are seeded random blocks over every
// transform length from 2 to 8192 and every format pair.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spectral/fft.hpp"
#include "spectral/harmonic_spacing.hpp"
#include "spectral/reference.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::testing::GuardedBuffer;
using namespace tarnolim::testing::reference;

// ------------------------------------------------------------------ inputs

std::vector<int> Lengths() {
    // Gives the 13 powers of two that the transforms are run on.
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
    // The spacing is drawn between 1 and count / 24 bins, or 2 for blocks of up to 48 samples. At
    // 2048 samples the upper end is about 85.
    const double top = count / 24.0 > 2.0 ? count / 24.0 : 2.0;
    const double f0 = 1.0 + unit(gen) * (top - 1.0);
    const double formant = 1.0 + unit(gen) * 12.0;
    std::vector<double> acc(count);
    double peak = 1e-9;
    // Harmonics stop below half the block length and after 80. At count 2 none qualifies, because
    // f0 is at least 1, and the block is noise alone.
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
        // Dividing by the peak puts the largest sample at amplitude. At 60000 everything above
        // about 55 percent of the peak is cut flat at the 16-bit limits.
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
    // Comparing patterns also lets two identical NaNs count as equal, which == would not. The copy
    // avoids reading a double through an integer pointer.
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
    // -2 marks a length mismatch, so a check against -1 fails for it just as it does for a
    // differing element.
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
                // Both parts are filled, so the transform is tested on full complex input; FFTWave
                // alone would only ever pass a zero imaginary part.
                re[i] = value(gen);
                im[i] = value(gen);
            }
            std::vector<double> refRe = re, refIm = im;
            RefFFTCore(refRe.data(), refIm.data(), count, direction);
            // The transform works in place, so each form gets its own copy. Both library forms are
            // held against the reference and thereby against each other.
            std::vector<double> fastRe = re, fastIm = im, plainRe = re, plainIm = im;
            tarnolim::spectral::FFTCore(fastRe.data(), fastIm.data(), count, direction);
            tarnolim::spectral::plain::FFTCore(plainRe.data(), plainIm.data(), count, direction);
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
            // Kind 0 is noise, 1 a voice well inside the range, and 2 a voice clipped at the
            // limits, which spreads energy over many bins.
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
                // The spectrum comes from the reference, so a fault in the library's forward
                // transform cannot affect this test.
                RefFFTWave(x.data(), mag.data(), ph.data(), count);
            } else {
                std::mt19937 gen(seed);
                // Bins with random phases add up roughly like the square root of their number, so
                // dividing by sqrt(count) keeps kind 1 at a few thousand for every length. Kind 2
                // has no such scaling and drives the sums of longer blocks past 32767.
                std::uniform_real_distribution<double> level(0.0, kind == 1 ? 4000.0 / std::sqrt(count) : 30000.0);
                std::uniform_real_distribution<double> angle(-7.0, 7.0);
                for (int k = 0; k < bins; ++k) {
                    mag[k] = level(gen);
                    ph[k] = angle(gen);
                }
            }
            // The output is filled with a non-zero pattern, so a sample that is never written does
            // not pass as a correct 0.
            std::vector<std::int16_t> ref(count), out(count, 0x5a5a);
            RefInvFFTWave(ref.data(), mag.data(), ph.data(), count);
            ASSERT_EQ(InvFFTWave(out.data(), mag.data(), ph.data(), count), 0);
            EXPECT_EQ(FirstDiffAt(out, ref), -1) << "count " << count << " kind " << kind;
        }
    }
}

TEST(Reference, WndFuncMatchesPlainForm) {
    struct Format { int bits, channels; };
    // The last entries use depths and channel counts outside the usual pairs: {24, 3} is handled
    // as 16-bit stereo with 4 bytes a frame, and {8, 0} as 8-bit stereo.
    const Format formats[] = {{8, 1}, {16, 1}, {8, 2}, {16, 2}, {12, 1}, {8, 0}, {24, 3}};
    std::vector<int> frames = Lengths();
    // A window needs no power of two, so odd and everyday lengths are added, including a single
    // frame.
    frames.insert(frames.end(), {1, 3, 1000, 44100});
    for (const Format& f : formats) {
        const int bytesPerFrame = (f.bits == 8 ? 1 : 2) * (f.channels == 1 ? 1 : 2);
        for (int n : frames) {
            // Types -1 and 4 lie outside the four windows. The reference leaves the block as it is
            // for them, and the library call has to return 0 and do the same.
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
                    // Blocks of up to 64 samples use steps 3, 5, 7 and 9, longer ones 3, 6, 9 and
                    // 12. When the step reaches past the last bin, as at count 2, the spectrum
                    // stays all zero and the estimate is 1.
                    const int s = 3 + trial * 2 + (count > 64 ? trial : 0);
                    for (int n = 1; s * n < bins; ++n) mag[s * n] = 100.0 / n + 3.0 * trial;
                } else {
                    std::mt19937 gen(seed);
                    std::uniform_real_distribution<double> floor(0.0, 2.0);
                    std::uniform_int_distribution<int> bin(0, bins - 1);
                    for (double& m : mag) m = floor(gen);
                    // The same bin may be drawn twice, which leaves fewer peaks, and bin 0 may be
                    // drawn too, which the search for the strongest bin skips.
                    for (int i = 0; i < 6; ++i) mag[bin(gen)] = 50.0 + 1000.0 * floor(gen);
                }
                // The estimate is positive, so a call that returns 0 without storing a result is
                // noticed.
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
    // 1e-9 asks for sources far beyond the 64 kept, so no harmonic gets a level, while 1e9 rounds
    // each source number to 0, which becomes harmonic 1. 1.0 leaves the block alone, but 1.0000001
    // takes the full path through the transform and its truncation.
    const double ratios[] = {1e-9, 0.3, 0.5, 0.77, 1.0, 1.0000001, 1.5, 2.0, 3.3, 1e9};
    for (const Format& f : formats) {
        const bool eight = f.bits == 8;
        const int perFrame = f.channels == 1 ? 1 : 2;
        for (int count : Lengths()) {
            for (int kind = 0; kind < 3; ++kind) {
                // Channel c of kind 0/1 is a voice (1 clipped), kind 2 noise.
                std::vector<std::vector<std::int16_t>> chans;
                for (int c = 0; c < perFrame; ++c) {
                    // Adding c gives the two stereo channels different signals, so mixing them up
                    // would change the result.
                    const auto seed = static_cast<std::uint32_t>(count * 19 + kind * 3 + c + 100 * f.bits);
                    chans.push_back(kind == 2 ? Noise(count, seed) : Voice(count, seed, kind == 0 ? 15000.0 : 50000.0));
                }
                const std::size_t bytes = static_cast<std::size_t>(count) * perFrame * (eight ? 1 : 2);
                std::vector<unsigned char> data(bytes);
                for (int i = 0; i < count; ++i) {
                    for (int c = 0; c < perFrame; ++c) {
                        const std::size_t at = static_cast<std::size_t>(i) * perFrame + c;
                        // Reduces 16-bit samples to bytes the way the shift stores them: -32768
                        // becomes 0, 32767 becomes 255, and small values of either sign become
                        // 128.
                        if (eight) data[at] = static_cast<unsigned char>(chans[c][i] / 256 + 128);
                        else std::memcpy(&data[2 * at], &chans[c][i], 2);
                    }
                }
                for (double ratio : ratios) {
                    // Both sides work in place, so each ratio starts again from the untouched
                    // data.
                    std::vector<unsigned char> ref = data;
                    RefShiftWaveFormant(ref.data(), count, f.bits, f.channels, ratio);
                    GuardedBuffer buf(bytes);
                    buf.Fill(data.data(), bytes);
                    // Status 0 is required at every ratio, since a rejected call would leave the
                    // data as it was. The fifth argument has no counterpart in the reference.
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
