// The pieces the vector forms of FFTCore share: the twiddles of a pair of
// stages for a run of up to 64 groups, and the AVX2 sweeps over them.
#pragma once

#include <cstddef>

namespace tarnolim::spectral {

inline constexpr std::ptrdiff_t kStageRun = 64;

// Twiddles of the stages of half h and 2h for groups first ... first + 63:
// r1, i1 of the first stage at group g; r2, i2 and r3, i3 of the second at
// groups g and g + h; all indexed from first.
struct PairTwiddles {
    alignas(32) double r1[kStageRun], i1[kStageRun];
    alignas(32) double r2[kStageRun], i2[kStageRun];
    alignas(32) double r3[kStageRun], i3[kStageRun];
};

// Four butterflies per register; half at least 4. Only to be called when
// CpuHasAvx2().
namespace avx2 {
// The stages of half h and 2h in one pass, groups [first, first + groups).
void StagePairRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
                  std::ptrdiff_t first, std::ptrdiff_t groups, const PairTwiddles& w) noexcept;
// One stage, groups [first, first + groups), twiddles wr, wi from first.
void StageRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
              std::ptrdiff_t first, std::ptrdiff_t groups, const double* wr, const double* wi) noexcept;
}  // namespace avx2

}  // namespace tarnolim::spectral
