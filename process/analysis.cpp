// Pitch-curve analysis: ZQ_AnalyzeWaveData2 on blocks centred every hop, and
// the correction of a curve toward the notes of a grid by TunePitch.
#include <tarnolim.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "block.hpp"

namespace tarnolim::process {
namespace {

constexpr double kSamplesPerPeriod = 8.0;
// Points analysed together, spread over the threads.
constexpr std::size_t kBatchPoints = 256;

// A point counts as voiced when its peak level is above -40 dBFS (the level
// is twice the peak magnitude) and its first eight harmonics carry at least a
// quarter of that level: noise and silence spread their energy elsewhere.
constexpr int kMinPeakLevel = 656;
constexpr double kMinHarmonicShare = 0.25;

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
        params_.semitoneCount = settings.semitones;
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
                results[i] = ZQ_AnalyzeWaveData2(window_.At(centres[i] - half_ - windowStart_),
                                                 nullptr, &p.cents, &p.peak, &p.harmonic,
                                                 &params_, settings_.referenceHz, kSamplesPerPeriod);
                p.hz = ZQ_Cent2Freq(p.cents, settings_.referenceHz);
                p.voiced = p.peak >= kMinPeakLevel && p.harmonic >= kMinHarmonicShare * p.peak;
            });
            for (std::size_t i = 0; i < n; ++i) {
                if (results[i] == 1) return Status::kOutOfMemory;
                if (results[i] != 0) return Status::kFailed;
            }
            points_.insert(points_.end(), batch.begin(), batch.end());
            next_ += static_cast<std::int64_t>(n);
        }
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
