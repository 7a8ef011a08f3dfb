// The three analysis exports against a plain, independent reference written
// here from the stated arithmetic alone: same evaluation order, same running
// sums, same math calls, truncation toward zero. Seeded random blocks (tones
// with harmonics and noise, pure noise, silence) in all four formats and
// random settings; every output must match bit for bit. Rows with known
// answers check the reference itself as well as the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/test_signals.hpp"
#include "tarnolim.h"

namespace {

// ---------------------------------------------------------------- helpers

constexpr double kPi = 3.14159265358979323846;

// Truncation toward zero into 64 bits; NaN gives 0, beyond the range saturates.
std::int64_t RefTrunc64(double v) {
    // Only NaN differs from itself. It has to be caught before the cast, which is undefined for
    // NaN and for values a 64-bit integer cannot hold.
    if (v != v) return 0;
    // The cap lies a little below 2^63 (about 9.223e18), so callers can still add a small offset,
    // such as the 1024 in the table lookup, without overflow.
    if (v >= 9.2e18) return INT64_C(9200000000000000000);
    if (v <= -9.2e18) return -INT64_C(9200000000000000000);
    return static_cast<std::int64_t>(v);
}

// Clamps to the int range. Sums and differences are formed in 64 bits first and narrowed here, so
// extreme inputs saturate instead of wrapping.
int RefSatInt(std::int64_t v) {
    return static_cast<int>(std::min<std::int64_t>(INT_MAX, std::max<std::int64_t>(INT_MIN, v)));
}

// Remainder in 0 ... 11.
std::int64_t Mod12(std::int64_t x) {
    // The % operator takes the sign of the dividend: -1 % 12 is -1, which becomes 11.
    std::int64_t r = x % 12;
    return r < 0 ? r + 12 : r;
}

// Largest integer not above a / b, b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // Division truncates toward zero, so a negative inexact quotient is one too high: -50 / 100
    // gives 0 with remainder -50, and the decrement makes it -1.
    std::int64_t q = a / b;
    if ((a % b) != 0 && a < 0) --q;
    return q;
}

// ------------------------------------------------- reference: tone probe

struct RefPyramid {
    // level[0] is the block at full rate; each further level halves both length and rate of the
    // one before.
    std::vector<std::int16_t> level[8];
};

// Builds the eight levels by averaging neighbouring pairs, each level from the previous one, so
// the truncation of one level carries into the next.
RefPyramid RefBuildPyramid(const std::vector<std::int16_t>& x) {
    RefPyramid p;
    p.level[0] = x;
    for (int j = 1; j < 8; ++j) {
        const std::vector<std::int16_t>& prev = p.level[j - 1];
        std::vector<std::int16_t>& cur = p.level[j];
        // An odd last sample is dropped, so level j holds exactly n >> j samples.
        // RefProbeAtFrequency and RefClimb rely on that length.
        cur.resize(prev.size() / 2);
        for (std::size_t i = 0; i < cur.size(); ++i) {
            // The sum needs more than 16 bits; its half fits again. The division truncates toward
            // zero, -3 / 2 = -1, where a right shift would give -2 and break the bit match.
            const std::int32_t sum = std::int32_t{prev[2 * i]} + std::int32_t{prev[2 * i + 1]};
            cur[i] = static_cast<std::int16_t>(sum / 2);
        }
    }
    return p;
}

// One turn of a sine in 4096 steps, scaled to 4096. The first quarter is computed, mirrored into
// the second and negated into the second half, so truncation toward zero stays symmetric. The pass
// with i = 0 also writes table[2048], which the last loop overwrites.
void RefBuildSineTable(std::int32_t table[4096]) {
    for (int i = 0; i <= 1024; ++i) {
        const double v = 4096.0 * std::sin(i * (2.0 * kPi) * (1.0 / 4096.0));
        table[i] = static_cast<std::int32_t>(v);
        table[2048 - i] = static_cast<std::int32_t>(v);
    }
    for (int i = 0; i < 2048; ++i) table[2048 + i] = -table[i];
}

// Picks the first level whose rate is below 2 * v * f, which leaves roughly v to 2v samples per
// period. With rate 44100, v = 4 and f = 440 the limit is 3520; the rates 44100, 22050, 11025 and
// 5512 are too high, 2756 is not, so the level is 4. A NaN limit fails each comparison and ends at
// level 7.
int RefChooseLevel(int rate, double v, double f) {
    for (int j = 0; j <= 6; ++j) {
        if (static_cast<double>(rate >> j) < 2.0 * v * f) return j;
    }
    return 7;
}

// Amplitude of the frequency f in the m samples at x, taken at rate r. The middle of the block is
// multiplied by a trapezoid window and correlated with a table cosine and sine; the length of the
// resulting vector, rescaled, is the amplitude.
double RefProbeAmplitude(const std::int16_t* x, std::int64_t m, double f, double r,
                         const std::int32_t table[4096]) {
    // The window spans 23.76 periods, rounded: r = 44100 and f = 440 give 2381.4, so n = 2381.
    std::int64_t n = RefTrunc64(23.76 * r / f + 0.5);
    std::int64_t start = m / 2 - n / 2;
    // start is raised to zero before start + n is formed. A very low f can saturate n near 9.2e18,
    // and the next line then cuts the window to what the block holds.
    if (start < 0) start = 0;
    if (start + n > m) n = m - start;
    if (n / 4 == 0) return 0.0;  // fewer than four samples: no amplitude
    // End of the rising quarter and start of the falling one. For n = 2381 they lie 595 and 1786
    // samples after start; with s = 1/595 the weight climbs in 595 steps to 1 and falls in 595
    // steps back to about 0.
    const std::int64_t q1 = start + RefTrunc64(static_cast<double>(n) * 0.25 + 0.5);
    const std::int64_t q3 = start + RefTrunc64(static_cast<double>(n) * 3.0 * 0.25 + 0.5);
    const double s = 1.0 / static_cast<double>(n / 4);
    const double step = f / r * 4096.0;
    double w = 0.0, phi = 0.0, re = 0.0, im = 0.0;
    for (std::int64_t i = start; i < start + n; ++i) {
        // The weight is a running sum, changed before it is used, so the first sample already
        // counts with s. Computing it directly from i would round differently and lose the exact
        // match.
        if (i < q1) w += s;
        if (i >= q3) w -= s;
        // phi counts table steps, 4096 per turn, and the mask wraps it. Adding 1024, a quarter
        // turn, turns the sine lookup into a cosine. A product is at most 4096 * 32768 = 2^27, so
        // it fits 32 bits.
        const std::int64_t k = RefTrunc64(phi);
        const std::int32_t cp = table[(k + 1024) & 4095] * std::int32_t{x[i]};
        const std::int32_t sp = table[k & 4095] * std::int32_t{x[i]};
        re = re + w * cp;
        im = im + w * sp;
        phi = phi + step;
    }
    // Undoes the scaling: 4096 comes from the table, the factor 2 from correlating a sine with
    // itself, and 4/3 from the window, whose mean weight is about 3/4. A tone of amplitude 10000
    // thus yields about 10000. The order of the operations decides the last bits.
    return 2.0 * std::sqrt(re * re + im * im) / (static_cast<double>(n) * 4096.0) * 4.0 / 3.0;
}

// What the probes of one analysis share. RefAnalyze fills it once, before the first probe;
// afterwards it is only read. v is the samples-per-period setting after clamping and x the
// reference frequency in Hz.
struct RefContext {
    RefPyramid pyramid;
    std::int32_t table[4096];
    int n, rate;
    double v, x;
};

double RefProbeAtFrequency(const RefContext& c, double f) {
    const int j = RefChooseLevel(c.rate, c.v, f);
    const std::vector<std::int16_t>& lv = c.pyramid.level[j];
    // The rate passed on is the exact quotient, 44100 / 16 = 2756.25, although RefChooseLevel
    // compared the truncated 2756.
    return RefProbeAmplitude(lv.data(), c.n >> j, f, c.rate / std::pow(2.0, j), c.table);
}

// ---------------------------------------------------- reference: estimate

double RefCentsToHz(std::int64_t t, double x) {
    // Pitch is counted in hundredths of a semitone, with 6900 at the reference frequency: 5700 is
    // one octave lower, 220 Hz for x = 440.
    return std::pow(2.0, static_cast<double>(t - 6900) / 1200.0) * x;
}

std::int64_t At(const std::vector<std::int32_t>& a, std::int64_t i) {
    // Bins outside the spectrum count as silent, so the scoring may look at offsets such as s - 19
    // or s + 34 without checking bounds.
    return (i < 0 || i >= static_cast<std::int64_t>(a.size())) ? 0 : a[static_cast<std::size_t>(i)];
}

// Rates semitone s as a fundamental. Offsets 12, 19, 24, 28 and 34 are the nearest semitones to
// harmonics 2, 3, 4, 5 and 7 and add to the score; energy at intervals that point to another
// fundamental subtracts. partial reports which of harmonics 1, 2 and 4 is strongest.
void RefScoreSemitone(const std::vector<std::int32_t>& a, std::int64_t s, int& score, int& partial) {
    const std::int64_t b = At(a, s);
    const std::int64_t support = At(a, s + 19) + At(a, s + 28) + At(a, s + 34);
    const std::int64_t penalty = At(a, s - 12) + At(a, s + 7) + At(a, s + 16) + At(a, s - 19) + At(a, s - 7);
    const double v = 0.9 * static_cast<double>(At(a, s + 12)) + static_cast<double>(b) +
                     0.8 * static_cast<double>(At(a, s + 24)) + 0.7 * static_cast<double>(support) -
                     0.6 * static_cast<double>(penalty);
    score = static_cast<int>(v);
    partial = 1;
    // Ties go to the higher partial, because the second test runs last and may overwrite the
    // first. If all three bins are zero, both tests hold and partial is 4.
    if (At(a, s + 12) >= b && At(a, s + 12) >= At(a, s + 24)) partial = 2;
    if (At(a, s + 24) >= b && At(a, s + 24) >= At(a, s + 12)) partial = 4;
}

// Hill climb on the probe amplitude in steps of 25, 5 and 1 cents. Each round tries five pitches
// around t and moves to the loudest, so the result is at most 2 * (25 + 5 + 1) = 62 cents from t0.
std::int64_t RefClimb(const RefContext& c, std::int64_t t0) {
    // The level is chosen once, from the start pitch, and kept while t moves. Choosing it anew for
    // each candidate would compare amplitudes from different levels.
    const int j = RefChooseLevel(c.rate, c.v, RefCentsToHz(t0, c.x));
    const std::vector<std::int16_t>& lv = c.pyramid.level[j];
    const double r = c.rate / std::pow(2.0, j);
    std::int64_t t = t0;
    for (int step = 25; step >= 1; step /= 5) {
        double best = 0.0;
        // Index 2 is the unmoved pitch. In silence no amplitude exceeds 0, so t stays put; among
        // equal positive amplitudes the lowest candidate wins.
        int bestK = 2;
        for (int k = 0; k <= 4; ++k) {
            const double a = RefProbeAmplitude(lv.data(), c.n >> j, RefCentsToHz(t + (k - 2) * step, c.x), r,
                                               c.table);
            if (a > best) {
                best = a;
                bestK = k;
            }
        }
        t = t + (bestK - 2) * step;
    }
    return t;
}

// Fine search over t - 5 ... t + 5 on the full-rate samples. The stretch of five periods that ends
// at the middle of the block is compared with the signal about five periods later, and the
// candidate with the smallest summed difference wins.
std::int64_t RefRefine(const RefContext& c, std::int64_t t) {
    const std::vector<std::int16_t>& x = c.pyramid.level[0];
    const double fivePeriods = 5.0 * c.rate / RefCentsToHz(t, c.x);
    const std::int64_t p = RefTrunc64(fivePeriods);
    const std::int64_t half = c.n / 2;
    // The search reads x[start] ... x[n/2 + m] for every candidate; when that
    // leaves the block (or five periods are no number) the climbed pitch stands.
    if (fivePeriods != fivePeriods || p > half) return t;
    // All eleven candidates are checked before any sample is read. A lower pitch has a longer lag,
    // so one candidate can leave the block while the others fit.
    for (std::int64_t h = t - 5; h <= t + 5; ++h) {
        const std::int64_t m = RefTrunc64(5.0 * c.rate / RefCentsToHz(h, c.x));
        if (half + m > c.n - 1) return t;
    }
    // The compared stretch has the same length p for all candidates, so their sums can be compared
    // directly.
    const std::int64_t start = half - p;
    std::int64_t best = t - 5;
    double bestSum = 0.0;
    for (std::int64_t h = t - 5; h <= t + 5; ++h) {
        const double lambda = 5.0 * c.rate / RefCentsToHz(h, c.x);
        const std::int64_t m = RefTrunc64(lambda);
        // The lag is rarely a whole number, so the later sample is interpolated linearly. At 22050
        // Hz and a pitch of 220 Hz the lag is 501.136: m = 501 and fr = 0.136.
        const double fr = lambda - static_cast<double>(m);
        double d = 0.0;
        for (std::int64_t i = 0; i < p; ++i) {
            d = d + std::fabs((1.0 - fr) * x[start + m + i] + fr * x[start + m + i + 1] - x[start + i]);
        }
        // The first candidate is taken unconditionally and later ones must be strictly smaller, so
        // a tie keeps the lowest pitch. Silence therefore ends at t - 5.
        if (h == t - 5 || d < bestSum) {
            best = h;
            bestSum = d;
        }
    }
    return best;
}

// Peak level of the untouched wave, with all channels included, in a window around the middle of
// the block. The estimated pitch matters because the window covers at least two of its periods, as
// far as the block allows.
int RefPeakLevel(const RefContext& c, const void* wave, const AnalysisParams& prm, std::int64_t pitch) {
    const std::int64_t lw = prm.levelWindow;
    // A positive levelWindow is a fraction of a second, rounded up: 10 at 22050 Hz gives 2205
    // frames. A negative one is a frame count, so -300 means 300. Zero leaves the length to the
    // two-period minimum. In 64 bits, negating INT_MIN is no overflow.
    std::int64_t w = lw > 0 ? (lw + c.rate - 1) / lw : -lw;
    const std::int64_t twoPeriods = RefTrunc64(2.0 * c.rate / RefCentsToHz(pitch, c.x));
    if (w < twoPeriods) w = twoPeriods;
    if (w > c.n) w = c.n;
    const std::int64_t start = c.n / 2 - w / 2;
    const std::int64_t samples = w * prm.channels;
    // The start values are the opposite ends of the 16-bit range, so the first sample read
    // replaces both.
    std::int64_t smallest = 32767, largest = -32768;
    for (std::int64_t i = start * prm.channels; i < start * prm.channels + samples; ++i) {
        std::int64_t v;
        if (prm.bitsPerSample == 16) {
            std::int16_t s;
            std::memcpy(&s, static_cast<const unsigned char*>(wave) + 2 * i, 2);
            v = s;
        } else {
            v = static_cast<const std::uint8_t*>(wave)[i];
        }
        smallest = std::min(smallest, v);
        largest = std::max(largest, v);
    }
    if (prm.bitsPerSample == 8) {
        // 8-bit samples are unsigned with silence at 128; this brings the extremes to the 16-bit
        // scale after the search.
        smallest = (smallest - 128) * 256;
        largest = (largest - 128) * 256;
    }
    // The larger magnitude is doubled. A sample of -32768 would give 65536, hence the cap at
    // 65535.
    return static_cast<int>(std::min<std::int64_t>(65535, 2 * std::max(std::llabs(largest), std::llabs(smallest))));
}

// Sums the probed amplitudes of the first eight multiples of the pitch, each on the level that
// suits its own frequency. Unlike the spectrum loop, it does not leave out multiples above half
// the sample rate.
int RefHarmonicLevel(const RefContext& c, std::int64_t pitch) {
    const double f0 = RefCentsToHz(pitch, c.x);
    double sum = 0.0;
    for (int k = 1; k <= 8; ++k) sum = sum + RefProbeAtFrequency(c, k * f0);
    return static_cast<int>(std::min<std::int64_t>(65535, RefTrunc64(sum)));
}

// Expected outcome of one call. With result 2 the other fields keep their defaults and carry no
// meaning.
struct RefAnalysis {
    int result = 0;
    std::vector<std::uint16_t> spectrum;
    int pitch = 0, peak = 0, harmonic = 0;
};

std::int16_t LoadSample16(const void* wave, std::int64_t i) {
    // Copied byte by byte because the tests also pass waves that start at an odd address, where
    // reading through a 16-bit pointer would be undefined.
    std::int16_t s;
    std::memcpy(&s, static_cast<const unsigned char*>(wave) + 2 * i, 2);
    return s;
}

// Runs the whole analysis in order: check the settings, mix to one channel, build the levels and
// the sine table, probe the spectrum, then derive the pitch from the spectrum and both level
// values from that pitch.
RefAnalysis RefAnalyze(const void* wave, const AnalysisParams& prm, double referenceHz, double samplesPerPeriod) {
    RefAnalysis out;
    if (wave == nullptr || prm.frameCount <= 0 || prm.sampleRate <= 0 ||
        (prm.bitsPerSample != 8 && prm.bitsPerSample != 16) || (prm.channels != 1 && prm.channels != 2) ||
        prm.semitoneCount <= 0 || prm.stepsPerSemitone < 1 || prm.stepsPerSemitone > 20 || prm.channelMode < 0 ||
        prm.channelMode > 3) {
        out.result = 2;
        return out;
    }
    // Zero, -0.0 and negative values, infinity included, select 440. NaN fails the comparison and
    // is kept.
    const double x = referenceHz <= 0 ? 440.0 : referenceHz;
    double v = samplesPerPeriod;
    // NaN passes both comparisons unchanged; RefChooseLevel then falls through to level 7.
    if (v < 4.0) v = 4.0;
    else if (v > 100.0) v = 100.0;

    const int n = prm.frameCount;
    std::vector<std::int16_t> mono(static_cast<std::size_t>(n));
    const auto* bytes = static_cast<const std::uint8_t*>(wave);
    for (int i = 0; i < n; ++i) {
        // s is computed in int and always fits 16 bits again: the extreme difference (32767 +
        // 32768) / 2 truncates to 32767, and (0 + 0 - 256) * 128 is -32768. channelMode selects
        // sum, difference, left or right, and has no effect on mono input.
        int s = 0;
        if (prm.bitsPerSample == 16 && prm.channels == 1) {
            s = LoadSample16(wave, i);
        } else if (prm.bitsPerSample == 16) {
            const int l = LoadSample16(wave, 2 * std::int64_t{i}), r = LoadSample16(wave, 2 * std::int64_t{i} + 1);
            s = prm.channelMode == 0 ? (l + r) / 2 : prm.channelMode == 1 ? (l - r) / 2 : prm.channelMode == 2 ? l : r;
        } else if (prm.channels == 1) {
            s = (bytes[i] - 128) * 256;
        } else {
            const int l = bytes[2 * std::size_t(i)], r = bytes[2 * std::size_t(i) + 1];
            s = prm.channelMode == 0   ? (l + r - 256) * 128
                : prm.channelMode == 1 ? (l - r) * 128
                : prm.channelMode == 2 ? (l - 128) * 256
                                       : (r - 128) * 256;
        }
        mono[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(s);
    }

    RefContext c;
    c.pyramid = RefBuildPyramid(mono);
    RefBuildSineTable(c.table);
    c.n = n;
    c.rate = prm.sampleRate;
    c.v = v;
    c.x = x;

    const int kk = prm.stepsPerSemitone;
    const std::int64_t bins = std::int64_t{prm.semitoneCount} * kk;
    out.spectrum.assign(static_cast<std::size_t>(bins), 0);
    for (std::int64_t i = 0; i < bins; ++i) {
        // Shifts the steps so that each semitone's exact pitch lies in the middle of its group:
        // with 4 steps per semitone, bin 2 has k = 0 and bin 6 has k = 4. The pitch estimate picks
        // its bins by the same offset.
        const std::int64_t k = i - kk / 2;
        const double f =
            std::pow(2.0, (static_cast<double>(k) / kk + prm.lowestNote - 69) / 12) * x;
        // Bins above half the sample rate keep the zero they were assigned.
        if (f > prm.sampleRate * 0.5) continue;
        // Amplitude times pi / 2: 10000 becomes 15707.96 and is stored as 15707, the first known
        // answer.
        const std::int64_t value = RefTrunc64(RefProbeAtFrequency(c, f) * kPi * 0.5);
        out.spectrum[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::min<std::int64_t>(65535, value));
    }

    // Pitch estimate.
    std::vector<std::int32_t> a(static_cast<std::size_t>(prm.semitoneCount));
    std::int32_t peak = 0;
    for (std::size_t s = 0; s < a.size(); ++s) {
        // The estimate uses only the centre bin of each semitone, from the already truncated
        // spectrum.
        a[s] = out.spectrum[static_cast<std::size_t>(kk / 2 + std::int64_t(s) * kk)];
        peak = std::max(peak, a[s]);
    }
    for (std::int32_t& value : a) {
        // Drops what lies below one percent of the strongest semitone, so faint noise adds nothing
        // to the scores. The division is integral: with a peak under 100 the limit is 0 and
        // nothing is dropped.
        if (value < peak / 100) value = 0;
    }
    // Lower than any reachable score, since the penalties amount to at most 0.6 * 5 * 65535 =
    // 196605. The first semitone is therefore always accepted, and a later one needs a strictly
    // higher score.
    int bestScore = -327680, bestS = 0, bestPartial = 1;
    for (int s = 0; s < prm.semitoneCount; ++s) {
        int score, partial;
        RefScoreSemitone(a, s, score, partial);
        if (score > bestScore) {
            bestScore = score;
            bestS = s;
            bestPartial = partial;
        }
    }
    // When the second or fourth partial is strongest, the climb runs there and the octaves are
    // taken off afterwards. In the row with 231, 462 and 693 Hz the best semitone is 58, so the
    // climb starts at 5800 + 1200 = 7000, near 462 Hz at about 6984, and the final pitch is 5784.
    const std::int64_t octaves = bestPartial == 2 ? 1200 : bestPartial == 4 ? 2400 : 0;
    const std::int64_t t0 = (std::int64_t{prm.lowestNote} + bestS) * 100 + octaves;
    const std::int64_t t = RefClimb(c, t0) - octaves;
    const std::int64_t p = RefRefine(c, t);
    out.pitch = RefSatInt(p);
    out.peak = RefPeakLevel(c, wave, prm, p);
    out.harmonic = RefHarmonicLevel(c, p);
    return out;
}

// ------------------------------------------------ reference: pitch marks

int RefGetWavePitch(const void* wave, int position, int period, int bitsPerSample, int channels,
                    int frameCount) {
    // Looks for the largest sample about one period after position and returns its distance from
    // there. With no frames there is nothing to read, and the period comes back unchanged.
    if (frameCount < 1) return period;
    // The window reaches from 95 to 105 percent of the period: position 100 and period 200 give
    // 290 ... 310, both ends included. 64-bit sums keep extreme arguments from overflowing.
    std::int64_t lo = std::int64_t{position} + RefTrunc64(0.95 * period);
    std::int64_t hi = std::int64_t{position} + RefTrunc64(1.05 * period);
    if (lo >= frameCount) lo = frameCount - 1;
    if (hi >= frameCount) hi = frameCount - 1;
    // Only lo is raised to zero. A window that lies wholly before the buffer keeps hi negative,
    // the loop does not run, and best still stands for the given period.
    if (lo < 0) lo = 0;
    std::int64_t best = std::int64_t{position} + period;
    // One below the smallest stereo sum, -65536, so the first sample examined is always taken.
    // Later equal values do not replace it.
    std::int64_t largest = -65537;
    for (std::int64_t i = lo; i <= hi; ++i) {
        std::int64_t value;
        // Any sample size other than 8 is read as 16 bits and any channel count other than 1 as
        // two channels, whose samples are added.
        if (bitsPerSample == 8) {
            const auto* b = static_cast<const std::uint8_t*>(wave);
            value = channels == 1 ? b[i] : b[2 * i] + b[2 * i + 1];
        } else {
            value = channels == 1 ? LoadSample16(wave, i) : LoadSample16(wave, 2 * i) + LoadSample16(wave, 2 * i + 1);
        }
        if (value > largest) {
            largest = value;
            best = i;
        }
    }
    // A position near -INT_MAX can make the distance larger than an int holds, so it saturates.
    return RefSatInt(best - position);
}

// ------------------------------------------------- reference: correction

std::vector<std::int64_t> RefSmooth(const std::vector<std::int64_t>& v, const int* flags, int pointCount, int h) {
    // Triangular weighted mean over the points with flag 0. A flagged point still receives a value
    // from its neighbours; if none within reach has flag 0, it stays 0.
    std::vector<std::int64_t> out(static_cast<std::size_t>(pointCount), 0);
    for (int t = 0; t < pointCount; ++t) {
        double wsum = 0.0, tsum = 0.0;
        for (int e = t - h; e <= t + h; ++e) {
            if (e < 0 || e >= pointCount || flags[e] != 0) continue;
            // The weight falls linearly from 1 at t to 0 at distance h, so with h = 15 the direct
            // neighbour counts 14/15 and the outermost points nothing.
            const double w = 1.0 - static_cast<double>(std::abs(e - t)) / h;
            wsum = wsum + w;
            tsum = tsum + w * static_cast<double>(v[static_cast<std::size_t>(e)]);
        }
        // floor(x + 0.5) rounds halves upward for negative values too: -2.5 becomes -2.
        if (wsum > 0) out[static_cast<std::size_t>(t)] = RefSatInt(RefTrunc64(std::floor(tsum / wsum + 0.5)));
    }
    return out;
}

// Corrects the curve in place: smooth it, find for each smoothed point the distance to its target
// pitch, smooth those distances, then add them to the original points. Because the smoothed curve
// only serves to find the target, quick movement such as vibrato stays in the result.
void RefTunePitch(int* curve, const int* flags, const TuneParams& prm, const int* degrees) {
    const int pc = prm.pointCount;
    if (pc <= 0) return;
    std::vector<std::int64_t> values(curve, curve + pc);
    const std::vector<std::int64_t> smooth = RefSmooth(values, flags, pc, 15);
    std::vector<std::int64_t> corr(static_cast<std::size_t>(pc), 0);
    for (int l = 0; l < pc; ++l) {
        // Flag 1 excludes a point entirely. Other nonzero flags keep a point out of the averages,
        // yet it is still corrected from its neighbours.
        if (flags[l] == 1) continue;
        const std::int64_t q = smooth[static_cast<std::size_t>(l)];
        const std::int64_t off = prm.gridOffset;
        // Nearest grid line, halves going up: 6050 with offset 0 gives 6100, with offset 50 it
        // stays 6050, and 6000 with offset 30 gives 6030. FloorDiv keeps this right below the
        // offset.
        std::int64_t g = off + 100 * FloorDiv(q - off + 50, 100);
        if (prm.useDegreeTable > 0 && prm.keyNote >= 1 && degrees != nullptr) {
            // h is the pitch class that counts as degree 0. keyMode 1 moves it up three semitones,
            // so keyNote 10 in that mode gives h = 0, the same as keyNote 1 in the others.
            const std::int64_t h = prm.keyMode == 1 ? Mod12(std::int64_t{prm.keyNote} + 2) : prm.keyNote - 1;
            const std::int64_t k = (g - off) / 100;
            // The entry for pitch class 9, that of note 69, is subtracted so that the reference
            // note stays in place. For 6400 and keyNote 1: k = 64, degree 4 holds -14, degree 9
            // holds 0, and the target is 6386.
            g = g + degrees[Mod12(k - h + 12)] - degrees[Mod12(21 - h)];
        }
        corr[static_cast<std::size_t>(l)] = RefSatInt(g - q);
    }
    // The narrower second smoothing turns a jump between two grid lines into a glide.
    const std::vector<std::int64_t> sc = RefSmooth(corr, flags, pc, 10);
    const std::int64_t from = std::max<std::int64_t>(0, prm.applyStart);
    // Summed in 64 bits, since applyLength may be INT_MAX. A negative length leaves the range
    // empty.
    const std::int64_t to = std::min<std::int64_t>(pc, std::int64_t{prm.applyStart} + prm.applyLength);
    for (std::int64_t r = from; r < to; ++r) {
        if (flags[r] != 1) curve[r] = RefSatInt(std::int64_t{curve[r]} + sc[static_cast<std::size_t>(r)]);
    }
}

// ---------------------------------------------------------- test signals

struct Block {
    std::vector<unsigned char> bytes;  // the wave buffer
};

// Tones with harmonics plus noise (or noise alone, or silence) as 16-bit
// values, then stored in the requested format.
Block MakeBlock(std::mt19937& rng, int frames, int rate, int bits, int channels, int kind) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // One to eight partials over a fundamental between 40 and 2560 Hz.
    const int partials = 1 + static_cast<int>(u(rng) * 8);
    const double f0 = 40.0 * std::pow(2.0, u(rng) * 6.0);
    double amp[8], phase[8];
    for (int k = 0; k < 8; ++k) {
        amp[k] = 12000.0 * u(rng) / (1 + k * u(rng));
        phase[k] = 2.0 * kPi * u(rng);
    }
    const double noise = kind == 1 ? 20000.0 * u(rng) : 1500.0 * u(rng) * u(rng);
    const double balance = u(rng);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Block b;
    b.bytes.resize(static_cast<std::size_t>(frames) * channels * (bits / 8));
    for (int i = 0; i < frames; ++i) {
        double tone = 0.0;
        if (kind == 0) {
            for (int k = 0; k < partials; ++k) tone += amp[k] * std::sin(2.0 * kPi * f0 * (k + 1) * i / rate + phase[k]);
        }
        for (int ch = 0; ch < channels; ++ch) {
            // The channels differ by balance and by their own noise, so the four channel modes
            // lead to different blocks. Silence draws no noise and leaves the generator where it
            // was.
            double v = kind == 2 ? 0.0 : (ch == 0 ? tone : tone * balance) + noise * gauss(rng);
            // Partials can add up beyond 16 bits, so the value is limited before the cast.
            v = std::max(-32768.0, std::min(32767.0, v));
            const std::size_t idx = static_cast<std::size_t>(i) * channels + ch;
            if (bits == 16) {
                const auto s = static_cast<std::int16_t>(v);
                std::memcpy(&b.bytes[2 * idx], &s, 2);
            } else {
                // Maps -32768 to 0 and 32767 to 127 + 128 = 255.
                b.bytes[idx] = static_cast<std::uint8_t>(std::max(0, std::min(255, static_cast<int>(v) / 256 + 128)));
            }
        }
    }
    return b;
}

// Labels a failing case with all its settings, which is the quickest way to find it among the
// random ones.
std::string Describe(const AnalysisParams& p, double ref, double spp, int kind) {
    return "n=" + std::to_string(p.frameCount) + " R=" + std::to_string(p.sampleRate) +
           " bits=" + std::to_string(p.bitsPerSample) + " ch=" + std::to_string(p.channels) +
           " L=" + std::to_string(p.lowestNote) + " S=" + std::to_string(p.semitoneCount) +
           " K=" + std::to_string(p.stepsPerSemitone) + " mode=" + std::to_string(p.channelMode) +
           " lw=" + std::to_string(p.levelWindow) + " X=" + std::to_string(ref) + " V=" + std::to_string(spp) +
           " kind=" + std::to_string(kind);
}

// ------------------------------------------------------------------ tests

// Known answers (-1: none given) first, then seeded random settings.
struct AnalysisCase {
    AnalysisParams params;
    double referenceHz, samplesPerPeriod;
    int kind;  // 0 tones and noise, 1 noise, 2 silence, 3 the given partials
    std::vector<tarnolim::testing::Partial> partials;
    int bin0, pitch, peak, harmonic;
};

std::vector<AnalysisCase> AnalysisCases(std::mt19937& rng) {
    using P = AnalysisParams;
    // Rows one and two probe the same tone: with 100 samples per period the full-rate level is
    // used and gives 15707; with 4 the probe runs on level 4, where averaging 16 samples weakens
    // the tone to 15090. In the silent row the first semitone wins with score 0, the climb stays,
    // and the fine search ends at 5700 - 5 = 5695.
    std::vector<AnalysisCase> cases = {
        {P{16384, 44100, 16, 1, 69, 1, 1, 0, 0}, 440.0, 100.0, 3, {{10000, 440, 0.3}}, 15707, -1, -1, -1},
        {P{16384, 44100, 16, 1, 69, 1, 1, 0, 0}, 440.0, 4.0, 3, {{10000, 440, 0.3}}, 15090, -1, -1, -1},
        {P{4096, 22050, 16, 1, 48, 24, 2, 0, 10}, 440.0, 8.0, 3, {{8000, 220, 0.0}, {4000, 440, 0.5}},
         -1, 5700, 22486, 12102},
        {P{4096, 22050, 16, 1, 45, 30, 3, 0, -300}, 440.0, 4.0, 3,
         {{3000, 231, 0.3}, {9000, 462, 0.6}, {2000, 693, 0.9}}, -1, 5784, -1, -1},
        {P{4096, 22050, 16, 1, 40, 40, 1, 0, 50}, 432.0, 100.0, 3,
         {{2000, 150, 0.3}, {2500, 300, 0.6}, {1000, 450, 0.9}, {9000, 600, 1.2}}, -1, 5069, -1, -1},
        {P{3000, 44100, 8, 2, 57, 20, 4, 1, 100}, 0.0, 6.0, 2, {}, 0, 5695, 0, 0},
    };
    auto pick = [&](std::initializer_list<int> v) {
        return *(v.begin() + std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng));
    };
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (int c = 0; c < 200; ++c) {
        AnalysisParams p{};
        p.sampleRate = uni(0, 3) == 0 ? pick({uni(1, 200000), INT_MAX})
                                      : pick({8000, 11025, 22050, 44100, 48000, 96000, 1, 3, 100});
        // Uniform in the logarithm from 1 to 20000, so very short blocks turn up as often as long
        // ones per octave.
        p.frameCount = static_cast<int>(std::exp(real(0.0, std::log(20000.0))));
        p.bitsPerSample = pick({8, 16});
        p.channels = pick({1, 2});
        p.channelMode = uni(0, 3);
        p.lowestNote = uni(0, 3) == 0 ? pick({uni(-300, 300), INT_MIN, INT_MAX}) : uni(0, 100);
        p.semitoneCount = uni(1, 60);
        p.stepsPerSemitone = uni(1, 20);
        p.levelWindow = pick({uni(1, 200), -uni(0, 30000), 0, INT_MAX, INT_MIN, 1, uni(INT_MIN, INT_MAX)});
        const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
        const double refs[] = {0, -1, 440, 432, real(1.0, 5000.0), 1e-3, 1e6, inf, -inf, nan, -0.0, 1e300};
        const double spps[] = {real(4.0, 100.0), real(0, 8), 2, 1000, nan, inf, -inf, 4, 100};
        // Two cases in three use an ordinary value; the rest draw from the list of special ones.
        // The upper index must follow the length of its array, here and on the next line.
        const double ref = uni(0, 2) ? real(400.0, 480.0) : refs[uni(0, 11)];
        const double spp = uni(0, 2) ? real(4.0, 40.0) : spps[uni(0, 8)];
        const int kind = uni(0, 9) == 9 ? 2 : uni(0, 8) == 0 ? 1 : 0;
        // Now and then one field out of its range: result 2.
        AnalysisParams bad = p;
        // Seven of the 31 outcomes spoil one field, so most cases still run the whole analysis.
        switch (uni(0, 30)) {
            case 0: bad.bitsPerSample = pick({0, 24, 9}); break;
            case 1: bad.channels = pick({0, 3, -1}); break;
            case 2: bad.channelMode = pick({-1, 4}); break;
            case 3: bad.stepsPerSemitone = pick({0, 21, -5}); break;
            case 4: bad.semitoneCount = pick({0, INT_MIN}); break;
            case 5: bad.sampleRate = pick({0, -44100}); break;
            case 6: bad.frameCount = pick({0, -1}); break;
            default: break;
        }
        cases.push_back({bad, ref, spp, kind, {}, -1, -1, -1, -1});
    }
    return cases;
}

TEST(Reference, AnalyzeWaveDataMatchesReference) {
    // The case table is built completely before the loop, then the same generator supplies blocks,
    // offsets and masks. An added or removed draw changes everything after it.
    std::mt19937 rng(20261222);
    for (const AnalysisCase& c : AnalysisCases(rng)) {
        const AnalysisParams& p = c.params;
        // Invalid rows keep the block of their valid form.
        AnalysisParams shape = p;
        shape.frameCount = std::max(p.frameCount, 1);
        shape.bitsPerSample = p.bitsPerSample == 8 ? 8 : 16;
        shape.channels = p.channels == 1 ? 1 : 2;
        Block b;
        if (c.kind == 3) {
            const std::vector<std::int16_t> x = tarnolim::testing::SumOfSines(p.frameCount, p.sampleRate, c.partials);
            b.bytes.resize(x.size() * 2);
            std::memcpy(b.bytes.data(), x.data(), b.bytes.size());
        } else {
            b = MakeBlock(rng, shape.frameCount, std::max(p.sampleRate, 1), shape.bitsPerSample, shape.channels,
                          c.kind);
        }
        // Some blocks start at an odd address.
        const std::size_t offset = static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 3)(rng) == 0);
        b.bytes.insert(b.bytes.begin(), offset, 0);
        const unsigned char* wave = b.bytes.data() + offset;
        // A random subset of the destinations.
        const unsigned mask = std::uniform_int_distribution<unsigned>(0, 15)(rng) | (c.kind == 3 ? 15u : 0u);
        SCOPED_TRACE(Describe(p, c.referenceHz, c.samplesPerPeriod, c.kind));
        const RefAnalysis want = RefAnalyze(wave, p, c.referenceHz, c.samplesPerPeriod);
        // These checks look at the reference, not the library, so an error common to both would
        // still show up in the known rows.
        if (c.bin0 >= 0) {
            EXPECT_EQ(want.spectrum[0], c.bin0);
        }
        if (c.pitch >= 0) {
            EXPECT_EQ(want.pitch, c.pitch);
        }
        if (c.peak >= 0) {
            EXPECT_EQ(want.peak, c.peak);
        }
        if (c.harmonic >= 0) {
            EXPECT_EQ(want.harmonic, c.harmonic);
        }

        // One spare entry past the spectrum catches a write beyond it.
        // One spare entry past the spectrum catches a write beyond it. On
        // failure every destination keeps its marker.
        const std::size_t bins = want.result == 0 ? want.spectrum.size() : 4;
        std::vector<std::uint16_t> spectrum(bins + 1, 0xBEEF);
        int pitch = -1, peak = -1, harmonic = -1;
        const int result = ZQ_AnalyzeWaveData2(wave, (mask & 1) ? spectrum.data() : nullptr,
                                               (mask & 2) ? &pitch : nullptr, (mask & 4) ? &peak : nullptr,
                                               (mask & 8) ? &harmonic : nullptr, &p, c.referenceHz,
                                               c.samplesPerPeriod);
        // Stops the test here on a mismatch, because the comparisons below assume both sides agree
        // on success.
        ASSERT_EQ(result, want.result);
        const bool ok = result == 0;
        EXPECT_EQ(pitch, ok && (mask & 2) ? want.pitch : -1);
        EXPECT_EQ(peak, ok && (mask & 4) ? want.peak : -1);
        EXPECT_EQ(harmonic, ok && (mask & 8) ? want.harmonic : -1);
        EXPECT_EQ(spectrum.back(), 0xBEEF);
        // The spare entry is removed after its check so that both vectors have equal length. A
        // spectrum that was not requested must still hold only markers.
        spectrum.pop_back();
        EXPECT_EQ(spectrum, ok && (mask & 1) ? want.spectrum : std::vector<std::uint16_t>(bins, 0xBEEF));
    }
}

TEST(Reference, GetWavePitchMatchesReference) {
    std::mt19937 rng(7);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int bitsValues[] = {8, 16, 24, 0};
    const int channelValues[] = {1, 2, 3, 0};
    for (int c = 0; c < 400; ++c) {
        const int bits = bitsValues[uni(0, 3)], channels = channelValues[uni(0, 3)];
        const int frameCount = uni(0, 5) == 0 ? uni(0, 3) : uni(1, 600);
        // Sized for what will be read: channel counts 3 and 0 are treated as stereo, and sizes 24
        // and 0 as 16 bits.
        const int samples = frameCount * (channels == 1 ? 1 : 2);
        // A narrow value range makes ties common; a wide one covers the
        // sample extremes.
        const int span = uni(0, 1) ? 3 : 65535;
        std::vector<unsigned char> wave(static_cast<std::size_t>(samples) * (bits == 8 ? 1 : 2));
        for (int i = 0; i < samples; ++i) {
            if (bits == 8) {
                wave[i] = static_cast<unsigned char>(span == 3 ? 126 + uni(0, 3) : uni(0, 255));
            } else {
                const auto v = static_cast<std::int16_t>(span == 3 ? uni(-1, 2) : uni(-32768, 32767));
                std::memcpy(&wave[2 * std::size_t(i)], &v, 2);
            }
        }
        // Near -INT_MAX with a period near INT_MAX the window end lies more
        // than INT_MAX beyond the position, inside the buffer.
        const int positions[] = {uni(-60, frameCount + 60), uni(0, frameCount), INT_MIN, INT_MAX, 0,
                                 -INT_MAX + uni(0, frameCount)};
        const int periods[] = {uni(-40, 400), uni(0, 30), INT_MIN, INT_MAX, 0, -1, INT_MAX - uni(0, 9)};
        // Four times in six an ordinary value from the first two entries, otherwise one of the
        // extremes.
        const int position = positions[uni(0, 5) < 4 ? uni(0, 1) : uni(2, 5)];
        const int period = periods[uni(0, 5) < 4 ? uni(0, 1) : uni(2, 6)];
        SCOPED_TRACE("bits=" + std::to_string(bits) + " ch=" + std::to_string(channels) + " frames=" +
                     std::to_string(frameCount) + " position=" + std::to_string(position) + " period=" +
                     std::to_string(period));
        const void* data = wave.empty() ? nullptr : wave.data();
        // The fourth argument is random and has no counterpart in the reference, so the result
        // must not depend on it.
        EXPECT_EQ(GetWavePitch(data, position, period, uni(-5, 5), bits, channels, frameCount),
                  RefGetWavePitch(data, position, period, bits, channels, frameCount));
    }
}

TEST(Reference, TunePitchMatchesReference) {
    std::mt19937 rng(11);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Known answers: a constant curve of 6040, 5960, 6050 (grid 0 and 50),
    // 6000 on a grid shifted by 30, and a degree-table target.
    struct Known {
        int value, gridOffset, useTable, keyNote, expected;
    };
    // On a constant curve smoothing changes nothing, so each expected value is simply the target
    // pitch for that value.
    const Known known[] = {{6040, 0, 0, 0, 6000}, {5960, 0, 0, 0, 6000}, {6050, 0, 0, 0, 6100},
                           {6050, 50, 0, 0, 6050}, {6000, 30, 0, 0, 6030}, {6400, 0, 1, 1, 6386}};
    int degrees[12] = {0, 0, 0, 0, -14, 0, 0, 0, 0, 0, 0, 0};
    for (const Known& k : known) {
        std::vector<int> curve(40, k.value), refCurve(40, k.value);
        const std::vector<int> flags(40, 0);
        const TuneParams p{40, 0, 40, k.gridOffset, k.useTable, k.keyNote, 0};
        RefTunePitch(refCurve.data(), flags.data(), p, degrees);
        // Checks the reference against the hand-worked answer before the library is compared with
        // it.
        EXPECT_EQ(refCurve, std::vector<int>(40, k.expected));
        EXPECT_EQ(TunePitch(curve.data(), flags.data(), &p, degrees), 0);
        EXPECT_EQ(curve, refCurve);
    }
    for (int c = 0; c < 300; ++c) {
        const int pointCount = uni(0, 9) == 0 ? uni(-3, 3) : uni(1, 200);
        const std::size_t size = static_cast<std::size_t>(std::max(pointCount, 0));
        std::vector<int> curve(size), flags(size);
        // A gliding, wobbling pitch with jitter, steps and unvoiced stretches.
        double pitch = uni(3000, 8000);
        const double glide = uni(-30, 30) / 10.0;
        const int flagMix = uni(0, 3);
        for (std::size_t i = 0; i < size; ++i) {
            pitch += glide + (uni(0, 40) == 0 ? uni(-300, 300) : 0);
            curve[i] = static_cast<int>(pitch + 30.0 * std::sin(0.4 * i) + uni(-20, 20));
            const int roll = uni(0, 9);
            // One case in four has no flags at all. In the others about six points in ten have
            // flag 0, and the rest mix 1, 2 and arbitrary values, negative ones included.
            flags[i] = flagMix == 0 ? 0 : roll < 6 ? 0 : roll < 8 ? 1 : roll < 9 ? 2 : uni(-3, 9);
        }
        // A single extreme point drives the smoothing and the final addition toward the int
        // limits, where results must saturate alike.
        if (uni(0, 20) == 0 && size > 0) curve[size / 2] = uni(0, 1) ? INT_MAX : INT_MIN;
        const bool extremes = uni(0, 15) == 0;
        for (int& d : degrees) d = extremes && uni(0, 3) == 0 ? (uni(0, 1) ? INT_MAX : INT_MIN) : uni(-60, 60);
        TuneParams p{};
        p.pointCount = pointCount;
        p.applyStart = uni(0, 5) == 0 ? uni(-20, pointCount + 20) : uni(0, std::max(pointCount - 1, 0));
        p.applyLength = uni(0, 5) == 0 ? uni(-10, pointCount + 30) : uni(0, std::max(pointCount - p.applyStart, 0));
        if (uni(0, 30) == 0) p.applyLength = INT_MAX;
        p.gridOffset = extremes ? (uni(0, 1) ? INT_MAX : INT_MIN) : uni(0, 3) == 0 ? 0 : uni(-250, 250);
        p.useDegreeTable = uni(-1, 2);
        p.keyNote = uni(-1, 13);
        p.keyMode = uni(0, 2);
        const int* table = uni(0, 9) == 0 ? nullptr : degrees;
        // Both functions work in place, so the reference gets its own copy of the curve.
        std::vector<int> want = curve;
        RefTunePitch(want.data(), flags.data(), p, table);
        SCOPED_TRACE("case " + std::to_string(c));
        // With a point count of zero or less the arrays are empty and null is passed; the call
        // must still return 0.
        EXPECT_EQ(TunePitch(curve.empty() ? nullptr : curve.data(), flags.empty() ? nullptr : flags.data(), &p,
                            table),
                  0);
        EXPECT_EQ(curve, want);
    }
}

}  // namespace
