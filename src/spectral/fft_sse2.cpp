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
// groups share a register. Where the processor has AVX2, the stages from
// half 4 on take four groups per register (fft_avx2.cpp); where it has
// AVX-512, those from half 8 on take eight (fft_avx512.cpp).
//
// The wave transforms run the same stages in fewer passes: the first three
// straight from the input, in groups of eight points (FFTWave reads its
// samples, InvFFTWave computes its bins and their mirrors for two groups at
// a time; blocks of 16 points take two stages this way); the middle ones
// (one alone when their count is odd, then pairs), block by block in 1024
// points while their twiddles fit one run; the last two fused with the
// output, computing only what the output needs (fft_wave_kernels.hpp).
#if defined(__SSE2__)

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace

namespace wave {
namespace {

// Two doubles per register.
struct V2 {
    using T = __m128d;
    static constexpr int kLanes = 2;
    static T Zero() noexcept { return _mm_setzero_pd(); }
    static T Set1(double x) noexcept { return _mm_set1_pd(x); }
    static T Load(const double* p) noexcept { return _mm_loadu_pd(p); }
    static void Store(double* p, T v) noexcept { _mm_storeu_pd(p, v); }
    static T Add(T a, T b) noexcept { return _mm_add_pd(a, b); }
    static T Sub(T a, T b) noexcept { return _mm_sub_pd(a, b); }
    static T Mul(T a, T b) noexcept { return _mm_mul_pd(a, b); }
    static T Sqrt(T a) noexcept { return _mm_sqrt_pd(a); }
    static T Negate(T a) noexcept { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    static T SwapPairs(T a) noexcept { return _mm_shuffle_pd(a, a, 1); }
    static T LoadInt16(const std::int16_t* p) noexcept {
        std::int32_t bits = 0;
        std::memcpy(&bits, p, sizeof bits);
        const __m128i x = _mm_cvtsi32_si128(bits);
        return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
    }
    // As TruncToInt16: NaN to 0, then limited to -32768 ... 32767 and
    // truncated toward zero.
    static void StoreInt16(std::int16_t* p, T v) noexcept {
        v = _mm_and_pd(v, _mm_cmpeq_pd(v, v));
        v = _mm_max_pd(_mm_min_pd(v, _mm_set1_pd(32767.0)), _mm_set1_pd(-32768.0));
        const __m128i x = _mm_cvttpd_epi32(v);
        const std::int32_t bits = _mm_cvtsi128_si32(_mm_packs_epi32(x, x));
        std::memcpy(p, &bits, sizeof bits);
    }
    // Groups g0 (p[0..3]) and g1 (p[4..7]); out[t] = {g0[t], g1[t]}.
    static void LoadGroups(const double* p, T (&out)[4]) noexcept {
        const T a0 = _mm_loadu_pd(p), a1 = _mm_loadu_pd(p + 2);
        const T b0 = _mm_loadu_pd(p + 4), b1 = _mm_loadu_pd(p + 6);
        out[0] = _mm_unpacklo_pd(a0, b0);
        out[1] = _mm_unpackhi_pd(a0, b0);
        out[2] = _mm_unpacklo_pd(a1, b1);
        out[3] = _mm_unpackhi_pd(a1, b1);
    }
    static void StoreGroups(double* p, const T (&in)[4]) noexcept {
        _mm_storeu_pd(p, _mm_unpacklo_pd(in[0], in[1]));
        _mm_storeu_pd(p + 2, _mm_unpacklo_pd(in[2], in[3]));
        _mm_storeu_pd(p + 4, _mm_unpackhi_pd(in[0], in[1]));
        _mm_storeu_pd(p + 6, _mm_unpackhi_pd(in[2], in[3]));
    }
    static void StoreGroupsAt(double* base, const std::size_t (&group)[2], const T (&in)[4]) noexcept {
        double* p = base + 4 * group[0];
        double* q = base + 4 * group[1];
        _mm_storeu_pd(p, _mm_unpacklo_pd(in[0], in[1]));
        _mm_storeu_pd(p + 2, _mm_unpacklo_pd(in[2], in[3]));
        _mm_storeu_pd(q, _mm_unpackhi_pd(in[0], in[1]));
        _mm_storeu_pd(q + 2, _mm_unpackhi_pd(in[2], in[3]));
    }
};

#define TARNOLIM_FFT_KERNEL
#include "spectral/fft_wave_kernels.hpp"
#undef TARNOLIM_FFT_KERNEL

}  // namespace
}  // namespace wave

namespace {

// Stage one: the points of a butterfly are neighbours, so pairs of
// butterflies are taken apart and put back together with unpacks.
void FirstStage(double* realPart, double* imagPart, std::ptrdiff_t n) noexcept {
    const double zero = RuntimeAngle(0.0);
    const __m128d wr = _mm_set1_pd(std::cos(zero));
    const __m128d wi = _mm_set1_pd(std::sin(zero));
    for (std::ptrdiff_t b = 0; b < n; b += 4) {
        const __m128d ra = _mm_loadu_pd(realPart + b), rb = _mm_loadu_pd(realPart + b + 2);
        const __m128d ia = _mm_loadu_pd(imagPart + b), ib = _mm_loadu_pd(imagPart + b + 2);
        wave::Butterfly<wave::V2> f{_mm_unpacklo_pd(ra, rb), _mm_unpacklo_pd(ia, ib), _mm_unpackhi_pd(ra, rb),
                                    _mm_unpackhi_pd(ia, ib)};
        wave::Apply<wave::V2>(f, wr, wi);
        _mm_storeu_pd(realPart + b, _mm_unpacklo_pd(f.r0, f.r1));
        _mm_storeu_pd(realPart + b + 2, _mm_unpackhi_pd(f.r0, f.r1));
        _mm_storeu_pd(imagPart + b, _mm_unpacklo_pd(f.i0, f.i1));
        _mm_storeu_pd(imagPart + b + 2, _mm_unpackhi_pd(f.i0, f.i1));
    }
}

// Runs kernel `name` in the lanes asked for: the AVX-512 form for eight,
// the AVX2 form for four, the two-lane instance of the kernels otherwise.
#define TARNOLIM_BY_LANES(lanes, name, ...)                  \
    do {                                                     \
        switch (lanes) {                                     \
            case Lanes::kEight: avx512::name(__VA_ARGS__); break; \
            case Lanes::kFour: avx2::name(__VA_ARGS__); break;    \
            case Lanes::kTwo: wave::name<wave::V2>(__VA_ARGS__); break; \
        }                                                    \
    } while (false)

std::ptrdiff_t RunLength(std::ptrdiff_t half, std::ptrdiff_t first) noexcept {
    return half - first < kGroupChunk ? half - first : kGroupChunk;
}

// The widest of the lanes asked for that a stage of this half fills: a
// register holds neighbouring groups, so no more lanes than groups.
Lanes Fit(Lanes lanes, std::ptrdiff_t half) noexcept {
    if (lanes == Lanes::kEight && half < 8) lanes = Lanes::kFour;
    if (lanes == Lanes::kFour && half < 4) lanes = Lanes::kTwo;
    return lanes;
}

// The lanes for the wave passes of n points: eight need n of at least 64
// (InverseFirstPass takes four pairs of groups of eight at a time).
Lanes ForWave(Lanes lanes, std::ptrdiff_t n) noexcept {
    return lanes == Lanes::kEight && n < 64 ? Lanes::kFour : lanes;
}

// The stages of this half and of twice it, in runs of up to 64 groups.
void PairStage(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half, int direction,
               Lanes lanes) noexcept {
    PairTwiddleRun run(half, direction);
    PairTwiddles w;
    for (std::ptrdiff_t first = 0; first < half; first += kGroupChunk) {
        const std::ptrdiff_t groups = RunLength(half, first);
        run.Next(w, groups);
        TARNOLIM_BY_LANES(Fit(lanes, half), StagePairRun, realPart, imagPart, n, half, first, groups, w);
    }
}

// The stage of this half alone.
void SingleStage(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half, int direction,
                 Lanes lanes) noexcept {
    alignas(32) double wr[kGroupChunk];
    alignas(32) double wi[kGroupChunk];
    const double step = -static_cast<double>(direction) * kPi / static_cast<double>(half);
    double theta = 0.0;
    for (std::ptrdiff_t first = 0; first < half; first += kGroupChunk) {
        const std::ptrdiff_t groups = RunLength(half, first);
        for (std::ptrdiff_t g = 0; g < groups; ++g) {
            const double t = RuntimeAngle(theta);
            CosSin(t, &wr[g], &wi[g]);
            theta += step;
        }
        TARNOLIM_BY_LANES(Fit(lanes, half), StageRun, realPart, imagPart, n, half, first, groups, wr, wi);
    }
}

// The twiddles of a stage whose groups fit one run (half at most 64).
struct SmallStage {
    std::ptrdiff_t half = 0;
    alignas(32) double wr[kGroupChunk], wi[kGroupChunk];
};

void FillSmallStage(SmallStage& stage, std::ptrdiff_t half, int direction) noexcept {
    stage.half = half;
    const double step = -static_cast<double>(direction) * kPi / static_cast<double>(half);
    double theta = 0.0;
    for (std::ptrdiff_t g = 0; g < half; ++g) {
        const double t = RuntimeAngle(theta);
        CosSin(t, &stage.wr[g], &stage.wi[g]);
        theta += step;
    }
}

// The stages of at most 64 groups each, block by block: a block of 1024
// points goes through all of them (first the single stage, if any, then
// the pairs of halves half[0 .. count) with their twiddles in w) while it is
// in the first-level cache. A butterfly of these stages never reaches
// outside its block, so every value meets the same operations in the same
// order.
void BlockedStages(double* realPart, double* imagPart, std::ptrdiff_t n, const SmallStage* single,
                   const std::ptrdiff_t* half, const PairTwiddles* w, int count, Lanes lanes) noexcept {
    constexpr std::ptrdiff_t kBlock = 1024;
    const std::ptrdiff_t block = n < kBlock ? n : kBlock;
    for (std::ptrdiff_t b = 0; b < n; b += block) {
        if (single != nullptr) {
            TARNOLIM_BY_LANES(Fit(lanes, single->half), StageRun, realPart + b, imagPart + b, block, single->half, 0,
                              single->half, single->wr, single->wi);
        }
        for (int s = 0; s < count; ++s) {
            TARNOLIM_BY_LANES(Fit(lanes, half[s]), StagePairRun, realPart + b, imagPart + b, block, half[s], 0,
                              half[s], w[s]);
        }
    }
}

// The stages from the one of this half (4 or 8) up to, not including, the
// last two: one alone when their count is odd, then in pairs, those of
// halves up to 64 block by block. Returns the half of the first of the last
// two stages, n / 4.
std::ptrdiff_t MiddleStages(double* realPart, double* imagPart, std::ptrdiff_t n, int direction, Lanes lanes,
                            std::ptrdiff_t half) noexcept {
    int stages = 0;
    for (std::ptrdiff_t h = half; 4 * h < n; h *= 2) ++stages;
    SmallStage single;
    const bool odd = stages % 2 != 0;
    if (odd) {
        FillSmallStage(single, half, direction);
        half *= 2;
    }
    PairTwiddles small[3];
    std::ptrdiff_t smallHalf[3];
    int count = 0;
    for (; 4 * half < n && half <= kGroupChunk; half *= 4, ++count) {
        PairTwiddleRun(half, direction).Next(small[count], half);
        smallHalf[count] = half;
    }
    BlockedStages(realPart, imagPart, n, odd ? &single : nullptr, smallHalf, small, count, lanes);
    for (; 4 * half < n; half *= 4) PairStage(realPart, imagPart, n, half, direction, lanes);
    return half;
}

// The spectrum of the inverse for n = 16, before its first pass; longer
// blocks take InverseFirstPass, which fuses the two.
void PlaceSpectrum(const double* magnitude, const double* phase, double* realPart, double* imagPart,
                   std::size_t points) noexcept {
    const int bits = wave::Log2(points);
    // Each bin and its Hermitian mirror go straight to their bit-reversed
    // places. Bin a + b n/8 (a < n/8, b = 0 ... 3) goes to 8 rev(a) +
    // rev3(b) and its mirror n - a - b n/8 = (n/8 - a) + (7 - b) n/8 to
    // 8 rev(n/8 - a) + rev3(7 - b): so the bins of a and of n/8 - a, taken
    // together, fill two runs of eight places. Bins 0 and n/2 are their
    // own mirrors.
    const std::size_t eighth = points / 8;
    const int eighthBits = bits - 3;
    constexpr std::size_t kLow[4] = {0, 4, 2, 6};
    constexpr std::size_t kMirrorLow[4] = {7, 3, 5, 1};
    for (std::size_t b = 0; b <= 4; ++b) {
        const std::size_t k = b * eighth;
        const double re = magnitude[k] * std::cos(phase[k]);
        const double im = magnitude[k] * std::sin(phase[k]);
        const std::size_t j = wave::ReverseBits(k, bits);
        realPart[j] = re;
        imagPart[j] = im;
        if (k != 0 && k != points / 2) {
            const std::size_t m = wave::ReverseBits(points - k, bits);
            realPart[m] = re;
            imagPart[m] = -im;
        }
    }
    const auto place = [&](std::size_t a) noexcept {
        const std::size_t at = 8 * wave::ReverseBits(a, eighthBits);
        const std::size_t mirrorAt = 8 * wave::ReverseBits(eighth - a, eighthBits);
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t k = a + b * eighth;
            const double re = magnitude[k] * std::cos(phase[k]);
            const double im = magnitude[k] * std::sin(phase[k]);
            realPart[at + kLow[b]] = re;
            imagPart[at + kLow[b]] = im;
            realPart[mirrorAt + kMirrorLow[b]] = re;
            imagPart[mirrorAt + kMirrorLow[b]] = -im;
        }
    };
    for (std::size_t a = 1; a <= eighth / 2; ++a) {
        place(a);
        if (a != eighth - a) place(eighth - a);
    }
}

}  // namespace

void TransformUnscaled(double* realPart, double* imagPart, std::ptrdiff_t n, int direction,
                       bool permuted, Lanes lanes) noexcept {
    if (!permuted) BitReverse(realPart, imagPart, n);
    if (n < 4) {
        // One butterfly: the first stage alone, in scalar form.
        const double zero = RuntimeAngle(0.0);
        const double wr = std::cos(zero);
        const double wi = std::sin(zero);
        const double tr = realPart[1] * wr - imagPart[1] * wi;
        const double ti = imagPart[1] * wr + realPart[1] * wi;
        realPart[1] = realPart[0] - tr;
        imagPart[1] = imagPart[0] - ti;
        realPart[0] = realPart[0] + tr;
        imagPart[0] = imagPart[0] + ti;
        return;
    }
    FirstStage(realPart, imagPart, n);
    // Stages two at a time while two remain, then the last one alone.
    std::ptrdiff_t half = 2;
    for (; 2 * half < n; half *= 4) PairStage(realPart, imagPart, n, half, direction, lanes);
    if (half < n) SingleStage(realPart, imagPart, n, half, direction, lanes);
}

void WaveToHalfSpectrum(const std::int16_t* samples, double* magnitude, double* phase, std::ptrdiff_t n,
                        double* realPart, double* imagPart, Lanes lanesAsked) noexcept {
    const auto points = static_cast<std::size_t>(n);
    const Lanes lanes = ForWave(lanesAsked, n);
    const FirstTwiddles first = MakeFirstTwiddles(1);
    std::ptrdiff_t middle = 8;
    if (points >= 32) {
        const ThirdTwiddles third = MakeThirdTwiddles(1);
        TARNOLIM_BY_LANES(lanes, ForwardFirstPassEight, samples, realPart, imagPart, points, first, third);
    } else {
        TARNOLIM_BY_LANES(lanes, ForwardFirstPass, samples, realPart, imagPart, points, first);
        middle = 4;
    }
    const std::ptrdiff_t half = MiddleStages(realPart, imagPart, n, 1, lanes, middle);
    // 1/n is exact, so the product is the quotient by n, bit for bit.
    const double scale = 1.0 / static_cast<double>(n);
    PairTwiddleRun run(half, 1);
    PairTwiddles w[2];
    run.Next(w[0], RunLength(half, 0));
    for (std::ptrdiff_t g = 0, r = 0; g < half; g += kGroupChunk, r ^= 1) {
        const auto at = static_cast<std::size_t>(g);
        const auto count = static_cast<std::size_t>(RunLength(half, g));
        const auto nextCount = g + kGroupChunk < half ? static_cast<std::size_t>(RunLength(half, g + kGroupChunk)) : 0;
        TARNOLIM_BY_LANES(lanes, ForwardLastPairRun, realPart, imagPart, points, at, count, w[r], scale, magnitude,
                          phase, run, w[r ^ 1], nextCount);
    }
}

void HalfSpectrumToWave(std::int16_t* samples, const double* magnitude, const double* phase, std::ptrdiff_t n,
                        double* realPart, double* imagPart, Lanes lanesAsked) noexcept {
    const auto points = static_cast<std::size_t>(n);
    const Lanes lanes = ForWave(lanesAsked, n);
    const FirstTwiddles first = MakeFirstTwiddles(-1);
    std::ptrdiff_t middle = 8;
    if (points >= 32) {
        const ThirdTwiddles third = MakeThirdTwiddles(-1);
        TARNOLIM_BY_LANES(lanes, InverseFirstPass, magnitude, phase, realPart, imagPart, points, first, third);
    } else {
        PlaceSpectrum(magnitude, phase, realPart, imagPart, points);
        TARNOLIM_BY_LANES(lanes, InPlaceFirstPass, realPart, imagPart, points, first);
        middle = 4;
    }
    const std::ptrdiff_t half = MiddleStages(realPart, imagPart, n, -1, lanes, middle);
    PairTwiddleRun run(half, -1);
    PairTwiddles w[2];
    run.Next(w[0], RunLength(half, 0));
    for (std::ptrdiff_t g = 0, r = 0; g < half; g += kGroupChunk, r ^= 1) {
        const auto at = static_cast<std::size_t>(g);
        const auto count = static_cast<std::size_t>(RunLength(half, g));
        const auto nextCount = g + kGroupChunk < half ? static_cast<std::size_t>(RunLength(half, g + kGroupChunk)) : 0;
        TARNOLIM_BY_LANES(lanes, InverseLastPairRun, realPart, imagPart, points, at, count, w[r], samples, run,
                          w[r ^ 1], nextCount);
    }
}

#undef TARNOLIM_BY_LANES

}  // namespace tarnolim::spectral::sse2

#endif
