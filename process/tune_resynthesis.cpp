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
// output mark through a four-point cubic, and the overlapping grains are
// divided by their summed window. A ratio of one thus gives the input back
// (every output mark on its input mark), a ratio above one repeats periods
// and one below skips them, and no grain moves further than half a period
// from where it was sung: the output keeps the input's length and timing.
// At both ends of a stretch the grains blend into the untouched input over
// one period.
#include <tarnolim.h>
#include <tarnolim/tune.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "block.hpp"

namespace tarnolim::process {
namespace {

// A voiced stretch moved by less than this everywhere is left as it is.
constexpr double kNegligibleCents = 0.01;

struct Signal {
    int channels = 1;
    std::int64_t frames = 0;
    std::vector<float> samples;  // interleaved, on the input's scale (8-bit centred)

    float At(std::int64_t frame, int channel) const {
        frame = std::clamp<std::int64_t>(frame, 0, frames - 1);
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    }
    // Catmull-Rom cubic between frames floor(x) and floor(x) + 1.
    double Read(double x, int channel) const {
        double base = std::floor(x);
        double f = x - base;
        auto i = static_cast<std::int64_t>(base);
        double p0 = At(i - 1, channel), p1 = At(i, channel), p2 = At(i + 1, channel),
               p3 = At(i + 2, channel);
        return p1 + 0.5 * f * (p2 - p0 + f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 +
                                              f * (3.0 * (p1 - p2) + p3 - p0)));
    }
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
void SynthesizeStretch(const Signal& x, const Curve& curve, const std::vector<std::int64_t>& marks,
                       bool toEnd, std::vector<double>& y, std::vector<double>& weight,
                       std::vector<double>& alpha) {
    if (marks.size() < 3) return;
    const int c = x.channels;
    const std::size_t count = marks.size();
    auto period = [&](std::size_t j) {
        std::size_t lo = j == 0 ? 0 : j - 1, hi = j + 1 < count ? j + 1 : j;
        return static_cast<double>(marks[hi] - marks[lo]) / static_cast<double>(hi - lo);
    };
    const double first = static_cast<double>(marks.front());
    const double last = static_cast<double>(marks.back());
    // A stretch that runs to the end of the input keeps its grains to the
    // last frame (the last input mark's grain repeats), instead of blending
    // back into the uncorrected input there.
    const double limit = toEnd ? static_cast<double>(x.frames - 1) : last;
    std::vector<double> outMarks;
    double t = first;
    std::size_t seg = 0;
    while (t <= limit) {
        outMarks.push_back(t);
        while (seg + 2 < count && static_cast<double>(marks[seg + 1]) <= t) ++seg;
        double spacing = static_cast<double>(marks[seg + 1] - marks[seg]);
        double ratio = std::exp2(curve.OffsetAt(t) / 1200.0);
        t += spacing / ratio;
    }
    const double endMark = outMarks.back();

    std::size_t j = 0;
    for (double tk : outMarks) {
        while (j + 1 < count &&
               std::fabs(static_cast<double>(marks[j + 1]) - tk) <= std::fabs(static_cast<double>(marks[j]) - tk))
            ++j;
        double pj = period(j);
        double ratio = std::exp2(curve.OffsetAt(tk) / 1200.0);
        double half = std::max(pj, pj / ratio);
        double shift = static_cast<double>(marks[j]) - tk;  // input frame = output frame + shift
        auto lo = static_cast<std::int64_t>(std::ceil(tk - half));
        auto hi = static_cast<std::int64_t>(std::floor(tk + half));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, x.frames - 1);
        for (std::int64_t n = lo; n <= hi; ++n) {
            double u = (static_cast<double>(n) - tk) / half;
            if (std::fabs(u) >= 1.0) continue;
            double w = 0.5 + 0.5 * std::cos(M_PI * u);
            auto k = static_cast<std::size_t>(n);
            for (int ch = 0; ch < c; ++ch)
                y[k * static_cast<std::size_t>(c) + static_cast<std::size_t>(ch)] +=
                    w * x.Read(static_cast<double>(n) + shift, ch);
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
        while (i < n) {
            if (!plan.sung[i].voiced) {
                ++i;
                continue;
            }
            std::size_t end = i;
            double moved = 0.0;
            while (end < n && plan.sung[end].voiced) moved = std::max(moved, std::fabs(plan.offsetCents[end++]));
            if (control.cancel && control.cancel->load(std::memory_order_relaxed))
                return Status::kCancelled;
            if (moved >= kNegligibleCents) {
                auto first = static_cast<std::int64_t>(std::max(0.0, curve.PointFrame(i) - 0.5 * hop));
                auto last = std::min<std::int64_t>(
                    static_cast<std::int64_t>(curve.PointFrame(end - 1) + 0.5 * hop), frames - 1);
                std::vector<std::int64_t> marks = WalkMarks(input, format, x, curve, first, last);
                SynthesizeStretch(x, curve, marks, end == n, y, weight, alpha);
            }
            if (control.progress)
                control.progress(std::min<std::int64_t>(frames, static_cast<std::int64_t>(curve.PointFrame(end - 1))));
            i = end;
        }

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
    if (frames < 0 || (frames > 0 && input == nullptr)) return Status::kBadArgument;
    std::unique_ptr<PitchAnalyzer> analyzer;
    if (Status s = CreatePitchAnalyzer(format, settings, control, analyzer); s != Status::kOk) return s;
    return detail::Guarded([&] {
        points.clear();
        const auto* bytes = static_cast<const std::uint8_t*>(input);
        const std::int64_t block = 1 << 16;
        auto drain = [&] {
            std::size_t have = analyzer->Available();
            std::size_t old = points.size();
            points.resize(old + have);
            analyzer->Retrieve(points.data() + old, have);
        };
        for (std::int64_t f = 0; f < frames; f += block) {
            std::int64_t count = std::min(block, frames - f);
            if (Status s = analyzer->Process(bytes + f * format.BytesPerFrame(), count); s != Status::kOk)
                return s;
            drain();
        }
        if (Status s = analyzer->Finish(); s != Status::kOk) return s;
        drain();
        return Status::kOk;
    });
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
