// Formant shift of one channel through its spectrum.
#pragma once

#include <cstdint>

#include "frame/conventions.hpp"

namespace tarnolim::spectral {

// Moves the envelope of count 16-bit values (count a power of two, at least
// 2) by ratio (positive, finite) while the harmonics stay on their bins, and
// writes the result over the samples. Returns kOk, or kOutOfMemory with the
// samples untouched when scratch cannot be had.
int ShiftFormantChannel(std::int16_t* samples, int count, double ratio, AllocGate* gate = nullptr) noexcept;

}  // namespace tarnolim::spectral

namespace tarnolim::spectral {

// The whole of ShiftWaveFormant with an allocation gate for tests. Returns
// kInvalidArgument (buffer untouched) for a null wave, a frameCount that is
// not a power of two of at least 2, or a ratio that is not positive and
// finite; kOutOfMemory when scratch cannot be had, every channel being
// written whole or not at all.
int ShiftWaveFormantGated(void* wave, int frameCount, int bitsPerSample, int channels, double ratio,
                          AllocGate* gate) noexcept;

}  // namespace tarnolim::spectral
