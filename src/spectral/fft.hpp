// The library's one Fourier transform and the wave <-> half-spectrum pair
// built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/conventions.hpp"

namespace tarnolim::spectral {

// True for 2, 4, 8, ... up to the largest int power of two.
inline bool IsTransformLength(int count) noexcept { return count >= 2 && (count & (count - 1)) == 0; }

// In-place radix-2 decimation-in-time complex FFT over separate real and
// imaginary arrays of count doubles (count a power of two, at least 2).
// direction +1: kernel e^(-i theta), result divided by count; any other
// value: kernel e^(+i theta) for -1, unscaled. Twiddles come from one cos/sin
// pair per butterfly group, count - 1 pairs in all, at an accumulated angle.
// Returns 0.
int FFTCore(double* realPart, double* imagPart, int count, int direction) noexcept;

// The register width of the vector forms: two doubles (SSE2), four (AVX2,
// only when CpuHasAvx2()) or eight (AVX-512, only when CpuHasAvx512()).
enum class Lanes { kTwo = 2, kFour = 4, kEight = 8 };

// The bit reversal and the stages of FFTCore without the final scaling, in
// vector registers; the same bits as the plain form before its division.
// With permuted set the arrays already hold their values in bit-reversed
// order and the reversal is left out. A stage takes no more lanes than it
// has groups.
namespace sse2 {
void TransformUnscaled(double* realPart, double* imagPart, std::ptrdiff_t n, int direction,
                       bool permuted, Lanes lanes) noexcept;

// The wave transforms for n of at least 16 over the zero-filled scratch
// arrays realPart and imagPart of n doubles: the bits of the plain
// composition (copy, FFTCore, magnitude and phase; spectrum, mirror,
// FFTCore, truncation) with the first stages taken straight from the
// input and the last two fused with the output. Eight lanes are taken for
// n of at least 64, four below.
void WaveToHalfSpectrum(const std::int16_t* samples, double* magnitude, double* phase, std::ptrdiff_t n,
                        double* realPart, double* imagPart, Lanes lanes) noexcept;
void HalfSpectrumToWave(std::int16_t* samples, const double* magnitude, const double* phase, std::ptrdiff_t n,
                        double* realPart, double* imagPart, Lanes lanes) noexcept;
}  // namespace sse2

// FFTCore in its literal loop order (group by group, strided butterflies);
// FFTCore gives the same bits faster. Kept so tests can compare the two.
namespace plain {
// The bit-reversal permutation of both arrays with the classic counter.
void BitReverse(double* realPart, double* imagPart, std::ptrdiff_t n) noexcept;
int FFTCore(double* realPart, double* imagPart, int count, int direction) noexcept;
}  // namespace plain

// count 16-bit values to count/2 + 1 magnitudes and phases of the transform
// normalised by 1/count. count must satisfy IsTransformLength. Returns
// kOutOfMemory, writing nothing, when its two scratch arrays cannot be had.
int WaveToHalfSpectrum(const std::int16_t* samples, double* magnitude, double* phase, int count,
                       AllocGate* gate = nullptr) noexcept;

// The inverse: count/2 + 1 magnitudes and phases, mirrored to a Hermitian
// spectrum, back to count 16-bit values truncated toward zero and saturated.
// Returns kOutOfMemory, writing nothing, when scratch cannot be had.
int HalfSpectrumToWave(std::int16_t* samples, const double* magnitude, const double* phase, int count,
                       AllocGate* gate = nullptr) noexcept;

}  // namespace tarnolim::spectral
