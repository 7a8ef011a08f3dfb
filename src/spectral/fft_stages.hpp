// The pieces the vector forms of FFTCore and of the wave transforms share:
// the twiddles of the first two stages and of a pair of stages for a run of
// up to 64 groups, and the AVX2 sweeps over them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/conventions.hpp"

namespace tarnolim::spectral {

inline constexpr std::ptrdiff_t kStageRun = 64;

// The angle as a value the compiler cannot see: a twiddle's cos and sin
// come from the math library at run time, as in the plain form, never from
// the compiler's own evaluation of an angle it can work out in advance,
// which need not agree with the library's (the 32-bit Windows module's
// cos(-pi/2) does not).
inline double RuntimeAngle(double theta) noexcept {
#if defined(__GNUC__)
    __asm__("" : "+m"(theta));
#endif
    return theta;
}

// The cos and sin of one angle from the math library, written to *c and
// *s. With glibc the compiler already makes one sincos call of a cos and a
// sin of the same angle (glibc's sincos gives the bits of its cos and sin);
// calling it by name lets the results go straight to the twiddle arrays
// rather than through temporaries.
inline void CosSin(double theta, double* c, double* s) noexcept {
#if defined(__GLIBC__)
    ::sincos(theta, s, c);
#else
    *c = std::cos(theta);
    *s = std::sin(theta);
#endif
}

// Twiddles of the stages of half h and 2h for groups first ... first + 63:
// r1, i1 of the first stage at group g; r2, i2 and r3, i3 of the second at
// groups g and g + h; all indexed from first.
struct PairTwiddles {
    alignas(64) double r1[kStageRun], i1[kStageRun];
    alignas(64) double r2[kStageRun], i2[kStageRun];
    alignas(64) double r3[kStageRun], i3[kStageRun];
};

// The running angles of a pair of stages (half h and 2h): the first
// stage's from 0 by its step; the second stage's for groups g from 0 and
// for groups g + h from the sum its own run reaches after h steps, reached
// here by the same h additions. Each call to Next fills the next run.
class PairTwiddleRun {
public:
    PairTwiddleRun(std::ptrdiff_t half, int direction) noexcept
        : step1_(-static_cast<double>(direction) * kPi / static_cast<double>(half)),
          step2_(-static_cast<double>(direction) * kPi / static_cast<double>(2 * half)) {
        for (std::ptrdiff_t g = 0; g < half; ++g) theta3_ += step2_;
    }
    void Next(PairTwiddles& w, std::ptrdiff_t groups) noexcept { Fill(w, 0, groups); }
    // Entries [at, at + count) of w, the runs taken in order.
    void Fill(PairTwiddles& w, std::ptrdiff_t at, std::ptrdiff_t count) noexcept {
        for (std::ptrdiff_t g = at; g < at + count; ++g) {
            const double t1 = RuntimeAngle(theta1_), t2 = RuntimeAngle(theta2_), t3 = RuntimeAngle(theta3_);
            CosSin(t1, &w.r1[g], &w.i1[g]);
            CosSin(t2, &w.r2[g], &w.i2[g]);
            CosSin(t3, &w.r3[g], &w.i3[g]);
            theta1_ += step1_;
            theta2_ += step2_;
            theta3_ += step2_;
        }
    }

private:
    double step1_, step2_;
    double theta1_ = 0.0, theta2_ = 0.0, theta3_ = 0.0;
};

// The twiddles of the first two stages, as FFTCore takes them: stage one
// has the one group at angle 0; stage two the groups at 0 and at 0 + step.
struct FirstTwiddles {
    double r1, i1;    // stage 1, group 0
    double r20, i20;  // stage 2, group 0
    double r21, i21;  // stage 2, group 1
};

inline FirstTwiddles MakeFirstTwiddles(int direction) noexcept {
    FirstTwiddles w{};
    const double zero = RuntimeAngle(0.0);
    w.r1 = std::cos(zero);
    w.i1 = std::sin(zero);
    const double step = -static_cast<double>(direction) * kPi / 2.0;
    double theta = RuntimeAngle(0.0);
    w.r20 = std::cos(theta);
    w.i20 = std::sin(theta);
    theta = RuntimeAngle(theta + step);
    w.r21 = std::cos(theta);
    w.i21 = std::sin(theta);
    return w;
}

// The twiddles of the third stage (half 4), groups 0 ... 3 at the angles the
// running sum reaches.
struct ThirdTwiddles {
    alignas(32) double r[4], i[4];
};

inline ThirdTwiddles MakeThirdTwiddles(int direction) noexcept {
    ThirdTwiddles w{};
    const double step = -static_cast<double>(direction) * kPi / 4.0;
    double theta = 0.0;
    for (int g = 0; g < 4; ++g) {
        const double t = RuntimeAngle(theta);
        CosSin(t, &w.r[g], &w.i[g]);
        theta += step;
    }
    return w;
}

// Four butterflies per register; half at least 4. Only to be called when
// CpuHasAvx2().
namespace avx2 {
// The stages of half h and 2h in one pass, groups [first, first + groups).
void StagePairRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
                  std::ptrdiff_t first, std::ptrdiff_t groups, const PairTwiddles& w) noexcept;
// One stage, groups [first, first + groups), twiddles wr, wi from first.
void StageRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
              std::ptrdiff_t first, std::ptrdiff_t groups, const double* wr, const double* wi) noexcept;
// The first and last passes of the wave transforms (fft_wave_kernels.hpp),
// n at least 16.
void ForwardFirstPass(const std::int16_t* samples, double* realPart, double* imagPart, std::size_t n,
                      const FirstTwiddles& w) noexcept;
void InPlaceFirstPass(double* realPart, double* imagPart, std::size_t n, const FirstTwiddles& w) noexcept;
// n at least 32.
void ForwardFirstPassEight(const std::int16_t* samples, double* realPart, double* imagPart, std::size_t n,
                           const FirstTwiddles& w, const ThirdTwiddles& w3) noexcept;

void InverseFirstPass(const double* magnitude, const double* phase, double* realPart, double* imagPart,
                      std::size_t n, const FirstTwiddles& w, const ThirdTwiddles& w3) noexcept;
void ForwardLastPairRun(const double* realPart, const double* imagPart, std::size_t n, std::size_t first,
                        std::size_t groups, const PairTwiddles& w, double scale, double* magnitude,
                        double* phase, PairTwiddleRun& run, PairTwiddles& next, std::size_t nextGroups) noexcept;
void InverseLastPairRun(const double* realPart, const double* imagPart, std::size_t n, std::size_t first,
                        std::size_t groups, const PairTwiddles& w, std::int16_t* samples, PairTwiddleRun& run,
                        PairTwiddles& next, std::size_t nextGroups) noexcept;
}  // namespace avx2

// The same kernels with eight butterflies per register (fft_avx512.cpp):
// half at least 8, the wave passes for n of at least 64. Only to be called
// when CpuHasAvx512().
namespace avx512 {
void StagePairRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
                  std::ptrdiff_t first, std::ptrdiff_t groups, const PairTwiddles& w) noexcept;
void StageRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
              std::ptrdiff_t first, std::ptrdiff_t groups, const double* wr, const double* wi) noexcept;
void ForwardFirstPass(const std::int16_t* samples, double* realPart, double* imagPart, std::size_t n,
                      const FirstTwiddles& w) noexcept;
void ForwardFirstPassEight(const std::int16_t* samples, double* realPart, double* imagPart, std::size_t n,
                           const FirstTwiddles& w, const ThirdTwiddles& w3) noexcept;
void InPlaceFirstPass(double* realPart, double* imagPart, std::size_t n, const FirstTwiddles& w) noexcept;
void InverseFirstPass(const double* magnitude, const double* phase, double* realPart, double* imagPart,
                      std::size_t n, const FirstTwiddles& w, const ThirdTwiddles& w3) noexcept;
void ForwardLastPairRun(const double* realPart, const double* imagPart, std::size_t n, std::size_t first,
                        std::size_t groups, const PairTwiddles& w, double scale, double* magnitude,
                        double* phase, PairTwiddleRun& run, PairTwiddles& next, std::size_t nextGroups) noexcept;
void InverseLastPairRun(const double* realPart, const double* imagPart, std::size_t n, std::size_t first,
                        std::size_t groups, const PairTwiddles& w, std::int16_t* samples, PairTwiddleRun& run,
                        PairTwiddles& next, std::size_t nextGroups) noexcept;
}  // namespace avx512

}  // namespace tarnolim::spectral
