// The two kernels of the streaming pitch shift, in three forms that give the
// same bits:
//   plain::  the obviously correct loops: a 64-bit division per sample, the
//            gain a running sum beside the mix;
//   (none):  the block resampler with its positions stepped in integers and
//            the division done in double precision, which is exact there;
//   avx2::   both on 256-bit registers, 16-bit samples only, for the frames
//            they can take; the callers finish the rest with the forms above.
#pragma once

#include <cstdint>

namespace tarnolim::stretch {

namespace plain {

// Output frame i of n samples source frames 0 ... m (the last only where its
// weight is not zero) at i * m / n: (s[q] (n - r) + s[q + 1] r) / n with q, r
// the quotient and remainder of i * m by n, truncated toward zero.
template <typename T, int C>
void ResampleBlock(const void* source, void* dest, std::int64_t m, std::int64_t n) noexcept;

// The trapezoidal crossfade: source frames 0 ... hop + ramp - 1 added into
// dest under the running-sum gain, saturating.
template <typename T, int C>
void MixFaded(const void* source, void* dest, int sourceIndex, int destIndex, int hopFrames,
              int rampFrames) noexcept;

}  // namespace plain

// ResampleBlock from output frame `from` on. The quotient and remainder step
// by m / n and m % n from frame to frame; the division of the sum by n is
// done in doubles: the sum (below 2^47) is exact there, and a quotient that
// is not a whole number lies at least 1 / n from one, farther than half a
// unit in the last place of anything below 2^21, so truncating the rounded
// quotient gives the integer quotient.
template <typename T, int C>
void ResampleBlockFrom(const void* source, void* dest, std::int64_t m, std::int64_t n,
                       std::int64_t from) noexcept;

namespace avx2 {

// ResampleBlock for 16-bit samples over the leading output frames whose two
// source frames lie inside the block; returns how many it wrote (a multiple
// of 8).
template <int C>
std::int64_t ResampleBlock(const void* source, void* dest, std::int64_t m, std::int64_t n) noexcept;

// MixFaded for 16-bit samples, source and dest at the first frame of the
// fade, `total` = hop + ramp frames. Neither needs to be aligned.
template <int C>
void MixFaded(const void* source, void* dest, std::int64_t total, int hopFrames, int rampFrames) noexcept;

}  // namespace avx2

}  // namespace tarnolim::stretch
