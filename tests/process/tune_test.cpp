// Pitch correction of a whole take, judged on a generated sung melody whose
// true curve is known, by the library's own analysis of the output.
#include <gtest/gtest.h>
#include <tarnolim/tune.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "../support/spectrum.hpp"
#include "../support/sung_melody.hpp"

namespace tarnolim::process {
namespace {

using testing::Fft;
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

// Harmonic energy over the rest, in dB, on the held parts of every note:
// 4096-point Blackman-Harris frames every 2048 frames, harmonics of the
// frame's own pitch, +-4 bins each.
double HarmonicToRestDb(const std::vector<std::int16_t>& x, const std::vector<PitchPoint>& curve) {
    constexpr int kN = 4096;
    double harmonic = 0, rest = 0;
    std::vector<double> window(kN);
    for (int i = 0; i < kN; ++i) {
        double u = 2 * M_PI * i / (kN - 1);
        window[static_cast<std::size_t>(i)] =
            0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
    }
    for (std::size_t start = 0; start + kN <= x.size(); start += kN / 2) {
        double mid = (static_cast<double>(start) + kN / 2) / SungMelody::kRate;
        int note = SungMelody::NoteAt(mid);
        if (note < 0 || !Held(note, mid - 0.05) || !Held(note, mid + 0.05)) continue;
        double hz = 0;
        int count = 0;
        for (const PitchPoint& p : curve)
            if (p.voiced && std::fabs(p.seconds - mid) < 0.046) {
                hz += p.hz;
                ++count;
            }
        hz /= count;
        std::vector<std::complex<double>> a(kN);
        for (int i = 0; i < kN; ++i)
            a[static_cast<std::size_t>(i)] = x[start + static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
        Fft(a);
        // The frame's exact pitch: the analysed one refined to a quarter
        // cent by the harmonic energy it gathers, for either signal alike.
        const double binHz = static_cast<double>(SungMelody::kRate) / kN;
        double bestHarmonic = -1, bestRest = 0;
        for (double c = -5.0; c <= 5.0; c += 0.25) {
            double f0 = hz * std::exp2(c / 1200.0), h = 0, r = 0;
            for (int b = 5; b <= kN / 2; ++b) {
                double power = std::norm(a[static_cast<std::size_t>(b)]);
                double k = b * binHz / f0;
                bool near = std::fabs(k - std::round(k)) * f0 / binHz <= 4.0 && std::round(k) >= 1;
                (near ? h : r) += power;
            }
            if (h > bestHarmonic) {
                bestHarmonic = h;
                bestRest = r;
            }
        }
        harmonic += bestHarmonic;
        rest += bestRest;
    }
    return 10 * std::log10(harmonic / rest);
}

TEST(TuneMelody, StaysAsCleanAsTheInput) {
    const Corrected& out = FullCorrection();
    const Take& in = Melody();
    double before = HarmonicToRestDb(in.samples, in.curve);
    double after = HarmonicToRestDb(out.samples, out.curve);
    EXPECT_GT(before, 20.0);
    EXPECT_NEAR(after, before, 2.0);
}

// When a curve crosses the middle between the levels before and after the
// glide at a note boundary, linear between points; NAN if it does not.
double GlideMiddle(const std::vector<PitchPoint>& curve, int note, double before, double after) {
    double middle = 0.5 * (before + after), start = SungMelody::NoteStart(note);
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const PitchPoint &a = curve[i - 1], &b = curve[i];
        if (a.seconds < start - 0.1 || b.seconds > start + 0.1 || !a.voiced || !b.voiced) continue;
        double u = (a.cents - middle) / (a.cents - b.cents);
        if (u >= 0 && u <= 1 && a.cents != b.cents) return a.seconds + u * (b.seconds - a.seconds);
    }
    return NAN;
}

double Rms(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(TuneMelody, KeepsLengthAndTimingToTheLastFrame) {
    const Corrected& out = FullCorrection();
    const Take& in = Melody();
    ASSERT_EQ(out.samples.size(), in.samples.size());
    const int rate = SungMelody::kRate;
    // The onset: the first frame above -30 dBFS, to the frame.
    auto onset = [](const std::vector<std::int16_t>& x) {
        std::size_t i = 0;
        while (i < x.size() && std::abs(x[i]) < 1000) ++i;
        return static_cast<long>(i);
    };
    EXPECT_LE(std::labs(onset(out.samples) - onset(in.samples)), rate / 1000);
    // The glides pass their middle when the sung ones did: within 1 ms on
    // average, each within the 2.5 ms that the analysis of 10 ms points
    // resolves on a glide.
    double lag = 0;
    for (int note = 1; note < SungMelody::kNotes; ++note) {
        double sung = GlideMiddle(in.curve, note, HeldMean(in.curve, note - 1), HeldMean(in.curve, note));
        double corrected = GlideMiddle(out.curve, note, HeldMean(out.curve, note - 1), HeldMean(out.curve, note));
        EXPECT_NEAR(corrected, sung, 0.0025) << "glide into note " << note;
        lag += (corrected - sung) / (SungMelody::kNotes - 1);
    }
    EXPECT_NEAR(lag, 0.0, 0.001);
    // The take ends voiced: its last 20 ms are there at their level, and corrected.
    std::size_t end = in.samples.size(), tail = static_cast<std::size_t>(rate / 50);
    EXPECT_NEAR(20 * std::log10(Rms(out.samples, end - tail, end) / Rms(in.samples, end - tail, end)), 0.0, 1.0);
    EXPECT_NEAR(out.curve.back().cents, SungMelody::TargetCents(SungMelody::kNotes - 1), 5.0);
    // The silence before the first note is the input's.
    auto lead = static_cast<std::size_t>((SungMelody::kLead - 0.02) * rate);
    EXPECT_EQ(std::memcmp(out.samples.data(), in.samples.data(), lead * 2), 0);
}

TEST(TuneMelody, RangeCorrectsOnlyItsNotesAndLeavesTheRestBitForBit) {
    CorrectionSettings s;
    s.rangeStart = SungMelody::NoteStart(2);
    s.rangeEnd = SungMelody::NoteEnd(3);
    const Corrected out = Correct(s);
    const Take& in = Melody();
    for (int note = 0; note < SungMelody::kNotes; ++note) {
        double expected = note == 2 || note == 3 ? SungMelody::TargetCents(note) : HeldMean(in.curve, note);
        EXPECT_NEAR(HeldMean(out.curve, note), expected, 2.0) << "note " << note;
    }
    // Outside the range, with a period's margin for the last grains, the input as it was.
    const int rate = SungMelody::kRate;
    auto a = static_cast<std::size_t>((s.rangeStart - 0.02) * rate);
    auto b = static_cast<std::size_t>((s.rangeEnd + 0.02) * rate);
    EXPECT_EQ(std::memcmp(out.samples.data(), in.samples.data(), a * 2), 0);
    EXPECT_EQ(std::memcmp(out.samples.data() + b, in.samples.data() + b, (in.samples.size() - b) * 2), 0);
}

TEST(TuneMelody, FollowsAnEditedCurve) {
    // An edited curve: the whole take 30 cents above where each note was sung.
    CorrectionSettings s;
    for (double t = 0; t <= SungMelody::Duration(); t += 0.01)
        s.targetCurve.emplace_back(t, SungMelody::TrueCents(t) + 30.0);
    const Corrected out = Correct(s);
    const Take& in = Melody();
    for (int note = 0; note < SungMelody::kNotes; ++note)
        EXPECT_NEAR(HeldMean(out.curve, note), HeldMean(in.curve, note) + 30.0, 2.0) << "note " << note;
    EXPECT_TRUE(out.plan.notes.empty());
}

TEST(TuneMelody, KeyAndScaleChooseTheTargets) {
    // C major: D#4 and G#4 are out of the scale, so E4-45 stays E4 and a
    // sung G4+40 goes to G4. In A minor with just intonation the table is
    // read from C, the relative major's tonic (C 0, D +4, E -14, A -16),
    // and A keeps its place: C, D and E move by 16 cents more than that.
    struct Case {
        int key;
        ScaleMode mode;
        bool just;
        int note;
        double target;
    };
    const Case cases[] = {
        {0, ScaleMode::kMajor, false, 3, 6400}, {0, ScaleMode::kMajor, false, 4, 6700},
        {9, ScaleMode::kMinor, true, 0, 5700},  {9, ScaleMode::kMinor, true, 3, 6402},
        {9, ScaleMode::kMinor, true, 2, 6220},  {9, ScaleMode::kMinor, true, 1, 6016},
    };
    for (const Case& c : cases) {
        CorrectionSettings s;
        s.keyClass = c.key;
        s.mode = c.mode;
        if (c.just) s.degrees = JustIntonation();
        const Corrected out = Correct(s);
        EXPECT_NEAR(HeldMean(out.curve, c.note), c.target, 2.0) << "key " << c.key << " note " << c.note;
    }
}

TEST(TuneMelody, EveryFormatIsCorrected) {
    // 8-bit and stereo forms of the first three notes: the same landing.
    const Take& in = Melody();
    const std::size_t frames = static_cast<std::size_t>(SungMelody::NoteEnd(2) * SungMelody::kRate);
    for (int bits : {8, 16}) {
        for (int channels : {1, 2}) {
            Format f{SungMelody::kRate, channels, bits};
            std::vector<std::uint8_t> bytes;
            for (std::size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c) {
                    std::int16_t v = in.samples[i];
                    if (bits == 8) {
                        bytes.push_back(static_cast<std::uint8_t>(v / 256 + 128));
                    } else {
                        bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
                        bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
                    }
                }
            std::vector<std::uint8_t> out;
            ASSERT_EQ(CorrectPitch(f, bytes.data(), static_cast<std::int64_t>(frames), CorrectionSettings{},
                                   Control{}, out),
                      Status::kOk);
            ASSERT_EQ(out.size(), bytes.size());
            std::vector<PitchPoint> curve;
            ASSERT_EQ(AnalyseCurve(f, out.data(), static_cast<std::int64_t>(frames), AnalysisSettings{},
                                   Control{}, curve),
                      Status::kOk);
            for (int note = 0; note < 2; ++note)
                EXPECT_NEAR(HeldMean(curve, note), SungMelody::TargetCents(note), 3.0)
                    << bits << "-bit, " << channels << " channels, note " << note;
        }
    }
}

TEST(Tune, RefusesWhatItCannotDo) {
    std::vector<std::int16_t> x(4410, 0);
    std::vector<std::uint8_t> out;
    auto run = [&](const CorrectionSettings& s) {
        return CorrectPitch(kMono, x.data(), static_cast<std::int64_t>(x.size()), s, Control{}, out);
    };
    CorrectionSettings s;
    s.strength = 1.5;
    EXPECT_EQ(run(s), Status::kBadArgument);
    s = {};
    s.mode = ScaleMode::kMajor;  // without a key
    EXPECT_EQ(run(s), Status::kBadArgument);
    s = {};
    s.rangeStart = 2;
    s.rangeEnd = 1;
    EXPECT_EQ(run(s), Status::kBadArgument);
    s = {};
    s.targetCurve = {{1.0, 6000}, {0.5, 6000}};
    EXPECT_EQ(run(s), Status::kBadArgument);
    EXPECT_EQ(CorrectPitch(Format{44100, 3, 16}, x.data(), 10, CorrectionSettings{}, Control{}, out),
              Status::kBadFormat);
    // Silence: nothing voiced, the input comes back.
    ASSERT_EQ(run(CorrectionSettings{}), Status::kOk);
    EXPECT_EQ(out.size(), x.size() * 2);
    EXPECT_EQ(std::memcmp(out.data(), x.data(), out.size()), 0);
    // An empty take.
    ASSERT_EQ(CorrectPitch(kMono, x.data(), 0, CorrectionSettings{}, Control{}, out), Status::kOk);
    EXPECT_TRUE(out.empty());
}

TEST(Tune, ThreadsGiveTheSingleThreadResult) {
    // Points analysed and stretches resynthesized on several threads give
    // the single thread's results, at a rate whose hop is a whole number of
    // frames and at one where it is not.
    // The melody with three rests, so that its voiced stretches lie apart.
    Take in = Melody();
    for (int note : {2, 4, 6}) {
        auto at = static_cast<std::size_t>((SungMelody::NoteStart(note) - 0.15) * SungMelody::kRate);
        std::fill(in.samples.begin() + static_cast<long>(at),
                  in.samples.begin() + static_cast<long>(at + SungMelody::kRate * 3 / 10), 0);
    }
    for (int rate : {44100, 22050}) {
        Format f{rate, 1, 16};
        const auto frames = static_cast<std::int64_t>(in.samples.size());
        std::vector<PitchPoint> one, many;
        Control serial, parallel;
        parallel.threads = 5;
        ASSERT_EQ(AnalyseCurve(f, in.samples.data(), frames, AnalysisSettings{}, serial, one), Status::kOk);
        ASSERT_EQ(AnalyseCurve(f, in.samples.data(), frames, AnalysisSettings{}, parallel, many), Status::kOk);
        ASSERT_EQ(one.size(), many.size()) << rate;
        for (std::size_t i = 0; i < one.size(); ++i) {
            ASSERT_EQ(one[i].cents, many[i].cents) << rate << " point " << i;
            ASSERT_EQ(one[i].peak, many[i].peak) << rate << " point " << i;
            ASSERT_EQ(one[i].voiced, many[i].voiced) << rate << " point " << i;
            ASSERT_EQ(one[i].seconds, many[i].seconds) << rate << " point " << i;
        }
        std::vector<std::uint8_t> a, b;
        ASSERT_EQ(CorrectPitch(f, in.samples.data(), frames, CorrectionSettings{}, serial, a), Status::kOk);
        ASSERT_EQ(CorrectPitch(f, in.samples.data(), frames, CorrectionSettings{}, parallel, b), Status::kOk);
        EXPECT_EQ(a, b) << rate;
    }
}

TEST(Tune, CancelStopsTheWork) {
    std::atomic<bool> cancel{true};
    Control control;
    control.cancel = &cancel;
    std::vector<std::uint8_t> out;
    const Take& in = Melody();
    EXPECT_EQ(CorrectPitch(kMono, in.samples.data(), static_cast<std::int64_t>(in.samples.size()),
                           CorrectionSettings{}, control, out),
              Status::kCancelled);
}

// The degrees of 5-limit just intonation in cents from equal temperament;
// the minor seventh 16/9 (996 cents) sits 4 cents low.
TEST(Tune, JustIntonationDegrees) {
    const DegreeTable expected{0, 12, 4, 16, -14, -2, -10, 2, 14, -16, -4, -12};
    EXPECT_EQ(JustIntonation(), expected);
}

}  // namespace
}  // namespace tarnolim::process
