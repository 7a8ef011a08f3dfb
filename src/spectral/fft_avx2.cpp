// The sweeps of FFTCore's stages with four butterflies per AVX2 register:
// the operations of the plain form (tr = re[p] wr - im[p] wi, ti = im[p] wr
// + re[p] wi, then the differences and sums), no contraction, on four
// neighbouring groups at once. See fft_sse2.cpp for the order of the work.
// The first and last passes of the wave transforms come from
// fft_wave_kernels.hpp with four lanes.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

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

namespace wave {
namespace {

#define TARNOLIM_AVX2 __attribute__((target("avx2"), always_inline)) static inline

// Four doubles per register.
struct V4 {
    using T = __m256d;
    static constexpr int kLanes = 4;
    TARNOLIM_AVX2 T Zero() noexcept { return _mm256_setzero_pd(); }
    TARNOLIM_AVX2 T Set1(double x) noexcept { return _mm256_set1_pd(x); }
    TARNOLIM_AVX2 T Load(const double* p) noexcept { return _mm256_loadu_pd(p); }
    TARNOLIM_AVX2 void Store(double* p, T v) noexcept { _mm256_storeu_pd(p, v); }
    TARNOLIM_AVX2 T Add(T a, T b) noexcept { return _mm256_add_pd(a, b); }
    TARNOLIM_AVX2 T Sub(T a, T b) noexcept { return _mm256_sub_pd(a, b); }
    TARNOLIM_AVX2 T Mul(T a, T b) noexcept { return _mm256_mul_pd(a, b); }
    TARNOLIM_AVX2 T Sqrt(T a) noexcept { return _mm256_sqrt_pd(a); }
    TARNOLIM_AVX2 T LoadInt16(const std::int16_t* p) noexcept {
        return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    // As TruncToInt16: NaN to 0, then limited to -32768 ... 32767 and
    // truncated toward zero.
    TARNOLIM_AVX2 void StoreInt16(std::int16_t* p, T v) noexcept {
        v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_EQ_OQ));
        v = _mm256_max_pd(_mm256_min_pd(v, _mm256_set1_pd(32767.0)), _mm256_set1_pd(-32768.0));
        const __m128i x = _mm256_cvttpd_epi32(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(x, x));
    }
    // r[t] = point t of each of four groups of four, and back (its own inverse).
    TARNOLIM_AVX2 void Transpose(T (&r)[4]) noexcept {
        const T t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const T t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    TARNOLIM_AVX2 void LoadGroups(const double* p, T (&out)[4]) noexcept {
        for (int j = 0; j < 4; ++j) out[j] = _mm256_loadu_pd(p + 4 * j);
        Transpose(out);
    }
    TARNOLIM_AVX2 void StoreGroups(double* p, const T (&in)[4]) noexcept {
        T r[4] = {in[0], in[1], in[2], in[3]};
        Transpose(r);
        for (int j = 0; j < 4; ++j) _mm256_storeu_pd(p + 4 * j, r[j]);
    }
    TARNOLIM_AVX2 void StoreGroupsAt(double* base, const std::size_t (&group)[4], const T (&in)[4]) noexcept {
        T r[4] = {in[0], in[1], in[2], in[3]};
        Transpose(r);
        for (int j = 0; j < 4; ++j) _mm256_storeu_pd(base + 4 * group[j], r[j]);
    }
};

#undef TARNOLIM_AVX2
#define TARNOLIM_FFT_KERNEL __attribute__((target("avx2")))
#include "spectral/fft_wave_kernels.hpp"
#undef TARNOLIM_FFT_KERNEL

}  // namespace
}  // namespace wave

__attribute__((target("avx2"))) void ForwardFirstPass(const std::int16_t* samples, double* realPart,
                                                      double* imagPart, std::size_t n,
                                                      const FirstTwiddles& w) noexcept {
    wave::ForwardFirstPass<wave::V4>(samples, realPart, imagPart, n, w);
}

__attribute__((target("avx2"))) void InPlaceFirstPass(double* realPart, double* imagPart, std::size_t n,
                                                      const FirstTwiddles& w) noexcept {
    wave::InPlaceFirstPass<wave::V4>(realPart, imagPart, n, w);
}

__attribute__((target("avx2"))) void ForwardLastPairRun(const double* realPart, const double* imagPart,
                                                        std::size_t n, std::size_t first, std::size_t groups,
                                                        const PairTwiddles& w, double scale, double* magnitude,
                                                        double* phase, PairTwiddleRun& run, PairTwiddles& next,
                                                        std::size_t nextGroups) noexcept {
    wave::ForwardLastPairRun<wave::V4>(realPart, imagPart, n, first, groups, w, scale, magnitude, phase, run, next,
                                       nextGroups);
}

__attribute__((target("avx2"))) void InverseLastPairRun(const double* realPart, const double* imagPart,
                                                        std::size_t n, std::size_t first, std::size_t groups,
                                                        const PairTwiddles& w, std::int16_t* samples,
                                                        PairTwiddleRun& run, PairTwiddles& next,
                                                        std::size_t nextGroups) noexcept {
    wave::InverseLastPairRun<wave::V4>(realPart, imagPart, n, first, groups, w, samples, run, next, nextGroups);
}

}  // namespace tarnolim::spectral::avx2

#endif
