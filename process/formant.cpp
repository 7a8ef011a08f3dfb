// Formant shift: ShiftWaveFormant over windowed blocks that overlap by three
// quarters, each channel through a spectrally tilted copy (ShiftTilted),
// combed at the block's own period where the library would misread the
// harmonic spacing, and shifted at a steady pitch where the pitch moves
// within the block (FlattenPitch).
// Each block is shaped by a sine window before the shift and again after it;
// the squared sine windows four hops apart sum to 2, so halving the
// overlapped sum restores the level.
//
// Positions below are in the padded stream: block - hop frames of silence,
// then the signal, then silence. Block b covers frames b * hop ... + block;
// once it is added, every frame before the next block's start is final.
#include <tarnolim.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;

constexpr int kSineWindow = 3;
// Blocks of at least 80 ms, a power of two: seven periods of a 90 Hz voice,
// whose harmonics then lie eight bins apart or more. At 40 ms they lay four
// apart, too close for the library's +-2-bin peak reading, and such voices
// came out nearly unshifted.
constexpr double kBlockSeconds = 0.08;
// The tilt the library's spacing estimate is fed (see ShiftTilted), and
// where it falls again towards DC (see Tilt).
constexpr double kTiltFromHz = 60.0;
constexpr double kTiltToHz = 1500.0;
constexpr double kLowCutHz = 40.0;
// The peak the tilted copy is brought to (for a crest factor of
// kCrestFactor), and how often its level is quartered when it or its shift
// saturates.
constexpr double kTiltedPeak = 16384.0;
constexpr double kCrestFactor = 5.0;
constexpr int kHeadroomAttempts = 3;
// Which harmonic the strongest bin is, by periodicity (HarmonicByPeriod):
// the readings tried, the lowest f0 looked for, how far about each implied
// period the autocorrelation's peak is looked for, the correlation below
// which a block counts as unpitched, and how near the best a shorter period
// must come to win. kCorrelationPeak is the level of lag 0 in 16 bits.
constexpr int kHarmonicsTried = 8;
constexpr double kLowestHz = 50.0;
constexpr double kPeriodSpread = 0.03;
constexpr double kVoicedCorrelation = 0.4;
constexpr double kPeriodTolerance = 0.9;
constexpr double kCorrelationPeak = 30000.0;
// The comb fed where the library would misread (CombGains): up to where,
// the level between the harmonics, the bins kept either side of each; and
// how far the library's coarse spacing may then lie from the intended one
// (its own refinement covers that much).
constexpr double kCombTopHz = 1500.0;
constexpr double kCombFloor = 0.03;
constexpr int kCombKeep = 3;
constexpr double kSpacingSlack = 0.75;
// Pitch flattening (FlattenPitch): the pitch moves are read between the
// halves of a block and its middle, by how far one half's harmonic pattern
// must be scaled to match the next's, over kMatchFromHz ... kMatchToHz with
// the envelope taken out kWhitenHz either side; a reading counts where the
// patterns correlate by kMatchCorrelation or more, a block is resampled
// where its pitch moves by kFlattenCents or more, and a move beyond
// kMaxMoveCents either side is not looked for. The resampling kernel: a
// Blackman-windowed sinc of kKernelTaps taps, tabulated at kKernelPhases
// fractions of a frame and read at the nearest.
constexpr double kMatchFromHz = 70.0;
constexpr double kMatchToHz = 1500.0;
constexpr double kWhitenHz = 250.0;
constexpr double kMatchCorrelation = 0.4;
constexpr double kFlattenCents = 10.0;
constexpr double kMaxMoveCents = 400.0;
constexpr double kMatchStepCents = 8.0;
constexpr double kFloorDb = 60.0;
// The half blocks are read at a rate of kPatternRateHz or more, a power of
// two below the stream's, a point the mean of the frames it stands for.
constexpr double kPatternRateHz = 8000.0;
constexpr int kKernelTaps = 16;
constexpr int kKernelPhases = 1024;
// Blocks shifted together, spread over the threads.
constexpr std::size_t kBatchBlocks = 64;

int BlockFramesFor(int sampleRate) {
    int n = 256;
    while (n < kBlockSeconds * sampleRate) n *= 2;
    return n;
}

class FormantShifter final : public BlockProcessor {
public:
    FormantShifter(const Format& format, double ratio, const Control& control)
        : BlockProcessor(format, format, control),
          ratio_(ratio),
          block_(BlockFramesFor(format.sampleRate)),
          hop_(block_ / 4),
          before_(block_ - hop_),
          longestPeriod_(std::min(block_ / 2 - 1, static_cast<int>(format.sampleRate / kLowestHz))),
          windowCorrelation_(static_cast<std::size_t>(longestPeriod_) + 1),
          source_(format.BytesPerFrame()) {
        source_.AppendFill(detail::SilenceByte(format), before_);
        // The sine window's circular autocorrelation, 1 at lag 0: what the
        // window alone makes of a block's autocorrelation. With a = pi i / N
        // and t = pi lag / N, sin a |sin(a + t)| summed over the block is
        // ((N - 2 lag) cos t - 2 C) / 2, C the sum of cos(2 a + t) over the
        // first N - lag frames, a geometric series.
        const double n = block_;
        const std::complex<double> step = std::polar(1.0, 2.0 * M_PI / n);
        for (int lag = 0; lag <= longestPeriod_; ++lag) {
            const double t = M_PI * lag / n;
            const std::complex<double> c =
                std::polar(1.0, t) * (1.0 - std::polar(1.0, 2.0 * M_PI * (n - lag) / n)) / (1.0 - step);
            windowCorrelation_[static_cast<std::size_t>(lag)] = 0.5 * ((n - 2.0 * lag) * std::cos(t) - 2.0 * c.real());
        }
        const double zero = windowCorrelation_[0];
        for (double& v : windowCorrelation_) v /= zero;
        while (format.sampleRate / (2 * decimate_) >= kPatternRateHz && block_ / (4 * decimate_) >= 64)
            decimate_ *= 2;
        hann_.resize(static_cast<std::size_t>(block_ / 2 / decimate_));
        for (std::size_t i = 0; i < hann_.size(); ++i)
            hann_[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(hann_.size()));
        // Kernel row p holds the taps for a position p / kKernelPhases past
        // a frame (row kKernelPhases: the next frame, for fractions that
        // round up to it).
        kernel_.resize(static_cast<std::size_t>(kKernelPhases + 1) * kKernelTaps);
        for (int p = 0; p <= kKernelPhases; ++p)
            for (int j = 0; j < kKernelTaps; ++j) {
                const double d = j - (kKernelTaps / 2 - 1) - static_cast<double>(p) / kKernelPhases;
                const double a = M_PI * (d / (kKernelTaps / 2) + 1.0);  // 0 ... 2 pi over the span
                const double w = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
                kernel_[static_cast<std::size_t>(p * kKernelTaps + j)] =
                    (d == 0.0 ? 1.0 : std::sin(M_PI * d) / (M_PI * d)) * w;
            }
    }
    std::int64_t Latency() const noexcept override { return block_; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return n; }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        source_.Append(input, frames);
        return Run();
    }
    Status Flush() override {
        // Silence after the end, for the blocks that run past it.
        source_.AppendFill(detail::SilenceByte(in_), block_);
        return Run();
    }

    // Shifts every block whose frames are in hand, then emits what is final.
    Status Run() {
        const int bpf = in_.BytesPerFrame();
        const std::int64_t streamEnd = before_ + consumed_;  // padded frames the signal reaches
        std::vector<std::int64_t> starts;
        for (std::int64_t start = next_;; start += hop_) {
            bool ready = ending_ ? start < streamEnd
                                     : start + block_ <= sourceStart_ + source_.Frames();
            if (!ready) break;
            starts.push_back(start);
        }
        for (std::size_t first = 0; first < starts.size(); first += kBatchBlocks) {
            if (Cancelled()) return Status::kCancelled;
            std::size_t count = std::min(kBatchBlocks, starts.size() - first);
            work_.resize(count * static_cast<std::size_t>(block_) * bpf);
            // Scratch of every block of the batch, taken here: the blocks
            // are shifted on worker threads, where nothing may throw.
            scratch_.resize(count * ScratchDoubles());
            scratch16_.resize(count * Scratch16());
            detail::ParallelFor(control_.threads, count, [&](std::size_t i) {
                std::uint8_t* w = work_.data() + i * block_ * bpf;
                std::memcpy(w, source_.At(starts[first + i] - sourceStart_),
                            static_cast<std::size_t>(block_) * bpf);
                Shift(w, scratch_.data() + i * ScratchDoubles(),
                      scratch16_.data() + i * Scratch16());
            });
            for (std::size_t i = 0; i < count; ++i) Accumulate(starts[first + i], i);
            next_ = starts[first + count - 1] + hop_;
            // Source frames before the next block's start are read no more.
            source_.Drop(next_ - sourceStart_);
            sourceStart_ = next_;
            EmitUpTo(next_);
        }
        if (ending_) EmitUpTo(streamEnd);
        return Status::kOk;
    }

    std::size_t ScratchDoubles() const {
        const std::size_t n = static_cast<std::size_t>(block_);
        return 6 * (n / 2 + 1) + 2 * (n + 1) + 3 * (n / 4 + 1);
    }
    std::size_t Scratch16() const { return 7 * static_cast<std::size_t>(block_); }

    // A silent block stays silent: it is left out of the sum.
    // scratch holds ScratchDoubles() doubles, scratch16 Scratch16() values.
    void Shift(std::uint8_t* w, double* scratch, std::int16_t* scratch16) const {
        const std::uint8_t silence = detail::SilenceByte(in_);
        const std::size_t bytes = static_cast<std::size_t>(block_) * in_.BytesPerFrame();
        if (std::all_of(w, w + bytes, [&](std::uint8_t b) { return b == silence; })) return;
        const int c = in_.channels;
        const std::size_t n = static_cast<std::size_t>(block_);
        std::int16_t* x = scratch16;
        std::int16_t* raw = scratch16 + 3 * n;     // c * n: the unwindowed channels
        std::int16_t* spare = scratch16 + 5 * n;   // 2 * n
        for (int ch = 0; ch < c; ++ch) Gather(w, ch, raw + ch * n);
        WndFunc(w, block_, in_.bitsPerSample, in_.channels, kSineWindow);
        double* map = scratch + 6 * (n / 2 + 1);   // n + 1
        for (int ch = 0; ch < c; ++ch) {
            Gather(w, ch, x);
            const bool flat = FlattenPitch(raw + ch * n, scratch, map, spare);
            if (flat) Resample(x, map, spare, false);
            ShiftTilted(x, scratch, scratch16 + block_);
            if (flat) Resample(x, map, spare, true);
            for (int i = 0; i < block_; ++i) {
                const std::size_t s = static_cast<std::size_t>(i * c + ch);
                const std::int16_t v = x[static_cast<std::size_t>(i)];
                if (in_.bitsPerSample == 8)
                    w[s] = static_cast<std::uint8_t>(v / 256 + 128);
                else
                    std::memcpy(w + 2 * s, &v, 2);
            }
        }
        WndFunc(w, block_, in_.bitsPerSample, in_.channels, kSineWindow);
    }

    // Channel ch of block w as 16-bit values.
    void Gather(const std::uint8_t* w, int ch, std::int16_t* x) const {
        const int c = in_.channels;
        for (int i = 0; i < block_; ++i) {
            const std::size_t s = static_cast<std::size_t>(i * c + ch);
            if (in_.bitsPerSample == 8) {
                x[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((w[s] - 128) * 256);
            } else {
                std::memcpy(&x[static_cast<std::size_t>(i)], w + 2 * s, 2);
            }
        }
    }

    // The whitened level spectrum (dB, less its mean over kWhitenHz either
    // side) of the half block of x from frame `from` under a Hann window, up
    // to the bin of kMatchToHz and one more (the rest is not matched). False
    // where the transform fails or all is silent.
    bool HalfPattern(const std::int16_t* x, int from, double* pattern, double* magnitude,
                     double* phase, std::int16_t* copy) const {
        const int half = block_ / 2, points = half / decimate_;
        for (int i = 0; i < points; ++i) {
            int sum = 0;
            for (int j = 0; j < decimate_; ++j) sum += x[from + i * decimate_ + j];
            copy[i] = static_cast<std::int16_t>(
                std::lround(sum * hann_[static_cast<std::size_t>(i)] / decimate_));
        }
        if (FFTWave(copy, magnitude, phase, points) != 0) return false;
        const int reach = std::max(1, static_cast<int>(kWhitenHz * half / in_.sampleRate));
        const int used = MatchTop() + 2;
        const int bins = std::min(points / 2 + 1, used + reach);
        double top = 0.0;
        for (int k = 0; k < bins; ++k) top = std::max(top, magnitude[k]);
        if (!(top > 0.0)) return false;
        const double floor = top * std::pow(10.0, -kFloorDb / 20.0);
        for (int k = 0; k < bins; ++k) phase[k] = 20.0 * std::log10(std::max(magnitude[k], floor));
        // A running sum over the bins within reach.
        double sum = 0.0;
        int lo = 0, hi = -1;
        for (int k = 0; k < std::min(used, bins); ++k) {
            while (hi < std::min(bins - 1, k + reach)) sum += phase[++hi];
            while (lo < k - reach) sum -= phase[lo++];
            pattern[k] = phase[k] - sum / (hi - lo + 1);
        }
        return true;
    }

    // The highest bin of a half block's transform that MatchCents reads.
    int MatchTop() const {
        return std::min(block_ / (4 * decimate_) - 1, static_cast<int>(kMatchToHz * (block_ / 2) / in_.sampleRate));
    }

    // How many cents the pitch of pattern b lies above that of pattern a:
    // the scale of b's bins that correlates best with a, searched in steps of
    // kMatchStepCents and refined to a cent. False where nothing correlates
    // by kMatchCorrelation.
    bool MatchCents(const double* a, const double* b, double* cents) const {
        const int half = block_ / 2;
        const int lo = std::max(1, static_cast<int>(kMatchFromHz * half / in_.sampleRate));
        const int hi = MatchTop();
        const int bins = hi + 2;  // the bins HalfPattern fills
        auto score = [&](double c) {
            const double r = std::exp2(c / 1200.0);
            double sab = 0.0, saa = 0.0, sbb = 0.0;
            for (int k = lo; k <= hi; ++k) {
                const double f = k * r;
                const int i = static_cast<int>(f);
                if (i + 1 >= bins) break;
                const double v = b[i] + (f - i) * (b[i + 1] - b[i]);
                sab += a[k] * v;
                saa += a[k] * a[k];
                sbb += v * v;
            }
            return saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
        };
        double best = -1.0, at = 0.0;
        for (double c = -kMaxMoveCents; c <= kMaxMoveCents; c += kMatchStepCents) {
            const double s = score(c);
            if (s > best) {
                best = s;
                at = c;
            }
        }
        const double coarse = at;
        for (double c = coarse - kMatchStepCents; c <= coarse + kMatchStepCents; c += 1.0) {
            const double s = score(c);
            if (s > best) {
                best = s;
                at = c;
            }
        }
        *cents = at;
        return best >= kMatchCorrelation;
    }

    // A block whose pitch moves is shifted at a steady pitch: resampled
    // so that each stretch of it lasts as long as the block's mean pitch
    // period would have it, then brought back. The library reads each
    // harmonic at a peak +-2 bins wide and raises it there only; a harmonic
    // smeared by the move was raised at its centre alone, and a vibrato's
    // envelope hardly moved. The pitch's log is taken as a parabola through
    // the halves' and the middle's readings. Fills `map` (block + 1 values:
    // frame t of the block lies at map[t] of the steady block) and returns
    // true where the block is to be resampled. x: the unwindowed channel.
    bool FlattenPitch(const std::int16_t* x, double* scratch, double* map, std::int16_t* spare) const {
        const std::size_t n = static_cast<std::size_t>(block_);
        double* again = map + n + 1;  // n + 1, then the patterns
        std::int16_t* steady = spare + n;
        if (!ReadPitchMoves(x, scratch, map, again + n + 1, spare)) return false;
        // Read again on the block made steady, the rest of the move read far
        // sharper there, and the two maps composed.
        std::memcpy(steady, x, n * sizeof(std::int16_t));
        Resample(steady, map, spare, false);
        if (!ReadPitchMoves(steady, scratch, again, again + n + 1, spare)) return true;
        for (int t = 0; t <= block_; ++t) {
            const double at = std::clamp(map[t], 0.0, static_cast<double>(block_));
            const int i = std::min(block_ - 1, static_cast<int>(at));
            map[t] = again[i] + (at - i) * (again[i + 1] - again[i]);
        }
        return true;
    }

    // FlattenPitch's reading of one block x into `map`; false where the
    // pitch moves by less than kFlattenCents or cannot be read.
    bool ReadPitchMoves(const std::int16_t* x, double* scratch, double* map, double* pattern,
                        std::int16_t* copy) const {
        const std::size_t quarter = static_cast<std::size_t>(block_) / 4 + 1;
        double* magnitude = scratch;
        double* phase = scratch + quarter;
        for (int part = 0; part < 3; ++part)
            if (!HalfPattern(x, part * block_ / 4, pattern + part * quarter, magnitude, phase, copy))
                return false;
        double rise1 = 0.0, rise2 = 0.0;
        if (!MatchCents(pattern, pattern + quarter, &rise1)) return false;
        if (!MatchCents(pattern + quarter, pattern + 2 * quarter, &rise2)) return false;
        // Cents at s = -1, 0, 1 (the three centres, a quarter block apart):
        // -rise1, 0, rise2.
        const double slope = 0.5 * (rise1 + rise2), bend = 0.5 * (rise2 - rise1);
        auto cents = [&](double t) {
            const double s = (t - 0.5 * block_) / (0.25 * block_);
            return std::clamp(slope * s + bend * s * s, -kMaxMoveCents, kMaxMoveCents);
        };
        double lowest = 0.0, highest = 0.0;
        for (double s = -2.0; s <= 2.0; s += 0.25) {
            const double c = cents((s + 2.0) * 0.25 * block_);
            lowest = std::min(lowest, c);
            highest = std::max(highest, c);
        }
        if (highest - lowest < kFlattenCents) return false;
        // The rate every kRateStep frames, straight between.
        constexpr int kRateStep = 16;
        map[0] = 0.0;
        double previous = std::exp2(cents(0.0) / 1200.0), from = previous, to = previous;
        for (int t = 1; t <= block_; ++t) {
            if ((t - 1) % kRateStep == 0) {
                from = to;
                to = std::exp2(cents(std::min(t - 1 + kRateStep, block_)) / 1200.0);
            }
            const double rate = from + (to - from) * ((t - 1) % kRateStep + 1) / kRateStep;
            map[t] = map[t - 1] + 0.5 * (previous + rate);
            previous = rate;
        }
        const double scale = block_ / map[block_];
        for (int t = 0; t <= block_; ++t) map[t] *= scale;
        return true;
    }

    // x read at fractional frame `at` through the tabulated kernel, silence
    // outside the block.
    double ReadAt(const std::int16_t* x, double at) const {
        const int whole = static_cast<int>(std::floor(at));
        const int row = static_cast<int>((at - whole) * kKernelPhases + 0.5);
        const double* k = kernel_.data() + static_cast<std::size_t>(row) * kKernelTaps;
        const int first = whole - (kKernelTaps / 2 - 1);
        const int jlo = std::max(0, -first), jhi = std::min(kKernelTaps, block_ - first);
        double sum = 0.0;
        for (int j = jlo; j < jhi; ++j) sum += x[first + j] * k[j];
        return sum;
    }

    // Resamples x in place through `map`: to the steady block (frame j of
    // it read where map reaches j), or back (frame t read at map[t]).
    void Resample(std::int16_t* x, const double* map, std::int16_t* out, bool back) const {
        int t = 0;
        for (int j = 0; j < block_; ++j) {
            double at;
            if (back) {
                at = map[j];
            } else {
                while (t + 1 < block_ && map[t + 1] <= j) ++t;
                at = t + (j - map[t]) / (map[t + 1] - map[t]);
            }
            const double v = std::clamp(ReadAt(x, at), -32768.0, 32767.0);
            out[j] = static_cast<std::int16_t>(v < 0.0 ? v - 0.5 : v + 0.5);
        }
        std::memcpy(x, out, static_cast<std::size_t>(block_) * sizeof(std::int16_t));
    }

    // The spectrum falling 6 dB per octave from kTiltFromHz to kTiltToHz,
    // flat beyond, and falling again below kLowCutHz (so that hum or an
    // offset is never the strongest bin): the gain at fractional bin k.
    double Tilt(double k) const {
        const double binHz = static_cast<double>(in_.sampleRate) / block_;
        const double hz = std::max(k * binHz, binHz);
        return kTiltFromHz / std::clamp(hz, kTiltFromHz, kTiltToHz) * std::min(1.0, hz / kLowCutHz);
    }

    // The library's reading of its strongest bin, replayed on magnitudes:
    // the strongest bin above DC, and the harmonic number 1 ... 4 whose
    // cosine comb scores best; their quotient is the coarse spacing that its
    // refinement starts from.
    struct Coarse {
        int strongest = 1;
        int harmonic = 1;
        double Spacing() const { return static_cast<double>(strongest) / harmonic; }
    };
    Coarse ReadStrongest(const double* magnitude) const {
        const int bins = block_ / 2 + 1;
        Coarse c;
        double top = 0.0;
        for (int k = 1; k < bins; ++k)
            if (magnitude[k] > top) {
                top = magnitude[k];
                c.strongest = k;
            }
        double best = 0.0;
        for (int d = 1; d <= 4; ++d) {
            // cos(j w) by rotation: a prediction, near ties may go either way.
            const double w = 2.0 * M_PI * d / c.strongest, cw = std::cos(w), sw = std::sin(w);
            double re = 1.0, im = 0.0, score = 0.0;
            for (int j = 1; j < bins; ++j) {
                const double t = re * cw - im * sw;
                im = re * sw + im * cw;
                re = t;
                score += re * magnitude[j];
            }
            if (score > best) {
                best = score;
                c.harmonic = d;
            }
        }
        return c;
    }

    // Which harmonic 1 ... kHarmonicsTried the strongest bin is, by the
    // block's own periodicity: the normalised autocorrelation (the inverse
    // transform of the power spectrum, over that of the window) at the
    // period each reading implies. The shortest period that correlates
    // within kPeriodTolerance of the best wins, so a pulse train's double
    // period does not; 0 where nothing correlates above kVoicedCorrelation.
    int HarmonicByPeriod(const double* magnitude, int strongest, double* power,
                         std::int16_t* correlation) const {
        const int bins = block_ / 2 + 1;
        double full = 0.0;
        for (int k = 0; k < bins; ++k) {
            power[k] = magnitude[k] * magnitude[k];
            full += (k == 0 || k == bins - 1) ? power[k] : 2.0 * power[k];
        }
        if (!(full > 0.0)) return 0;
        for (int k = 0; k < bins; ++k) power[k] *= kCorrelationPeak / full;
        // Zero phases, in the second half of `power`.
        double* zero = power + bins;
        std::fill(zero, zero + bins, 0.0);
        if (InvFFTWave(correlation, power, zero, block_) != 0) return 0;
        double score[kHarmonicsTried + 1] = {};
        double best = 0.0;
        for (int d = 1; d <= kHarmonicsTried; ++d) {
            const double period = static_cast<double>(block_) * d / strongest;
            if (period > longestPeriod_) break;
            const int lo = std::max(1, static_cast<int>(period * (1.0 - kPeriodSpread)));
            const int hi = std::min(longestPeriod_, static_cast<int>(period * (1.0 + kPeriodSpread)) + 1);
            double s = -1.0;
            for (int lag = lo; lag <= hi; ++lag)
                s = std::max(s, correlation[lag] / kCorrelationPeak / windowCorrelation_[static_cast<std::size_t>(lag)]);
            score[d] = s;
            best = std::max(best, s);
        }
        if (best < kVoicedCorrelation) return 0;
        for (int d = 1; d <= kHarmonicsTried; ++d)
            if (score[d] >= kPeriodTolerance * best) return d;
        return 0;
    }

    // Comb gains that keep kCombKeep bins either side of the peak nearest
    // each multiple of `spacing` up to kCombTopHz and lower the bins between
    // to kCombFloor: fed so, nothing between the harmonics pulls the
    // library's comb to half the spacing.
    void CombGains(const double* magnitude, double spacing, double* gain) const {
        const int bins = block_ / 2 + 1;
        const int top = std::min(bins - 1, static_cast<int>(kCombTopHz * block_ / in_.sampleRate));
        std::fill(gain, gain + bins, 1.0);
        std::fill(gain + 1, gain + top + 1, kCombFloor);
        for (int h = 1; h * spacing <= top + spacing; ++h) {
            const double centre = h * spacing;
            const int lo = std::max(1, static_cast<int>(centre - 0.3 * spacing));
            const int hi = std::min(bins - 1, static_cast<int>(centre + 0.3 * spacing) + 1);
            int peak = lo;
            for (int k = lo; k <= hi; ++k)
                if (magnitude[k] > magnitude[peak]) peak = k;
            for (int k = std::max(1, peak - kCombKeep); k <= std::min(bins - 1, peak + kCombKeep); ++k)
                gain[k] = 1.0;
        }
    }

    // A further 6 dB per octave from two harmonics up to kCombTopHz, flat
    // beyond (where, undone, it would raise the copy's rounding noise), at
    // fractional bin k: fed with the comb, it makes the lowest harmonics the
    // strongest bins.
    double SteeperAbove(double k, double spacing) const {
        const double top = kCombTopHz * block_ / in_.sampleRate;
        return std::min(1.0, 2.0 * spacing / std::clamp(k, 1.0, std::max(top, 2.0 * spacing)));
    }

    // The 16-bit copy the library is fed: magnitudes times `shape`, scaled
    // so that its RMS (by Parseval, from the magnitudes) lies kCrestFactor
    // below kTiltedPeak: near half of full scale for a voice (crest factors
    // of tilted speech blocks run from 2.5 to 6), without a transform to
    // find its peak first. A copy that saturates all the same is made again
    // at a quarter of the level, one whose peak stays below half of
    // kTiltedPeak again at kTiltedPeak. Leaves the scaled magnitudes
    // in `fed`; returns the scale, 0 if a transform failed or the block is
    // silent.
    double Feed(const double* magnitude, const double* phase, const double* shape, double* fed,
                std::int16_t* copy) const {
        const int bins = block_ / 2 + 1;
        double energy = 0.0;
        for (int k = 0; k < bins; ++k) {
            fed[k] = magnitude[k] * shape[k];
            energy += (k == 0 || k == bins - 1 ? 1.0 : 2.0) * fed[k] * fed[k];
        }
        if (!(energy > 0.0)) return 0.0;
        double scale = kTiltedPeak / (kCrestFactor * std::sqrt(energy));
        for (int k = 0; k < bins; ++k) fed[k] *= scale;
        for (int attempt = 0;; ++attempt) {
            if (InvFFTWave(copy, fed, phase, block_) != 0) return 0.0;
            if (Saturated(copy)) {
                if (attempt == kHeadroomAttempts - 1) return scale;
                for (int k = 0; k < bins; ++k) fed[k] *= 0.25;
                scale *= 0.25;
                continue;
            }
            // A smooth copy (a few strong low harmonics) is brought up to
            // kTiltedPeak after all: its rounding noise is raised as much as
            // the tilt and comb are undone.
            int peak = 1;
            for (int i = 0; i < block_; ++i) peak = std::max(peak, std::abs(static_cast<int>(copy[i])));
            if (attempt > 0 || peak >= kTiltedPeak / 2) return scale;
            const double up = kTiltedPeak / peak;
            for (int k = 0; k < bins; ++k) fed[k] *= up;
            scale *= up;
        }
    }

    bool Saturated(const std::int16_t* copy) const {
        return std::any_of(copy, copy + block_, [](std::int16_t v) { return v == INT16_MAX || v == INT16_MIN; });
    }

    // ShiftWaveFormant on one channel of 16-bit values through a tilted
    // copy: the library finds the harmonic spacing from the strongest bin,
    // read as one of the first four harmonics, but the strongest bin of a low
    // voice is often its fifth to eighth harmonic, under the first formant,
    // and the spacing comes out twice too wide. Tilted, the lowest harmonics
    // are the strongest. A shift takes every harmonic's level from the one
    // 1 / ratio as far up, so the tilt is undone as it stood there, at
    // 1 / ratio of each bin's frequency: a shift through any smooth tilt
    // then matches the shift of the untilted block.
    //
    // Where the library would read its strongest bin as the wrong harmonic
    // (a high voice whose fundamental is the strongest bin is taken for its
    // second harmonic when pitch movement fills the bins between harmonics,
    // and the block gains a subharmonic), the copy is fed through a comb at
    // the spacing the block's periodicity gives instead (HarmonicByPeriod,
    // CombGains), steeper below kCombTopHz (SteeperAbove); a block whose
    // reading stays wrong even then is left unshifted. A block whose
    // transforms cannot get their memory is left unshifted too.
    void ShiftTilted(std::int16_t* x, double* scratch, std::int16_t* scratch16) const {
        const std::size_t bins = static_cast<std::size_t>(block_) / 2 + 1;
        double* magnitude = scratch;
        double* phase = scratch + bins;
        double* shape = scratch + 2 * bins;
        double* fed = scratch + 3 * bins;
        double* work = scratch + 4 * bins;  // 2 * bins
        std::int16_t* copy = scratch16;
        std::int16_t* correlation = scratch16 + block_;
        if (FFTWave(x, magnitude, phase, block_) != 0) return;
        for (std::size_t k = 0; k < bins; ++k) shape[k] = Tilt(static_cast<double>(k));
        double scale = Feed(magnitude, phase, shape, fed, copy);
        if (scale == 0.0) return;
        const Coarse read = ReadStrongest(fed);
        const int harmonic = HarmonicByPeriod(magnitude, read.strongest, work, correlation);
        if (harmonic != 0 && harmonic != read.harmonic) {
            const double spacing = static_cast<double>(read.strongest) / harmonic;
            CombGains(magnitude, spacing, work);
            for (std::size_t k = 0; k < bins; ++k)
                shape[k] *= work[k] * SteeperAbove(static_cast<double>(k), spacing);
            scale = Feed(magnitude, phase, shape, fed, copy);
            if (scale == 0.0) return;
            if (std::abs(ReadStrongest(fed).Spacing() - spacing) > kSpacingSlack) return;
            // The comb is undone bin for bin, the smooth parts at 1 / ratio.
            for (std::size_t k = 0; k < bins; ++k) {
                const double source = static_cast<double>(k) / ratio_;
                work[k] *= Tilt(source) * SteeperAbove(source, spacing);
            }
        } else {
            for (std::size_t k = 0; k < bins; ++k) work[k] = Tilt(static_cast<double>(k) / ratio_);
        }
        // `work` now holds what each bin of the shifted copy is divided by,
        // but for the scale. A shift that pulls a strong formant down onto
        // the favoured low harmonics raises the copy's peaks (by a quarter on
        // vowels); a clipped sample, once untilted, is noise up to 28 dB up
        // at the top of the band that buries the moved upper formants. So
        // the copy sits near half of full scale (Feed), and a shift that
        // saturates all the same is run again at a quarter of the level (an
        // exact scaling).
        for (int attempt = 0;; ++attempt) {
            if (attempt > 0 && InvFFTWave(copy, fed, phase, block_) != 0) return;
            ShiftWaveFormant(copy, block_, 16, 1, 0, ratio_);
            if (!Saturated(copy) || attempt == kHeadroomAttempts - 1) break;
            for (std::size_t k = 0; k < bins; ++k) fed[k] *= 0.25;
            scale *= 0.25;
        }
        if (FFTWave(copy, fed, phase, block_) != 0) return;
        for (std::size_t k = 0; k < bins; ++k) fed[k] /= work[k] * scale;
        InvFFTWave(x, fed, phase, block_);
    }

    // Adds shifted block i of the batch, as centred sample values, at `start`.
    void Accumulate(std::int64_t start, std::size_t i) {
        const int c = in_.channels;
        const std::uint8_t* w = work_.data() + i * block_ * in_.BytesPerFrame();
        std::int64_t need = start + block_ - sumStart_;
        if (static_cast<std::int64_t>(sum_.size()) < need * c)
            sum_.resize(static_cast<std::size_t>(need * c), 0);
        std::int32_t* acc = sum_.data() + (start - sumStart_) * c;
        for (int s = 0; s < block_ * c; ++s) {
            if (in_.bitsPerSample == 8) {
                acc[s] += w[s] - 128;
            } else {
                std::int16_t v;
                std::memcpy(&v, w + 2 * s, 2);
                acc[s] += v;
            }
        }
    }

    // Emits the signal's frames before padded frame `end` and forgets them.
    void EmitUpTo(std::int64_t end) {
        const int c = in_.channels;
        end = std::min(end, before_ + consumed_);
        std::int64_t from = std::max(emitted_ + before_, sumStart_);
        if (end <= from) return;
        if (static_cast<std::int64_t>(sum_.size()) < (end - sumStart_) * c)
            sum_.resize(static_cast<std::size_t>((end - sumStart_) * c), 0);
        std::uint8_t* out = EmitSpace(end - from);
        for (std::int64_t s = 0; s < (end - from) * c; ++s) {
            std::int32_t v = sum_[static_cast<std::size_t>((from - sumStart_) * c + s)] / 2;
            if (in_.bitsPerSample == 8) {
                out[s] = static_cast<std::uint8_t>(std::clamp(v + 128, 0, 255));
            } else {
                std::int16_t x = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
                std::memcpy(out + 2 * s, &x, 2);
            }
        }
        emitted_ += end - from;
        sum_.erase(sum_.begin(), sum_.begin() + (end - sumStart_) * c);
        sumStart_ = end;
    }

    double ratio_;
    int block_, hop_;
    std::int64_t before_;
    int longestPeriod_;                    // lags the autocorrelation is read at
    std::vector<double> windowCorrelation_;
    int decimate_ = 1;                      // frames averaged per point of a half pattern
    std::vector<double> hann_;              // a Hann window over half a block, decimated
    std::vector<double> kernel_;            // resampling taps, see FlattenPitch
    detail::FrameQueue source_;
    std::int64_t sourceStart_ = 0;  // padded frame of source_ frame 0
    std::int64_t next_ = 0;         // padded frame where the next block starts
    std::vector<std::int32_t> sum_; // overlapped sum from padded frame sumStart_
    std::int64_t sumStart_ = 0;
    std::int64_t emitted_ = 0;      // signal frames emitted
    std::vector<std::uint8_t> work_;
    std::vector<double> scratch_;
    std::vector<std::int16_t> scratch16_;
};

}  // namespace

Status CreateFormantShift(const Format& format, const FormantSettings& settings,
                          const Control& control, std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (!(settings.ratio >= 0.25 && settings.ratio <= 4.0)) return Status::kBadArgument;
    return detail::Guarded([&] {
        processor = std::make_unique<FormantShifter>(format, settings.ratio, control);
        return Status::kOk;
    });
}

}  // namespace tarnolim::process
