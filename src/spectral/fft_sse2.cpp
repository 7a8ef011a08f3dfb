// The stages of FFTCore in SSE2 registers, two butterflies at a time.
//
// Within a stage the butterflies are independent, so two of them can share
// a register as long as each one sees the operations of the plain form:
// tr = re[p] wr - im[p] wi, ti = im[p] wr + re[p] wi, then re[p] = re[i] - tr,
// im[p] = im[i] - ti, re[i] = re[i] + tr, im[i] = im[i] + ti, with no
// contraction. The twiddles are the plain form's: per stage, cos and sin
// from libm at an angle advanced by a running sum, for runs of up to 64
// groups at a time. In the first stage the two points of a butterfly are
// neighbours, so pairs of butterflies are taken apart and put back together
// with unpack instructions; from the second stage on, two neighbouring
// groups share a register. Where the processor has AVX2 (wide), the stages
// from half 4 on take four groups per register (fft_avx2.cpp).
#if defined(__SSE2__)

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>

#include "spectral/fft.hpp"
#include "spectral/fft_stages.hpp"

namespace tarnolim::spectral::sse2 {

namespace {

constexpr std::ptrdiff_t kGroupChunk = kStageRun;

// The permutation of the classic counter, with the counter stepped without
// branches: reverse(i + 1) is reverse(i) with its top t + 1 bits flipped,
// t the trailing ones of i. Disjoint swaps, so the same permutation.
void BitReverse(double* realPart, double* imagPart, std::ptrdiff_t n) noexcept {
    const auto points = static_cast<std::size_t>(n);
    std::size_t j = 0;
    for (std::size_t i = 0; i + 1 < points; ++i) {
        if (i < j) {
            const double tr = realPart[i];
            realPart[i] = realPart[j];
            realPart[j] = tr;
            const double ti = imagPart[i];
            imagPart[i] = imagPart[j];
            imagPart[j] = ti;
        }
        j ^= points - (points >> (std::countr_zero(~i) + 1));
    }
}

struct Butterfly {
    __m128d r0, i0, r1, i1;
};

inline void Apply(Butterfly& b, __m128d wr, __m128d wi) noexcept {
    const __m128d tr = _mm_sub_pd(_mm_mul_pd(b.r1, wr), _mm_mul_pd(b.i1, wi));
    const __m128d ti = _mm_add_pd(_mm_mul_pd(b.i1, wr), _mm_mul_pd(b.r1, wi));
    b.r1 = _mm_sub_pd(b.r0, tr);
    b.i1 = _mm_sub_pd(b.i0, ti);
    b.r0 = _mm_add_pd(b.r0, tr);
    b.i0 = _mm_add_pd(b.i0, ti);
}

}  // namespace

namespace {

void FirstStage(double* realPart, double* imagPart, std::ptrdiff_t n) noexcept {
    const __m128d wr = _mm_set1_pd(std::cos(0.0));
    const __m128d wi = _mm_set1_pd(std::sin(0.0));
    for (std::ptrdiff_t b = 0; b < n; b += 4) {
        const __m128d ra = _mm_loadu_pd(realPart + b), rb = _mm_loadu_pd(realPart + b + 2);
        const __m128d ia = _mm_loadu_pd(imagPart + b), ib = _mm_loadu_pd(imagPart + b + 2);
        Butterfly f{_mm_unpacklo_pd(ra, rb), _mm_unpacklo_pd(ia, ib), _mm_unpackhi_pd(ra, rb),
                    _mm_unpackhi_pd(ia, ib)};
        Apply(f, wr, wi);
        _mm_storeu_pd(realPart + b, _mm_unpacklo_pd(f.r0, f.r1));
        _mm_storeu_pd(realPart + b + 2, _mm_unpackhi_pd(f.r0, f.r1));
        _mm_storeu_pd(imagPart + b, _mm_unpacklo_pd(f.i0, f.i1));
        _mm_storeu_pd(imagPart + b + 2, _mm_unpackhi_pd(f.i0, f.i1));
    }
}

// The butterflies of the stage of this half, groups [first, first + groups)
// of every block, with their twiddles at wr, wi.
inline void StageRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
                     std::ptrdiff_t first, std::ptrdiff_t groups, const double* wr,
                     const double* wi) noexcept {
    for (std::ptrdiff_t block = first; block < n; block += 2 * half) {
        double* r0 = realPart + block;
        double* i0 = imagPart + block;
        double* r1 = r0 + half;
        double* i1 = i0 + half;
        for (std::ptrdiff_t g = 0; g < groups; g += 2) {
            Butterfly f{_mm_loadu_pd(r0 + g), _mm_loadu_pd(i0 + g), _mm_loadu_pd(r1 + g),
                        _mm_loadu_pd(i1 + g)};
            Apply(f, _mm_loadu_pd(wr + g), _mm_loadu_pd(wi + g));
            _mm_storeu_pd(r0 + g, f.r0);
            _mm_storeu_pd(i0 + g, f.i0);
            _mm_storeu_pd(r1 + g, f.r1);
            _mm_storeu_pd(i1 + g, f.i1);
        }
    }
}

// The stages of this half and of twice it in one pass: each block of 4h
// points goes through the butterflies (a, b) and (c, d) of the first stage,
// then (a, c) and (b, d) of the second, with a = g, b = g + h, c = g + 2h,
// d = g + 3h, while it is in registers; groups [first, first + groups).
// Every value meets the same operations as in two separate passes. The
// twiddles: w1 of the first stage for groups g, w2 and w3 of the second for
// groups g and g + h, all indexed from first.
void StagePairRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
                  std::ptrdiff_t first, std::ptrdiff_t groups, const PairTwiddles& w) noexcept {
    for (std::ptrdiff_t block = first; block < n; block += 4 * half) {
        double* ra = realPart + block;
        double* ia = imagPart + block;
        for (std::ptrdiff_t g = 0; g < groups; g += 2) {
            Butterfly ab{_mm_loadu_pd(ra + g), _mm_loadu_pd(ia + g), _mm_loadu_pd(ra + g + half),
                         _mm_loadu_pd(ia + g + half)};
            Butterfly cd{_mm_loadu_pd(ra + g + 2 * half), _mm_loadu_pd(ia + g + 2 * half),
                         _mm_loadu_pd(ra + g + 3 * half), _mm_loadu_pd(ia + g + 3 * half)};
            const __m128d w1r = _mm_load_pd(w.r1 + g), w1i = _mm_load_pd(w.i1 + g);
            Apply(ab, w1r, w1i);
            Apply(cd, w1r, w1i);
            Butterfly ac{ab.r0, ab.i0, cd.r0, cd.i0};
            Butterfly bd{ab.r1, ab.i1, cd.r1, cd.i1};
            Apply(ac, _mm_load_pd(w.r2 + g), _mm_load_pd(w.i2 + g));
            Apply(bd, _mm_load_pd(w.r3 + g), _mm_load_pd(w.i3 + g));
            _mm_storeu_pd(ra + g, ac.r0);
            _mm_storeu_pd(ia + g, ac.i0);
            _mm_storeu_pd(ra + g + half, bd.r0);
            _mm_storeu_pd(ia + g + half, bd.i0);
            _mm_storeu_pd(ra + g + 2 * half, ac.r1);
            _mm_storeu_pd(ia + g + 2 * half, ac.i1);
            _mm_storeu_pd(ra + g + 3 * half, bd.r1);
            _mm_storeu_pd(ia + g + 3 * half, bd.i1);
        }
    }
}

}  // namespace

void TransformUnscaled(double* realPart, double* imagPart, std::ptrdiff_t n, int direction,
                       bool permuted, bool wide) noexcept {
    if (!permuted) BitReverse(realPart, imagPart, n);
    if (n < 4) {
        // One butterfly: the first stage alone, in scalar form.
        const double wr = std::cos(0.0);
        const double wi = std::sin(0.0);
        const double tr = realPart[1] * wr - imagPart[1] * wi;
        const double ti = imagPart[1] * wr + realPart[1] * wi;
        realPart[1] = realPart[0] - tr;
        imagPart[1] = imagPart[0] - ti;
        realPart[0] = realPart[0] + tr;
        imagPart[0] = imagPart[0] + ti;
        return;
    }
    FirstStage(realPart, imagPart, n);

    // Stages two at a time while two remain, for runs of up to 64 groups.
    // The twiddles are the plain form's: each stage's angle runs from 0 by its
    // own sum; the second stage's groups g + h take the angle that sum has
    // reached after h steps, reached here by the same h additions.
    std::ptrdiff_t half = 2;
    for (; 2 * half < n; half *= 4) {
        const double step1 = -static_cast<double>(direction) * kPi / static_cast<double>(half);
        const double step2 = -static_cast<double>(direction) * kPi / static_cast<double>(2 * half);
        double theta1 = 0.0;
        double theta2 = 0.0;
        double theta3 = 0.0;
        for (std::ptrdiff_t g = 0; g < half; ++g) theta3 += step2;
        PairTwiddles w;
        for (std::ptrdiff_t first = 0; first < half; first += kGroupChunk) {
            const std::ptrdiff_t groups = half - first < kGroupChunk ? half - first : kGroupChunk;
            for (std::ptrdiff_t g = 0; g < groups; ++g) {
                w.r1[g] = std::cos(theta1);
                w.i1[g] = std::sin(theta1);
                w.r2[g] = std::cos(theta2);
                w.i2[g] = std::sin(theta2);
                w.r3[g] = std::cos(theta3);
                w.i3[g] = std::sin(theta3);
                theta1 += step1;
                theta2 += step2;
                theta3 += step2;
            }
#if defined(__i386__) || defined(__x86_64__)
            if (wide && half >= 4) {
                avx2::StagePairRun(realPart, imagPart, n, half, first, groups, w);
                continue;
            }
#endif
            StagePairRun(realPart, imagPart, n, half, first, groups, w);
        }
    }
    if (half >= n) return;

    // The last stage alone.
    alignas(32) double wr[kGroupChunk];
    alignas(32) double wi[kGroupChunk];
    const double step = -static_cast<double>(direction) * kPi / static_cast<double>(half);
    double theta = 0.0;
    for (std::ptrdiff_t first = 0; first < half; first += kGroupChunk) {
        const std::ptrdiff_t groups = half - first < kGroupChunk ? half - first : kGroupChunk;
        for (std::ptrdiff_t g = 0; g < groups; ++g) {
            wr[g] = std::cos(theta);
            wi[g] = std::sin(theta);
            theta += step;
        }
#if defined(__i386__) || defined(__x86_64__)
        if (wide && half >= 4) {
            avx2::StageRun(realPart, imagPart, n, half, first, groups, wr, wi);
            continue;
        }
#endif
        StageRun(realPart, imagPart, n, half, first, groups, wr, wi);
    }
}

}  // namespace tarnolim::spectral::sse2

#endif
