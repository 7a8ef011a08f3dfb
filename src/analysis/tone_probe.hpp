// Tone probe: the amplitude of one frequency in a block of 16-bit mono
// samples, from a single-bin DFT over 23.76 periods, trapezoid-tapered and
// centred on the middle of the block.
//
// Two devices keep it cheap. A decimation pyramid of eight levels (each the
// pairwise mean of the one before, at half its rate) lets every probe run on
// the coarsest level that still holds about samplesPerPeriod samples per
// period, so a probe costs at most about 47.52 samplesPerPeriod multiply-adds
// whatever the frequency. Sine and
// cosine come from a 4096-entry integer table indexed by a phase accumulator.
#pragma once

#include <array>
#include <cstdint>

#include "frame/conventions.hpp"

namespace tarnolim::analysis {

inline constexpr int kPyramidLevels = 8;
inline constexpr int kSineTableSize = 4096;

// Level 0 is the signal itself (borrowed); levels 1 ... 7 are owned here.
// level[j] holds count[j] = n >> j samples at sampleRate / 2^j Hz.
struct DecimationPyramid {
    const std::int16_t* level[kPyramidLevels] = {};
    int count[kPyramidLevels] = {};
    Scratch<std::int16_t> owned[kPyramidLevels - 1];
};

// Builds levels 1 ... 7 in order, each from the one before: sample i of level
// j is (a + b) / 2 of samples 2i and 2i + 1 of level j - 1, truncating.
// Returns false when a level cannot be allocated, after releasing the levels
// it had allocated. One allocation per level, each passed through gate.
// With wide (only when CpuHasAvx2()) the means are taken sixteen at a time.
bool BuildDecimationPyramid(const std::int16_t* signal, int n, DecimationPyramid* pyramid,
                            AllocGate* gate = nullptr, bool wide = false) noexcept;

// Releases levels 1 ... 7 and forgets level 0.
void ReleaseDecimationPyramid(DecimationPyramid* pyramid) noexcept;

// entry k = trunc(4096 sin(2 pi k / 4096)), the first quadrant computed and
// the rest mirrored, so the table is exactly symmetric: the table that libm's
// sine gives, worked out at compile time (sine_table.cpp) and kept read-only.
extern const std::array<std::int32_t, kSineTableSize> kSineTable;

// The same entries as (cosine, sine) pairs of doubles, for the vector probes:
// kSinePairs[2k] is entry (k + 1024) & 4095, kSinePairs[2k + 1] entry k.
extern const std::array<double, 2 * kSineTableSize> kSinePairs;

// Copies kSineTable into table.
void BuildSineTable(std::int32_t* table) noexcept;

// The first level j (0 ... 6) whose rate (sampleRate >> j) falls below
// 2 * samplesPerPeriod * frequency, else 7.
int ChooseLevel(int sampleRate, double samplesPerPeriod, double frequency) noexcept;

// Amplitude at frequency f of the m samples x at rate r. A window of fewer
// than four samples (tiny block or deep level) gives 0.
double ProbeAmplitude(const std::int16_t* x, int m, double frequency, double rate,
                      const std::int32_t* table) noexcept;

// The probe kernels: one probe at a time, eight in AVX2 lanes, sixteen in
// AVX-512 lanes. All give the bits of ProbeAmplitude.
enum class ProbeWidth { kPlain, kAvx2, kAvx512 };

// The widest kernel this processor runs; asked once per analysis call.
ProbeWidth WidestProbes() noexcept;

// ProbeAmplitude at count frequencies on one level (x, m, rate), the results
// in amplitudes[0 ... count-1]. The vector kernels (width no wider than
// WidestProbes()) run several probes side by side, each lane keeping its own
// sums in the order of the single probe, so the bits are those of
// ProbeAmplitude.
void ProbeAmplitudes(const std::int16_t* x, int m, double rate, const double* frequencies,
                     int count, const std::int32_t* table, ProbeWidth width,
                     double* amplitudes) noexcept;

// ProbeAmplitude on the level that ChooseLevel picks for f.
double ProbeAtFrequency(const DecimationPyramid& pyramid, int sampleRate, double samplesPerPeriod,
                        double frequency, const std::int32_t* table) noexcept;

// The rate of level j: sampleRate / 2^j.
inline double LevelRate(int sampleRate, int level) noexcept {
    return static_cast<double>(sampleRate) / static_cast<double>(1 << level);
}

// The literal forms, one probe at a time and one libm sine per entry.
namespace plain {
// out[i] = (x[2i] + x[2i + 1]) / 2, the sum in 32 bits, truncating.
void PairwiseMeans(const std::int16_t* x, int count, std::int16_t* out) noexcept;
void BuildSineTable(std::int32_t* table) noexcept;
double ProbeAmplitude(const std::int16_t* x, int m, double frequency, double rate,
                      const std::int32_t* table) noexcept;
}  // namespace plain

// The pairwise means eight at a time.
namespace sse2 {
void PairwiseMeans(const std::int16_t* x, int count, std::int16_t* out) noexcept;
}  // namespace sse2

// Only to be called when CpuHasAvx2(): the pairwise means sixteen at a time,
// and up to eight probes side by side, reading kSinePairs. ProbeAmplitudes
// gives false when its scratch copy of the samples cannot be had (some
// amplitudes may be written by then); the caller then probes all of them one
// at a time.
namespace avx2 {
void PairwiseMeans(const std::int16_t* x, int count, std::int16_t* out) noexcept;
bool ProbeAmplitudes(const std::int16_t* x, int m, double rate, const double* frequencies,
                     int count, double* amplitudes) noexcept;
}  // namespace avx2

// Only to be called when CpuHasAvx512(): up to sixteen probes side by side,
// reading kSinePairs; false as in avx2::ProbeAmplitudes.
namespace avx512 {
bool ProbeAmplitudes(const std::int16_t* x, int m, double rate, const double* frequencies,
                     int count, double* amplitudes) noexcept;
}  // namespace avx512

}  // namespace tarnolim::analysis
