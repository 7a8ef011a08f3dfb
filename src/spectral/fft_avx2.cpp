// The kernels of fft_wave_kernels.hpp with four butterflies per AVX2
// register: the sweeps of FFTCore's stages on four neighbouring groups at
// once, and the first and last passes of the wave transforms. See
// fft_sse2.cpp for the order of the work.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "spectral/fft_stages.hpp"

namespace tarnolim::spectral::avx2 {

namespace wave {
namespace {

// Binds the shared wave kernel templates to AVX2 and gives each instantiation a name that other
// translation units can link to. V4 supplies the register operations, the included header supplies
// the algorithms written against them, and the wrappers at the end pass their arguments straight
// through. No state is kept here: arrays, twiddles and the running twiddle state all belong to the
// caller. The instruction set is switched on function by function through target attributes, so a
// caller must have established that the processor has AVX2 before entering any wrapper.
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
    // Flips only the sign bit, so 0.0 becomes -0.0; subtracting from zero would give +0.0 there
    // and change the bits of the result.
    TARNOLIM_AVX2 T Negate(T a) noexcept { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    // Swaps neighbours within each 128-bit half: {a0, a1, a2, a3} becomes {a1, a0, a3, a2}.
    TARNOLIM_AVX2 T SwapPairs(T a) noexcept { return _mm256_permute_pd(a, 0x5); }
    TARNOLIM_AVX2 T LoadInt16(const std::int16_t* p) noexcept {
        // Reads exactly eight bytes, so a load of the last four samples does not run past the
        // array.
        return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    // As TruncToInt16: NaN to 0, then limited to -32768 ... 32767 and
    // truncated toward zero.
    TARNOLIM_AVX2 void StoreInt16(std::int16_t* p, T v) noexcept {
        // A NaN compares unequal to itself and is masked to zero. This has to come first: the min
        // below returns its second operand for a NaN, which would turn it into 32767.
        v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_EQ_OQ));
        // Limited while still double, because the conversion yields INT_MIN for anything outside
        // int32: 1e12 would otherwise end up as -32768 instead of 32767.
        v = _mm256_max_pd(_mm256_min_pd(v, _mm256_set1_pd(32767.0)), _mm256_set1_pd(-32768.0));
        const __m128i x = _mm256_cvttpd_epi32(v);
        // The pack fills both halves with the same four values and only the low eight bytes are
        // written, so p[4] onwards stays untouched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(x, x));
    }
    // r[t] = point t of each of four groups of four, and back (its own inverse).
    TARNOLIM_AVX2 void Transpose(T (&r)[4]) noexcept {
        // Unpacking works inside 128-bit halves: rows a, b, c, d give t0 = {a0, b0, a2, b2} and t2
        // = {c0, d0, c2, d2}. Joining their low halves gives {a0, b0, c0, d0}, their high halves
        // {a2, b2, c2, d2}. All four temporaries are taken before r is overwritten.
        const T t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const T t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    // Takes 16 consecutive doubles; out[1], for example, receives p[1], p[5], p[9] and p[13].
    TARNOLIM_AVX2 void LoadGroups(const double* p, T (&out)[4]) noexcept {
        for (int j = 0; j < 4; ++j) out[j] = _mm256_loadu_pd(p + 4 * j);
        Transpose(out);
    }
    TARNOLIM_AVX2 void StoreGroups(double* p, const T (&in)[4]) noexcept {
        // Transpose works in place, so the caller's registers are copied first and stay usable.
        T r[4] = {in[0], in[1], in[2], in[3]};
        Transpose(r);
        for (int j = 0; j < 4; ++j) _mm256_storeu_pd(p + 4 * j, r[j]);
    }
    // Lane j of the four inputs lands at group[j], counted in groups of four doubles: index 3
    // writes base[12] to base[15]. The indices must differ, or a later group overwrites an earlier
    // one.
    TARNOLIM_AVX2 void StoreGroupsAt(double* base, const std::size_t (&group)[4], const T (&in)[4]) noexcept {
        T r[4] = {in[0], in[1], in[2], in[3]};
        Transpose(r);
        for (int j = 0; j < 4; ++j) _mm256_storeu_pd(base + 4 * group[j], r[j]);
    }
};

#undef TARNOLIM_AVX2
// Must be defined before the include. V4's members are forced inline and need a caller compiled
// for AVX2 as well.
#define TARNOLIM_FFT_KERNEL __attribute__((target("avx2")))
#include "spectral/fft_wave_kernels.hpp"
#undef TARNOLIM_FFT_KERNEL

}  // namespace
}  // namespace wave

// The kernels sit in an unnamed namespace, hence these external wrappers; carrying the same target
// lets the compiler inline a kernel into its wrapper.
__attribute__((target("avx2"))) void StagePairRun(double* realPart, double* imagPart, std::ptrdiff_t n,
                                                  std::ptrdiff_t half, std::ptrdiff_t first, std::ptrdiff_t groups,
                                                  const PairTwiddles& w) noexcept {
    wave::StagePairRun<wave::V4>(realPart, imagPart, n, half, first, groups, w);
}

__attribute__((target("avx2"))) void StageRun(double* realPart, double* imagPart, std::ptrdiff_t n,
                                              std::ptrdiff_t half, std::ptrdiff_t first, std::ptrdiff_t groups,
                                              const double* wr, const double* wi) noexcept {
    wave::StageRun<wave::V4>(realPart, imagPart, n, half, first, groups, wr, wi);
}

__attribute__((target("avx2"))) void ForwardFirstPass(const std::int16_t* samples, double* realPart,
                                                      double* imagPart, std::size_t n,
                                                      const FirstTwiddles& w) noexcept {
    wave::ForwardFirstPass<wave::V4>(samples, realPart, imagPart, n, w);
}

__attribute__((target("avx2"))) void ForwardFirstPassEight(const std::int16_t* samples, double* realPart, double* imagPart,
                                      std::size_t n, const FirstTwiddles& w, const ThirdTwiddles& w3) noexcept {
    wave::ForwardFirstPassEight<wave::V4>(samples, realPart, imagPart, n, w, w3);
}

__attribute__((target("avx2"))) void InPlaceFirstPass(double* realPart, double* imagPart, std::size_t n,
                                                      const FirstTwiddles& w) noexcept {
    wave::InPlaceFirstPass<wave::V4>(realPart, imagPart, n, w);
}

__attribute__((target("avx2"))) void InverseFirstPass(const double* magnitude, const double* phase,
                                                      double* realPart, double* imagPart, std::size_t n,
                                                      const FirstTwiddles& w, const ThirdTwiddles& w3) noexcept {
    wave::InverseFirstPass<wave::V4>(magnitude, phase, realPart, imagPart, n, w, w3);
}

// The spectrum arrays are read only here, with results going to magnitude and phase. The scale is
// a parameter because the forward direction carries the whole normalisation; the inverse
// counterpart takes none.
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
