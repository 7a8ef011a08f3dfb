// The two splice searches of the stretch family, each in four forms with the
// same results bit for bit:
//   plain::  the obviously correct loops, distances as double running sums;
//   sse2::   vector forms on 128-bit registers (every x86 target has them);
//   avx2::   the same vector forms on 256-bit registers;
//   avx512:: the same vector forms on 512-bit registers, with VNNI.
// The unqualified functions check that the fast forms apply and take the
// widest form the caller says the processor has (SearchIsaOfCpu(), asked
// once per export call).
//
// Why the fast forms give the same bits: every distance term is a whole
// number, so a double running sum of them is exact (and equal to the integer
// sum) as long as every partial sum stays below 2^53. The vector forms sum in
// integers, in any order, and convert once. They also stop a candidate early
// when a part of its sum of non-negative terms already rules it out: the
// part is at most the whole, and rounding is monotone, so that candidate
// could never have been strictly better. The same holds for any other whole
// number proved to be at most the distance: the stereo overlap search and
// the lead-in search first bound every candidate from sums over blocks of 8
// or 16 frames (Cauchy-Schwarz and the triangle inequality), which settles
// most candidates without their sums.
#pragma once

#include <cstdint>

#include "frame/cpu_features.hpp"
#include "frame/samples.hpp"

namespace tarnolim::stretch {

// The widest vector form the processor and the system support.
enum class SearchIsa { kSse2, kAvx2, kAvx512 };
inline SearchIsa SearchIsaOfCpu() noexcept {
    if (CpuHasAvx512Vnni()) return SearchIsa::kAvx512;
    return CpuHasAvx2() ? SearchIsa::kAvx2 : SearchIsa::kSse2;
}

// Largest value of one frame's term (x - y)^2 or (|xL - yL| + |xR - yR|)^2.
template <typename T, int C>
constexpr double MaxOverlapTerm() noexcept {
    constexpr double range = static_cast<double>(SampleFormat<T>::kMax - SampleFormat<T>::kMin);
    return (C * range) * (C * range);
}

// True when n terms of the overlap distance can never sum past 2^53, so that
// every partial double sum is exact.
template <typename T, int C>
constexpr bool OverlapSumIsExact(std::int64_t n) noexcept {
    return static_cast<double>(n) * MaxOverlapTerm<T, C>() <= 9007199254740992.0;  // 2^53
}

// SeekBestOverlap: scores the candidates lo ... hi (lo <= hi) of a one-shot
// stretch segment and returns the best. The distance of candidate j sums over
// i = 0 ... n-1 the term comparing source frames j + i and ref + i: (x - y)^2
// for mono, (|xL - yL| + |xR - yR|)^2 for stereo, in double precision in
// ascending i; reference frames outside 0 ... sourceFrames - 1 count as
// silence, candidate frames lie inside. Its score adds w * |j - r|, r being
// target for the first candidate and the best so far for every later one.
// Only a strictly smaller score replaces the best, so ties keep the smaller j.
//
// SeekBestLeadIn: the forward shift J (0, step, 2 step, ... below
// windowFrames; step = windowFrames / 400, at least 1) of the lead-in window
// from frame leadIn that best matches windowFrames frames from reference,
// by the sum of |x - y| over every sample of the frames, in double
// precision. Ties keep the smaller J. windowFrames >= 1.
#define TARNOLIM_STRETCH_SEARCH_DECLARATIONS                                                                  \
    template <typename T, int C>                                                                             \
    std::int64_t SeekBestOverlap(const void* source, std::int64_t sourceFrames, std::int64_t lo,             \
                                 std::int64_t hi, std::int64_t ref, std::int64_t target, std::int64_t n,     \
                                 double w) noexcept;                                                         \
    template <typename T, int C>                                                                             \
    std::int64_t SeekBestLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,             \
                                std::int64_t windowFrames) noexcept;

template <typename T, int C>
std::int64_t SeekBestOverlap(const void* source, std::int64_t sourceFrames, std::int64_t lo, std::int64_t hi,
                             std::int64_t ref, std::int64_t target, std::int64_t n, double w, SearchIsa isa) noexcept;
template <typename T, int C>
std::int64_t SeekBestLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,
                            std::int64_t windowFrames, SearchIsa isa) noexcept;

namespace plain {
TARNOLIM_STRETCH_SEARCH_DECLARATIONS

// The overlap distance of one candidate, as SeekBestOverlap sums it.
template <typename T, int C>
double OverlapDistance(const void* source, std::int64_t sourceFrames, std::int64_t j, std::int64_t ref,
                       std::int64_t n) noexcept;
// The lead-in distance of one candidate, as SeekBestLeadIn sums it.
template <typename T, int C>
double AbsoluteDistance(const void* source, std::int64_t a, std::int64_t b, std::int64_t windowFrames) noexcept;
}  // namespace plain

// The vector forms need what the unqualified functions check: for
// SeekBestOverlap n >= 1, reference frames ref ... ref + n - 1 inside the
// source and OverlapSumIsExact(n); for SeekBestLeadIn windowFrames >= 1.
namespace sse2 {
TARNOLIM_STRETCH_SEARCH_DECLARATIONS
}
namespace avx2 {
TARNOLIM_STRETCH_SEARCH_DECLARATIONS
}
namespace avx512 {
TARNOLIM_STRETCH_SEARCH_DECLARATIONS
}

#undef TARNOLIM_STRETCH_SEARCH_DECLARATIONS

}  // namespace tarnolim::stretch
