// A generated sung melody with its true pitch curve, for judging pitch
// correction: a band-limited harmonic source (amplitudes 1/k) gliding along
// the curve, through three vowel formants (/a/: 800, 1150, 2900 Hz) in
// cascade. Eight notes of 1.5 s after 0.2 s of silence, each detuned from its
// semitone by 15 ... 45 cents, the odd ones with a 5.5 Hz vibrato of +-20
// cents, and 80 ms raised-cosine glides centred on the note boundaries. The
// take ends voiced on its last frame (a 10 ms fade), so the end of a
// correction is tested as well as its start.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnolim::testing {

struct SungMelody {
    static constexpr int kRate = 44100;
    static constexpr int kNotes = 8;
    static constexpr double kLead = 0.2;        // silence before the first note, s
    static constexpr double kNoteSeconds = 1.5;
    static constexpr double kGlideSeconds = 0.08;
    static constexpr double kVibratoHz = 5.5;
    static constexpr double kVibratoCents = 20.0;
    // A3 C4 D4 E4 G4 E4 D4 C4 and how far each is sung off its semitone.
    static constexpr int kNote[kNotes] = {57, 60, 62, 64, 67, 64, 62, 60};
    static constexpr int kDetune[kNotes] = {25, -35, 15, -45, 40, -20, 30, -15};

    static bool HasVibrato(int note) { return note % 2 == 1; }
    static double NoteStart(int note) { return kLead + note * kNoteSeconds; }
    static double NoteEnd(int note) { return NoteStart(note + 1); }
    static double Duration() { return NoteEnd(kNotes - 1); }
    static std::int64_t Frames() { return static_cast<std::int64_t>(Duration() * kRate); }
    // The semitone a note aims at, in cents (6900 is A4 at 440 Hz).
    static int TargetCents(int note) { return 100 * kNote[note]; }
    // The pitch a note is held at, vibrato aside.
    static double SungCents(int note) { return TargetCents(note) + kDetune[note]; }

    // Which note sounds at t, ignoring the glides; -1 in the lead silence.
    static int NoteAt(double t) {
        if (t < kLead) return -1;
        int n = static_cast<int>((t - kLead) / kNoteSeconds);
        return n < kNotes ? n : kNotes - 1;
    }
    // Within a glide (or its margin) between two notes.
    static bool NearGlide(double t, double margin) {
        for (int n = 1; n < kNotes; ++n)
            if (std::fabs(t - NoteStart(n)) < kGlideSeconds / 2 + margin) return true;
        return false;
    }

    // Vibrato, faded in and out over 0.1 s inside the note so the glides stay clean.
    static double Vibrato(int note, double t) {
        if (!HasVibrato(note)) return 0.0;
        double u = t - NoteStart(note);
        double edge = std::fmin(u, NoteEnd(note) - t) - kGlideSeconds / 2;
        double env = edge <= 0 ? 0.0 : edge >= 0.1 ? 1.0 : edge / 0.1;
        return env * kVibratoCents * std::sin(2 * M_PI * kVibratoHz * u);
    }

    // The true pitch at t in cents (meaningful from kLead on).
    static double TrueCents(double t) {
        int n = NoteAt(t);
        if (n < 0) n = 0;
        double cents = SungCents(n) + Vibrato(n, t);
        for (int b = 1; b < kNotes; ++b) {
            double u = (t - (NoteStart(b) - kGlideSeconds / 2)) / kGlideSeconds;
            if (u > 0 && u < 1) {
                double w = 0.5 - 0.5 * std::cos(M_PI * u);
                cents = SungCents(b - 1) + (SungCents(b) - SungCents(b - 1)) * w;
            }
        }
        return cents;
    }

    // 16-bit mono samples at kRate, peak about half of full scale.
    static std::vector<std::int16_t> Render() {
        const std::int64_t n = Frames();
        std::vector<double> source(static_cast<std::size_t>(n), 0.0);
        double phase = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            double t = static_cast<double>(i) / kRate;
            if (t < kLead) continue;
            double f0 = 440.0 * std::pow(2.0, (TrueCents(t) - 6900.0) / 1200.0);
            phase += 2 * M_PI * f0 / kRate;
            if (phase > 2 * M_PI) phase -= 2 * M_PI;
            double v = 0.0;
            for (int k = 1; k * f0 < 0.45 * kRate; ++k) v += std::sin(k * phase) / k;
            double env = std::fmin(1.0, (t - kLead) / 0.02) *
                         std::fmin(1.0, (Duration() - t) / 0.01);
            source[static_cast<std::size_t>(i)] = v * env;
        }
        // Cascade of two-pole resonators, each with unit gain at 0 Hz.
        static constexpr double kFormants[3][2] = {{800, 80}, {1150, 90}, {2900, 120}};
        for (const auto& formant : kFormants) {
            double r = std::exp(-M_PI * formant[1] / kRate);
            double a1 = 2 * r * std::cos(2 * M_PI * formant[0] / kRate), a2 = -r * r;
            double g = 1 - a1 - a2, y1 = 0, y2 = 0;
            for (double& x : source) {
                double y = g * x + a1 * y1 + a2 * y2;
                y2 = y1;
                y1 = y;
                x = y;
            }
        }
        double peak = 0.0;
        for (double x : source) peak = std::fmax(peak, std::fabs(x));
        std::vector<std::int16_t> out(source.size());
        for (std::size_t i = 0; i < source.size(); ++i)
            out[i] = static_cast<std::int16_t>(std::lround(16000.0 * source[i] / peak));
        return out;
    }
};

}  // namespace tarnolim::testing
