// The kernels of fft_wave_kernels.hpp with eight butterflies per AVX-512
// register: the sweeps of FFTCore's stages on eight neighbouring groups at
// once (halves of at least 8), and the first and last passes of the wave
// transforms (n of at least 64). Where the processor runs a 512-bit
// operation as two 256-bit halves the arithmetic costs what four lanes
// cost; the gain is half the instructions for the same work, which leaves
// more room for the math library's calls in flight beside them. See
// fft_sse2.cpp for the order of the work.
#if defined(__i386__) || defined(__x86_64__)

// GCC 12's 512-bit intrinsics start some results from an "undefined"
// register that it then reports as (maybe) used uninitialised (GCC bug
// 105593); the instructions overwrite every lane.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "spectral/fft_stages.hpp"

#define TARNOLIM_AVX512_TARGET target("avx512f,avx512dq,avx512bw,avx512vl")

namespace tarnolim::spectral::avx512 {

namespace wave {
namespace {

#define TARNOLIM_AVX512 __attribute__((TARNOLIM_AVX512_TARGET, always_inline)) static inline

// Eight doubles per register.
struct V8 {
    using T = __m512d;
    static constexpr int kLanes = 8;
    TARNOLIM_AVX512 T Zero() noexcept { return _mm512_setzero_pd(); }
    TARNOLIM_AVX512 T Set1(double x) noexcept { return _mm512_set1_pd(x); }
    TARNOLIM_AVX512 T Load(const double* p) noexcept { return _mm512_loadu_pd(p); }
    TARNOLIM_AVX512 void Store(double* p, T v) noexcept { _mm512_storeu_pd(p, v); }
    TARNOLIM_AVX512 T Add(T a, T b) noexcept { return _mm512_add_pd(a, b); }
    TARNOLIM_AVX512 T Sub(T a, T b) noexcept { return _mm512_sub_pd(a, b); }
    TARNOLIM_AVX512 T Mul(T a, T b) noexcept { return _mm512_mul_pd(a, b); }
    TARNOLIM_AVX512 T Sqrt(T a) noexcept { return _mm512_sqrt_pd(a); }
    TARNOLIM_AVX512 T Negate(T a) noexcept { return _mm512_xor_pd(a, _mm512_set1_pd(-0.0)); }
    TARNOLIM_AVX512 T SwapPairs(T a) noexcept { return _mm512_permute_pd(a, 0x55); }
    TARNOLIM_AVX512 T LoadInt16(const std::int16_t* p) noexcept {
        return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    // As TruncToInt16: NaN to 0, then limited to -32768 ... 32767 and
    // truncated toward zero.
    TARNOLIM_AVX512 void StoreInt16(std::int16_t* p, T v) noexcept {
        v = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, v, _CMP_EQ_OQ), v);
        v = _mm512_max_pd(_mm512_min_pd(v, _mm512_set1_pd(32767.0)), _mm512_set1_pd(-32768.0));
        const __m256i x = _mm512_cvttpd_epi32(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvtepi32_epi16(x));
    }
    // Four registers holding groups 2j and 2j + 1 (point t of group g at
    // lane 4 (g mod 2) + t of register g / 2) to register t holding point t
    // of each of the eight groups.
    TARNOLIM_AVX512 void FromGroups(const T (&z)[4], T (&out)[4]) noexcept {
        const __m512i even = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13);
        const __m512i odd = _mm512_setr_epi64(2, 6, 10, 14, 3, 7, 11, 15);
        const T a01 = _mm512_permutex2var_pd(z[0], even, z[1]), b01 = _mm512_permutex2var_pd(z[2], even, z[3]);
        const T a23 = _mm512_permutex2var_pd(z[0], odd, z[1]), b23 = _mm512_permutex2var_pd(z[2], odd, z[3]);
        out[0] = _mm512_shuffle_f64x2(a01, b01, 0x44);
        out[1] = _mm512_shuffle_f64x2(a01, b01, 0xEE);
        out[2] = _mm512_shuffle_f64x2(a23, b23, 0x44);
        out[3] = _mm512_shuffle_f64x2(a23, b23, 0xEE);
    }
    // The inverse of FromGroups.
    TARNOLIM_AVX512 void ToGroups(const T (&in)[4], T (&z)[4]) noexcept {
        const __m512i low = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
        const __m512i high = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
        const T c01lo = _mm512_permutex2var_pd(in[0], low, in[1]), c01hi = _mm512_permutex2var_pd(in[0], high, in[1]);
        const T c23lo = _mm512_permutex2var_pd(in[2], low, in[3]), c23hi = _mm512_permutex2var_pd(in[2], high, in[3]);
        const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        z[0] = _mm512_permutex2var_pd(c01lo, first, c23lo);
        z[1] = _mm512_permutex2var_pd(c01lo, second, c23lo);
        z[2] = _mm512_permutex2var_pd(c01hi, first, c23hi);
        z[3] = _mm512_permutex2var_pd(c01hi, second, c23hi);
    }
    TARNOLIM_AVX512 void LoadGroups(const double* p, T (&out)[4]) noexcept {
        const T z[4] = {_mm512_loadu_pd(p), _mm512_loadu_pd(p + 8), _mm512_loadu_pd(p + 16), _mm512_loadu_pd(p + 24)};
        FromGroups(z, out);
    }
    TARNOLIM_AVX512 void StoreGroups(double* p, const T (&in)[4]) noexcept {
        T z[4];
        ToGroups(in, z);
        for (int j = 0; j < 4; ++j) _mm512_storeu_pd(p + 8 * j, z[j]);
    }
    TARNOLIM_AVX512 void StoreGroupsAt(double* base, const std::size_t (&group)[8], const T (&in)[4]) noexcept {
        T z[4];
        ToGroups(in, z);
        for (int j = 0; j < 4; ++j) {
            _mm256_storeu_pd(base + 4 * group[2 * j], _mm512_castpd512_pd256(z[j]));
            _mm256_storeu_pd(base + 4 * group[2 * j + 1], _mm512_extractf64x4_pd(z[j], 1));
        }
    }
};

#undef TARNOLIM_AVX512
#define TARNOLIM_FFT_KERNEL __attribute__((TARNOLIM_AVX512_TARGET))
#include "spectral/fft_wave_kernels.hpp"
#undef TARNOLIM_FFT_KERNEL

}  // namespace
}  // namespace wave

__attribute__((TARNOLIM_AVX512_TARGET)) void StagePairRun(double* realPart, double* imagPart, std::ptrdiff_t n,
                                                          std::ptrdiff_t half, std::ptrdiff_t first,
                                                          std::ptrdiff_t groups, const PairTwiddles& w) noexcept {
    wave::StagePairRun<wave::V8>(realPart, imagPart, n, half, first, groups, w);
}

__attribute__((TARNOLIM_AVX512_TARGET)) void StageRun(double* realPart, double* imagPart, std::ptrdiff_t n,
                                                      std::ptrdiff_t half, std::ptrdiff_t first,
                                                      std::ptrdiff_t groups, const double* wr,
                                                      const double* wi) noexcept {
    wave::StageRun<wave::V8>(realPart, imagPart, n, half, first, groups, wr, wi);
}

__attribute__((TARNOLIM_AVX512_TARGET)) void ForwardFirstPass(const std::int16_t* samples, double* realPart,
                                                              double* imagPart, std::size_t n,
                                                              const FirstTwiddles& w) noexcept {
    wave::ForwardFirstPass<wave::V8>(samples, realPart, imagPart, n, w);
}

__attribute__((TARNOLIM_AVX512_TARGET)) void ForwardFirstPassEight(const std::int16_t* samples, double* realPart, double* imagPart,
                                      std::size_t n, const FirstTwiddles& w, const ThirdTwiddles& w3) noexcept {
    wave::ForwardFirstPassEight<wave::V8>(samples, realPart, imagPart, n, w, w3);
}

__attribute__((TARNOLIM_AVX512_TARGET)) void InPlaceFirstPass(double* realPart, double* imagPart, std::size_t n,
                                                              const FirstTwiddles& w) noexcept {
    wave::InPlaceFirstPass<wave::V8>(realPart, imagPart, n, w);
}

__attribute__((TARNOLIM_AVX512_TARGET)) void InverseFirstPass(const double* magnitude, const double* phase,
                                                              double* realPart, double* imagPart, std::size_t n,
                                                              const FirstTwiddles& w,
                                                              const ThirdTwiddles& w3) noexcept {
    wave::InverseFirstPass<wave::V8>(magnitude, phase, realPart, imagPart, n, w, w3);
}

__attribute__((TARNOLIM_AVX512_TARGET)) void ForwardLastPairRun(const double* realPart, const double* imagPart,
                                                                std::size_t n, std::size_t first,
                                                                std::size_t groups, const PairTwiddles& w,
                                                                double scale, double* magnitude, double* phase,
                                                                PairTwiddleRun& run, PairTwiddles& next,
                                                                std::size_t nextGroups) noexcept {
    wave::ForwardLastPairRun<wave::V8>(realPart, imagPart, n, first, groups, w, scale, magnitude, phase, run, next,
                                       nextGroups);
}

__attribute__((TARNOLIM_AVX512_TARGET)) void InverseLastPairRun(const double* realPart, const double* imagPart,
                                                                std::size_t n, std::size_t first,
                                                                std::size_t groups, const PairTwiddles& w,
                                                                std::int16_t* samples, PairTwiddleRun& run,
                                                                PairTwiddles& next,
                                                                std::size_t nextGroups) noexcept {
    wave::InverseLastPairRun<wave::V8>(realPart, imagPart, n, first, groups, w, samples, run, next, nextGroups);
}

}  // namespace tarnolim::spectral::avx512

#undef TARNOLIM_AVX512_TARGET

#endif
