// The signal is first brought to L times its rate (libsoxr to L / 2 times,
// a half-band filter the last factor of two), with its band ending below the
// Nyquist frequency that the shift will move it to, so that neither the
// shift nor PitchShift_ps's linear interpolation folds anything back into
// the band; the grains are made and mixed at that rate, and the same two
// stages bring the result back to the original rate, removing the
// interpolation's images.
//
// Grains are 60 ms long and laid about 40 ms apart, so that neighbours
// crossfade over 20 ms. Each grain reads the source around the instant it
// sounds at: its centre in the output and in the source coincide, so a shift
// does not move the audio in time. Within +-8 ms of that instant a grain
// starts where the source best continues the previous grain: first on every
// L-th frame (by sums over every second original frame), then at every frame
// of the oversampled copy, then to a fraction of a frame by a parabola
// through the distances. That fraction is met by moving the grain's place in
// the output by up to 1.5 ms: all grains share one resampling ratio M / N,
// chosen within a cent of the shift so that the fractional source positions
// reached over those output frames cover every fraction finely, and the
// output hop that lands the continuation on a whole source frame is taken. A
// periodic signal is so continued to about a hundredth of an oversampled
// frame at every crossfade.
#include "grain_shift.hpp"

#include <tarnolim.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "correlation.hpp"
#include "resample.hpp"

namespace tarnolim::process::detail {
namespace {

constexpr double kHopSeconds = 0.04;
constexpr double kRampSeconds = 0.02;
constexpr double kAlignSeconds = 0.008;
constexpr double kHopSlackSeconds = 0.0015;
// Four times the rate puts the images of the linear interpolation in
// PitchShift_ps 45 dB or more below a full-band signal at every shift
// (more where the shift moves them past the band, from about +-5
// semitones); eight would gain some 13 to 25 dB at twice the cost of the
// grains and of both resamplings.
constexpr int kMaxOversampling = 4;
// A candidate's correlation is lowered by this much at the edge of the search.
constexpr double kNearness = 0.2;
// Largest deviation of the shared resampling ratio from the asked one.
constexpr double kRatioCents = 1.0;

struct Plan {
    int oversampling = 1;   // L
    int hop = 0;            // nominal output frames between grain starts
    int ramp = 0;           // crossfade frames
    int slack = 0;          // the output hop may move by up to this many frames
    int grain = 0;          // N: frames of every resampled grain buffer
    int sourceGrain = 0;    // M: source frames each grain reads
    int align = 0;          // search half-width in original frames
};

int Frames(double seconds, double rate) {
    return std::max(1, static_cast<int>(std::floor(seconds * rate)));
}

// Largest gap between the fractions (j * m mod n) / n, j = 0 ... count - 1,
// on the circle: how far a source position can be from the nearest one that
// some output hop reaches.
double CoverageGap(std::int64_t m, std::int64_t n, int count) {
    std::vector<std::int64_t> r(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) r[static_cast<std::size_t>(j)] = (j * m) % n;
    std::sort(r.begin(), r.end());
    std::int64_t gap = r.front() + n - r.back();
    for (std::size_t i = 1; i < r.size(); ++i) gap = std::max(gap, r[i] - r[i - 1]);
    return static_cast<double>(gap) / static_cast<double>(n);
}

bool MakePlan(int sampleRate, double ratio, Plan& plan) {
    for (int l = kMaxOversampling; l >= 1; --l) {
        const double rate = static_cast<double>(sampleRate) * l;
        Plan p;
        p.oversampling = l;
        p.hop = Frames(kHopSeconds, rate);
        p.ramp = std::min(p.hop, Frames(kRampSeconds, rate));
        p.slack = std::min(p.hop / 4, Frames(kHopSlackSeconds, rate));
        p.grain = p.hop + p.slack + p.ramp;
        p.align = Frames(kAlignSeconds, sampleRate);
        const double ideal = p.grain * ratio;
        const int spread = std::max(1, static_cast<int>(ideal * (std::exp2(kRatioCents / 1200.0) - 1.0)));
        const std::int64_t centre = std::llround(ideal);
        double bestGap = 2.0;
        std::int64_t best = 0;
        for (std::int64_t m = centre - spread; m <= centre + spread; ++m) {
            if (m < 1) continue;
            // PitchShift_ps forms i * M in 32 bits for i < N.
            if (static_cast<std::int64_t>(p.grain) * m >= INT_MAX) continue;
            double gap = CoverageGap(m, p.grain, 2 * p.slack + 1);
            if (gap < bestGap - 1e-12 ||
                (gap < bestGap + 1e-12 && std::llabs(m - centre) < std::llabs(best - centre))) {
                bestGap = gap;
                best = m;
            }
        }
        if (best == 0) continue;
        p.sourceGrain = static_cast<int>(best);
        plan = p;
        return true;
    }
    return false;
}

double Dot(const std::int32_t* a, const std::int32_t* b, int count, int stride) {
    double sum = 0.0;
    for (int i = 0; i < count; i += stride) sum += static_cast<double>(a[i]) * b[i];
    return sum;
}

// The levels are sums of at most two 16-bit samples, so each squared
// difference is an integer of at most 2^34 and, for fewer than 2^17 terms,
// every partial sum one below 2^53: exact in any order, and exact in 64-bit
// integers. Four sums side by side, or four 64-bit lanes, then give the
// in-order sum.
constexpr int kExactTerms = 1 << 17;

double SquaredDistanceInOrder(const std::int32_t* a, const std::int32_t* b, int count, int stride) {
    double sum = 0.0;
    for (int i = 0; i < count; i += stride) {
        double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    return sum;
}

double SquaredDistanceSideBySide(const std::int32_t* a, const std::int32_t* b, int count, int stride) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 3 * stride < count; i += 4 * stride) {
        const double d0 = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        const double d1 = static_cast<double>(a[i + stride]) - static_cast<double>(b[i + stride]);
        const double d2 = static_cast<double>(a[i + 2 * stride]) - static_cast<double>(b[i + 2 * stride]);
        const double d3 = static_cast<double>(a[i + 3 * stride]) - static_cast<double>(b[i + 3 * stride]);
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; i < count; i += stride) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}

#if defined(__x86_64__) || defined(__i386__)
// Strides 1 and 2 (the fine search's): eight levels a load, the differences
// in 32 bits (at most 2^17 in size), squared into 64-bit lanes by the
// signed multiply of the even 32-bit lanes, and the odd lanes too for
// stride 1.
__attribute__((target("avx2"))) double SquaredDistanceAvx2(const std::int32_t* a, const std::int32_t* b,
                                                           int count, int stride) {
    __m256i acc = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i d = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
        acc = _mm256_add_epi64(acc, _mm256_mul_epi32(d, d));
        if (stride == 1) {
            const __m256i odd = _mm256_srli_epi64(d, 32);
            acc = _mm256_add_epi64(acc, _mm256_mul_epi32(odd, odd));
        }
    }
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    std::int64_t sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < count; i += stride) {
        const std::int64_t d = static_cast<std::int64_t>(a[i]) - b[i];
        sum += d * d;
    }
    return static_cast<double>(sum);
}
#endif

double SquaredDistance(const std::int32_t* a, const std::int32_t* b, int count, int stride) {
    if ((count + stride - 1) / stride >= kExactTerms) return SquaredDistanceInOrder(a, b, count, stride);
#if defined(__x86_64__) || defined(__i386__)
    if ((stride == 1 || stride == 2) && __builtin_cpu_supports("avx2"))
        return SquaredDistanceAvx2(a, b, count, stride);
#endif
    return SquaredDistanceSideBySide(a, b, count, stride);
}

// The coarse search's sums for `count` candidates L frames apart from
// `first`: cross[n] = Dot(ref, first + n L, ramp, L) and energy[n] =
// Dot(first + n L, first + n L, ramp, L). Both read every L-th level from
// `first`, so those are copied once into a row and the correlations summed
// by CrossSums, each in Dot's order. The levels are integers of at most 2^16
// in size, so every product and every partial sum below 2^53 is exact: the
// energies are then prefix differences in 64-bit integers, the same values.
// Past that size they are summed in order.
struct CoarseSearch {
    std::vector<double> row, ref, cross, energy;
};

void CoarseSums(const std::int32_t* ref, const std::int32_t* first, int l, int ramp, int count,
                CoarseSearch& search) {
    const int terms = (ramp + l - 1) / l;
    const std::size_t n = static_cast<std::size_t>(count);
    search.row.resize(n + static_cast<std::size_t>(terms) - 1);
    search.ref.resize(static_cast<std::size_t>(terms));
    search.cross.resize(n);
    search.energy.assign(n, 0.0);
    for (std::size_t k = 0; k < search.row.size(); ++k)
        search.row[k] = first[static_cast<std::ptrdiff_t>(k) * l];
    for (int t = 0; t < terms; ++t) search.ref[static_cast<std::size_t>(t)] = ref[t * l];
    const double* row = search.row.data();
    CrossSums(search.ref.data(), row, terms, n, search.cross.data());
    constexpr int kExactTerms = 1 << 20;  // terms * 2^32 stays below 2^53
    if (terms < kExactTerms) {
        std::int64_t sum = 0;
        for (int t = 0; t < terms; ++t) {
            const auto v = static_cast<std::int64_t>(row[t]);
            sum += v * v;
        }
        for (std::size_t k = 0; k < n; ++k) {
            search.energy[k] = static_cast<double>(sum);
            if (k + 1 == n) break;
            const auto out = static_cast<std::int64_t>(row[k]);
            const auto in = static_cast<std::int64_t>(row[k + static_cast<std::size_t>(terms)]);
            sum += in * in - out * out;
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            double sum = 0.0;
            for (int t = 0; t < terms; ++t) sum += row[k + static_cast<std::size_t>(t)] * row[k + static_cast<std::size_t>(t)];
            search.energy[k] = sum;
        }
    }
}

// Output frames of the resamplers a window grows or drains by at a time.
constexpr std::int64_t kWindowBlock = 4096;

// The last factor of two of the oversampling, both ways, is a half-band
// filter rather than libsoxr: between twice and four times the rate the
// band (at most a quarter of the higher Nyquist frequency) is far from its
// images (three quarters and up), so 37 taps, half of them zero, reach
// 107 dB in the stopband with a passband flat to 0.0001 dB, where soxr's
// own last stage cost four times as much. The odd taps b_1 ... b_9 of a
// Kaiser-windowed (beta 11) half-band filter with centre tap 1/2, scaled to
// sum to 1/4. Sums in single precision: their error stays some 60 dB below
// the 16-bit rounding that follows.
constexpr int kHalfBandTaps = 9;
constexpr float kHalfBand[kHalfBandTaps] = {
    3.125825905e-01f, -9.000730060e-02f, 4.005504728e-02f, -1.797512019e-02f, 7.259515110e-03f,
    -2.438987432e-03f, 6.145721971e-04f, -9.288582007e-05f, 2.569004155e-06f};
// Frames a half-band output reads on either side of its centre, at the
// higher rate.
constexpr int kHalfBandReach = 2 * kHalfBandTaps - 1;

// A float rounded to the nearest 16-bit value (halves to even), saturated.
inline std::int16_t RoundTo16(float v) {
    const float r = std::nearbyint(v);
    return static_cast<std::int16_t>(r >= 32767.0f ? 32767 : (r <= -32768.0f ? -32768 : static_cast<int>(r)));
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void RoundAllAvx2(const float* v, std::int64_t n, std::int16_t* out) {
    std::int64_t i = 0;
    // The conversion rounds as the processor's rounding mode says, to the
    // nearest and halves to even unless a caller changed it, as nearbyint.
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_cvtps_epi32(_mm256_loadu_ps(v + i));
        const __m256i b = _mm256_cvtps_epi32(_mm256_loadu_ps(v + i + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
    for (; i < n; ++i) out[i] = RoundTo16(v[i]);
}
#endif

// Floats (bounded far inside the int range) rounded to 16-bit values.
void RoundAll(const float* v, std::int64_t n, std::int16_t* out) {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return RoundAllAvx2(v, n, out);
#endif
    for (std::int64_t i = 0; i < n; ++i) out[i] = RoundTo16(v[i]);
}

typedef float Floats8 __attribute__((vector_size(32)));

// Samples between the frames of x (interleaved, `stride` samples a frame):
// y[s] = sum over k of 2 b_k (x[s - (k - 1) stride] + x[s + k stride]) for
// s < count, the instant half a frame after x[s]. Eight samples side by
// side, each summed over k in order, so every form gives the same floats.
__attribute__((always_inline)) inline void HalfBandMidpointsBody(const float* x, int stride,
                                                                 std::int64_t count, float* y) {
    std::int64_t s = 0;
    for (; s + 8 <= count; s += 8) {
        Floats8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = 1; k <= kHalfBandTaps; ++k) {
            Floats8 before, after;
            std::memcpy(&before, x + s - (k - 1) * stride, sizeof before);
            std::memcpy(&after, x + s + k * stride, sizeof after);
            acc += (2.0f * kHalfBand[k - 1]) * (before + after);
        }
        std::memcpy(y + s, &acc, sizeof acc);
    }
    for (; s < count; ++s) {
        float acc = 0.0f;
        for (int k = 1; k <= kHalfBandTaps; ++k)
            acc += (2.0f * kHalfBand[k - 1]) * (x[s - (k - 1) * stride] + x[s + k * stride]);
        y[s] = acc;
    }
}

// Every second frame of a signal split into its even frames e and odd
// frames o (each interleaved, `stride` samples a frame), filtered:
// z[s] = e[s] / 2 + sum over k of b_k (o[s - k stride] + o[s + (k - 1) stride]),
// the odd frames on either side of even frame s.
__attribute__((always_inline)) inline void HalfBandDecimateBody(const float* e, const float* o, int stride,
                                                                std::int64_t count, float* z) {
    std::int64_t s = 0;
    for (; s + 8 <= count; s += 8) {
        Floats8 acc;
        std::memcpy(&acc, e + s, sizeof acc);
        acc *= 0.5f;
        for (int k = 1; k <= kHalfBandTaps; ++k) {
            Floats8 before, after;
            std::memcpy(&before, o + s - k * stride, sizeof before);
            std::memcpy(&after, o + s + (k - 1) * stride, sizeof after);
            acc += kHalfBand[k - 1] * (before + after);
        }
        std::memcpy(z + s, &acc, sizeof acc);
    }
    for (; s < count; ++s) {
        float acc = 0.5f * e[s];
        for (int k = 1; k <= kHalfBandTaps; ++k)
            acc += kHalfBand[k - 1] * (o[s - k * stride] + o[s + (k - 1) * stride]);
        z[s] = acc;
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void HalfBandMidpointsAvx2(const float* x, int stride, std::int64_t count,
                                                           float* y) {
    HalfBandMidpointsBody(x, stride, count, y);
}
__attribute__((target("avx2"))) void HalfBandDecimateAvx2(const float* e, const float* o, int stride,
                                                          std::int64_t count, float* z) {
    HalfBandDecimateBody(e, o, stride, count, z);
}
#endif

void HalfBandMidpoints(const float* x, int stride, std::int64_t count, float* y) {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return HalfBandMidpointsAvx2(x, stride, count, y);
#endif
    HalfBandMidpointsBody(x, stride, count, y);
}

void HalfBandDecimate(const float* e, const float* o, int stride, std::int64_t count, float* z) {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return HalfBandDecimateAvx2(e, o, stride, count, z);
#endif
    HalfBandDecimateBody(e, o, stride, count, z);
}

// The oversampled source as the grains come to it: frames of the padded
// copy (silence before `front` and past front + l * frames) made a block at
// a time, with their levels (the channels' sum) for the searches, and
// dropped once every read to come lies past them. libsoxr brings the signal
// to l / 2 times its rate (l even) and the half-band filter doubles that, or
// soxr does it all (l odd). The copy keeps the band below the original
// Nyquist frequency and, when the shift raises the pitch, only what stays
// below it once moved: one pass of soxr with its band edges lowered by the
// ratio, or, past the lowest edges soxr takes (the middle of the transition
// at half the Nyquist frequency), a pass through the rate sampleRate / ratio
// first.
class SourceWindow {
public:
    // Starts a run; the buffers and the resampler of the last run are kept
    // for this one.
    bool Open(const std::int16_t* in, std::int64_t frames, int channels, int sampleRate,
              double ratio, int l, std::int64_t front) {
        channels_ = channels;
        front_ = front;
        halve_ = l % 2 == 0;
        const int soxrFactor = halve_ ? l / 2 : l;
        wanted_ = frames * soxrFactor;
        taken_ = made_ = 0;
        flushed_ = false;
        base_ = end_ = 0;
        // The half-rate copy starts a filter's reach early, in silence.
        midBase_ = midEnd_ = -kHalfBandTaps;
        samples_.clear();
        levels_.clear();
        mid_.clear();
        midFloat_.clear();
        const double rate = static_cast<double>(sampleRate) * soxrFactor;
        ResampleBand band;
        in_ = in;
        inFrames_ = frames;
        if (ratio > 1.0 && (band.passbandEnd + band.stopbandBegin) / ratio >= 1.0) {
            band.passbandEnd /= ratio;
            band.stopbandBegin /= ratio;
        } else if (ratio > 1.0) {
            const double low = sampleRate / ratio;
            const std::int64_t lowFrames = static_cast<std::int64_t>(std::ceil(frames / ratio)) + 1;
            narrow_.resize(static_cast<std::size_t>(lowFrames * channels));
            if (!Resample(in, frames, channels, sampleRate, low, band, narrow_.data(), lowFrames) ||
                !resampler_.Open(channels, low, rate, band))
                return false;
            in_ = narrow_.data();
            inFrames_ = lowFrames;
            return true;
        }
        return resampler_.Open(channels, sampleRate, rate, band);
    }

    // Makes the frames before `end` present.
    bool Reach(std::int64_t end) {
        while (end_ < end) {
            const std::int64_t at = end_ - base_;
            const std::int64_t got = std::max<std::int64_t>(end - end_, kWindowBlock);
            Grow(at, got);
            std::int16_t* x = samples_.data() + at * channels_;
            if (!halve_) {
                if (!Resampled(end_, got, x)) return false;
            } else {
                // Padded frame 2p is frame p of the copy at half the rate,
                // frame 2p + 1 the half-band value between p and p + 1.
                const std::int64_t first = end_ / 2, last = (end_ + got - 1) / 2;
                if (!MidReach(first - kHalfBandTaps + 1, last + kHalfBandTaps + 1)) return false;
                const std::int64_t pairs = last - first + 1;
                const std::size_t samples = static_cast<std::size_t>(pairs * channels_);
                between_.resize(samples);
                betweenRounded_.resize(samples);
                HalfBandMidpoints(midFloat_.data() + (first - midBase_) * channels_, channels_,
                                  pairs * channels_, between_.data());
                RoundAll(between_.data(), pairs * channels_, betweenRounded_.data());
                const std::int16_t* even = mid_.data() + (first - midBase_) * channels_;
                const std::int16_t* odd = betweenRounded_.data();
                std::int64_t f = end_;
                if (f % 2 != 0) {
                    std::copy(odd, odd + channels_, x);
                    ++f;
                }
                // Whole pairs of frames: one frame of each, as 16- or 32-bit words.
                const std::int64_t whole = (end_ + got - f) / 2;
                const std::int64_t p0 = f / 2 - first;
                std::int16_t* o = x + (f - end_) * channels_;
                if (channels_ == 2) {
                    for (std::int64_t p = 0; p < whole; ++p) {
                        std::memcpy(o + 4 * p, even + 2 * (p0 + p), 4);
                        std::memcpy(o + 4 * p + 2, odd + 2 * (p0 + p), 4);
                    }
                } else {
                    for (std::int64_t p = 0; p < whole; ++p) {
                        o[2 * p] = even[p0 + p];
                        o[2 * p + 1] = odd[p0 + p];
                    }
                }
                if (f + 2 * whole < end_ + got) {
                    const std::int64_t i = (p0 + whole) * channels_;
                    std::copy(even + i, even + i + channels_, x + (f + 2 * whole - end_) * channels_);
                }
            }
            std::int32_t* level = levels_.data() + at;
            if (channels_ == 2)
                for (std::int64_t f = 0; f < got; ++f) level[f] = x[2 * f] + x[2 * f + 1];
            else
                for (std::int64_t f = 0; f < got; ++f) level[f] = x[f];
            end_ += got;
        }
        return true;
    }

    // Frames before `first` are read no more.
    void Release(std::int64_t first) {
        const std::int64_t drop = first - base_;
        if (drop < kWindowBlock || 2 * drop < end_ - base_) return;
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
        levels_.erase(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ = first;
    }

    bool Holds(std::int64_t first, std::int64_t end) const { return first >= base_ && end <= end_; }
    const std::int16_t* Samples(std::int64_t frame) const {
        return samples_.data() + (frame - base_) * channels_;
    }
    const std::int32_t* Levels(std::int64_t frame) const {
        return levels_.data() + (frame - base_);
    }

private:
    // Room for count frames of silence from window frame at.
    void Grow(std::int64_t at, std::int64_t count) {
        samples_.resize(static_cast<std::size_t>((at + count) * channels_), 0);
        levels_.resize(static_cast<std::size_t>(at + count), 0);
    }

    // Frames from..from + count - 1 of soxr's padded copy into x (silence
    // before `first`, where soxr's output starts, and after its end); the
    // frames are asked for in order.
    bool Resampled(std::int64_t from, std::int64_t count, std::int16_t* x) {
        const std::int64_t first = halve_ ? front_ / 2 : front_;
        std::int64_t done = 0;
        if (from < first) done = std::min(count, first - from);
        while (done < count && !flushed_ && made_ < wanted_) {
            const std::size_t room = static_cast<std::size_t>(std::min(count - done, wanted_ - made_));
            const std::size_t offer = static_cast<std::size_t>(inFrames_ - taken_);
            std::size_t used = 0, got = 0;
            if (!resampler_.Step(offer > 0 ? in_ + taken_ * channels_ : nullptr, offer, used,
                                 x + done * channels_, room, got))
                return false;
            taken_ += static_cast<std::int64_t>(used);
            made_ += static_cast<std::int64_t>(got);
            done += static_cast<std::int64_t>(got);
            if (got == 0 && (offer == 0 || used == 0)) flushed_ = true;
        }
        return true;  // the rest stays silent
    }

    // Makes frames first ... end - 1 of the copy at half the rate present
    // (as floats; negative frames are silence), dropping those before first.
    bool MidReach(std::int64_t first, std::int64_t end) {
        if (first - midBase_ >= kWindowBlock) {
            const auto drop = static_cast<std::ptrdiff_t>((first - midBase_) * channels_);
            mid_.erase(mid_.begin(), mid_.begin() + drop);
            midFloat_.erase(midFloat_.begin(), midFloat_.begin() + drop);
            midBase_ = first;
        }
        while (midEnd_ < end) {
            const std::int64_t got = std::max<std::int64_t>(end - midEnd_, kWindowBlock);
            const std::size_t at = mid_.size();
            mid_.resize(at + static_cast<std::size_t>(got * channels_), 0);
            if (!Resampled(midEnd_, got, mid_.data() + at)) return false;
            midFloat_.resize(mid_.size());
            for (std::size_t i = at; i < mid_.size(); ++i) midFloat_[i] = mid_[i];
            midEnd_ += got;
        }
        return true;
    }

    StreamResampler resampler_;
    std::vector<std::int16_t> narrow_;
    const std::int16_t* in_ = nullptr;
    std::int64_t inFrames_ = 0, taken_ = 0;
    std::int64_t wanted_ = 0, made_ = 0;
    bool flushed_ = false;
    bool halve_ = false;
    int channels_ = 1;
    std::int64_t front_ = 0;
    std::int64_t base_ = 0, end_ = 0;  // padded frames base_ ... end_ - 1 are held
    std::vector<std::int16_t> samples_;
    std::vector<std::int32_t> levels_;
    std::int64_t midBase_ = 0, midEnd_ = 0;  // frames of the half-rate copy held
    std::vector<std::int16_t> mid_, betweenRounded_;
    std::vector<float> midFloat_, between_;
};

// The mixed grains, drained back to the original rate as they become final:
// output frame d of the padded mix is instant d - ramp. The half-band filter
// takes every second frame (centred on frames ramp, ramp + 2, ...) and soxr
// the rest of the way (l even), or soxr all of it (l odd).
class MixWindow {
public:
    bool Open(int channels, double rate, int sampleRate, std::int64_t ramp, std::int64_t framesHi,
              int l, std::int16_t* out, std::int64_t outFrames) {
        channels_ = channels;
        base_ = 0;
        made_ = 0;
        mixed_.clear();
        halve_ = l % 2 == 0 && ramp >= kHalfBandReach;
        ramp_ = ramp;
        fed_ = ramp;
        last_ = ramp + framesHi;
        out_ = out;
        wanted_ = outFrames;
        nextMid_ = midFed_ = midBase_ = 0;
        mid_.clear();
        return resampler_.Open(channels, halve_ ? rate / 2 : rate, sampleRate, ResampleBand{});
    }

    // The mix from frame first to end, present and zero where new; first at
    // or past what was drained.
    std::int16_t* Span(std::int64_t first, std::int64_t end) {
        const std::int64_t need = std::max<std::int64_t>(0, end - base_);
        if (static_cast<std::int64_t>(mixed_.size()) < need * channels_)
            mixed_.resize(static_cast<std::size_t>(need * channels_), 0);
        return mixed_.data() + (first - base_) * channels_;
    }

    // Frames before `final` will change no more: drains them once a block
    // of them is in hand (all of them when `last`).
    bool Drain(std::int64_t final, bool last) {
        const std::int64_t upto = std::min(final, last_);
        if (upto - fed_ < kWindowBlock && !last) return true;
        if (!halve_) return Feed(mixed_.data(), base_, upto, last);
        // Half-rate frames whose reach lies before upto (all that soxr can
        // use when last), then soxr on them.
        std::int64_t end = nextMid_;
        if (last) {
            end = std::max(end, (last_ + kHalfBandReach - ramp_) / 2 + 1);
        } else {
            end = std::max(end, (upto - kHalfBandReach - ramp_ + 1) / 2);
        }
        if (end > nextMid_) {
            const std::int64_t count = end - nextMid_;
            const std::int64_t lo = ramp_ + 2 * nextMid_ - kHalfBandReach;  // first frame read
            const std::int64_t pairs = count + kHalfBandReach;
            even_.resize(static_cast<std::size_t>(pairs * channels_));
            odd_.resize(static_cast<std::size_t>(pairs * channels_));
            // Frame lo + 1 + 2i is even frame i (centre of half-rate frame
            // nextMid_ - kHalfBandTaps + 1 + i), frame lo + 2i odd frame i.
            const std::int64_t held = static_cast<std::int64_t>(mixed_.size()) / channels_ + base_;
            if (lo >= base_ && lo + 2 * pairs <= std::min(held, last_)) {
                const std::int16_t* x = mixed_.data() + (lo - base_) * channels_;
                float* od = odd_.data();
                float* ev = even_.data();
                if (channels_ == 2) {
                    for (std::int64_t i = 0; i < pairs; ++i) {
                        od[2 * i] = x[4 * i];
                        od[2 * i + 1] = x[4 * i + 1];
                        ev[2 * i] = x[4 * i + 2];
                        ev[2 * i + 1] = x[4 * i + 3];
                    }
                } else {
                    for (std::int64_t i = 0; i < pairs; ++i) {
                        od[i] = x[2 * i];
                        ev[i] = x[2 * i + 1];
                    }
                }
            } else {
                for (std::int64_t i = 0; i < pairs; ++i)
                    for (int c = 0; c < channels_; ++c) {
                        even_[static_cast<std::size_t>(i * channels_ + c)] = At(lo + 1 + 2 * i, c);
                        odd_[static_cast<std::size_t>(i * channels_ + c)] = At(lo + 2 * i, c);
                    }
            }
            filtered_.resize(static_cast<std::size_t>(count * channels_));
            const std::int64_t shift = (kHalfBandTaps - 1) * channels_;
            HalfBandDecimate(even_.data() + shift, odd_.data() + kHalfBandTaps * channels_, channels_,
                             count * channels_, filtered_.data());
            const std::size_t at = mid_.size();
            mid_.resize(at + filtered_.size());
            RoundAll(filtered_.data(), static_cast<std::int64_t>(filtered_.size()), mid_.data() + at);
            nextMid_ = end;
        }
        fed_ = std::min(upto, ramp_ + 2 * nextMid_ - kHalfBandReach);
        if (!Feed(mid_.data(), midBase_, std::numeric_limits<std::int64_t>::max(), last)) return false;
        // Frames before the next half-rate frame's reach are read no more.
        const std::int64_t drop = std::min(fed_, ramp_ + 2 * nextMid_ - kHalfBandReach) - base_;
        if (drop >= kWindowBlock) {
            mixed_.erase(mixed_.begin(), mixed_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
            base_ += drop;
        }
        return true;
    }

private:
    // Sample c of mix frame f, silence where nothing was mixed and past the
    // end.
    float At(std::int64_t f, int c) const {
        const std::int64_t i = (f - base_) * channels_ + c;
        return f < base_ || f >= last_ || i >= static_cast<std::int64_t>(mixed_.size()) ? 0.0f
                                                                        : static_cast<float>(mixed_[static_cast<std::size_t>(i)]);
    }

    // soxr on the frames of `frames` (whose frame 0 is `origin`) from what
    // it was fed before up to `upto`, into the output; then, when last, its
    // tail.
    bool Feed(const std::int16_t* frames, std::int64_t origin, std::int64_t upto, bool last) {
        std::int64_t& fed = halve_ ? midFed_ : fed_;
        const std::int64_t have = halve_ ? static_cast<std::int64_t>(mid_.size()) / channels_ + midBase_ : upto;
        const std::int64_t stop = std::min(upto, have);
        while (fed < stop && made_ < wanted_) {
            std::size_t used = 0, got = 0;
            const std::int64_t at = fed - origin;
            if (!resampler_.Step(frames + at * channels_, static_cast<std::size_t>(stop - fed), used,
                                 out_ + made_ * channels_, static_cast<std::size_t>(wanted_ - made_), got))
                return false;
            fed += static_cast<std::int64_t>(used);
            made_ += static_cast<std::int64_t>(got);
            if (used == 0 && got == 0) return false;
        }
        if (last) {
            while (made_ < wanted_) {
                std::size_t used = 0, got = 0;
                if (!resampler_.Step(nullptr, 0, used, out_ + made_ * channels_,
                                     static_cast<std::size_t>(wanted_ - made_), got))
                    return false;
                if (got == 0) break;
                made_ += static_cast<std::int64_t>(got);
            }
        }
        if (halve_) {
            // Half-rate frames fed are read no more.
            const std::int64_t drop = midFed_ - midBase_;
            if (drop >= kWindowBlock) {
                mid_.erase(mid_.begin(), mid_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
                midBase_ = midFed_;
            }
        } else {
            const std::int64_t drop = fed_ - base_;
            if (drop >= kWindowBlock) {
                mixed_.erase(mixed_.begin(), mixed_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
                base_ = fed_;
            }
        }
        return true;
    }

    StreamResampler resampler_;
    int channels_ = 1;
    bool halve_ = false;
    std::int64_t ramp_ = 0;
    std::int64_t base_ = 0, fed_ = 0, last_ = 0;
    std::int16_t* out_ = nullptr;
    std::int64_t wanted_ = 0, made_ = 0;
    std::vector<std::int16_t> mixed_;
    std::int64_t nextMid_ = 0, midFed_ = 0, midBase_ = 0;  // half-rate frames made, fed, held from
    std::vector<std::int16_t> mid_;
    std::vector<float> even_, odd_, filtered_;
};

}  // namespace

struct GrainScratch::Parts {
    SourceWindow source;
    MixWindow mix;
    std::vector<std::int16_t> grain;
    CoarseSearch even, odd;
};

GrainScratch::GrainScratch() noexcept = default;
GrainScratch::~GrainScratch() = default;
GrainScratch::GrainScratch(GrainScratch&&) noexcept = default;
GrainScratch& GrainScratch::operator=(GrainScratch&&) noexcept = default;

Status GrainPitchShift(const std::int16_t* in, std::int64_t frames, int channels,
                       int sampleRate, double ratio,
                       const std::function<bool(std::int64_t)>& keepGoing,
                       std::vector<std::int16_t>& out, GrainScratch& scratch) {
    out.assign(static_cast<std::size_t>(frames * channels), 0);
    if (frames <= 0) return Status::kOk;
    Plan plan;
    if (!MakePlan(sampleRate, ratio, plan)) return Status::kTooLong;
    const int l = plan.oversampling;
    const double rate = static_cast<double>(sampleRate) * l;
    const double rho = static_cast<double>(plan.sourceGrain) / plan.grain;
    const std::int64_t framesHi = frames * l;
    const int alignHi = plan.align * l;
    // Source start minus output start of a grain whose centre keeps its instant.
    const std::int64_t centreOffset =
        std::llround((plan.hop + plan.ramp) * (1.0 - rho) / 2.0);
    // Frame t of the signal is frame t + front of the padded source; output
    // frame d of the padded output is instant d - ramp.
    std::int64_t front = plan.ramp + std::llabs(centreOffset) + alignHi + 4 * l;
    front = (front + l - 1) / l * l;
    // The last grains read up to a grain and a hop past the end, and the
    // search for the grain after them a ramp and the alignment beyond that.
    const std::int64_t back =
        static_cast<std::int64_t>(std::ceil((plan.grain + plan.hop + 2 * plan.slack) *
                                            std::max(rho, 1.0))) +
        plan.hop + plan.ramp + std::llabs(centreOffset) + 2 * alignHi + 8 * l;
    const std::int64_t sourceFrames = front + framesHi + back;
    if (sourceFrames > INT_MAX / 4) return Status::kTooLong;

    if (!scratch.parts) scratch.parts = std::make_unique<GrainScratch::Parts>();
    SourceWindow& source = scratch.parts->source;
    MixWindow& mix = scratch.parts->mix;
    if (!source.Open(in, frames, channels, sampleRate, ratio, l, front) ||
        !mix.Open(channels, rate, sampleRate, plan.ramp, framesHi, l, out.data(), frames))
        return Status::kFailed;
    std::vector<std::int16_t>& grainBuf = scratch.parts->grain;
    grainBuf.assign(static_cast<std::size_t>(plan.grain * channels), 0);
    const int bpf = 2 * channels;
    CoarseSearch& even = scratch.parts->even;
    CoarseSearch& odd = scratch.parts->odd;

    std::int64_t at = 0;                                   // output start of this grain
    std::int64_t start = at - plan.ramp + front + centreOffset;  // its source start
    while (at - plan.ramp < framesHi) {
        // Where the next grain goes: nominally one hop on, at the source
        // instant it sounds at; moved to continue this grain in phase.
        int hop = plan.hop;
        std::int64_t nextStart = at + plan.hop - plan.ramp + front + centreOffset;
        const double continuation = static_cast<double>(start) + plan.hop * rho;
        const std::int64_t cont = static_cast<std::int64_t>(std::floor(continuation));
        const double frac = continuation - static_cast<double>(cont);
        std::int64_t coarse = nextStart / l * l;
        const std::int64_t firstCoarse = coarse - static_cast<std::int64_t>(plan.align) * l;
        // The frames this grain and the search for the next one read: the
        // grain's source with the frame after it, the continuation, and the
        // candidates with the fine search's neighbours.
        const std::int64_t lowest = std::min({start, cont, firstCoarse - l - 1});
        const std::int64_t highest =
            std::max({start + plan.sourceGrain + 1, cont + plan.ramp,
                      firstCoarse + 2 * static_cast<std::int64_t>(plan.align) * l + plan.ramp + l + 2});
        if (highest > sourceFrames || !source.Reach(highest) || !source.Holds(lowest, highest))
            return Status::kFailed;
        const std::int32_t* ref = source.Levels(cont);
        // Whole original frames first, by normalised correlation, so that a
        // level changing as the sound goes does not favour the candidates
        // nearest the continuation; among near matches the one nearest the
        // nominal instant wins. Then every oversampled frame near the best.
        std::int64_t best = coarse;
        double bestScore = -2.0;
        const double refEnergy = Dot(ref, ref, plan.ramp, 2 * l);
        // The candidates' sums side by side over every second original
        // frame, the even candidates and the odd ones apart (see CoarseSums).
        const int count = 2 * plan.align + 1;
        CoarseSums(ref, source.Levels(firstCoarse), 2 * l, plan.ramp, (count + 1) / 2, even);
        CoarseSums(ref, source.Levels(firstCoarse + l), 2 * l, plan.ramp, count / 2, odd);
        for (int j = -plan.align; j <= plan.align; ++j) {
            std::int64_t s = coarse + static_cast<std::int64_t>(j) * l;
            const std::size_t n = static_cast<std::size_t>(j + plan.align);
            const CoarseSearch& half = n % 2 == 0 ? even : odd;
            const double energy = refEnergy * half.energy[n / 2];
            double score = energy > 0.0 ? half.cross[n / 2] / std::sqrt(energy) : 0.0;
            score -= kNearness * j * j / (static_cast<double>(plan.align) * plan.align);
            if (score > bestScore) {
                bestScore = score;
                best = s;
            }
        }
        const int fineStride = std::max(1, l / 2);
        std::int64_t fine = best;
        double fineDist = -1.0;
        for (std::int64_t s = best - l; s <= best + l; ++s) {
            double d = SquaredDistance(ref, source.Levels(s), plan.ramp, fineStride);
            if (fineDist < 0.0 || d < fineDist) {
                fineDist = d;
                fine = s;
            }
        }
        double shift = 0.0;
        {
            double dm = SquaredDistance(ref, source.Levels(fine - 1), plan.ramp, fineStride);
            double dp = SquaredDistance(ref, source.Levels(fine + 1), plan.ramp, fineStride);
            double den = dm - 2.0 * fineDist + dp;
            if (den > 0.0) shift = std::clamp(0.5 * (dm - dp) / den, -0.5, 0.5);
        }
        // The next grain continues this one in phase if it starts at `ideal`
        // for the nominal hop, and ideal + (h - hop) * rho for hop h.
        const double ideal = static_cast<double>(fine) + shift + frac;
        double bestResidual = 2.0;
        for (int h = plan.hop - plan.slack; h <= plan.hop + plan.slack; ++h) {
            double s = ideal + (h - plan.hop) * rho;
            double residual = std::abs(s - std::round(s));
            if (residual < bestResidual) {
                bestResidual = residual;
                hop = h;
                nextStart = static_cast<std::int64_t>(std::llround(s));
            }
        }

        PitchShift_ps(source.Samples(start), grainBuf.data(), plan.sourceGrain * bpf,
                      plan.grain * bpf, 16, channels);
        PitchShift_ff(grainBuf.data(), mix.Span(at, at + hop + plan.ramp), 0, 0, hop, plan.ramp,
                      16, channels);
        if (!keepGoing(std::min(frames, std::max<std::int64_t>(0, at / l)))) return Status::kCancelled;
        at += hop;
        start = nextStart;
        // Past this grain the mix changes only from `at` on; the next grain
        // and its search read from the lowest of its start and candidates.
        if (!mix.Drain(at, false)) return Status::kFailed;
        const std::int64_t nextCoarse = (at + plan.hop - plan.ramp + front + centreOffset) / l * l;
        source.Release(std::min(start, nextCoarse - static_cast<std::int64_t>(plan.align) * l - l - 1));
    }
    if (!mix.Drain(at, true)) return Status::kFailed;
    return Status::kOk;
}

}  // namespace tarnolim::process::detail
