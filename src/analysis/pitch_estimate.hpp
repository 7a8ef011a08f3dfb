// Pitch estimate: from the note spectrum of a block to its pitch in cents, in
// four steps of increasing precision, and the peak and harmonic levels.
//
//  1. A harmonic template scored at every semitone picks the note, and tells
//     whether its strongest partial is the 1st, 2nd or 4th harmonic.
//  2. Tone probes climb that partial's amplitude in steps of 25, 5, 1 cents.
//  3. The result comes back down to the fundamental.
//  4. The block compared with itself five periods later settles the cent
//     within +-5.
#pragma once

#include <cstdint>

#include "analysis/tone_probe.hpp"
#include "frame/conventions.hpp"
#include "tarnolim.h"

namespace tarnolim::analysis {

// Cents are carried in 64 bits inside the estimate, so that extreme note
// numbers (lowestNote near the int limits) cannot overflow; the exported
// pitch is saturated to int.
using Cents = std::int64_t;

// Everything the estimate reads, owned by the analysis call.
struct PitchInputs {
    const AnalysisParams* params = nullptr;  // format, range, level window
    const std::uint16_t* spectrum = nullptr; // semitoneCount * stepsPerSemitone bins
    const DecimationPyramid* pyramid = nullptr;
    const std::int32_t* table = nullptr;     // sine table (kSineTable)
    const void* wave = nullptr;              // caller's buffer, own format
    double referenceHz = 440.0;              // already defaulted
    double samplesPerPeriod = 4.0;           // already clamped
    bool wide = false;                       // the processor has AVX2
    ProbeWidth probes = ProbeWidth::kPlain;  // the probe kernel to run
};

struct SemitonePick {
    int semitone = 0;
    int partial = 1;  // 1, 2 or 4
};

struct SemitoneScore {
    int score = 0;
    int partial = 1;
};

// referenceHz * 2^((cents - 6900) / 1200), the difference exact.
double CentsToHz(Cents cents, double referenceHz) noexcept;

// Harmonic-template score of semitone s of profile[0 ... semitoneCount - 1];
// terms outside the range read as 0.
SemitoneScore ScoreSemitone(const std::int32_t* profile, int semitoneCount, int s) noexcept;

// Builds the semitone profile (one allocation, through gate), thresholds it
// at 1/100 of its peak and returns the best-scoring semitone, the lowest
// among equals. False when the profile cannot be allocated.
bool PickStrongestSemitone(const PitchInputs& in, SemitonePick* pick,
                           AllocGate* gate = nullptr) noexcept;

// Climbs the probe amplitude from t0 in steps of 25, 5 and 1 cents, every
// probe on the level chosen for the frequency of t0.
Cents ClimbAmplitude(const PitchInputs& in, Cents t0) noexcept;

// Settles t within +-5 cents by the smallest sum of |x(delayed 5 periods) -
// x| ending at the middle of the block. When a candidate would read outside
// the block no search is made and t is returned.
Cents RefineByPeriodDifference(const PitchInputs& in, Cents t) noexcept;

// Candidates of the period-difference search: t - 5 ... t + 5.
inline constexpr int kPeriodCandidates = 11;

namespace sse2 {
// The eleven sums of the search over x converted to double: sums[c] =
// sum over i < periods of |(1 - f_c) x[m_c + i] + f_c x[m_c + i + 1] - x[i]|,
// with m_c = lagWhole[c] and f_c = lagFraction[c], each in sample order.
void PeriodDifferenceSums(const double* x, const std::int64_t* lagWhole, const double* lagFraction,
                          int periods, double* sums) noexcept;
}  // namespace sse2

// The same sums four candidates per register; only when CpuHasAvx2(). x must
// hold seven readable doubles past x[max lagWhole + periods].
namespace avx2 {
void PeriodDifferenceSums(const double* x, const std::int64_t* lagWhole, const double* lagFraction,
                          int periods, double* sums) noexcept;
}  // namespace avx2

// The same sums eight candidates per 512-bit register; only when
// CpuHasAvx512(). x must hold fifteen readable doubles past x[max lagWhole +
// periods]. False (and nothing written) when the lags of eight neighbouring
// candidates differ by more than 15; the AVX2 sums then take them.
namespace avx512 {
bool PeriodDifferenceSums(const double* x, const std::int64_t* lagWhole, const double* lagFraction,
                          int periods, double* sums) noexcept;
}  // namespace avx512

namespace plain {
// The literal search: every candidate's sum computed in full, in order.
Cents RefineByPeriodDifference(const PitchInputs& in, Cents t) noexcept;
}  // namespace plain

// Twice the largest sample magnitude around the middle, 16-bit scale,
// capped at 65535.
int MeasurePeakLevel(const PitchInputs& in, Cents pitch) noexcept;

// Summed probe amplitudes of harmonics 1 ... 8, capped at 65535.
int MeasureHarmonicLevel(const PitchInputs& in, Cents pitch) noexcept;

// The whole stage: writes each non-null destination. False (and nothing
// written) when the semitone profile cannot be allocated.
bool EstimatePitch(const PitchInputs& in, int* pitchCents, int* peakLevel, int* harmonicLevel,
                   AllocGate* gate = nullptr) noexcept;

}  // namespace tarnolim::analysis
