// Tone probes side by side, two to an AVX2 register, up to eight at a time,
// as the AVX-512 form (tone_probe_avx512.cpp) runs sixteen.
//
// Each lane runs the loop of the single probe over its own window, with the
// same weight, phase and sum updates in the same order and the same IEEE
// operations (no contraction), so each lane's result has the bits of the
// single probe. A register holds (re, im) of two probes; the table gives
// (cosine, sine) of a probe as one pair of doubles (kSinePairs), so one
// multiplication by the sample forms both integer products cp and sp exactly
// (each below 2^27), the next multiplies them by the weight and one addition
// adds both to the sums.
//
// The lanes walk the samples together, row i of every lane being sample i,
// so one broadcast sample serves all of them. Before its window a lane has
// weight +0, increment +0 and phase 0, and its sums (starting at +0) take
// only +-0 terms, which leave them +0; at the end of its window its weight
// and increment are set to +0 again. In between, the weight changes by a
// fixed increment (+s, 0, -s; w + (-s) is w - s) set at the rows where it
// changes, so the loop over the rows holds no tests, and where no lane
// ramps the weights are left alone. Table offsets are worked out kAhead rows
// before they are used.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "analysis/probe_groups.hpp"
#include "analysis/probe_lanes.hpp"
#include "analysis/tone_probe.hpp"

#define TARNOLIM_AVX2_INLINE __attribute__((always_inline, target("avx2")))

namespace tarnolim::analysis::avx2 {

namespace {

constexpr int kLanesPerRegister = 2;
constexpr int kMaxRegisters = 4;
constexpr int kMaxLanes = kLanesPerRegister * kMaxRegisters;
constexpr int kBatch = 64;           // probes set up at a time
constexpr int kAhead = 32;           // rows whose table offsets are ready in advance
constexpr int kRing = 2 * kAhead;    // rows of the ring of offsets
constexpr int kLocalSamples = 2048;  // samples converted on the stack; longer spans on the heap

using Group = LaneGroup<kMaxLanes>;

// Samples lo ... hi - 1 of x as doubles (all inside the level).
__attribute__((target("avx2"))) void ConvertSamples(const std::int16_t* x, int lo, int hi,
                                                    double* out) noexcept {
    int i = lo;
    for (; i + 4 <= hi; i += 4) {
        const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i));
        _mm256_storeu_pd(out + (i - lo), _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(four)));
    }
    for (; i < hi; ++i) out[i - lo] = static_cast<double>(x[i]);
}

// The probes of one group, P registers of two lanes each. xd[i - base] is
// sample i and covers every lane's window.
template <int P>
__attribute__((target("avx2"))) void ProbeGroup(const double* xd, int base, const Group& g,
                                                double* amplitude) noexcept {
    constexpr int kLanes = kLanesPerRegister * P;
    alignas(32) double stepOf[kMaxLanes];
    alignas(32) std::int32_t startOf[kMaxLanes];
    const GroupRows rows = LaneBounds<kLanes>(g, stepOf, startOf);
    const int lo = rows.lo;
    const int hi = rows.hi;
    const int lastStart = rows.lastStart;  // from here on every lane's phase advances
    RampEvent events[4 * kLanes];
    const int eventCount = SortedRampEvents<kLanes>(g, events);

    const __m256d step0 = _mm256_load_pd(stepOf);
    const __m256d step1 = _mm256_load_pd(stepOf + 4);
    const __m256i starts = _mm256_load_si256(reinterpret_cast<const __m256i*>(startOf));
    __m256d phase0 = _mm256_setzero_pd();
    __m256d phase1 = _mm256_setzero_pd();
    // Ring slot r & (kRing - 1) holds the byte offsets of row r's pairs.
    alignas(32) std::uint32_t ring[kRing * kMaxLanes];
    const auto offsetsOf = [&](int r) TARNOLIM_AVX2_INLINE {
        const __m128i k0 = _mm256_cvttpd_epi32(phase0);
        const __m128i k1 = P > 2 ? _mm256_cvttpd_epi32(phase1) : _mm_setzero_si128();
        if (r >= lastStart) {
            phase0 = _mm256_add_pd(phase0, step0);
            if constexpr (P > 2) phase1 = _mm256_add_pd(phase1, step1);
        } else {
            // Lanes not yet begun add +0, which leaves their phase 0.
            const __m256i begun = _mm256_cmpgt_epi32(_mm256_set1_epi32(r + 1), starts);
            phase0 = _mm256_add_pd(
                phase0, _mm256_and_pd(step0, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(begun)))));
            if constexpr (P > 2) {
                phase1 = _mm256_add_pd(
                    phase1,
                    _mm256_and_pd(step1, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(begun, 1)))));
            }
        }
        const __m256i k = _mm256_inserti128_si256(_mm256_castsi128_si256(k0), k1, 1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ring + (r & (kRing - 1)) * kMaxLanes),
                           _mm256_and_si256(_mm256_slli_epi32(k, 4), _mm256_set1_epi32(4095 << 4)));
    };
    for (int r = lo; r < lo + kAhead; ++r) offsetsOf(r);

    __m256d sum[P];
    __m256d w[P];
    __m256d inc[P];
    for (int q = 0; q < P; ++q) {
        sum[q] = _mm256_setzero_pd();
        w[q] = _mm256_setzero_pd();
        inc[q] = _mm256_setzero_pd();
    }
    const auto* pairBytes = reinterpret_cast<const unsigned char*>(kSinePairs.data());

    const auto run = [&]<bool kRamp>(int i, int end) TARNOLIM_AVX2_INLINE {
        for (; i < end; ++i) {
            offsetsOf(i + kAhead);
            const __m256d xx = _mm256_broadcast_sd(xd + (i - base));
            const std::uint32_t* row = ring + (i & (kRing - 1)) * kMaxLanes;
            for (int q = 0; q < P; ++q) {
                std::uint64_t o;
                std::memcpy(&o, row + kLanesPerRegister * q, sizeof o);
                const __m128d lo2 = _mm_load_pd(reinterpret_cast<const double*>(pairBytes + static_cast<std::uint32_t>(o)));
                const __m128d hi2 = _mm_load_pd(reinterpret_cast<const double*>(pairBytes + (o >> 32)));
                const __m256d cs = _mm256_insertf128_pd(_mm256_castpd128_pd256(lo2), hi2, 1);
                if constexpr (kRamp) w[q] = _mm256_add_pd(w[q], inc[q]);
                sum[q] = _mm256_add_pd(sum[q], _mm256_mul_pd(w[q], _mm256_mul_pd(cs, xx)));
            }
        }
    };

    int e = 0;
    int i = lo;
    int ramping = 0;  // lanes whose increment is not 0
    while (i < hi) {
        for (; e < eventCount && events[e].row == i; ++e) {
            const int l = events[e].lane;
            const RampChange change = events[e].change;
            const __m256d value = _mm256_set1_pd(RampIncrement(events[e], g.lane[l], &ramping));
            const bool upper = (l % kLanesPerRegister) != 0;
            for (int q = 0; q < P; ++q) {
                if (q != l / kLanesPerRegister) continue;
                if (upper) {
                    inc[q] = _mm256_blend_pd(inc[q], value, 0xc);
                    if (change == RampChange::kEnd) w[q] = _mm256_blend_pd(w[q], _mm256_setzero_pd(), 0xc);
                } else {
                    inc[q] = _mm256_blend_pd(inc[q], value, 0x3);
                    if (change == RampChange::kEnd) w[q] = _mm256_blend_pd(w[q], _mm256_setzero_pd(), 0x3);
                }
            }
        }
        const int next = e < eventCount && events[e].row < hi ? events[e].row : hi;
        if (ramping > 0) {
            run.template operator()<true>(i, next);
        } else {
            run.template operator()<false>(i, next);
        }
        i = next;
    }
    // The amplitude of each lane as LaneAmplitude forms it.
    for (int q = 0; q < P; ++q) {
        alignas(32) double lengths[2 * kLanesPerRegister];
        LengthPairs(g.lane + kLanesPerRegister * q, kLanesPerRegister, lengths);
        const __m256d squares = _mm256_mul_pd(sum[q], sum[q]);
        const __m256d norm = _mm256_add_pd(squares, _mm256_permute_pd(squares, 0x5));
        const __m256d scale = _mm256_mul_pd(_mm256_load_pd(lengths), _mm256_set1_pd(4096.0));
        const __m256d a = _mm256_div_pd(
            _mm256_mul_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_sqrt_pd(norm)), scale),
                          _mm256_set1_pd(4.0)),
            _mm256_set1_pd(3.0));
        alignas(32) double lanes[2 * kLanesPerRegister];
        _mm256_store_pd(lanes, a);
        for (int j = 0; j < kLanesPerRegister; ++j) amplitude[kLanesPerRegister * q + j] = lanes[2 * j];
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
    alignas(32) double local[kLocalSamples];
    Scratch<double> heap;
    for (int first = 0; first < count; first += kBatch) {
        const int batch = count - first < kBatch ? count - first : kBatch;
        // Windows of the batch; those of fewer than four samples give 0.
        ProbeBatch<kBatch> b;
        for (int p = 0; p < batch; ++p) {
            if (!SetUpLaneWindow(m, frequencies[first + p], rate, &b.window[p])) {
                b.window[p] = LaneWindow{};
                amplitudes[first + p] = 0.0;
                continue;
            }
            b.Add(p);
        }
        if (b.live == 0) continue;
        double* xd = SpanSamples(b.hi - b.lo, local, kLocalSamples, &heap);
        if (xd == nullptr) return false;
        ConvertSamples(x, b.lo, b.hi, xd);
        for (int g0 = 0; g0 < b.live;) {
            // A row costs about one register's work besides one per register
            // in use.
            const int lanes = GroupLanes<kMaxLanes, kLanesPerRegister, 1, 1>(b, g0);
            Group g;
            FillGroup(b, g0, lanes, &g);
            double amplitude[kMaxLanes];
            switch ((lanes + kLanesPerRegister - 1) / kLanesPerRegister) {
                case 1: ProbeGroup<1>(xd, b.lo, g, amplitude); break;
                case 2: ProbeGroup<2>(xd, b.lo, g, amplitude); break;
                case 3: ProbeGroup<3>(xd, b.lo, g, amplitude); break;
                default: ProbeGroup<4>(xd, b.lo, g, amplitude); break;
            }
            for (int l = 0; l < lanes; ++l) amplitudes[first + g.probe[l]] = amplitude[l];
            g0 += lanes;
        }
    }
    return true;
}

}  // namespace tarnolim::analysis::avx2

#endif
