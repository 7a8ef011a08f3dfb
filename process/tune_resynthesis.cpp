// Pitch correction, the sound: pitch-synchronous overlap-add on the input's
// own time line.
//
// In every voiced stretch that the plan moves, pitch marks are walked period
// by period with GetWavePitch (the highest frame 95 ... 105 % of the expected
// period after the last mark), starting from the highest frame of the
// stretch's first period. Output marks start on the first input mark and
// follow each other at the local input period divided by the local pitch
// ratio; each takes the grain of the nearest input mark -- the input around
// that mark under a Hann window reaching one period (or one output period,
// when that is longer) either side -- read at the fractional offset of the
// output mark through a windowed sinc, and the overlapping grains are
// divided by their summed window. A ratio of one thus gives the input back
// (every output mark on its input mark), a ratio above one repeats periods
// and one below skips them, and no grain moves further than half a period
// from where it was sung: the output keeps the input's length and timing.
// At both ends of a stretch the grains blend into the untouched input over
// one period.
#include <tarnolim.h>
#include <tarnolim/tune.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "block.hpp"

namespace tarnolim::process {
namespace {

// Points moved by less than this are left as they are.
constexpr double kNegligibleCents = 0.01;

struct Signal {
    int channels = 1;
    std::int64_t frames = 0;
    std::vector<float> samples;  // interleaved, on the input's scale (8-bit centred)

    float At(std::int64_t frame, int channel) const {
        frame = std::clamp<std::int64_t>(frame, 0, frames - 1);
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    }
};

// Reads a signal at frame n + shift for a fixed shift: a Hann-windowed sinc
// of 16 taps, flat within 0.1 dB to 15 kHz at 44.1 kHz. A grain is read
// at one fractional offset throughout, so the taps are worked out once per
// grain; a cubic here would colour each grain differently and the grains'
// disagreement would be heard as noise in the upper harmonics.
class FractionalDelay {
public:
    static constexpr int kHalf = 8;
    explicit FractionalDelay(double shift) {
        double whole = std::floor(shift);
        base_ = static_cast<std::int64_t>(whole);
        double f = shift - whole;
        exact_ = f == 0.0;
        for (int t = 0; t < 2 * kHalf; ++t) {
            double d = static_cast<double>(t - kHalf + 1) - f;  // tap distance from the read point
            double sinc = d == 0.0 ? 1.0 : std::sin(M_PI * d) / (M_PI * d);
            double window = 0.5 + 0.5 * std::cos(M_PI * d / kHalf);
            taps_[t] = sinc * window;
        }
    }
    double Read(const Signal& x, std::int64_t n, int channel) const {
        if (exact_) return x.At(n + base_, channel);
        double sum = 0.0;
        for (int t = 0; t < 2 * kHalf; ++t) sum += taps_[t] * x.At(n + base_ + t - kHalf + 1, channel);
        return sum;
    }

private:
    std::int64_t base_ = 0;
    bool exact_ = false;
    double taps_[2 * kHalf] = {};
};

// Per-frame offset in cents and expected period in frames, linear between the
// plan's points.
class Curve {
public:
    Curve(const CorrectionResult& plan, int rate) : plan_(plan), rate_(rate) {}

    double PointFrame(std::size_t i) const { return plan_.sung[i].seconds * rate_; }

    double OffsetAt(double frame) const { return Lerp(frame, [&](std::size_t i) {
        return plan_.offsetCents[i];
    }); }
    // Period of the sung pitch, interpolated over voiced points only.
    double PeriodAt(double frame) const {
        std::size_t i = Index(frame);
        std::size_t lo = i, hi = i + 1 < plan_.sung.size() ? i + 1 : i;
        while (lo > 0 && !plan_.sung[lo].voiced) --lo;
        while (hi + 1 < plan_.sung.size() && !plan_.sung[hi].voiced) ++hi;
        double a = plan_.sung[lo].hz, b = plan_.sung[hi].hz;
        if (!plan_.sung[lo].voiced) a = b;
        if (!plan_.sung[hi].voiced) b = a;
        double fa = PointFrame(lo), fb = PointFrame(hi);
        double w = fb > fa ? std::clamp((frame - fa) / (fb - fa), 0.0, 1.0) : 0.0;
        double hz = a + (b - a) * w;
        return hz > 0.0 ? rate_ / hz : 0.0;
    }

private:
    std::size_t Index(double frame) const {
        double hop = plan_.hopSeconds * rate_;
        double k = std::floor(frame / hop);
        if (k < 0) return 0;
        auto i = static_cast<std::size_t>(k);
        return std::min(i, plan_.sung.size() - 1);
    }
    template <typename F>
    double Lerp(double frame, F value) const {
        std::size_t i = Index(frame);
        if (i + 1 >= plan_.sung.size()) return value(i);
        double fa = PointFrame(i), fb = PointFrame(i + 1);
        double w = fb > fa ? std::clamp((frame - fa) / (fb - fa), 0.0, 1.0) : 0.0;
        return value(i) + (value(i + 1) - value(i)) * w;
    }

    const CorrectionResult& plan_;
    double rate_;
};

// The pitch ratio of an offset in cents, kept within two octaves either way
// (an edited curve may ask for anything).
double Ratio(double cents) { return std::exp2(std::clamp(cents, -2400.0, 2400.0) / 1200.0); }

// The level GetWavePitch compares: the channels summed.
double FrameLevel(const Signal& x, std::int64_t frame) {
    double v = 0.0;
    for (int c = 0; c < x.channels; ++c) v += x.At(frame, c);
    return v;
}

// Pitch marks of frames [first, last]: the highest frame of the first
// period, then one mark per period as GetWavePitch measures it.
std::vector<std::int64_t> WalkMarks(const void* input, const Format& format, const Signal& x,
                                    const Curve& curve, std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> marks;
    double p0 = curve.PeriodAt(static_cast<double>(first));
    if (!(p0 >= 2.0)) return marks;
    std::int64_t anchor = first;
    double best = -INFINITY;
    for (std::int64_t f = first; f < std::min(last + 1, first + static_cast<std::int64_t>(p0)); ++f) {
        double v = FrameLevel(x, f);
        if (v > best) {
            best = v;
            anchor = f;
        }
    }
    marks.push_back(anchor);
    const int frameCount = detail::ToInt(x.frames);
    for (;;) {
        std::int64_t m = marks.back();
        double p = curve.PeriodAt(static_cast<double>(m));
        // Between measurements the period changes by a few per cent at most;
        // a curve point off by an octave keeps the walk on the last period.
        if (marks.size() >= 2) {
            double last = static_cast<double>(m - marks[marks.size() - 2]);
            if (!(p > 0.8 * last && p < 1.25 * last)) p = last;
        }
        int period = static_cast<int>(std::lround(p));
        if (period < 2) break;
        int d = GetWavePitch(input, detail::ToInt(m), period, 0, format.bitsPerSample,
                             format.channels, frameCount);
        if (d < (period + 1) / 2) break;  // the window ran into the end of the input
        if (m + d > last) break;
        marks.push_back(m + d);
    }
    return marks;
}

// Overlap-adds the grains of one stretch into y (interleaved doubles over
// frames [0, x.frames)), with the blend weights of the stretch in alpha.
// The measured marks sit on whole frames, up to half a frame from the
// waveform's own period; grains cut there would disagree by up to a frame,
// a phase error that grows with frequency (a third of a radian at 5 kHz and
// 44.1 kHz). Each period is therefore measured again to a fraction of a
// frame -- the lag of the best match of one period with the next, refined
// by a parabola through the best lag and its neighbours -- and the marks are chained
// from those periods, drawn gently (1 % a period) toward the measured peaks
// so that they cannot drift away from them.
std::vector<double> RefineMarks(const Signal& x, const std::vector<std::int64_t>& peaks) {
    std::vector<double> periods(peaks.size(), 0.0);
    for (std::size_t j = 1; j < peaks.size(); ++j) {
        const std::int64_t a = peaks[j - 1], d = peaks[j] - peaks[j - 1];
        auto match = [&](std::int64_t lag) {
            double sum = 0.0;
            for (std::int64_t u = -d / 2; u < d - d / 2; ++u) sum += FrameLevel(x, a + u) * FrameLevel(x, a + lag + u);
            return sum;
        };
        // Two whole peaks can be a frame further apart than the period
        // between them: the best lag is sought a frame beyond either side.
        double scores[5];
        for (int k = 0; k < 5; ++k) scores[k] = match(d - 2 + k);
        int best = 1;
        for (int k = 2; k <= 3; ++k)
            if (scores[k] > scores[best]) best = k;
        double lo = scores[best - 1], mid = scores[best], hi = scores[best + 1];
        double period = static_cast<double>(d - 2 + best);
        double curvature = lo - 2.0 * mid + hi;
        if (mid >= lo && mid >= hi && curvature < 0.0)
            period += std::clamp(0.5 * (lo - hi) / curvature, -0.5, 0.5);
        periods[j] = period;
    }
    // Each period measured this way still wanders by a few hundredths of a
    // frame; the mean over five neighbours follows vibrato (20 ms against
    // its 180 ms) and steadies a held note.
    std::vector<double> marks(peaks.size());
    marks[0] = static_cast<double>(peaks[0]);
    const std::size_t n = peaks.size();
    for (std::size_t j = 1; j < n; ++j) {
        std::size_t lo = j >= 3 ? j - 2 : 1, hi = std::min(n - 1, j + 2);
        double sum = 0.0;
        for (std::size_t k = lo; k <= hi; ++k) sum += periods[k];
        double chained = marks[j - 1] + sum / static_cast<double>(hi - lo + 1);
        marks[j] = chained + 0.01 * (static_cast<double>(peaks[j]) - chained);
    }
    return marks;
}

void SynthesizeStretch(const Signal& x, const Curve& curve, const std::vector<std::int64_t>& peaks,
                       bool toEnd, std::vector<double>& y, std::vector<double>& weight,
                       std::vector<double>& alpha) {
    if (peaks.size() < 3) return;
    const std::vector<double> marks = RefineMarks(x, peaks);
    const int c = x.channels;
    const std::size_t count = marks.size();
    auto period = [&](std::size_t j) {
        std::size_t lo = j == 0 ? 0 : j - 1, hi = j + 1 < count ? j + 1 : j;
        return (marks[hi] - marks[lo]) / static_cast<double>(hi - lo);
    };
    const double first = marks.front();
    const double last = marks.back();
    // A stretch that runs to the end of the input keeps its grains to the
    // last frame (the last input mark's grain repeats), instead of blending
    // back into the uncorrected input there.
    const double limit = toEnd ? static_cast<double>(x.frames - 1) : last;
    std::vector<double> outMarks;
    double t = first;
    // The output period at time u: the local input period -- between the
    // periods around the two marks u lies between, since the mark-to-mark
    // spacing itself would hand its small jitter on to the grains'
    // positions -- divided by the local ratio.
    std::size_t seg = 0;
    auto outputPeriod = [&](double u) {
        while (seg + 2 < count && marks[seg + 1] <= u) ++seg;
        while (seg > 0 && marks[seg] > u) --seg;
        double at = std::clamp((u - marks[seg]) / (marks[seg + 1] - marks[seg]), 0.0, 1.0);
        double spacing = (1.0 - at) * period(seg) + at * period(seg + 1);
        return spacing / Ratio(curve.OffsetAt(u));
    };
    while (t <= limit) {
        outMarks.push_back(t);
        // Taken at the middle of the step, not its start: a glide would
        // otherwise arrive half a period late.
        double step = outputPeriod(t);
        t += outputPeriod(t + 0.5 * step);
    }
    const double endMark = outMarks.back();

    // Each output mark lies between two input marks; its grain mixes theirs,
    // each read so that its own mark falls on the output mark, weighted by
    // how near the output mark is to each. Periods are repeated or skipped
    // gradually rather than at once, which matters where the pitch moves.
    std::size_t j = 0;
    for (double tk : outMarks) {
        while (j + 2 < count && marks[j + 1] <= tk) ++j;
        double span = marks[j + 1] - marks[j];
        double near = std::clamp((tk - marks[j]) / span, 0.0, 1.0);
        double pj = (1.0 - near) * period(j) + near * period(j + 1);
        double ratio = Ratio(curve.OffsetAt(tk));
        double half = std::max(pj, pj / ratio);
        // Input frame = output frame + shift, for each of the two grains.
        const FractionalDelay early(marks[j] - tk), late(marks[j + 1] - tk);
        auto lo = static_cast<std::int64_t>(std::ceil(tk - half));
        auto hi = static_cast<std::int64_t>(std::floor(tk + half));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, x.frames - 1);
        for (std::int64_t n = lo; n <= hi; ++n) {
            double u = (static_cast<double>(n) - tk) / half;
            if (std::fabs(u) >= 1.0) continue;
            double w = 0.5 + 0.5 * std::cos(M_PI * u);
            auto k = static_cast<std::size_t>(n);
            for (int ch = 0; ch < c; ++ch) {
                double v = near == 0.0   ? early.Read(x, n, ch)
                           : near == 1.0 ? late.Read(x, n, ch)
                                         : (1.0 - near) * early.Read(x, n, ch) + near * late.Read(x, n, ch);
                y[k * static_cast<std::size_t>(c) + static_cast<std::size_t>(ch)] += w * v;
            }
            weight[k] += w;
        }
    }
    // Blend in over the first period and out over the last.
    double rampIn = period(0), rampOut = period(count - 1);
    auto a0 = static_cast<std::int64_t>(first);
    auto a1 = toEnd ? x.frames - 1
                    : std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(endMark)), x.frames - 1);
    for (std::int64_t n = a0; n <= a1; ++n) {
        double fn = static_cast<double>(n);
        double a = std::min(1.0, (fn - first) / rampIn);
        if (!toEnd) a = std::min(a, (endMark - fn) / rampOut);
        alpha[static_cast<std::size_t>(n)] = std::max(0.0, a);
    }
}

}  // namespace

Status Resynthesize(const Format& format, const void* input, std::int64_t frames,
                    const CorrectionResult& plan, const Control& control,
                    std::vector<std::uint8_t>& output) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (frames < 0 || (frames > 0 && input == nullptr)) return Status::kBadArgument;
    if (frames > INT_MAX / 4) return Status::kTooLong;
    if (plan.offsetCents.size() != plan.sung.size() || !(plan.hopSeconds > 0.0))
        return Status::kBadArgument;
    return detail::Guarded([&] {
        const int bpf = format.BytesPerFrame();
        const auto* bytes = static_cast<const std::uint8_t*>(input);
        output.assign(bytes, bytes + frames * bpf);
        if (frames == 0 || plan.sung.empty()) return Status::kOk;

        const int c = format.channels;
        const bool eight = format.bitsPerSample == 8;
        Signal x;
        x.channels = c;
        x.frames = frames;
        x.samples.resize(static_cast<std::size_t>(frames * c));
        for (std::size_t s = 0; s < x.samples.size(); ++s) {
            if (eight) {
                x.samples[s] = static_cast<float>(bytes[s] - 128);
            } else {
                std::int16_t v;
                std::memcpy(&v, bytes + 2 * s, 2);
                x.samples[s] = v;
            }
        }
        const Curve curve(plan, format.sampleRate);
        const double hop = plan.hopSeconds * format.sampleRate;
        std::vector<double> y(x.samples.size(), 0.0), weight(static_cast<std::size_t>(frames), 0.0),
            alpha(static_cast<std::size_t>(frames), 0.0);

        const std::size_t n = plan.sung.size();
        std::size_t i = 0;
        // Stretches of voiced points that move; points that stay (outside a
        // range, or unvoiced) keep the input's samples exactly.
        auto moves = [&](std::size_t k) {
            return plan.sung[k].voiced && std::fabs(plan.offsetCents[k]) >= kNegligibleCents;
        };
        struct Stretch {
            std::size_t begin, end;         // points
            std::int64_t first, last;       // frames
        };
        std::vector<Stretch> stretches;
        while (i < n) {
            if (!moves(i)) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < n && moves(end)) ++end;
            auto first = static_cast<std::int64_t>(std::max(0.0, curve.PointFrame(i) - 0.5 * hop));
            auto last = std::min<std::int64_t>(
                static_cast<std::int64_t>(curve.PointFrame(end - 1) + 0.5 * hop), frames - 1);
            stretches.push_back({i, end, first, last});
            i = end;
        }
        // Stretches far enough apart that no grain of one reaches the other
        // (a grain spans at most four periods of 65 Hz either side) are
        // worked on by separate threads; the ones closer stay together.
        const auto apart = static_cast<std::int64_t>(0.15 * format.sampleRate);
        std::vector<std::pair<std::size_t, std::size_t>> groups;  // ranges of stretches
        for (std::size_t k = 0; k < stretches.size(); ++k) {
            if (!groups.empty() && stretches[k].first - stretches[k - 1].last < apart)
                groups.back().second = k + 1;
            else
                groups.emplace_back(k, k + 1);
        }
        std::atomic<bool> stopped{false};
        detail::ParallelFor(control.threads, groups.size(), [&](std::size_t g) {
            for (std::size_t k = groups[g].first; k < groups[g].second; ++k) {
                if (stopped.load(std::memory_order_relaxed) ||
                    (control.cancel && control.cancel->load(std::memory_order_relaxed))) {
                    stopped = true;
                    return;
                }
                const Stretch& st = stretches[k];
                std::vector<std::int64_t> marks = WalkMarks(input, format, x, curve, st.first, st.last);
                SynthesizeStretch(x, curve, marks, st.end == n, y, weight, alpha);
            }
        });
        if (stopped) return Status::kCancelled;
        if (control.progress) control.progress(frames);

        for (std::int64_t f = 0; f < frames; ++f) {
            auto k = static_cast<std::size_t>(f);
            double a = alpha[k];
            if (a <= 0.0 || weight[k] <= 0.0) continue;
            for (int ch = 0; ch < c; ++ch) {
                std::size_t s = k * static_cast<std::size_t>(c) + static_cast<std::size_t>(ch);
                double v = a * (y[s] / weight[k]) + (1.0 - a) * x.samples[s];
                double r = std::nearbyint(v);
                if (eight) {
                    output[s] = static_cast<std::uint8_t>(std::clamp(r + 128.0, 0.0, 255.0));
                } else {
                    auto q = static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
                    std::memcpy(output.data() + 2 * s, &q, 2);
                }
            }
        }
        return Status::kOk;
    });
}

Status AnalyseCurve(const Format& format, const void* input, std::int64_t frames,
                    const AnalysisSettings& settings, const Control& control,
                    std::vector<PitchPoint>& points) noexcept {
    return AnalyzeWhole(format, settings, control, input, frames, points);
}

Status CorrectPitch(const Format& format, const void* input, std::int64_t frames,
                    const CorrectionSettings& settings, const Control& control,
                    std::vector<std::uint8_t>& output, CorrectionResult* result) noexcept {
    if (Status s = CheckSettings(settings); s != Status::kOk) return s;
    if (!IsValid(format)) return Status::kBadFormat;
    std::vector<PitchPoint> points;
    CorrectionResult local;
    CorrectionResult& plan = result ? *result : local;
    AnalysisSettings analysis = settings.analysis;
    analysis.referenceHz = settings.referenceHz;
    if (Status s = AnalyseCurve(format, input, frames, analysis, control, points);
        s != Status::kOk)
        return s;
    if (Status s = PlanCorrection(points, settings.analysis.hopMs * 0.001, settings, plan);
        s != Status::kOk)
        return s;
    return Resynthesize(format, input, frames, plan, control, output);
}

}  // namespace tarnolim::process
