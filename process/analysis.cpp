// Pitch-curve analysis: ZQ_AnalyzeWaveData2 on blocks centred every hop, and
// the correction of a curve toward the notes of a grid by TunePitch.
//
// Each point takes two looks: the first over the long block (at half the
// rate where that keeps the spectrum) gives the note spectrum and a pitch,
// checked for an octave too low and for a partial taken for the
// fundamental; the second, over a short block around the middle at the full
// rate, settles the pitch near the strongest of its first partials, where
// the first look's pitch can be voiced. Once the first looks at the points
// within 50 ms after a point are in, the point is checked against its
// neighbours: one that leaps from them is looked at again near their pitch,
// one without company is not voiced.
#include <tarnolim.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "block.hpp"

namespace tarnolim::process {
namespace {

// Samples per period of a probe's pyramid level (the library's V): 7 to 14
// for the first look, whose probes span 24 periods, 8 to 16 for the second,
// whose short block gives fewer. The probes' cost grows with V; below 7 the
// first look's climb drifts by some cents on steady tones.
constexpr double kFirstSamplesPerPeriod = 7.0;
constexpr double kFineSamplesPerPeriod = 8.0;
// Points analysed together, spread over the threads.
constexpr std::size_t kBatchPoints = 256;

// A point counts as voiced when its peak level is above -40 dBFS (the level
// is twice the peak magnitude), its first eight harmonics carry at least a
// fifth of that level, the note spectrum between its first four partials
// (at 1.5, 2.5 and 3.5 times the pitch) holds on average at most 35 % of what
// it holds on them, and the pitch lies in the searched range. Silence fails
// the first test; noise, whose spectrum is as full between the partials of
// any pitch as on them, the third, which also lets the harmonic share stay
// low enough for a vibrato, whose partials smear over the long probes.
constexpr int kMinPeakLevel = 656;
constexpr double kMinHarmonicShare = 0.2;
constexpr double kMaxBetweenShare = 0.35;

// The note spectrum reaches three octaves beyond the highest note searched,
// so that the harmonics of every candidate up to the seventh speak for it
// (and a tone whose fundamental is missing is not taken for its octave).
constexpr int kSupportSemitones = 36;
// Bins of that spectrum at most: the searched notes lie within 1 ... 128.
constexpr std::size_t kMaxSpectrum = 128 + kSupportSemitones;

// The fine pitch: a second look at the strongest of the first four partials
// of the pitch found, over a block of six periods of the pitch (at least
// 20 ms), within two semitones of the partial. The first look's probes span
// 24 periods of the pitch, a quarter of a second at 100 Hz, over which a
// vibrato of 5.5 Hz averages out; the short block keeps the probes to its
// own length.
constexpr double kFinePeriods = 6.0;
constexpr double kFineSeconds = 0.02;
constexpr int kFineSemitones = 2;
// A fine pitch further than this from the first one is not taken.
constexpr int kFineReachCents = 200;
// The short block's own error on a steady pitch.
constexpr int kSteadyCents = 8;

// Octave check: a pitch whose odd partials (1, 3, 5) together carry less
// than this share of what its even ones (2, 4, 6) carry is half the true
// pitch, whose partials the even ones are.
constexpr double kMinOddShare = 0.3;

// Subharmonic check. The template of the first look now and then lands on a
// partial of the voice: the 3rd or the 6th where a formant lifts it, most
// often at the onset of a vowel, whose rising level favours the short probes
// of high notes, or the octave where the fundamental is weak. The highest
// pitch a/b of the one found (1 <= a < b <= kMaxRatioTerm) that passes the
// voicing tests and explains the spectrum better (see Explains) is taken
// instead: its partials that are not partials of the pitch found must hold
// more than the reverse, kMinOwnShare of the mean level of the pitch found's
// partials and kMinOverBetween times what lies between its own first four
// partials. Partials within kSharedCents of each other count as one; they
// count up to the eighth of the lower pitch or the fourth of the higher,
// whichever reaches further, and at most the kMaxPartial-th, above which
// they lie less than a semitone apart.
constexpr int kMaxRatioTerm = 8;
constexpr double kSharedCents = 50.0;
constexpr double kMinOwnShare = 0.2;
constexpr double kMinOverBetween = 3.0;
constexpr int kMaxPartial = 16;

// Continuity check. A point whose pitch leaps from its neighbours' is most
// likely a partial or a ratio such as 7/4 that the subharmonic check could
// not settle, for a voice does not leap: a vibrato of +-140 cents at 5.5 Hz
// moves 48 cents in 10 ms, a fast spoken inflection about 60. A clear point
// further than kLeapCents from the median of the clear points within
// kNeighbourSeconds on either side (at least kMinNeighbours of them, most of
// them within kAgreeCents of that median) is measured again from the ratio
// a/b (a, b <= kMaxRatioTerm) of its pitch nearest that median, when one
// lies within kRatioReachCents of it, else from the median, where the
// spectrum speaks for the move (see Explains) and the second look finds a
// pitch there. A leaping point whose spectrum does not speak for the move is
// not voiced: neither its pitch nor its neighbours' can be trusted there.
constexpr double kNeighbourSeconds = 0.05;
constexpr int kMaxNeighbourPoints = 50;
constexpr std::size_t kMinNeighbours = 3;
constexpr int kLeapCents = 450;
constexpr int kAgreeCents = 300;
constexpr int kRatioReachCents = 150;
// A voice holds its pitch, or glides, for longer than kNeighbourSeconds on
// either side of a point: a clear point with fewer than kMinCompany clear
// neighbours there whose second look is voiced, each within kSlackCents
// plus kMaxGlide cents per second of time apart of its pitch, or with none
// of them next to it, is a hiss or a click that happens to look harmonic,
// and is not voiced. Neighbours count
// from kCompanySeconds apart on (the long blocks of points closer together
// see nearly the same sound), and "next to it" means less than twice that.
// With points further apart than kNeighbourSeconds, every point stands for
// itself.
constexpr int kMinCompany = 3;
constexpr double kCompanySeconds = 0.01;
constexpr double kSlackCents = 50.0;
constexpr double kMaxGlide = 6000.0;

// One point between its first look and its settling: the first look's
// pitch, levels and note spectrum, whether that pitch passes the voicing
// tests, and the second look from that pitch.
struct FirstLook {
    std::int64_t centre = 0;
    PitchPoint point;   // the first look's pitch and levels
    std::array<std::uint16_t, kMaxSpectrum> spectrum{};
    bool clear = false;
    int seed = 0;       // where the second look starts
    PitchPoint second;  // the point as the second look from point.cents gives it
};

int Median(std::vector<int>& values) {
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// 16-bit samples, first in first out; storage is compacted when the dropped
// part outgrows the kept one.
class SampleQueue {
public:
    std::int64_t Size() const { return static_cast<std::int64_t>(samples_.size() - head_); }
    const std::int16_t* At(std::int64_t i) const {
        return samples_.data() + head_ + static_cast<std::size_t>(i);
    }
    std::int16_t* Grow(std::int64_t n) {
        const std::size_t at = samples_.size();
        samples_.resize(at + static_cast<std::size_t>(n));
        return samples_.data() + at;
    }
    void Drop(std::int64_t n) {
        head_ += static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, Size()));
        if (head_ > samples_.size() - head_ && head_ > 65536) {
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

private:
    std::vector<std::int16_t> samples_;
    std::size_t head_ = 0;
};

// The input folded to the mono signal ZQ_AnalyzeWaveData2 makes of a stereo
// or 8-bit buffer (channel mode 0: the mean of left and right), the same
// 16-bit values. Blocks of neighbouring points overlap by all but a hop, so
// each frame is folded once and the library is handed 16-bit mono blocks.
// With `pairs`, it also keeps the pair means (x[f] + x[f + 1]) / 2 of every
// frame f, those starting at even frames and those starting at odd ones
// apart: the first level of the library's decimation pyramid for a block
// that starts at f, which a block at half the rate begins with.
class MonoWindow {
public:
    MonoWindow() = default;
    MonoWindow(const Format& format, std::int64_t start, bool pairs)
        : format_(format), start_(start), keepPairs_(pairs) {
        for (int parity = 0; parity < 2; ++parity)
            pairStart_[parity] = (start & 1) == parity ? start : start + 1;
    }

    std::int64_t End() const { return start_ + mono_.Size(); }
    // The samples from input frame `frame` on.
    const std::int16_t* At(std::int64_t frame) const { return mono_.At(frame - start_); }
    // The pair means from the pair that starts at input frame `frame` on.
    const std::int16_t* PairsFrom(std::int64_t frame) const {
        const int parity = static_cast<int>(frame & 1);
        return pairs_[parity].At((frame - pairStart_[parity]) / 2);
    }

    void Append(const std::uint8_t* in, std::int64_t frames) {
        std::int16_t* out = mono_.Grow(frames);
        if (format_.bitsPerSample == 8 && format_.channels == 1) {
            for (std::int64_t i = 0; i < frames; ++i)
                out[i] = static_cast<std::int16_t>((in[i] - 128) * 256);
        } else if (format_.bitsPerSample == 8) {
            for (std::int64_t i = 0; i < frames; ++i)
                out[i] = static_cast<std::int16_t>((in[2 * i] + in[2 * i + 1] - 256) * 128);
        } else if (format_.channels == 1) {
            std::memcpy(out, in, static_cast<std::size_t>(2 * frames));
        } else {
            for (std::int64_t i = 0; i < frames; ++i) {
                std::int16_t lr[2];
                std::memcpy(lr, in + 4 * i, 4);
                out[i] = static_cast<std::int16_t>((lr[0] + lr[1]) / 2);
            }
        }
        MakePairs();
    }
    void AppendSilence(std::int64_t frames) {
        std::int16_t* out = mono_.Grow(frames);
        std::fill(out, out + frames, std::int16_t{0});
        MakePairs();
    }
    // Forgets the frames before `frame`.
    void DropBefore(std::int64_t frame) {
        if (frame <= start_) return;
        mono_.Drop(frame - start_);
        start_ = frame;
        for (int parity = 0; parity < 2; ++parity) {
            const std::int64_t n = std::max<std::int64_t>(0, (frame - pairStart_[parity] + 1) / 2);
            pairs_[parity].Drop(n);
            pairStart_[parity] += 2 * n;
        }
    }

private:
    // The pair means of both parities whose two frames are in.
    void MakePairs() {
        if (!keepPairs_) return;
        for (int parity = 0; parity < 2; ++parity) {
            SampleQueue& q = pairs_[parity];
            const std::int64_t first = pairStart_[parity] + 2 * q.Size();
            const std::int64_t n = (End() - first) / 2;
            if (n <= 0) continue;
            const std::int16_t* x = At(first);
            std::int16_t* out = q.Grow(n);
            for (std::int64_t i = 0; i < n; ++i)
                out[i] = static_cast<std::int16_t>((x[2 * i] + x[2 * i + 1]) / 2);
        }
    }

    Format format_;
    std::int64_t start_ = 0;  // input frame of the first sample held
    bool keepPairs_ = false;
    SampleQueue mono_;
    SampleQueue pairs_[2];  // pairs starting at even, odd frames
    std::int64_t pairStart_[2] = {0, 0};  // input frame of the first pair held
};

// Keeps the input from the start of the block of the first point not yet
// settled, as it came and folded to 16-bit mono; the frames before the
// signal are silence, as are those after it once it has ended. A point is
// settled once the first look has been taken at the points within
// kNeighbourSeconds after it.
class Analyzer final : public PitchAnalyzer {
public:
    Analyzer(const Format& format, const AnalysisSettings& settings, const Control& control)
        : format_(format), settings_(settings), control_(control), window_(format.BytesPerFrame()) {
        hopFrames_ = settings.hopMs * 0.001 * format.sampleRate;
        companyStep_ = static_cast<std::size_t>(
            std::max(1L, std::lround(kCompanySeconds * 1000.0 / settings.hopMs)));
        neighbours_ = std::clamp(
            static_cast<int>(std::ceil(kNeighbourSeconds * 1000.0 / settings.hopMs - 1e-9)), 1,
            kMaxNeighbourPoints);
        // The block holds 24 periods of a note below the lowest one searched,
        // the span of the widest probe.
        block_ = static_cast<int>(24.0 * format.sampleRate /
                                  ZQ_Nnum2Freq(settings.lowestNote - 1, settings.referenceHz)) +
                 2;
        half_ = block_ / 2;
        windowStart_ = -half_;
        params_.frameCount = block_;
        params_.sampleRate = format.sampleRate;
        params_.bitsPerSample = 16;
        params_.channels = 1;
        params_.lowestNote = settings.lowestNote;
        params_.semitoneCount = settings.semitones + kSupportSemitones;
        params_.stepsPerSemitone = 1;
        params_.channelMode = 0;
        params_.levelWindow = -std::max(1, static_cast<int>(hopFrames_));
        // The first look runs at half the rate, on the pair means, where the
        // rate is even, the highest note of the spectrum lies below the half
        // rate's Nyquist frequency and a pitch down to a semitone below the
        // lowest note needs no pyramid level beyond the last. Its probes then
        // read the same samples of the same levels as at the full rate, but
        // for notes above a sixteenth of the rate, which the full rate probes
        // on the samples themselves; its period-difference search, the
        // costliest part after the probes, and its pyramid take half the work.
        // Steady pitches come out within a cent of the full rate's.
        const double top =
            ZQ_Nnum2Freq(params_.lowestNote + params_.semitoneCount - 1, settings.referenceHz);
        const double bottom = ZQ_Nnum2Freq(params_.lowestNote - 1, settings.referenceHz);
        halfRate_ = format.sampleRate % 2 == 0 && top * 1.001 < format.sampleRate / 4.0 &&
                    ((format.sampleRate / 2) >> 6) < 2.0 * kFirstSamplesPerPeriod * bottom;
        firstParams_ = params_;
        if (halfRate_) {
            firstParams_.frameCount = block_ / 2;
            firstParams_.sampleRate = format.sampleRate / 2;
        }
        mono_ = MonoWindow(format, windowStart_, halfRate_);
        AppendSilence(half_);
        for (int m = 1; m <= kMaxPartial; ++m) partialCents_[m] = 1200.0 * std::log2(m);
        for (int m = 1; m <= 3; ++m) betweenCents_[m] = 1200.0 * std::log2(m + 0.5);
        for (int b = 2; b <= kMaxRatioTerm; ++b)
            for (int a = 1; a < b; ++a) {
                const double r = static_cast<double>(a) / b;
                if (std::none_of(ratios_.begin(), ratios_.end(),
                                 [&](const Ratio& x) { return std::abs(x.value - r) < 1e-12; }))
                    ratios_.push_back({r, 1200.0 * std::log2(r)});
            }
        std::sort(ratios_.begin(), ratios_.end(),
                  [](const Ratio& x, const Ratio& y) { return x.value > y.value; });
        topCents_ = 6900.0 + 1200.0 * std::log2(0.45 * format.sampleRate / settings.referenceHz);
    }

    Status Process(const void* input, std::int64_t frames) noexcept override {
        if (state_ != Status::kOk) return state_;
        if (finished_) return Status::kFinished;
        if (frames < 0 || (frames > 0 && input == nullptr)) return Status::kBadArgument;
        return state_ = detail::Guarded([&] {
                   window_.Append(input, frames);
                   mono_.Append(static_cast<const std::uint8_t*>(input), frames);
                   consumed_ += frames;
                   Status s = Analyse();
                   if (s == Status::kOk && control_.progress) control_.progress(consumed_);
                   return s;
               });
    }
    Status Finish() noexcept override {
        if (state_ != Status::kOk) return state_;
        if (finished_) return Status::kOk;
        finished_ = true;
        return state_ = detail::Guarded([&] { return Analyse(); });
    }
    std::size_t Available() const noexcept override { return points_.size() - taken_; }
    std::size_t Retrieve(PitchPoint* points, std::size_t maxPoints) noexcept override {
        if (points == nullptr) return 0;
        std::size_t n = std::min(maxPoints, Available());
        std::copy(points_.begin() + static_cast<std::ptrdiff_t>(taken_),
                  points_.begin() + static_cast<std::ptrdiff_t>(taken_ + n), points);
        taken_ += n;
        if (taken_ == points_.size()) {
            points_.clear();
            taken_ = 0;
        }
        return n;
    }
    std::int64_t Latency() const noexcept override {
        return block_ - half_ + static_cast<std::int64_t>(std::ceil(neighbours_ * hopFrames_));
    }
    std::int64_t PointCount(std::int64_t inputFrames) const noexcept override {
        std::int64_t n = 0;
        while (static_cast<std::int64_t>(static_cast<double>(n) * hopFrames_) < inputFrames) ++n;
        return n;
    }

private:
    struct Ratio {
        double value, cents;
    };

    // Takes both looks at every point whose block is in hand, in batches
    // spread over the threads, and settles the points whose neighbours are
    // known (all that remain once the input has ended).
    Status Analyse() {
        for (;;) {
            if (control_.cancel && control_.cancel->load(std::memory_order_relaxed))
                return Status::kCancelled;
            std::vector<std::int64_t> centres;
            for (std::int64_t k = next_; centres.size() < kBatchPoints; ++k) {
                std::int64_t centre = static_cast<std::int64_t>(static_cast<double>(k) * hopFrames_);
                if (finished_ ? centre >= consumed_ : centre - half_ + block_ > consumed_) break;
                centres.push_back(centre);
            }
            if (centres.empty()) return finished_ ? Settle(looks_.size()) : Status::kOk;
            // Drop what no later block reads, then pad blocks that run past the end.
            const std::int64_t first =
                (settled_ < looks_.size() ? looks_[settled_].centre : centres.front()) - half_;
            if (first > windowStart_) {
                window_.Drop(first - windowStart_);
                mono_.DropBefore(first);
                windowStart_ = first;
            }
            const std::int64_t end = centres.back() - half_ + block_;
            const std::int64_t held = windowStart_ + window_.Frames();
            if (held < end) AppendSilence(end - held);

            const std::size_t n = centres.size(), at = looks_.size();
            looks_.resize(at + n);
            std::vector<int> results(n, 0);
            detail::ParallelFor(control_.threads, n, [&](std::size_t i) {
                FirstLook& look = looks_[at + i];
                look.centre = centres[i];
                results[i] = TakeFirstLook(look);
                if (results[i] != 0) return;
                // A point whose first look fails the voicing tests is not
                // voiced whatever the second look finds, and the pitch of an
                // unvoiced point means nothing: it keeps the first look's.
                if (look.clear) {
                    results[i] = TakeSecondLook(look, look.point.cents, false, look.second);
                } else {
                    look.second = look.point;
                    look.second.hz = ZQ_Cent2Freq(look.point.cents, settings_.referenceHz);
                    look.second.voiced = false;
                }
            });
            if (Status s = Checked(results); s != Status::kOk) return s;
            next_ += static_cast<std::int64_t>(n);
            const std::size_t ahead = static_cast<std::size_t>(neighbours_);
            if (looks_.size() > ahead)
                if (Status s = Settle(looks_.size() - ahead); s != Status::kOk) return s;
        }
    }

    void AppendSilence(std::int64_t frames) {
        window_.AppendFill(detail::SilenceByte(format_), frames);
        mono_.AppendSilence(frames);
    }

    // The block of a point as it came.
    const std::uint8_t* Block(std::int64_t centre) const {
        return window_.At(centre - half_ - windowStart_);
    }

    // The peak level of a block at a pitch, as ZQ_AnalyzeWaveData2 measures
    // it on the block in its own format, every channel: twice the largest
    // magnitude over the level window, widened to two periods of the pitch.
    int PeakLevel(const std::uint8_t* block, int cents) const {
        const double twoPeriods =
            2.0 * format_.sampleRate / ZQ_Cent2Freq(cents, settings_.referenceHz);
        const int window = static_cast<int>(
            std::min(std::max(static_cast<double>(-params_.levelWindow), std::trunc(twoPeriods)),
                     static_cast<double>(block_)));
        int maxLeft = 0, minLeft = 0, maxRight = 0, minRight = 0;
        RangeWaveData(block, format_.bitsPerSample, format_.channels, block_ / 2 - window / 2,
                      window, &maxLeft, &minLeft, &maxRight, &minRight);
        const int magnitude = std::max({std::abs(maxLeft), std::abs(minLeft), std::abs(maxRight),
                                        std::abs(minRight)});
        return std::min(2 * magnitude, 65535);
    }

    static Status Checked(const std::vector<int>& results) {
        for (int r : results) {
            if (r == 1) return Status::kOutOfMemory;
            if (r != 0) return Status::kFailed;
        }
        return Status::kOk;
    }

    // The spectrum of a look at the semitone nearest a pitch; 0 outside it.
    double At(const FirstLook& look, double cents) const {
        const long bin = std::lround(cents / 100.0) - params_.lowestNote;
        if (bin < 0 || bin >= params_.semitoneCount) return 0.0;
        return look.spectrum[static_cast<std::size_t>(bin)];
    }

    // The voicing tests at a pitch (see kMinPeakLevel).
    bool IsClear(const FirstLook& look, int cents) const {
        const int lowest = settings_.lowestNote * 100 - 50;
        const int highest = (settings_.lowestNote + settings_.semitones) * 100 - 50;
        const PitchPoint& p = look.point;
        if (p.peak < kMinPeakLevel || p.harmonic < kMinHarmonicShare * p.peak || cents < lowest ||
            cents >= highest)
            return false;
        double on = 0.0, between = 0.0;
        for (int k = 1; k <= 4; ++k) on += At(look, cents + partialCents_[k]);
        for (int k = 1; k <= 3; ++k) between += At(look, cents + betweenCents_[k]);
        return between / 3.0 <= kMaxBetweenShare * on / 4.0;
    }

    // Whether pitch `to` explains the spectrum of a look better than pitch
    // `from` (see kMaxRatioTerm).
    bool Explains(const FirstLook& look, int to, int from) const {
        const double top = std::min(std::max(std::min(to, from) + 1200.0 * std::log2(8.5),
                                             std::max(to, from) + 1200.0 * std::log2(4.5)),
                                    topCents_);
        const double near = std::exp2(kSharedCents / 1200.0);
        struct Levels {
            double only = 0.0, all = 0.0;
            int onlyCount = 0, count = 0;
        };
        auto levels = [&](int of, int other) {
            Levels l;
            const double scale = std::exp2((of - other) / 1200.0);
            for (int m = 1; m <= kMaxPartial && of + partialCents_[m] <= top; ++m) {
                const double v = At(look, of + partialCents_[m]);
                l.all += v;
                ++l.count;
                const double ratio = m * scale;
                const double n = std::max(1.0, std::round(ratio));
                if (ratio < n / near || ratio > n * near) {
                    l.only += v;
                    ++l.onlyCount;
                }
            }
            return l;
        };
        const Levels a = levels(to, from), b = levels(from, to);
        const double onlyTo = a.onlyCount ? a.only / a.onlyCount : 0.0;
        const double onlyFrom = b.onlyCount ? b.only / b.onlyCount : 0.0;
        const double meanFrom = b.count ? b.all / b.count : 0.0;
        double between = 0.0;
        for (int m = 1; m <= 3; ++m) between += At(look, to + betweenCents_[m]) / 3.0;
        return onlyTo > onlyFrom && onlyTo >= kMinOwnShare * meanFrom &&
               onlyTo >= kMinOverBetween * between;
    }

    // The pitch of the whole block, checked for an octave too low and for a
    // partial taken for the fundamental. Returns ZQ_AnalyzeWaveData2's result.
    int TakeFirstLook(FirstLook& look) const {
        PitchPoint& p = look.point;
        p.seconds = static_cast<double>(look.centre) / format_.sampleRate;
        const std::int64_t start = look.centre - half_;
        int result = ZQ_AnalyzeWaveData2(halfRate_ ? mono_.PairsFrom(start) : mono_.At(start),
                                         look.spectrum.data(), &p.cents, nullptr, &p.harmonic,
                                         &firstParams_, settings_.referenceHz,
                                         kFirstSamplesPerPeriod);
        if (result != 0) return result;
        p.peak = PeakLevel(Block(look.centre), p.cents);
        double odd = 0.0, even = 0.0;
        for (int k = 1; k <= 6; ++k) (k % 2 ? odd : even) += At(look, p.cents + partialCents_[k]);
        if (odd < kMinOddShare * even) p.cents += 1200;
        for (const Ratio& r : ratios_) {
            const int c = static_cast<int>(std::lround(p.cents + r.cents));
            if (IsClear(look, c) && Explains(look, c, p.cents)) {
                p.cents = c;
                break;
            }
        }
        look.clear = IsClear(look, p.cents);
        look.seed = p.cents;
        return 0;
    }

    // The second look from a pitch: the pitch settled on a short block
    // around the middle, from the strongest of the first four partials of
    // the seed, and the voicing tests at it. `moved` says that the seed came
    // from the neighbours, so that only the short block measures it.
    int TakeSecondLook(const FirstLook& look, int seed, bool moved, PitchPoint& p) const {
        p = look.point;
        p.cents = seed;
        const double f0 = ZQ_Cent2Freq(p.cents, settings_.referenceHz);
        int partial = 1;
        double strongest = -1.0;
        for (int k = 1; k <= 4 && k * f0 < 0.45 * format_.sampleRate; ++k) {
            const double a = At(look, p.cents + partialCents_[k]);
            if (a > strongest) {
                strongest = a;
                partial = k;
            }
        }
        const double up = partialCents_[partial];
        const int frames = std::clamp(
            static_cast<int>(std::max(kFinePeriods / f0, kFineSeconds) * format_.sampleRate), 64,
            block_);
        AnalysisParams fine = params_;
        fine.frameCount = frames;
        fine.lowestNote = static_cast<int>(std::lround((p.cents + up) / 100.0)) - kFineSemitones;
        fine.semitoneCount = 2 * kFineSemitones + 1;
        int partialCents = 0;
        const int result = ZQ_AnalyzeWaveData2(
            mono_.At(look.centre - frames / 2), nullptr, &partialCents, nullptr,
            nullptr, &fine, settings_.referenceHz, kFineSamplesPerPeriod);
        if (result != 0) return result;
        // A steady pitch is measured to the cent over the long block (its
        // period-difference search needs ten periods); the short one wins
        // where the two differ by more than the short one's own error, and
        // always for a seed from the neighbours.
        const int refined = static_cast<int>(std::lround(partialCents - up));
        const int apart = std::abs(refined - p.cents);
        const bool reached = apart <= kFineReachCents;
        if (reached && (apart > kSteadyCents || moved)) p.cents = refined;
        p.hz = ZQ_Cent2Freq(p.cents, settings_.referenceHz);
        p.voiced = look.clear && (reached || !moved) && IsClear(look, p.cents);
        return 0;
    }

    // Where the second look at point i starts (its own pitch, or one near
    // its neighbours' when it leaps from them), and whether it keeps enough
    // company to be voiced. Points before i have their seeds.
    void ChooseSeed(std::size_t i, bool& alone) {
        FirstLook& look = looks_[i];
        alone = false;
        if (!look.clear) return;
        const std::size_t reach = static_cast<std::size_t>(neighbours_);
        std::vector<int>& near = near_;
        near.clear();
        int company = 0;
        bool adjacent = false;
        for (std::size_t j = i > reach ? i - reach : 0; j <= i + reach && j < looks_.size(); ++j) {
            if (j == i || !looks_[j].clear) continue;
            near.push_back(looks_[j].seed);
            const double apart = std::abs(static_cast<double>(j) - static_cast<double>(i)) *
                                 settings_.hopMs * 0.001;
            const std::size_t steps = j > i ? j - i : i - j;
            if (steps >= companyStep_ && looks_[j].second.voiced &&
                std::abs(looks_[j].seed - look.seed) <= kSlackCents + kMaxGlide * apart) {
                ++company;
                adjacent = adjacent || steps < 2 * companyStep_;
            }
        }
        alone = neighbours_ >= 2 && (company < kMinCompany || !adjacent);
        if (near.size() < kMinNeighbours) return;
        const int median = Median(near);
        if (std::abs(look.seed - median) <= kLeapCents) return;
        std::size_t agree = 0;
        for (int c : near) agree += std::abs(c - median) <= kAgreeCents ? 1 : 0;
        if (agree < kMinNeighbours || 2 * agree < near.size()) return;
        int best = median;
        double bestApart = kRatioReachCents;
        for (int a = 1; a <= kMaxRatioTerm; ++a)
            for (int b = 1; b <= kMaxRatioTerm; ++b) {
                const double c = look.point.cents + 1200.0 * std::log2(static_cast<double>(a) / b);
                if (std::abs(c - median) < bestApart) {
                    bestApart = std::abs(c - median);
                    best = static_cast<int>(std::lround(c));
                }
            }
        if (Explains(look, best, look.point.cents)) look.seed = best;
        else alone = true;
    }

    // Settles the points up to (not including) look `end`, keeping the last
    // of them as the neighbours of those that follow. A point whose seed
    // moved takes its second look again, here: that is rare.
    Status Settle(std::size_t end) {
        for (std::size_t i = settled_; i < end; ++i) {
            bool alone = false;
            ChooseSeed(i, alone);
            FirstLook& look = looks_[i];
            PitchPoint p = look.second;
            if (look.seed != look.point.cents) {
                const int result = TakeSecondLook(look, look.seed, true, p);
                if (result == 1) return Status::kOutOfMemory;
                if (result != 0) return Status::kFailed;
            }
            p.voiced = p.voiced && !alone;
            points_.push_back(p);
            settled_ = i + 1;
        }
        const std::size_t keep = static_cast<std::size_t>(neighbours_);
        if (settled_ > keep) {
            looks_.erase(looks_.begin(),
                         looks_.begin() + static_cast<std::ptrdiff_t>(settled_ - keep));
            settled_ = keep;
        }
        return Status::kOk;
    }

    Format format_;
    AnalysisSettings settings_;
    const Control control_;
    AnalysisParams params_{};
    double hopFrames_ = 1.0;
    int neighbours_ = 1;  // points on either side that the continuity check reads
    std::size_t companyStep_ = 1;  // points apart from which neighbours keep company
    int block_ = 0, half_ = 0;
    std::array<double, kMaxPartial + 1> partialCents_{};  // 1200 log2 m
    std::array<double, 4> betweenCents_{};                // 1200 log2 (m + 0.5)
    std::vector<Ratio> ratios_;                           // a/b < 1, highest first
    double topCents_ = 0.0;                               // 0.45 of the rate
    detail::FrameQueue window_;     // the input as it came
    MonoWindow mono_;               // the same frames folded to 16-bit mono
    std::int64_t windowStart_ = 0;  // input frame of window frame 0
    bool halfRate_ = false;         // the first look runs at half the rate
    AnalysisParams firstParams_{};  // the first look's parameters
    std::int64_t consumed_ = 0;
    std::int64_t next_ = 0;  // index of the next point to look at
    std::vector<FirstLook> looks_;  // settled neighbours, then the points to settle
    std::vector<int> near_;         // ChooseSeed's scratch
    std::size_t settled_ = 0;       // looks_ already settled
    std::vector<PitchPoint> points_;
    std::size_t taken_ = 0;
    Status state_ = Status::kOk;
    bool finished_ = false;
};

// Offsets in cents of the twelve degrees of 5-limit just intonation from
// equal temperament: 16/15, 9/8, 6/5, 5/4, 4/3, 45/32, 3/2, 8/5, 5/3, 16/9, 15/8.
std::vector<int> JustIntonationOffsets() {
    static constexpr double kRatios[12] = {1.0,       16.0 / 15, 9.0 / 8,   6.0 / 5,
                                           5.0 / 4,   4.0 / 3,   45.0 / 32, 3.0 / 2,
                                           8.0 / 5,   5.0 / 3,   16.0 / 9,  15.0 / 8};
    std::vector<int> offsets(12);
    for (int d = 0; d < 12; ++d)
        offsets[static_cast<std::size_t>(d)] =
            static_cast<int>(std::lround(1200.0 * std::log2(kRatios[d]))) - 100 * d;
    return offsets;
}

constexpr const char* kSharpNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "B"};
constexpr const char* kFlatNames[] = {"", "Db", "", "Eb", "", "", "Gb", "", "Ab", "", "Bb", ""};

}  // namespace

Status CreatePitchAnalyzer(const Format& format, const AnalysisSettings& settings,
                           const Control& control,
                           std::unique_ptr<PitchAnalyzer>& analyzer) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (!(settings.hopMs >= 1.0 && settings.hopMs <= 1000.0) || settings.semitones < 1 ||
        settings.lowestNote < 1 || settings.lowestNote + settings.semitones > 128 ||
        !(settings.referenceHz > 0.0 && std::isfinite(settings.referenceHz)))
        return Status::kBadArgument;
    if (settings.hopMs * 0.001 * format.sampleRate < 1.0) return Status::kBadArgument;
    return detail::Guarded([&] {
        analyzer = std::make_unique<Analyzer>(format, settings, control);
        return Status::kOk;
    });
}

Status AnalyzeWhole(const Format& format, const AnalysisSettings& settings,
                    const Control& control, const void* input, std::int64_t frames,
                    std::vector<PitchPoint>& points, std::int64_t blockFrames) noexcept {
    if (frames < 0 || blockFrames < 1 || (frames > 0 && input == nullptr))
        return Status::kBadArgument;
    std::unique_ptr<PitchAnalyzer> analyzer;
    if (Status s = CreatePitchAnalyzer(format, settings, control, analyzer); s != Status::kOk)
        return s;
    return detail::Guarded([&] {
        const auto* in = static_cast<const std::uint8_t*>(input);
        auto drain = [&] {
            std::size_t at = points.size();
            points.resize(at + analyzer->Available());
            analyzer->Retrieve(points.data() + at, points.size() - at);
        };
        for (std::int64_t done = 0; done < frames; done += blockFrames) {
            std::int64_t n = std::min(blockFrames, frames - done);
            if (Status s = analyzer->Process(in + done * format.BytesPerFrame(), n); s != Status::kOk)
                return s;
            drain();
        }
        if (Status s = analyzer->Finish(); s != Status::kOk) return s;
        drain();
        return Status::kOk;
    });
}

Status TuneCurve(const std::vector<PitchPoint>& curve, const TuneSettings& settings,
                 std::vector<int>& tunedCents) noexcept {
    if (settings.gridOffset < -100 || settings.gridOffset > 100 || settings.keyClass < -1 ||
        settings.keyClass > 11 || curve.size() > INT_MAX)
        return Status::kBadArgument;
    return detail::Guarded([&] {
        tunedCents.clear();
        if (curve.empty()) return Status::kOk;
        std::vector<int> flags;
        for (const PitchPoint& p : curve) {
            tunedCents.push_back(p.cents);
            flags.push_back(p.voiced ? 0 : 1);
        }
        std::vector<int> degrees = JustIntonationOffsets();
        TuneParams tune{};
        tune.pointCount = static_cast<int>(curve.size());
        tune.applyStart = 0;
        tune.applyLength = tune.pointCount;
        tune.gridOffset = settings.gridOffset;
        tune.useDegreeTable = settings.keyClass >= 0 ? 1 : 0;
        tune.keyNote = settings.keyClass >= 0 ? settings.keyClass + 1 : 0;
        tune.keyMode = settings.minor ? 1 : 0;
        if (TunePitch(tunedCents.data(), flags.data(), &tune, degrees.data()) != 0)
            return Status::kOutOfMemory;
        return Status::kOk;
    });
}

std::string NoteName(int cents) noexcept {
    int note = static_cast<int>(std::floor(cents / 100.0 + 0.5));
    int deviation = cents - note * 100;
    int pitchClass = ((note % 12) + 12) % 12;
    int octave = (note - pitchClass) / 12 - 1;
    char text[16];
    std::snprintf(text, sizeof text, deviation > 0 ? "%s%d+%d" : deviation < 0 ? "%s%d%d" : "%s%d",
                  kSharpNames[pitchClass], octave, deviation);
    return text;
}

double CentsToHz(int cents, double referenceHz) noexcept {
    return ZQ_Cent2Freq(cents, referenceHz);
}

int PitchClassOfName(const std::string& name) noexcept {
    std::string lower;
    for (char c : name) {
        if (lower.size() > 3) return -1;
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (int i = 0; i < 12; ++i) {
        std::string sharp = kSharpNames[i], flat = kFlatNames[i];
        for (char& c : sharp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : flat) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == sharp || (!flat.empty() && lower == flat)) return i;
    }
    return -1;
}

}  // namespace tarnolim::process
