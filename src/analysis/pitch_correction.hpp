// Pitch correction: pulls a pitch curve toward a grid of target notes.
#pragma once

#include "frame/conventions.hpp"
#include "tarnolim.h"

namespace tarnolim::analysis {

// Weighted smoothing with half-width H: at every point t the mean of the
// values v[e], |e - t| <= H, flagged 0, weighted by 1 - |e - t| / H, rounded
// half up; 0 where no point qualifies.
void SmoothFlagged(const int* values, const int* flags, int count, int halfWidth,
                   int* out) noexcept;

// TunePitch with an allocation gate over its three scratch arrays. Returns 0,
// or 1 with the curve untouched when scratch memory cannot be had.
int TuneCurve(int* curve, const int* flags, const TuneParams* params, const int* degreeOffsets,
              AllocGate* gate) noexcept;

}  // namespace tarnolim::analysis
