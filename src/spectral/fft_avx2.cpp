// The sweeps of FFTCore's stages with four butterflies per AVX2 register:
// the operations of the plain form (tr = re[p] wr - im[p] wi, ti = im[p] wr
// + re[p] wi, then the differences and sums), no contraction, on four
// neighbouring groups at once. See fft_sse2.cpp for the order of the work.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#include "spectral/fft_stages.hpp"

namespace tarnolim::spectral::avx2 {

namespace {

struct Butterfly {
    __m256d r0, i0, r1, i1;
};

__attribute__((target("avx2"), always_inline)) inline void Apply(Butterfly& b, __m256d wr,
                                                                 __m256d wi) noexcept {
    const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(b.r1, wr), _mm256_mul_pd(b.i1, wi));
    const __m256d ti = _mm256_add_pd(_mm256_mul_pd(b.i1, wr), _mm256_mul_pd(b.r1, wi));
    b.r1 = _mm256_sub_pd(b.r0, tr);
    b.i1 = _mm256_sub_pd(b.i0, ti);
    b.r0 = _mm256_add_pd(b.r0, tr);
    b.i0 = _mm256_add_pd(b.i0, ti);
}

}  // namespace

__attribute__((target("avx2"))) void StagePairRun(double* realPart, double* imagPart,
                                                  std::ptrdiff_t n, std::ptrdiff_t half,
                                                  std::ptrdiff_t first, std::ptrdiff_t groups,
                                                  const PairTwiddles& w) noexcept {
    for (std::ptrdiff_t block = first; block < n; block += 4 * half) {
        double* ra = realPart + block;
        double* ia = imagPart + block;
        for (std::ptrdiff_t g = 0; g < groups; g += 4) {
            Butterfly ab{_mm256_loadu_pd(ra + g), _mm256_loadu_pd(ia + g),
                         _mm256_loadu_pd(ra + g + half), _mm256_loadu_pd(ia + g + half)};
            Butterfly cd{_mm256_loadu_pd(ra + g + 2 * half), _mm256_loadu_pd(ia + g + 2 * half),
                         _mm256_loadu_pd(ra + g + 3 * half), _mm256_loadu_pd(ia + g + 3 * half)};
            const __m256d w1r = _mm256_load_pd(w.r1 + g), w1i = _mm256_load_pd(w.i1 + g);
            Apply(ab, w1r, w1i);
            Apply(cd, w1r, w1i);
            Butterfly ac{ab.r0, ab.i0, cd.r0, cd.i0};
            Butterfly bd{ab.r1, ab.i1, cd.r1, cd.i1};
            Apply(ac, _mm256_load_pd(w.r2 + g), _mm256_load_pd(w.i2 + g));
            Apply(bd, _mm256_load_pd(w.r3 + g), _mm256_load_pd(w.i3 + g));
            _mm256_storeu_pd(ra + g, ac.r0);
            _mm256_storeu_pd(ia + g, ac.i0);
            _mm256_storeu_pd(ra + g + half, bd.r0);
            _mm256_storeu_pd(ia + g + half, bd.i0);
            _mm256_storeu_pd(ra + g + 2 * half, ac.r1);
            _mm256_storeu_pd(ia + g + 2 * half, ac.i1);
            _mm256_storeu_pd(ra + g + 3 * half, bd.r1);
            _mm256_storeu_pd(ia + g + 3 * half, bd.i1);
        }
    }
}

__attribute__((target("avx2"))) void StageRun(double* realPart, double* imagPart, std::ptrdiff_t n,
                                              std::ptrdiff_t half, std::ptrdiff_t first,
                                              std::ptrdiff_t groups, const double* wr,
                                              const double* wi) noexcept {
    for (std::ptrdiff_t block = first; block < n; block += 2 * half) {
        double* r0 = realPart + block;
        double* i0 = imagPart + block;
        double* r1 = r0 + half;
        double* i1 = i0 + half;
        for (std::ptrdiff_t g = 0; g < groups; g += 4) {
            Butterfly f{_mm256_loadu_pd(r0 + g), _mm256_loadu_pd(i0 + g), _mm256_loadu_pd(r1 + g),
                        _mm256_loadu_pd(i1 + g)};
            Apply(f, _mm256_loadu_pd(wr + g), _mm256_loadu_pd(wi + g));
            _mm256_storeu_pd(r0 + g, f.r0);
            _mm256_storeu_pd(i0 + g, f.i0);
            _mm256_storeu_pd(r1 + g, f.r1);
            _mm256_storeu_pd(i1 + g, f.i1);
        }
    }
}

}  // namespace tarnolim::spectral::avx2

#endif
