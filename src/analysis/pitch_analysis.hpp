// Pitch analysis of one block: note spectrum, pitch, peak and harmonic level.
#pragma once

#include <cstdint>

#include "frame/conventions.hpp"
#include "tarnolim.h"

namespace tarnolim::analysis {

// ZQ_AnalyzeWaveData2 with an allocation gate: every allocation of the call
// (mono signal, note spectrum, pyramid levels 1 ... 7, semitone profile, in
// that order) passes through it, so a test can fail any one of them.
int AnalyzeWaveData(const void* wave, std::uint16_t* spectrum, int* pitchCents, int* peakLevel,
                    int* harmonicLevel, const AnalysisParams* params, double referenceHz,
                    double samplesPerPeriod, AllocGate* gate) noexcept;

// The analysis proper on 16-bit mono samples (aligned); wave is the caller's
// buffer in its own format, read for the peak level. referenceHz and
// samplesPerPeriod come defaulted and clamped.
int AnalyzeMonoBlock(const std::int16_t* mono, const void* wave, std::uint16_t* spectrum,
                     int* pitchCents, int* peakLevel, int* harmonicLevel,
                     const AnalysisParams& params, double referenceHz, double samplesPerPeriod,
                     AllocGate* gate) noexcept;

// Fills n mono samples from the caller's buffer by the channel mode.
void ConvertToMono(const void* wave, const AnalysisParams& params, std::int16_t* mono) noexcept;

}  // namespace tarnolim::analysis
