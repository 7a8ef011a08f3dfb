// The signal is first brought to L times its rate by libsoxr, with its band
// ending below the Nyquist frequency that the shift will move it to, so that
// neither the shift nor PitchShift_ps's linear interpolation folds anything
// back into the band; the grains are made and mixed at that rate, and libsoxr
// brings the result back to the original rate, removing the interpolation's
// images.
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
#include <cmath>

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

// The oversampled source as the grains come to it: frames of the padded
// copy (silence before `front` and past front + l * frames) made a block at
// a time by libsoxr, with their levels (the channels' sum) for the searches,
// and dropped once every read to come lies past them. The copy keeps the
// band below the original Nyquist frequency and, when the shift raises the
// pitch, only what stays below it once moved: one pass of soxr with its
// band edges lowered by the ratio, or, past the lowest edges soxr takes (the
// middle of the transition at half the Nyquist frequency), a pass through
// the rate sampleRate / ratio first.
class SourceWindow {
public:
    // Starts a run; the buffers and the resampler of the last run are kept
    // for this one.
    bool Open(const std::int16_t* in, std::int64_t frames, int channels, int sampleRate,
              double ratio, int l, std::int64_t front) {
        channels_ = channels;
        front_ = front;
        wanted_ = frames * l;
        taken_ = made_ = 0;
        flushed_ = false;
        base_ = end_ = 0;
        samples_.clear();
        levels_.clear();
        const double rate = static_cast<double>(sampleRate) * l;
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
            std::int64_t got = 0;
            if (end_ < front_) {
                got = std::min(end, front_) - end_;
                Grow(at, got);
            } else if (!flushed_ && made_ < wanted_) {
                const std::size_t room = static_cast<std::size_t>(std::min(kWindowBlock, wanted_ - made_));
                Grow(at, static_cast<std::int64_t>(room));
                const std::size_t offer = static_cast<std::size_t>(inFrames_ - taken_);
                std::size_t used = 0, made = 0;
                if (!resampler_.Step(offer > 0 ? in_ + taken_ * channels_ : nullptr, offer, used,
                                     samples_.data() + at * channels_, room, made))
                    return false;
                taken_ += static_cast<std::int64_t>(used);
                made_ += static_cast<std::int64_t>(made);
                got = static_cast<std::int64_t>(made);
                if (made == 0 && (offer == 0 || used == 0)) flushed_ = true;
            } else {
                got = std::max<std::int64_t>(end - end_, kWindowBlock);
                Grow(at, got);
            }
            samples_.resize(static_cast<std::size_t>((at + got) * channels_));
            levels_.resize(static_cast<std::size_t>(at + got));
            const std::int16_t* x = samples_.data() + at * channels_;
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

    StreamResampler resampler_;
    std::vector<std::int16_t> narrow_;
    const std::int16_t* in_ = nullptr;
    std::int64_t inFrames_ = 0, taken_ = 0;
    std::int64_t wanted_ = 0, made_ = 0;
    bool flushed_ = false;
    int channels_ = 1;
    std::int64_t front_ = 0;
    std::int64_t base_ = 0, end_ = 0;  // padded frames base_ ... end_ - 1 are held
    std::vector<std::int16_t> samples_;
    std::vector<std::int32_t> levels_;
};

// The mixed grains, drained through libsoxr back to the original rate as
// they become final: output frame d of the padded mix is instant d - ramp.
class MixWindow {
public:
    bool Open(int channels, double rate, int sampleRate, std::int64_t ramp, std::int64_t framesHi,
              std::int16_t* out, std::int64_t outFrames) {
        channels_ = channels;
        base_ = 0;
        made_ = 0;
        mixed_.clear();
        fed_ = ramp;
        last_ = ramp + framesHi;
        out_ = out;
        wanted_ = outFrames;
        return resampler_.Open(channels, rate, sampleRate, ResampleBand{});
    }

    // The mix from frame first to end, present and zero where new; first at
    // or past what was drained.
    std::int16_t* Span(std::int64_t first, std::int64_t end) {
        const std::int64_t need = std::max<std::int64_t>(0, end - base_);
        if (static_cast<std::int64_t>(mixed_.size()) < need * channels_)
            mixed_.resize(static_cast<std::size_t>(need * channels_), 0);
        return mixed_.data() + (first - base_) * channels_;
    }
    std::int64_t Base() const { return base_; }

    // Frames before `final` will change no more: drains them once a block
    // of them is in hand (all of them when `last`).
    bool Drain(std::int64_t final, bool last) {
        const std::int64_t upto = std::min(final, last_);
        if (upto - fed_ < kWindowBlock && !last) return true;
        while (fed_ < upto && made_ < wanted_) {
            std::size_t used = 0, got = 0;
            const std::int64_t at = fed_ - base_;
            if (!resampler_.Step(mixed_.data() + at * channels_, static_cast<std::size_t>(upto - fed_),
                                 used, out_ + made_ * channels_,
                                 static_cast<std::size_t>(wanted_ - made_), got))
                return false;
            fed_ += static_cast<std::int64_t>(used);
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
        // What was drained is read no more.
        const std::int64_t drop = fed_ - base_;
        if (drop >= kWindowBlock) {
            mixed_.erase(mixed_.begin(), mixed_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
            base_ = fed_;
        }
        return true;
    }

private:
    StreamResampler resampler_;
    int channels_ = 1;
    std::int64_t base_ = 0, fed_ = 0, last_ = 0;
    std::int16_t* out_ = nullptr;
    std::int64_t wanted_ = 0, made_ = 0;
    std::vector<std::int16_t> mixed_;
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
        !mix.Open(channels, rate, sampleRate, plan.ramp, framesHi, out.data(), frames))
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
