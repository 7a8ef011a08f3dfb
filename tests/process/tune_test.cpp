// Pitch correction of a whole take, judged on a generated sung melody whose
// true curve is known, by the library's own analysis of the output.
#include <gtest/gtest.h>
#include <tarnolim/tune.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "../support/sung_melody.hpp"

namespace tarnolim::process {
namespace {

using testing::SungMelody;

const Format kMono{SungMelody::kRate, 1, 16};

struct Take {
    std::vector<std::int16_t> samples;
    std::vector<PitchPoint> curve;
};

std::vector<PitchPoint> Analyse(const std::vector<std::int16_t>& samples) {
    std::vector<PitchPoint> points;
    EXPECT_EQ(AnalyseCurve(kMono, samples.data(), static_cast<std::int64_t>(samples.size()),
                           AnalysisSettings{}, Control{}, points),
              Status::kOk);
    return points;
}

const Take& Melody() {
    static const Take take = [] {
        Take t;
        t.samples = SungMelody::Render();
        t.curve = Analyse(t.samples);
        return t;
    }();
    return take;
}

struct Corrected {
    std::vector<std::int16_t> samples;
    std::vector<PitchPoint> curve;
    CorrectionResult plan;
};

Corrected Correct(const CorrectionSettings& settings) {
    const Take& in = Melody();
    Corrected out;
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(CorrectPitch(kMono, in.samples.data(), static_cast<std::int64_t>(in.samples.size()),
                           settings, Control{}, bytes, &out.plan),
              Status::kOk);
    out.samples.resize(bytes.size() / 2);
    std::memcpy(out.samples.data(), bytes.data(), bytes.size());
    out.curve = Analyse(out.samples);
    return out;
}

const Corrected& FullCorrection() {
    static const Corrected c = Correct(CorrectionSettings{});
    return c;
}

// The held part of a note: clear of the glides and of the vibrato's fades.
bool Held(int note, double t) {
    return SungMelody::NoteAt(t) == note && t > SungMelody::NoteStart(note) + 0.2 &&
           t < SungMelody::NoteEnd(note) - 0.2;
}

// Hann-weighted mean of the voiced points of a note's held part: its
// vibrato-averaged pitch.
double HeldMean(const std::vector<PitchPoint>& curve, int note) {
    double lo = SungMelody::NoteStart(note) + 0.2, hi = SungMelody::NoteEnd(note) - 0.2;
    double sum = 0, weights = 0;
    for (const PitchPoint& p : curve) {
        if (!p.voiced || !Held(note, p.seconds)) continue;
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * (p.seconds - lo) / (hi - lo));
        sum += w * p.cents;
        weights += w;
    }
    return sum / weights;
}

double DistanceFromSemitone(double cents) {
    return std::fabs(cents - 100.0 * std::round(cents / 100.0));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// Peak-to-peak swing of the curve over a held vibrato note, as the mean of
// the per-cycle ranges (robust against a single stray point).
double VibratoSwing(const std::vector<PitchPoint>& curve, int note) {
    double period = 1.0 / SungMelody::kVibratoHz, start = SungMelody::NoteStart(note) + 0.2;
    double sum = 0;
    int cycles = 0;
    for (double a = start; a + period < SungMelody::NoteEnd(note) - 0.2; a += period) {
        double lo = INFINITY, hi = -INFINITY;
        for (const PitchPoint& p : curve)
            if (p.voiced && p.seconds >= a && p.seconds < a + period) {
                lo = std::min(lo, static_cast<double>(p.cents));
                hi = std::max(hi, static_cast<double>(p.cents));
            }
        sum += hi - lo;
        ++cycles;
    }
    return sum / cycles;
}

TEST(TuneMelody, GeneratorCurveMatchesTheAnalysis) {
    // The judge itself: the library's analysis of the input follows the true
    // curve on the held notes.
    const Take& in = Melody();
    for (int note = 0; note < SungMelody::kNotes; ++note) {
        double truth = SungMelody::SungCents(note);
        EXPECT_NEAR(HeldMean(in.curve, note), truth, 3.0) << "note " << note;
    }
}

TEST(TuneMelody, HeldNotesLandOnTheirTargets) {
    const Corrected& out = FullCorrection();
    for (int note = 0; note < SungMelody::kNotes; ++note) {
        double landed = HeldMean(out.curve, note);
        EXPECT_NEAR(landed, SungMelody::TargetCents(note), 2.0) << "note " << note;
    }
}

TEST(TuneMelody, VoicedFramesSitOnSemitonesAndNoneOnAWrongNote) {
    const Corrected& out = FullCorrection();
    const Take& in = Melody();
    std::vector<double> before, after;
    for (const PitchPoint& p : in.curve)
        if (p.voiced && p.seconds > SungMelody::kLead + 0.05) before.push_back(DistanceFromSemitone(p.cents));
    for (const PitchPoint& p : out.curve) {
        if (!p.voiced || p.seconds < SungMelody::kLead + 0.05) continue;
        after.push_back(DistanceFromSemitone(p.cents));
        int note = SungMelody::NoteAt(p.seconds);
        if (!SungMelody::NearGlide(p.seconds, 0.03)) {
            int nearest = static_cast<int>(std::lround(p.cents / 100.0));
            EXPECT_EQ(nearest, SungMelody::kNote[note]) << "at " << p.seconds << " s";
        }
    }
    EXPECT_GT(Median(before), 15.0);
    EXPECT_LE(Median(after), 3.5) << "before " << Median(before);
}

TEST(TuneMelody, VibratoSwingSurvives) {
    const Corrected& out = FullCorrection();
    const Take& in = Melody();
    for (int note = 1; note < SungMelody::kNotes; note += 2) {
        double sung = VibratoSwing(in.curve, note), kept = VibratoSwing(out.curve, note);
        EXPECT_GT(sung, 30.0) << "note " << note;
        EXPECT_GE(kept, 0.9 * sung) << "note " << note;
        EXPECT_LE(kept, 1.1 * sung) << "note " << note;
    }
}

TEST(TuneMelody, HalfStrengthHalvesTheCorrection) {
    CorrectionSettings half;
    half.strength = 0.5;
    const Corrected out = Correct(half);
    const Take& in = Melody();
    for (int note = 0; note < SungMelody::kNotes; ++note) {
        double sung = HeldMean(in.curve, note);
        double full = SungMelody::TargetCents(note) - sung;
        double moved = HeldMean(out.curve, note) - sung;
        EXPECT_NEAR(moved, 0.5 * full, 2.0) << "note " << note;
    }
}

}  // namespace
}  // namespace tarnolim::process
