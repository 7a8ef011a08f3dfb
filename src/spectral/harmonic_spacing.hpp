// Spacing of the harmonics of a half spectrum, in bins.
#pragma once

#include "frame/conventions.hpp"

namespace tarnolim::spectral {

// Estimates the harmonic spacing of the count/2 + 1 magnitudes of a
// transform of count points (count a power of two, at least 2), to 1/1024
// bin: the strongest bin, which of its first four harmonics it is, then ten
// halving passes matching a cosine comb against the spectrum in decibels.
// Writes the spacing (at least 1/1024) and returns kOk, or returns
// kOutOfMemory without writing when the level spectrum cannot be had
// (kInvalidArgument, also without writing, for a count below 2).
int EstimateHarmonicSpacing(const double* magnitude, int count, double* spacing,
                            AllocGate* gate = nullptr) noexcept;

}  // namespace tarnolim::spectral
