// Pitch-curve analysis: ZQ_AnalyzeWaveData2 on blocks centred every hop, and
// the correction of a curve toward the notes of a grid by TunePitch.
#include <tarnolim.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "block.hpp"

namespace tarnolim::process {
namespace {

constexpr double kSamplesPerPeriod = 8.0;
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

// Keeps the input from the start of the next point's block on; the frames
// before the signal are silence, as are those after it once it has ended.
class Analyzer final : public PitchAnalyzer {
public:
    Analyzer(const Format& format, const AnalysisSettings& settings, const Control& control)
        : format_(format), settings_(settings), control_(control), window_(format.BytesPerFrame()) {
        hopFrames_ = settings.hopMs * 0.001 * format.sampleRate;
        // The block holds 24 periods of a note below the lowest one searched,
        // the span of the widest probe.
        block_ = static_cast<int>(24.0 * format.sampleRate /
                                  ZQ_Nnum2Freq(settings.lowestNote - 1, settings.referenceHz)) +
                 2;
        half_ = block_ / 2;
        windowStart_ = -half_;
        window_.AppendFill(detail::SilenceByte(format), half_);
        params_.frameCount = block_;
        params_.sampleRate = format.sampleRate;
        params_.bitsPerSample = format.bitsPerSample;
        params_.channels = format.channels;
        params_.lowestNote = settings.lowestNote;
        params_.semitoneCount = settings.semitones + kSupportSemitones;
        params_.stepsPerSemitone = 1;
        params_.channelMode = 0;
        params_.levelWindow = -std::max(1, static_cast<int>(hopFrames_));
    }

    Status Process(const void* input, std::int64_t frames) noexcept override {
        if (state_ != Status::kOk) return state_;
        if (finished_) return Status::kFinished;
        if (frames < 0 || (frames > 0 && input == nullptr)) return Status::kBadArgument;
        return state_ = detail::Guarded([&] {
                   window_.Append(input, frames);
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
    std::int64_t Latency() const noexcept override { return block_ - half_; }
    std::int64_t PointCount(std::int64_t inputFrames) const noexcept override {
        std::int64_t n = 0;
        while (static_cast<std::int64_t>(static_cast<double>(n) * hopFrames_) < inputFrames) ++n;
        return n;
    }

private:
    // Analyses every point whose block is in hand (all that remain once the
    // input has ended), in batches spread over the threads.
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
            if (centres.empty()) return Status::kOk;
            // Drop what no later block reads, then pad blocks that run past the end.
            const std::int64_t first = centres.front() - half_;
            window_.Drop(first - windowStart_);
            windowStart_ = std::max(windowStart_, first);
            const std::int64_t end = centres.back() - half_ + block_;
            const std::int64_t held = windowStart_ + window_.Frames();
            if (held < end) window_.AppendFill(detail::SilenceByte(format_), end - held);

            const std::size_t n = centres.size();
            std::vector<PitchPoint> batch(n);
            std::vector<int> results(n, 0);
            detail::ParallelFor(control_.threads, n, [&](std::size_t i) {
                PitchPoint& p = batch[i];
                p.seconds = static_cast<double>(centres[i]) / format_.sampleRate;
                results[i] = AnalysePoint(window_.At(centres[i] - half_ - windowStart_), p);
            });
            for (std::size_t i = 0; i < n; ++i) {
                if (results[i] == 1) return Status::kOutOfMemory;
                if (results[i] != 0) return Status::kFailed;
            }
            points_.insert(points_.end(), batch.begin(), batch.end());
            next_ += static_cast<std::int64_t>(n);
        }
    }

    // One point from the block that starts at `block`: the pitch of the whole
    // block, checked for an octave too low, then settled on a short block
    // around its middle. Returns ZQ_AnalyzeWaveData2's result.
    int AnalysePoint(const std::uint8_t* block, PitchPoint& p) const {
        // On the stack: points run on worker threads, where nothing may throw.
        std::array<std::uint16_t, kMaxSpectrum> spectrum{};
        int result = ZQ_AnalyzeWaveData2(block, spectrum.data(), &p.cents, &p.peak, &p.harmonic,
                                         &params_, settings_.referenceHz, kSamplesPerPeriod);
        if (result != 0) return result;
        // The spectrum at the semitone nearest a pitch; 0 outside it.
        auto at = [&](double cents) -> double {
            const long bin = std::lround(cents / 100.0) - params_.lowestNote;
            if (bin < 0 || bin >= params_.semitoneCount) return 0.0;
            return spectrum[static_cast<std::size_t>(bin)];
        };
        double odd = 0.0, even = 0.0;
        for (int k = 1; k <= 6; ++k) (k % 2 ? odd : even) += at(p.cents + 1200.0 * std::log2(k));
        if (odd < kMinOddShare * even) p.cents += 1200;

        const double f0 = ZQ_Cent2Freq(p.cents, settings_.referenceHz);
        int partial = 1;
        double strongest = -1.0;
        for (int k = 1; k <= 4 && k * f0 < 0.45 * format_.sampleRate; ++k) {
            const double a = at(p.cents + 1200.0 * std::log2(k));
            if (a > strongest) {
                strongest = a;
                partial = k;
            }
        }
        const double up = 1200.0 * std::log2(partial);
        const int frames = std::clamp(
            static_cast<int>(std::max(kFinePeriods / f0, kFineSeconds) * format_.sampleRate), 64,
            block_);
        AnalysisParams fine = params_;
        fine.frameCount = frames;
        fine.lowestNote = static_cast<int>(std::lround((p.cents + up) / 100.0)) - kFineSemitones;
        fine.semitoneCount = 2 * kFineSemitones + 1;
        int partialCents = 0;
        result = ZQ_AnalyzeWaveData2(block + static_cast<std::ptrdiff_t>(half_ - frames / 2) *
                                                 format_.BytesPerFrame(),
                                     nullptr, &partialCents, nullptr, nullptr, &fine,
                                     settings_.referenceHz, kSamplesPerPeriod);
        if (result != 0) return result;
        // A steady pitch is measured to the cent over the long block (its
        // period-difference search needs ten periods); the short one wins
        // where the two differ by more than the short one's own error.
        const int refined = static_cast<int>(std::lround(partialCents - up));
        const int apart = std::abs(refined - p.cents);
        if (apart > kSteadyCents && apart <= kFineReachCents) p.cents = refined;

        p.hz = ZQ_Cent2Freq(p.cents, settings_.referenceHz);
        const int lowest = settings_.lowestNote * 100 - 50;
        const int highest = (settings_.lowestNote + settings_.semitones) * 100 - 50;
        double on = 0.0, between = 0.0;
        for (int k = 1; k <= 4; ++k) on += at(p.cents + 1200.0 * std::log2(k));
        for (int k = 1; k <= 3; ++k) between += at(p.cents + 1200.0 * std::log2(k + 0.5));
        p.voiced = p.peak >= kMinPeakLevel && p.harmonic >= kMinHarmonicShare * p.peak &&
                   between / 3.0 <= kMaxBetweenShare * on / 4.0 && p.cents >= lowest &&
                   p.cents < highest;
        return 0;
    }

    Format format_;
    AnalysisSettings settings_;
    const Control control_;
    AnalysisParams params_{};
    double hopFrames_ = 1.0;
    int block_ = 0, half_ = 0;
    detail::FrameQueue window_;
    std::int64_t windowStart_ = 0;  // input frame of window frame 0
    std::int64_t consumed_ = 0;
    std::int64_t next_ = 0;  // index of the next point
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
