// Tone probes side by side, two to an AVX2 register, up to four at a time.
//
// Each lane runs the loop of the single probe over its own window: the same
// weight, phase and sum updates, in the same order, with the same IEEE
// operations (no contraction), so each lane's result has the bits of the
// single probe. A register holds (re, im) of two probes; the table gives
// (cosine, sine) of a probe as one pair of doubles (kSinePairs) and the
// sample comes as a pair of equal doubles, so one multiplication forms both
// integer products cp and sp exactly (each below 2^27), the next multiplies
// them by the weight and one addition adds both to the sums.
//
// The ramp tests are taken out of the loop: the window is cut at the points
// where some lane's weight starts or stops changing, and between those points
// every lane adds a fixed increment (+s, 0 or -s) to its weight; when all
// increments are 0 the additions are left out. Adding 0 leaves a weight
// unchanged (it is never -0), and w + (-s) is w - s. A lane whose window has
// ended has its weight set to 0, so its sums only take +-0 terms, which
// change nothing but the sign of a zero sum, and the amplitude squares that.
//
// Table offsets are worked out kAhead samples before they are used (phase,
// truncation, mask), into a small ring, so that the sums never wait for them.
// Samples are read from a copy of the probed span as pairs of doubles.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "analysis/probe_lanes.hpp"
#include "analysis/tone_probe.hpp"

namespace tarnolim::analysis::avx2 {

namespace {

// Four lanes at a time: more make the windows of a group end further apart
// and run out of registers, for no more probes per second.
constexpr int kMaxPairs = 2;
constexpr int kMaxLanes = 2 * kMaxPairs;
constexpr int kBatch = 64;           // probes set up at a time
constexpr int kAhead = 32;           // offsets whose table offsets are ready in advance
constexpr int kRing = 2 * kAhead;    // rows of the ring of offsets
constexpr int kLocalSamples = 1024;  // samples copied on the stack; longer spans on the heap

struct Group {
    LaneWindow lane[kMaxLanes];  // length 0: an idle lane
    int probe[kMaxLanes];        // the probe of each lane, -1 for an idle lane
};

// Samples lo ... hi - 1 of x (0 beyond m) as pairs of equal doubles.
__attribute__((target("avx2"))) void CopyAsPairs(const std::int16_t* x, int m, int lo, std::int64_t hi,
                                                 double* dup) noexcept {
    const std::int64_t inside = hi < m ? hi : m;
    std::int64_t i = lo;
    for (; i + 8 <= inside; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m256d a = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(s));
        const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(s, s)));
        double* out = dup + 2 * static_cast<std::ptrdiff_t>(i - lo);
        _mm256_storeu_pd(out, _mm256_permute4x64_pd(a, 0x50));
        _mm256_storeu_pd(out + 4, _mm256_permute4x64_pd(a, 0xfa));
        _mm256_storeu_pd(out + 8, _mm256_permute4x64_pd(b, 0x50));
        _mm256_storeu_pd(out + 12, _mm256_permute4x64_pd(b, 0xfa));
    }
    for (; i < hi; ++i) {
        const double v = i < m ? static_cast<double>(x[i]) : 0.0;
        dup[2 * static_cast<std::ptrdiff_t>(i - lo)] = v;
        dup[2 * static_cast<std::ptrdiff_t>(i - lo) + 1] = v;
    }
}

// The probes of one group, P registers of two lanes each. dup holds sample i
// at dup[2 (i - lo)] and covers every lane's start ... start + longest - 1.
template <int P>
__attribute__((target("avx2"))) void ProbeGroup(const double* dup, int lo, const Group& g,
                                                double* re, double* im) noexcept {
    constexpr int kLanes = 2 * P;
    int longest = 0;
    for (int l = 0; l < kLanes; ++l) {
        if (g.lane[l].length > longest) longest = g.lane[l].length;
    }
    const double* xa[P];
    const double* xb[P];
    for (int q = 0; q < P; ++q) {
        const int a = g.lane[2 * q].length > 0 ? g.lane[2 * q].start : lo;
        const int b = g.lane[2 * q + 1].length > 0 ? g.lane[2 * q + 1].start : lo;
        xa[q] = dup + 2 * static_cast<std::ptrdiff_t>(a - lo);
        xb[q] = dup + 2 * static_cast<std::ptrdiff_t>(b - lo);
    }

    // The lanes' phases; the ring row of offset t holds each lane's
    // (k & 4095) * 16, the byte offset of its pair.
    alignas(32) double stepOf[kMaxLanes] = {};
    for (int l = 0; l < kLanes; ++l) stepOf[l] = g.lane[l].step;
    const __m256d step = _mm256_load_pd(stepOf);
    __m256d phase = _mm256_setzero_pd();
    alignas(32) std::int32_t ring[kRing * kMaxLanes];
    const auto offsetsOf = [&](std::int32_t* row) __attribute__((always_inline, target("avx2"))) {
        const __m128i k = _mm256_cvttpd_epi32(phase);
        phase = _mm256_add_pd(phase, step);
        _mm_store_si128(reinterpret_cast<__m128i*>(row),
                        _mm_slli_epi32(_mm_and_si128(k, _mm_set1_epi32(4095)), 4));
    };
    for (int t = 0; t < kAhead; ++t) offsetsOf(ring + t * kMaxLanes);

    const auto* pairBytes = reinterpret_cast<const unsigned char*>(kSinePairs.data());
    __m256d sum[P];
    __m256d w[P];
    __m256d inc[P];
    for (int q = 0; q < P; ++q) {
        sum[q] = _mm256_setzero_pd();
        w[q] = _mm256_setzero_pd();
    }
    const auto run = [&]<bool kRamp>(int t, int end) __attribute__((always_inline, target("avx2"))) {
#pragma GCC unroll 4
        for (; t < end; ++t) {
            // Rows t and t + kAhead of the ring (kAhead is half of it).
            const int r = t & (kRing - 1);
            offsetsOf(ring + (r ^ kAhead) * kMaxLanes);
            const std::int32_t* row = ring + r * kMaxLanes;
            for (int q = 0; q < P; ++q) {
                const auto* pa = reinterpret_cast<const double*>(pairBytes + static_cast<std::uint32_t>(row[2 * q]));
                const auto* pb = reinterpret_cast<const double*>(pairBytes + static_cast<std::uint32_t>(row[2 * q + 1]));
                const __m256d cs = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(pa)), _mm_load_pd(pb), 1);
                const __m256d xx = _mm256_insertf128_pd(
                    _mm256_castpd128_pd256(_mm_loadu_pd(xa[q] + 2 * static_cast<std::ptrdiff_t>(t))),
                    _mm_loadu_pd(xb[q] + 2 * static_cast<std::ptrdiff_t>(t)), 1);
                if constexpr (kRamp) w[q] = _mm256_add_pd(w[q], inc[q]);
                sum[q] = _mm256_add_pd(sum[q], _mm256_mul_pd(w[q], _mm256_mul_pd(cs, xx)));
            }
        }
    };

    // Where some lane's increment changes (the end of its rising ramp, the
    // start of its falling one, the end of its window), in order. A change
    // sets that lane's increment to what LaneIncrement gives there and, at
    // the end of its window, its weight to 0.
    int changeAt[3 * kLanes];
    int changeLane[3 * kLanes];
    int changes = 0;
    for (int l = 0; l < kLanes; ++l) {
        const LaneWindow& a = g.lane[l];
        if (a.length == 0) continue;
        for (const int at : {a.rampUpEnd, a.rampDownStart, a.length}) {
            int i = changes++;
            while (i > 0 && changeAt[i - 1] > at) {
                changeAt[i] = changeAt[i - 1];
                changeLane[i] = changeLane[i - 1];
                --i;
            }
            changeAt[i] = at;
            changeLane[i] = l;
        }
    }
    // Every live lane starts on its rising ramp (rampUpEnd >= 1).
    alignas(32) double incOf[2 * kMaxLanes] = {};
    int ramping = 0;
    for (int l = 0; l < kLanes; ++l) {
        incOf[2 * l] = incOf[2 * l + 1] = g.lane[l].s;
        if (g.lane[l].length > 0) ++ramping;
    }
    for (int q = 0; q < P; ++q) inc[q] = _mm256_load_pd(incOf + 4 * q);
    const __m256d lowHalf = _mm256_castsi256_pd(_mm256_setr_epi64x(-1, -1, 0, 0));
    const __m256d highHalf = _mm256_castsi256_pd(_mm256_setr_epi64x(0, 0, -1, -1));

    int t = 0;
    int c = 0;
    while (t < longest) {
        for (; c < changes && changeAt[c] == t; ++c) {
            const int l = changeLane[c];
            const LaneWindow& a = g.lane[l];
            int unused;
            const double before = incOf[2 * l];
            const double d = LaneIncrement(a, t, longest, &unused);
            incOf[2 * l] = incOf[2 * l + 1] = d;
            ramping += (d != 0.0) - (before != 0.0);
            const __m256d half = (l & 1) ? highHalf : lowHalf;
            const __m256d value = _mm256_set1_pd(d);
            for (int q = 0; q < P; ++q) {
                if (q != l / 2) continue;
                inc[q] = _mm256_blendv_pd(inc[q], value, half);
                if (t >= a.length) w[q] = _mm256_andnot_pd(half, w[q]);
            }
        }
        const int next = c < changes && changeAt[c] < longest ? changeAt[c] : longest;
        if (ramping == 0) {
            run.template operator()<false>(t, next);
        } else {
            run.template operator()<true>(t, next);
        }
        t = next;
    }
    for (int q = 0; q < P; ++q) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, sum[q]);
        re[2 * q] = lanes[0];
        im[2 * q] = lanes[1];
        re[2 * q + 1] = lanes[2];
        im[2 * q + 1] = lanes[3];
    }
}

}  // namespace

// The pairwise means sixteen at a time, as the SSE2 form does them eight at
// a time (tone_probe_sse2.cpp): pmaddwd forms the sums exactly, the sign bit
// added before the shift makes the halving truncate, and the packing (which
// works within 128-bit halves) is put back in order by a permutation.
__attribute__((target("avx2"))) void PairwiseMeans(const std::int16_t* x, int count,
                                                   std::int16_t* out) noexcept {
    const __m256i ones = _mm256_set1_epi16(1);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* in = reinterpret_cast<const __m256i*>(x + 2 * static_cast<std::ptrdiff_t>(i));
        const __m256i lo = _mm256_madd_epi16(_mm256_loadu_si256(in), ones);
        const __m256i hi = _mm256_madd_epi16(_mm256_loadu_si256(in + 1), ones);
        const __m256i meanLo = _mm256_srai_epi32(_mm256_add_epi32(lo, _mm256_srli_epi32(lo, 31)), 1);
        const __m256i meanHi = _mm256_srai_epi32(_mm256_add_epi32(hi, _mm256_srli_epi32(hi, 31)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(meanLo, meanHi), 0xd8));
    }
    for (; i < count; ++i) {
        const std::int32_t a = x[2 * static_cast<std::ptrdiff_t>(i)];
        const std::int32_t b = x[2 * static_cast<std::ptrdiff_t>(i) + 1];
        out[i] = static_cast<std::int16_t>((a + b) / 2);
    }
}

__attribute__((target("avx2"))) bool ProbeAmplitudes(const std::int16_t* x, int m, double rate,
                                                     const double* frequencies, int count,
                                                     double* amplitudes) noexcept {
    alignas(32) double local[2 * kLocalSamples];
    Scratch<double> heap;
    for (int first = 0; first < count; first += kBatch) {
        const int batch = count - first < kBatch ? count - first : kBatch;
        // Windows of the batch; those of fewer than four samples give 0.
        LaneWindow window[kBatch];
        int order[kBatch];
        int live = 0;
        int lo = 0;
        std::int64_t hi = 0;
        int longest = 0;
        for (int p = 0; p < batch; ++p) {
            if (!SetUpLaneWindow(m, frequencies[first + p], rate, &window[p])) continue;
            const int start = window[p].start;
            if (live == 0 || start < lo) lo = start;
            if (live == 0 || start > hi) hi = start;
            if (window[p].length > longest) longest = window[p].length;
            // Longest windows first, so that the lanes of a group end close together.
            int at = live++;
            while (at > 0 && window[order[at - 1]].length < window[p].length) {
                order[at] = order[at - 1];
                --at;
            }
            order[at] = p;
        }
        // The span every lane may read: each lane reads longest samples
        // from its start, idle ones from lo.
        hi += longest;
        const double* dup = local;
        if (live > 0) {
            const std::int64_t span = hi - lo;
            double* store = local;
            if (span > kLocalSamples) {
                if (heap.size() < static_cast<std::size_t>(2 * span) &&
                    !heap.Allocate(static_cast<std::size_t>(2 * span))) {
                    return false;
                }
                store = heap.Get();
            }
            CopyAsPairs(x, m, lo, hi, store);
            dup = store;
        }
        for (int p = 0; p < batch; ++p) {
            if (window[p].length < 4) amplitudes[first + p] = 0.0;
        }
        for (int g0 = 0; g0 < live; g0 += kMaxLanes) {
            const int lanes = live - g0 < kMaxLanes ? live - g0 : kMaxLanes;
            Group g;
            for (int l = 0; l < kMaxLanes; ++l) {
                g.probe[l] = l < lanes ? order[g0 + l] : -1;
                g.lane[l] = l < lanes ? window[order[g0 + l]] : LaneWindow{};
            }
            double re[kMaxLanes], im[kMaxLanes];
            if (lanes > 2) {
                ProbeGroup<2>(dup, lo, g, re, im);
            } else {
                ProbeGroup<1>(dup, lo, g, re, im);
            }
            for (int l = 0; l < lanes; ++l) {
                amplitudes[first + g.probe[l]] = LaneAmplitude(re[l], im[l], g.lane[l].length);
            }
        }
    }
    return true;
}

}  // namespace tarnolim::analysis::avx2

#endif
