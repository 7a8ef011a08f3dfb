// Pitch correction, the plan: which note each stretch of a take aims at and
// how far to move it.
//
// TunePitch pulls the whole curve toward the grid (or the key's tuning) and
// thereby decides each voiced point's target; the decision is read back from
// the pulled curve, vibrato-averaged, and snapped to the nearest allowed
// target. Runs of points with one target are the notes. Each note's core
// (the run without its edges, where glides and onsets live) is moved by the
// target minus its sung pitch averaged over a 0.45 s Hann window -- two and
// a half vibrato cycles at 5.5 Hz, so vibrato passes through untouched while
// slow drifts within a long note are still corrected. Between cores the
// offset changes along a raised cosine, over the glide.
#include <tarnolim.h>
#include <tarnolim/tune.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

#include "block.hpp"

namespace tarnolim::process {
namespace {

// Half-width of the window that averages the pulled curve before its target
// is read, as wide as TunePitch's own decision window (15 points of 10 ms).
constexpr double kDecisionHalfWidth = 0.15;
// Half-width of the window that vibrato-averages a note's sung pitch.
constexpr double kAverageHalfWidth = 0.225;
// Shortest run of one target that counts as a held note; shorter runs are
// passing notes of a glide, or the lag of the decision window behind one.
constexpr double kMinNoteSeconds = 0.1;
// Runs shorter than this sung within kSameNoteCents of a longer neighbour
// belong to that neighbour's note.
constexpr double kMergeSeconds = 0.3;
constexpr double kSameNoteCents = 25.0;
// Cores at most this far apart are joined by a glide; within kHoldSeconds
// of a core its offset holds; the points beyond are pulled one by one, their
// pitch averaged over kFreeAverageSeconds and their offsets smoothed over
// kFreeSmoothSeconds (half-widths of Hann windows).
constexpr double kMaxGlideSeconds = 0.3;
constexpr double kHoldSeconds = 0.08;
constexpr double kFreeAverageSeconds = 0.02;
constexpr double kFreeSmoothSeconds = 0.015;
constexpr double kMaxFreePullCents = 60.0;
// A point more than this from the median of its neighbours within
// kStrayReachSeconds is a stray of the analysis (an octave or a fifth off).
constexpr double kStrayCents = 250.0;
constexpr double kStrayReachSeconds = 0.05;
// A short run whose sung pitch spans more than this is part of a glide.
constexpr double kGlideSpreadCents = 50.0;
// Notes whose levels differ by less than this change their offset in time
// rather than along the sung pitch.
constexpr double kMinStepCents = 10.0;
// Points at each end of a note left to the transition: the analysis window
// smears a glide over about this much either side of it.
constexpr double kCoreTrimSeconds = 0.05;
// The correction fades in and out over this much inside a --range.
constexpr double kRangeRampSeconds = 0.1;

constexpr int kMajorScale[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
constexpr int kMinorScale[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};

int Mod12(int x) { return ((x % 12) + 12) % 12; }

// The targets a correction may pull to: the grid shifted by gridOffset, its
// degrees bent by the key's tuning as TunePitch bends them (the degree of A
// keeps its place), and, in a major or minor mode, only the scale's notes.
class Targets {
public:
    explicit Targets(const CorrectionSettings& s) : s_(s) {
        useTable_ = s.keyClass >= 0;
        // A minor key's tuning is referred to its relative major's tonic.
        tonic_ = s.mode == ScaleMode::kMinor ? Mod12(s.keyClass + 3) : s.keyClass;
    }

    // The target of grid note k (gridOffset + 100 k before tuning).
    double At(long k) const {
        double g = s_.gridOffset + 100.0 * static_cast<double>(k);
        if (useTable_) {
            int degree = Mod12(static_cast<int>(k % 12) - tonic_);
            g += s_.degrees[static_cast<std::size_t>(degree)] -
                 s_.degrees[static_cast<std::size_t>(Mod12(21 - tonic_))];
        }
        return g;
    }
    bool Allowed(long k) const {
        if (s_.mode == ScaleMode::kChromatic || s_.keyClass < 0) return true;
        int degree = Mod12(static_cast<int>(k % 12) - s_.keyClass);
        return (s_.mode == ScaleMode::kMajor ? kMajorScale : kMinorScale)[degree] != 0;
    }
    // The allowed target nearest to cents.
    double Nearest(double cents) const {
        long k0 = static_cast<long>(std::floor((cents - s_.gridOffset) / 100.0));
        double best = At(k0), bestDistance = INFINITY;
        for (long k = k0 - 2; k <= k0 + 3; ++k) {
            if (!Allowed(k)) continue;
            double d = std::fabs(At(k) - cents);
            if (d < bestDistance) {
                bestDistance = d;
                best = At(k);
            }
        }
        return best;
    }

private:
    const CorrectionSettings& s_;
    bool useTable_ = false;
    int tonic_ = 0;
};

// Hann-weighted mean of values[i] over the points j in [lo, hi] with
// |j - i| < halfWidth points and use[j]; NAN when none qualifies.
double HannMean(const std::vector<double>& values, const std::vector<char>& use, long i,
                long lo, long hi, double halfWidth) {
    double sum = 0.0, weights = 0.0;
    long reach = static_cast<long>(std::ceil(halfWidth));
    for (long j = std::max(lo, i - reach); j <= std::min(hi, i + reach); ++j) {
        if (!use[static_cast<std::size_t>(j)]) continue;
        double u = static_cast<double>(j - i) / halfWidth;
        if (std::fabs(u) >= 1.0) continue;
        double w = 0.5 + 0.5 * std::cos(M_PI * u);
        sum += w * values[static_cast<std::size_t>(j)];
        weights += w;
    }
    return weights > 0.0 ? sum / weights : NAN;
}

// Runs of one target within voiced stretches: [start, end) and the median
// sung pitch of their points.
struct Run {
    long start, end;
    double sung;
};

std::vector<Run> FindRuns(const std::vector<char>& voiced, const std::vector<double>& cents,
                          const std::vector<double>& target) {
    std::vector<Run> runs;
    const long n = static_cast<long>(voiced.size());
    long i = 0;
    while (i < n) {
        if (!voiced[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        long end = i + 1;
        while (end < n && voiced[static_cast<std::size_t>(end)] &&
               target[static_cast<std::size_t>(end)] == target[static_cast<std::size_t>(i)])
            ++end;
        std::vector<double> values(cents.begin() + i, cents.begin() + end);
        std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
        runs.push_back({i, end, values[values.size() / 2]});
        i = end;
    }
    return runs;
}

// The decision window lags behind a glide, so the first points of a note can
// be decided for the note before it, or for one the glide passed. A short
// run sung at the level of a longer neighbour it touches is that neighbour's
// note: it takes the neighbour's target.
void MergeLaggingRuns(const std::vector<char>& voiced, const std::vector<double>& cents,
                      double hopSeconds, std::vector<double>& target) {
    const long shortRun = std::lround(kMergeSeconds / hopSeconds);
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<Run> runs = FindRuns(voiced, cents, target);
        for (std::size_t k = 0; k < runs.size() && !changed; ++k) {
            const Run& r = runs[k];
            if (r.end - r.start >= shortRun) continue;
            for (std::size_t nb : {k - 1, k + 1}) {
                if (nb >= runs.size()) continue;  // k - 1 wraps for k = 0
                const Run& o = runs[nb];
                bool touches = o.end == r.start || r.end == o.start;
                if (!touches || o.end - o.start <= r.end - r.start ||
                    std::fabs(o.sung - r.sung) >= kSameNoteCents)
                    continue;
                for (long j = r.start; j < r.end; ++j)
                    target[static_cast<std::size_t>(j)] = target[static_cast<std::size_t>(o.start)];
                changed = true;
                break;
            }
        }
    }
}

// The voiced points that are not strays.
std::vector<char> WithoutOutliers(const std::vector<char>& voiced, const std::vector<double>& cents,
                                  double hopSeconds) {
    const long n = static_cast<long>(voiced.size());
    const long reach = std::max(1L, std::lround(kStrayReachSeconds / hopSeconds));
    std::vector<char> usable = voiced;
    std::vector<double> near;
    for (long i = 0; i < n; ++i) {
        if (!voiced[static_cast<std::size_t>(i)]) continue;
        near.clear();
        for (long j = std::max(0L, i - reach); j <= std::min(n - 1, i + reach); ++j)
            if (voiced[static_cast<std::size_t>(j)]) near.push_back(cents[static_cast<std::size_t>(j)]);
        std::nth_element(near.begin(), near.begin() + static_cast<long>(near.size() / 2), near.end());
        if (std::fabs(cents[static_cast<std::size_t>(i)] - near[near.size() / 2]) > kStrayCents)
            usable[static_cast<std::size_t>(i)] = 0;
    }
    return usable;
}

// 1 inside the range, 0 outside, raised-cosine ramps inside its edges.
double RangeWeight(double t, double start, double end) {
    if (t < start || t > end) return 0.0;
    double ramp = std::min(kRangeRampSeconds, 0.5 * (end - start));
    if (ramp <= 0.0) return 1.0;
    double edge = std::min(t - start, end - t);
    return edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge / ramp);
}

// The edited curve's value at t, linear between entries; NAN outside it.
double CurveAt(const std::vector<std::pair<double, double>>& curve, double t) {
    if (curve.empty() || t < curve.front().first || t > curve.back().first) return NAN;
    auto it = std::lower_bound(curve.begin(), curve.end(), t,
                               [](const std::pair<double, double>& e, double v) { return e.first < v; });
    if (it == curve.begin()) return it->second;
    auto prev = it - 1;
    double span = it->first - prev->first;
    if (span <= 0.0) return it->second;
    double w = (t - prev->first) / span;
    return prev->second + (it->second - prev->second) * w;
}

// Fills the offsets of the voiced points outside the held cores, one voiced
// stretch at a time.
//
// Across a glide from one note to the next (cores at most kMaxGlideSeconds
// apart) the offset follows the sung pitch: a point that has come a share w
// of the way from the first note's level to the second's gets the offsets
// mixed by w. The corrected glide is then an affine image of the sung one,
// and its shape survives exactly; wherever the sung pitch has already
// arrived, so has the correction. Between cores of about one level the
// offset changes along a raised cosine in time. Within kHoldSeconds of a
// core the other points hold its offset (onsets, releases).
//
// The rest -- speech, and singing that never settles on a note -- is pulled
// point by point: the target of each point minus its sung pitch averaged
// over kFreeAverageSeconds, the offsets then smoothed over kFreeSmoothSeconds
// so that a change of target becomes a short glide rather than a step.
void FillTransitions(const std::vector<PitchPoint>& sung, const std::vector<char>& usable,
                     const std::vector<double>& cents, const std::vector<double>& target,
                     const Targets& targets, const std::vector<char>& core,
                     const std::vector<double>& level, double strength, double hopSeconds,
                     std::vector<double>& offset) {
    const long n = static_cast<long>(sung.size());
    auto at = [](const auto& v, long i) -> decltype(auto) { return v[static_cast<std::size_t>(i)]; };
    const long maxGlide = std::lround(kMaxGlideSeconds / hopSeconds);
    const long hold = std::lround(kHoldSeconds / hopSeconds);
    std::vector<char> voiced(sung.size()), isFree(sung.size(), 0);
    for (long k = 0; k < n; ++k) voiced[static_cast<std::size_t>(k)] = at(sung, k).voiced;
    long i = 0;
    while (i < n) {
        if (!at(sung, i).voiced) {
            ++i;
            continue;
        }
        long end = i;
        while (end < n && at(sung, end).voiced) ++end;
        long lastCore = -1;
        auto holdOrFree = [&](long from, long to, long before, long after) {
            for (long k = from; k < to; ++k) {
                if (before >= 0 && k - before <= hold)
                    offset[static_cast<std::size_t>(k)] = at(offset, before);
                else if (after >= 0 && after - k <= hold)
                    offset[static_cast<std::size_t>(k)] = at(offset, after);
                else
                    isFree[static_cast<std::size_t>(k)] = 1;
            }
        };
        for (long j = i; j < end; ++j) {
            if (!at(core, j)) continue;
            if (lastCore < 0) {
                holdOrFree(i, j, -1, j);
            } else if (j > lastCore + 1 && j - lastCore <= maxGlide) {
                double a = at(offset, lastCore), b = at(offset, j);
                double la = at(level, lastCore), lb = at(level, j);
                for (long k = lastCore + 1; k < j; ++k) {
                    double w;
                    if (std::fabs(lb - la) >= kMinStepCents && at(usable, k)) {
                        w = std::clamp((at(cents, k) - la) / (lb - la), 0.0, 1.0);
                    } else {
                        double u = static_cast<double>(k - lastCore) / static_cast<double>(j - lastCore);
                        w = 0.5 - 0.5 * std::cos(M_PI * u);
                    }
                    offset[static_cast<std::size_t>(k)] = a + (b - a) * w;
                }
            } else if (j > lastCore + 1) {
                holdOrFree(lastCore + 1, j, lastCore, j);
            }
            lastCore = j;
        }
        holdOrFree(lastCore < 0 ? i : lastCore + 1, end, lastCore, -1);

        for (long k = i; k < end; ++k)
            if (at(isFree, k)) {
                double local = HannMean(cents, usable, k, i, end - 1, kFreeAverageSeconds / hopSeconds);
                if (!std::isfinite(local)) local = at(cents, k);
                // A decision window that straddles a leap can name a note
                // far from this point's own; the point's nearest target then holds.
                double goal = at(target, k);
                if (std::fabs(goal - local) > kMaxFreePullCents) goal = targets.Nearest(local);
                offset[static_cast<std::size_t>(k)] = strength * (goal - local);
            }
        std::vector<double> smoothed(offset.begin() + i, offset.begin() + end);
        for (long k = i; k < end; ++k)
            if (at(isFree, k))
                smoothed[static_cast<std::size_t>(k - i)] =
                    HannMean(offset, voiced, k, i, end - 1, kFreeSmoothSeconds / hopSeconds);
        std::copy(smoothed.begin(), smoothed.end(), offset.begin() + i);
        i = end;
    }
}

}  // namespace

DegreeTable JustIntonation() noexcept {
    static constexpr double kRatios[12] = {1.0,     16.0 / 15, 9.0 / 8,   6.0 / 5,
                                           5.0 / 4, 4.0 / 3,   45.0 / 32, 3.0 / 2,
                                           8.0 / 5, 5.0 / 3,   16.0 / 9,  15.0 / 8};
    DegreeTable table{};
    for (int d = 0; d < 12; ++d)
        table[static_cast<std::size_t>(d)] =
            static_cast<int>(std::lround(1200.0 * std::log2(kRatios[d]))) - 100 * d;
    return table;
}

Status CheckSettings(const CorrectionSettings& s) noexcept {
    if (!(s.referenceHz >= 400.0 && s.referenceHz <= 480.0)) return Status::kBadArgument;
    if (s.gridOffset < -100 || s.gridOffset > 100) return Status::kBadArgument;
    if (s.keyClass < -1 || s.keyClass > 11) return Status::kBadArgument;
    if (s.mode != ScaleMode::kChromatic && s.keyClass < 0) return Status::kBadArgument;
    if (!(s.strength >= 0.0 && s.strength <= 1.0)) return Status::kBadArgument;
    for (int d : s.degrees)
        if (d < -100 || d > 100) return Status::kBadArgument;
    if (!std::isfinite(s.rangeStart) || !std::isfinite(s.rangeEnd) || s.rangeStart < 0.0 ||
        (s.rangeEnd >= 0.0 && s.rangeEnd <= s.rangeStart))
        return Status::kBadArgument;
    for (std::size_t i = 0; i < s.targetCurve.size(); ++i) {
        const auto& e = s.targetCurve[i];
        if (!std::isfinite(e.first) || !std::isfinite(e.second) || e.second < 0.0 ||
            e.second > 13000.0)
            return Status::kBadArgument;
        if (i > 0 && !(e.first > s.targetCurve[i - 1].first)) return Status::kBadArgument;
    }
    return Status::kOk;
}

Status PlanCorrection(const std::vector<PitchPoint>& sung, double hopSeconds,
                      const CorrectionSettings& settings, CorrectionResult& result) noexcept {
    if (Status s = CheckSettings(settings); s != Status::kOk) return s;
    if (!(hopSeconds > 0.0) || !std::isfinite(hopSeconds) || sung.size() > INT_MAX / 2)
        return Status::kBadArgument;
    return detail::Guarded([&] {
        const long n = static_cast<long>(sung.size());
        result = CorrectionResult{};
        result.hopSeconds = hopSeconds;
        result.sung = sung;
        result.offsetCents.assign(sung.size(), 0.0);
        result.correctedCents.assign(sung.size(), 0.0);
        if (n == 0) return Status::kOk;

        std::vector<double> cents(sung.size());
        std::vector<char> voiced(sung.size());
        for (long i = 0; i < n; ++i) {
            cents[static_cast<std::size_t>(i)] = sung[static_cast<std::size_t>(i)].cents;
            voiced[static_cast<std::size_t>(i)] = sung[static_cast<std::size_t>(i)].voiced;
        }
        const std::vector<char> usable = WithoutOutliers(voiced, cents, hopSeconds);
        std::vector<double>& offset = result.offsetCents;
        std::vector<std::pair<long, long>> noteSpans;  // core points of each note

        if (!settings.targetCurve.empty()) {
            for (long i = 0; i < n; ++i) {
                if (!voiced[static_cast<std::size_t>(i)]) continue;
                double target = CurveAt(settings.targetCurve, static_cast<double>(i) * hopSeconds);
                if (std::isfinite(target))
                    offset[static_cast<std::size_t>(i)] =
                        settings.strength * (target - cents[static_cast<std::size_t>(i)]);
            }
        } else {
            // The decision: TunePitch over the whole curve, then each point's
            // pulled pitch averaged over the decision window and snapped.
            std::vector<int> pulled(sung.size()), flags(sung.size());
            for (long i = 0; i < n; ++i) {
                pulled[static_cast<std::size_t>(i)] = sung[static_cast<std::size_t>(i)].cents;
                // Stray points are corrected with their neighbours but feed no average.
                flags[static_cast<std::size_t>(i)] =
                    !voiced[static_cast<std::size_t>(i)] ? 1 : usable[static_cast<std::size_t>(i)] ? 0 : 2;
            }
            TuneParams tune{};
            tune.pointCount = static_cast<int>(n);
            tune.applyStart = 0;
            tune.applyLength = tune.pointCount;
            tune.gridOffset = settings.gridOffset;
            tune.useDegreeTable = settings.keyClass >= 0 ? 1 : 0;
            tune.keyNote = settings.keyClass >= 0 ? settings.keyClass + 1 : 0;
            tune.keyMode = settings.mode == ScaleMode::kMinor ? 1 : 0;
            if (TunePitch(pulled.data(), flags.data(), &tune, settings.degrees.data()) != 0)
                return Status::kOutOfMemory;

            const Targets targets(settings);
            std::vector<double> pulledCents(pulled.begin(), pulled.end());
            std::vector<double> target(sung.size(), NAN);
            for (long i = 0; i < n; ++i) {
                if (!voiced[static_cast<std::size_t>(i)]) continue;
                double m = HannMean(pulledCents, usable, i, 0, n - 1, kDecisionHalfWidth / hopSeconds);
                if (!std::isfinite(m)) m = cents[static_cast<std::size_t>(i)];
                target[static_cast<std::size_t>(i)] = targets.Nearest(m);
            }

            MergeLaggingRuns(voiced, cents, hopSeconds, target);

            // Notes: runs of one target within a voiced stretch, long enough to be held.
            const long minRun = std::max(1L, std::lround(kMinNoteSeconds / hopSeconds));
            const long trim = std::lround(kCoreTrimSeconds / hopSeconds);
            std::vector<char> core(sung.size(), 0);
            std::vector<double> level(sung.size(), 0.0);  // vibrato-averaged sung pitch of core points
            noteSpans.clear();
            long i = 0;
            while (i < n) {
                if (!voiced[static_cast<std::size_t>(i)]) {
                    ++i;
                    continue;
                }
                long end = i + 1;
                while (end < n && voiced[static_cast<std::size_t>(end)] &&
                       target[static_cast<std::size_t>(end)] == target[static_cast<std::size_t>(i)])
                    ++end;
                // A short run whose pitch sweeps is a stretch of glide, not a note.
                auto [low, high] = std::minmax_element(cents.begin() + i, cents.begin() + end);
                bool sweeps = end - i < std::lround(kMergeSeconds / hopSeconds) &&
                              *high - *low > kGlideSpreadCents;
                if (end - i >= minRun && !sweeps) {
                    long lo = i + trim, hi = end - 1 - trim;
                    if (hi - lo < 2) {
                        lo = i;
                        hi = end - 1;
                    }
                    for (long j = lo; j <= hi; ++j) core[static_cast<std::size_t>(j)] = 1;
                    std::vector<char> coreUse(sung.size(), 0);
                    for (long j = lo; j <= hi; ++j)
                        coreUse[static_cast<std::size_t>(j)] = usable[static_cast<std::size_t>(j)];
                    CorrectedNote note;
                    note.start = static_cast<double>(i) * hopSeconds;
                    note.end = static_cast<double>(end - 1) * hopSeconds;
                    note.targetCents = static_cast<int>(std::lround(target[static_cast<std::size_t>(i)]));
                    double sum = 0.0, weights = 0.0, corr = 0.0;
                    for (long j = lo; j <= hi; ++j) {
                        double local = HannMean(cents, coreUse, j, lo, hi, kAverageHalfWidth / hopSeconds);
                        if (!std::isfinite(local)) local = cents[static_cast<std::size_t>(j)];
                        level[static_cast<std::size_t>(j)] = local;
                        offset[static_cast<std::size_t>(j)] =
                            settings.strength * (target[static_cast<std::size_t>(j)] - local);
                        double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(j - lo + 1) /
                                                        static_cast<double>(hi - lo + 2));
                        if (!usable[static_cast<std::size_t>(j)]) w = 0.0;
                        sum += w * cents[static_cast<std::size_t>(j)];
                        corr += w * offset[static_cast<std::size_t>(j)];
                        weights += w;
                    }
                    note.sungCents = weights > 0 ? sum / weights : level[static_cast<std::size_t>(lo)];
                    note.correctionCents = weights > 0 ? corr / weights : offset[static_cast<std::size_t>(lo)];
                    result.notes.push_back(note);
                    noteSpans.emplace_back(lo, hi);
                }
                i = end;
            }
            FillTransitions(sung, usable, cents, target, targets, core, level, settings.strength,
                            hopSeconds, offset);
        }

        const double end = settings.rangeEnd < 0.0 ? INFINITY : settings.rangeEnd;
        for (long i = 0; i < n; ++i) {
            auto k = static_cast<std::size_t>(i);
            if (!voiced[k]) offset[k] = 0.0;
            offset[k] *= RangeWeight(static_cast<double>(i) * hopSeconds, settings.rangeStart, end);
            result.correctedCents[k] = cents[k] + offset[k];
        }
        if (settings.rangeStart > 0.0 || std::isfinite(end)) {
            // Notes outside the range are not corrected; those across its
            // edges report the mean offset they received.
            std::vector<CorrectedNote> kept;
            for (std::size_t k = 0; k < result.notes.size(); ++k) {
                CorrectedNote note = result.notes[k];
                if (note.end < settings.rangeStart || note.start > end) continue;
                double sum = 0.0;
                for (long j = noteSpans[k].first; j <= noteSpans[k].second; ++j)
                    sum += offset[static_cast<std::size_t>(j)];
                note.correctionCents =
                    sum / static_cast<double>(noteSpans[k].second - noteSpans[k].first + 1);
                kept.push_back(note);
            }
            result.notes = kept;
        }
        return Status::kOk;
    });
}

}  // namespace tarnolim::process
