// tarnolim-process: pitch correction of whole recordings.
//
// The take is analysed into a pitch curve (PitchAnalyzer), the library's
// TunePitch decides the target note of every voiced point over the whole
// curve at once (so the decision sees what comes next: no latency, and a
// glide never lands on the note it passes through), and each held note is
// moved by a slowly varying offset: target minus the note's vibrato-averaged
// sung pitch, times the strength. Vibrato, jitter and the shape of the glides
// stay as they were sung; the offset changes over the glides between notes.
// The audio then follows the corrected curve through pitch-synchronous
// grains, two periods long, centred on the periods that GetWavePitch
// measures and laid on the input's own time line: the output is as long as
// the input, frame for frame, with no delay, and unvoiced stretches are the
// input's samples unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnolim/process.hpp"

namespace tarnolim::process {

enum class ScaleMode {
    kChromatic = 0,  // every semitone is a target
    kMajor = 1,      // only the seven notes of the major scale of the key
    kMinor = 2       // only the seven notes of the natural minor scale of the key
};

// A tuning of the twelve degrees above the tonic, in cents from equal
// temperament (entry 0 is the tonic, normally 0).
using DegreeTable = std::array<int, 12>;

// 5-limit just intonation: 16/15, 9/8, 6/5, 5/4, 4/3, 45/32, 3/2, 8/5, 5/3,
// 16/9, 15/8, rounded to the cent: {0, 12, 4, 16, -14, -2, -10, 2, 14, -16, -4, -12}.
DegreeTable JustIntonation() noexcept;

struct CorrectionSettings {
    double referenceHz = 440.0;  // A4, 400 ... 480
    int gridOffset = 0;          // targets at gridOffset + 100 k cents, -100 ... 100
    int keyClass = -1;           // 0 (C) ... 11 (B); -1: no key
    ScaleMode mode = ScaleMode::kChromatic;  // kMajor and kMinor need a key
    // With a key: the tuning of the degrees, referred to the key's tonic (the
    // relative major's in a minor key). A4's degree keeps its place, so the
    // reference stays where it is. All zero is equal temperament.
    DegreeTable degrees{};
    double strength = 1.0;  // 0 ... 1: the share of each note's correction applied
    // Seconds of the take that are corrected; rangeEnd < 0 means to the end.
    // The correction fades in and out over 0.1 s inside the range.
    double rangeStart = 0.0;
    double rangeEnd = -1.0;
    // A pitch curve edited elsewhere, (seconds, cents) in rising time, to be
    // followed instead of the notes' targets: each voiced point moves to the
    // curve's value at its time (linear in between; points before the first
    // or after the last entry, and unvoiced points, stay), times the strength.
    std::vector<std::pair<double, double>> targetCurve;
    AnalysisSettings analysis{};  // hop and searched range of the pitch curve
};

// Checks the settings: kBadArgument for a value out of its range, a scale
// mode without a key, an edited curve that is not in rising time.
Status CheckSettings(const CorrectionSettings& settings) noexcept;

// One held note as the correction saw it.
struct CorrectedNote {
    double start = 0.0, end = 0.0;  // seconds of its points
    double sungCents = 0.0;          // vibrato-averaged sung pitch
    int targetCents = 0;             // the note it was pulled to
    double correctionCents = 0.0;    // the offset applied (strength included)
};

// What a correction did: the sung curve, the corrected one and the notes.
struct CorrectionResult {
    double hopSeconds = 0.0;
    std::vector<PitchPoint> sung;         // one point every hop, from 0 s on
    std::vector<double> correctedCents;   // one per point; the sung pitch where unvoiced
    std::vector<double> offsetCents;      // one per point: corrected - sung
    std::vector<CorrectedNote> notes;     // in time order
};

// Decides the corrected curve for an analysed take (points every hopSeconds
// from 0 s), without touching audio.
Status PlanCorrection(const std::vector<PitchPoint>& sung, double hopSeconds,
                      const CorrectionSettings& settings, CorrectionResult& result) noexcept;

// Moves the pitch of the audio by result.offsetCents (interpolated between
// points): pitch-synchronous grains where the points are voiced, the input's
// own samples elsewhere. output receives exactly `frames` frames.
Status Resynthesize(const Format& format, const void* input, std::int64_t frames,
                    const CorrectionResult& plan, const Control& control,
                    std::vector<std::uint8_t>& output) noexcept;

// The whole correction: analysis, plan and resynthesis. The result (when
// given) receives the plan. The output is `frames` frames in the input's format.
Status CorrectPitch(const Format& format, const void* input, std::int64_t frames,
                    const CorrectionSettings& settings, const Control& control,
                    std::vector<std::uint8_t>& output, CorrectionResult* result = nullptr) noexcept;

// A pitch curve of a take for pictures and plans: AnalyzeWhole, with the
// arguments in the order of the functions above.
Status AnalyseCurve(const Format& format, const void* input, std::int64_t frames,
                    const AnalysisSettings& settings, const Control& control,
                    std::vector<PitchPoint>& points) noexcept;

// The note spectrum of a take, as ZQ_AnalyzeWaveData2 measures it on the
// analysis blocks: one column every hop from 0 s, stepsPerSemitone bins per
// semitone from the lowest searched note, bin b centred on note
// lowestNote + (b - stepsPerSemitone / 2) / stepsPerSemitone.
struct NoteSpectrum {
    double hopSeconds = 0.0;
    int lowestNote = 0;
    int stepsPerSemitone = 1;
    int bins = 0;
    std::vector<std::vector<std::uint16_t>> columns;
};

// stepsPerSemitone 1 ... 20; the work grows with it.
Status AnalyseNoteSpectrum(const Format& format, const void* input, std::int64_t frames,
                           const AnalysisSettings& settings, int stepsPerSemitone,
                           const Control& control, NoteSpectrum& spectrum) noexcept;

}  // namespace tarnolim::process
