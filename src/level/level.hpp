// Internals of the level, mixing, equaliser and sort exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/conventions.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

// One stored sample as an int: the signed 16-bit value, or the raw byte
// 0 ... 255 for 8-bit data. Indices count samples, not bytes.
template <typename Sample>
inline int LoadSample(const void* wave, std::int64_t index) noexcept {
    if constexpr (sizeof(Sample) == 2) return LoadInt16(wave, static_cast<std::ptrdiff_t>(index));
    else                               return LoadUint8(wave, static_cast<std::ptrdiff_t>(index));
}

// Stores a value already inside the format's range.
template <typename Sample>
inline void StoreSample(void* wave, std::int64_t index, int v) noexcept {
    if constexpr (sizeof(Sample) == 2) StoreInt16(wave, static_cast<std::ptrdiff_t>(index), static_cast<std::int16_t>(v));
    else                               StoreUint8(wave, static_cast<std::ptrdiff_t>(index), static_cast<std::uint8_t>(v));
}

// Fills every band of block from settings: coefficients of the peaking
// filter, gainDb (0 for a band at or above fs / 2) and cleared histories.
void ComputePeakingBands(const EqSettings& settings, EqBlock& block) noexcept;

// Runs one band over frames values of work in place, continuing from and
// updating the band's history of the given channel (0 or 1).
void FilterBand(EqBand& band, int channel, double* work, std::int64_t frames) noexcept;

// Every band of block whose gainDb is not 0, in band order, over frames
// values of work: bit for bit FilterBand on each band in turn, but run sample
// by sample so that the bands' recursions overlap.
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept;

// The whole equaliser over a wave buffer; 2 for a format other than 8/16-bit
// and 1/2 channels, with nothing changed.
int RunEqualizer(EqBlock& block, void* wave, double* work, int byteCount, int bitsPerSample, int channels,
                 double volume, double balance) noexcept;

// Queue-driven quicksort of keys with values carried alongside. Returns 1,
// with both arrays untouched, when the segment queue cannot be allocated.
int SortKeysWithValues(int* keys, int* values, int elementCount, AllocGate* gate = nullptr) noexcept;

}  // namespace tarnolim::level
