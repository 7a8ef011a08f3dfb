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

// Which form of a kernel runs: the exports take kBest, the widest the
// processor has; tests name each form to compare it with the plain one.
// Every form gives the same bits.
enum class Kernel { kBest, kPlain, kSse2, kAvx2 };

// kBest as the processor allows; a vector form that this build or processor
// lacks falls back to the next narrower one.
Kernel ResolveKernel(Kernel requested) noexcept;

// Every band of block whose gainDb is not 0, in band order, over frames
// values of work in place: bit for bit FilterBand on each band in turn.
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames,
                   Kernel kernel = Kernel::kBest) noexcept;

// The bands of a cascade laid out for the vector forms: lane k holds the k-th
// band that is on. Lanes beyond count have zero coefficients.
struct CascadeLanes {
    static constexpr int kMaxLanes = 12;
    int count = 0;
    EqBand* bands[10] = {};
    alignas(32) double b0[kMaxLanes] = {};
    alignas(32) double b1[kMaxLanes] = {};
    alignas(32) double b2[kMaxLanes] = {};
    alignas(32) double a1[kMaxLanes] = {};
    alignas(32) double a2[kMaxLanes] = {};
    alignas(32) double inv[kMaxLanes] = {};
};
void CollectCascadeLanes(EqBlock& block, CascadeLanes& lanes) noexcept;

// The vector forms run band k on frame i - kCascadeSkew * k at step i, so
// that band k takes its input from band k - 1's output two steps old. The
// first and last kCascadeSkew * (count - 1) frames of that schedule, where
// not every band has a frame, run band by band (FilterBand): the prologue
// before the vector loop, the epilogue after it. Both need frames >=
// kCascadeSkew * (count - 1); shorter runs go band by band entirely.
inline constexpr int kCascadeSkew = 2;
void CascadePrologue(const CascadeLanes& lanes, int channel, double* work) noexcept;
void CascadeEpilogue(const CascadeLanes& lanes, int channel, double* work, std::int64_t frames) noexcept;

namespace plain {
// Band after band over the whole array: the form the vector ones match.
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept;
}  // namespace plain

#if defined(__i386__) || defined(__x86_64__)
namespace sse2 {
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept;
}  // namespace sse2
namespace avx2 {
// Needs a processor with AVX2 (CpuHasAvx2).
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept;
}  // namespace avx2
#endif

// The whole equaliser over a wave buffer; 2 for a format other than 8/16-bit
// and 1/2 channels, with nothing changed.
int RunEqualizer(EqBlock& block, void* wave, double* work, int byteCount, int bitsPerSample, int channels,
                 double volume, double balance, Kernel kernel = Kernel::kBest) noexcept;

// Queue-driven quicksort of keys with values carried alongside. Returns 1,
// with both arrays untouched, when the scratch (two ints per element) cannot
// be allocated.
int SortKeysWithValues(int* keys, int* values, int elementCount, AllocGate* gate = nullptr) noexcept;

namespace plain {
// The breadth-first queue of segments as it stands: the order of equal keys
// that the fast form reproduces.
int SortKeysWithValues(int* keys, int* values, int elementCount, AllocGate* gate = nullptr) noexcept;
}  // namespace plain

// True when keys[first ... first + count - 1] holds two different keys.
bool HasTwoKeys(const int* keys, int first, int count) noexcept;

// One partition of the segment keys[s ... s + len - 1] (two different keys
// at least), values moved alongside: the entries at most the returned pivot
// end in s ... s + kept - 1, the greater ones after them.
int PartitionSegment(int* keys, int* values, int s, int len, int& kept) noexcept;

}  // namespace tarnolim::level
