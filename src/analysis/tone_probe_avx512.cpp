// Tone probes side by side, four to a 512-bit register, up to sixteen at a
// time, for processors with AVX-512 F, BW, DQ and VL.
//
// Each lane runs the loop of the single probe over its own window, with the
// same weight, phase and sum updates in the same order and the same IEEE
// operations (no contraction), so each lane's result has the bits of the
// single probe. A register holds (re, im) of four probes; the table gives
// (cosine, sine) of a probe as one pair of doubles (kSinePairs), so one
// multiplication by the sample forms both integer products cp and sp exactly
// (each below 2^27), the next multiplies them by the weight and one addition
// adds both to the sums.
//
// The lanes walk the samples together, row i of every lane being sample i:
// the windows of one group are centred on the same middle and of similar
// length, so one broadcast sample serves all sixteen lanes. Before its window
// a lane has weight +0, increment +0 and phase 0, and its sums (starting at
// +0) take only +-0 terms, which leave them +0; at the end of its window its
// weight and increment are set to +0 again. In between, the weight changes by
// a fixed increment (+s on the rising ramp, 0 on the flat top, -s on the
// falling ramp; w + (-s) is w - s) that is set at the rows where it changes,
// so the loop over the rows holds no tests. Adding 0 leaves a weight as it
// is (it is never -0).
//
// The table offsets of a row are worked out kAhead rows before the row is
// summed, so that the sums never wait for them: the sixteen phases are kept
// in two registers, advanced only for the lanes whose window has begun,
// truncated, masked to 12 bits and scaled to byte offsets (16 bytes a pair),
// and the summing loop reads two offsets with one 64-bit load.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "analysis/probe_groups.hpp"
#include "analysis/probe_lanes.hpp"
#include "analysis/tone_probe.hpp"

// GCC's AVX-512 intrinsics start their results from a self-initialised
// "undefined" register, which -Wmaybe-uninitialized reports wherever they
// are inlined; every lane of those results is written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define TARNOLIM_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#define TARNOLIM_AVX512_INLINE \
    __attribute__((always_inline, target("avx512f,avx512bw,avx512dq,avx512vl")))

namespace tarnolim::analysis::avx512 {

namespace {

constexpr int kLanesPerRegister = 4;
constexpr int kMaxRegisters = 4;
constexpr int kMaxLanes = kLanesPerRegister * kMaxRegisters;
constexpr int kBatch = 64;           // probes set up at a time
constexpr int kAhead = 32;           // rows whose table offsets are ready in advance
constexpr int kRing = 2 * kAhead;    // rows of the ring of offsets
constexpr int kLocalSamples = 2048;  // samples converted on the stack; longer spans on the heap

using Group = LaneGroup<kMaxLanes>;

// Samples lo ... hi - 1 of x as doubles (all inside the level).
TARNOLIM_AVX512 void ConvertSamples(const std::int16_t* x, int lo, int hi, double* out) noexcept {
    int i = lo;
    for (; i + 8 <= hi; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        _mm512_storeu_pd(out + (i - lo), _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(s)));
    }
    for (; i < hi; ++i) out[i - lo] = static_cast<double>(x[i]);
}

// The probes of one group, P registers of four lanes each. xd[i - base] is
// sample i and covers every lane's window.
template <int P>
TARNOLIM_AVX512 void ProbeGroup(const double* xd, int base, const Group& g,
                                double* amplitude) noexcept {
    constexpr int kLanes = kLanesPerRegister * P;
    alignas(64) double stepOf[kMaxLanes];
    alignas(64) std::int32_t startOf[kMaxLanes];
    const GroupRows rows = LaneBounds<kLanes>(g, stepOf, startOf);
    const int lo = rows.lo;
    const int hi = rows.hi;
    const int lastStart = rows.lastStart;  // from here on every lane's phase advances
    RampEvent events[4 * kLanes];
    const int eventCount = SortedRampEvents<kLanes>(g, events);

    const __m512d step0 = _mm512_load_pd(stepOf);
    const __m512d step1 = _mm512_load_pd(stepOf + 8);
    const __m512i starts = _mm512_load_si512(startOf);
    __m512d phase0 = _mm512_setzero_pd();
    __m512d phase1 = _mm512_setzero_pd();
    // Ring slot r & (kRing - 1) holds the table offsets of row r, worked out
    // kAhead rows before they are used.
    alignas(64) std::uint32_t ring[kRing * kMaxLanes];
    const auto offsetsOf = [&](int r) TARNOLIM_AVX512_INLINE {
        const __m256i k0 = _mm512_cvttpd_epi32(phase0);
        const __m256i k1 = P > 2 ? _mm512_cvttpd_epi32(phase1) : _mm256_setzero_si256();
        if (r >= lastStart) {
            phase0 = _mm512_add_pd(phase0, step0);
            if constexpr (P > 2) phase1 = _mm512_add_pd(phase1, step1);
        } else {
            const __mmask16 begun = _mm512_cmpge_epi32_mask(_mm512_set1_epi32(r), starts);
            phase0 = _mm512_mask_add_pd(phase0, static_cast<__mmask8>(begun), phase0, step0);
            if constexpr (P > 2) {
                phase1 = _mm512_mask_add_pd(phase1, static_cast<__mmask8>(begun >> 8), phase1, step1);
            }
        }
        __m512i k = _mm512_zextsi256_si512(k0);
        if constexpr (P > 2) k = _mm512_inserti64x4(k, k1, 1);
        _mm512_store_si512(ring + (r & (kRing - 1)) * kMaxLanes,
                           _mm512_and_si512(_mm512_slli_epi32(k, 4), _mm512_set1_epi32(4095 << 4)));
    };
    for (int r = lo; r < lo + kAhead; ++r) offsetsOf(r);

    __m512d sum[P];
    __m512d w[P];
    __m512d inc[P];
    for (int q = 0; q < P; ++q) {
        sum[q] = _mm512_setzero_pd();
        w[q] = _mm512_setzero_pd();
        inc[q] = _mm512_setzero_pd();
    }
    const auto* pairBytes = reinterpret_cast<const unsigned char*>(kSinePairs.data());

    // The rows from i to end; without kRamp every lane's increment is 0 and
    // the weights are left as they are.
    const auto run = [&]<bool kRamp>(int i, int end) TARNOLIM_AVX512_INLINE {
        for (; i < end; ++i) {
            offsetsOf(i + kAhead);
            const __m512d xx = _mm512_set1_pd(xd[i - base]);
            const std::uint32_t* row = ring + (i & (kRing - 1)) * kMaxLanes;
            for (int q = 0; q < P; ++q) {
                std::uint64_t o[2];
                std::memcpy(o, row + kLanesPerRegister * q, sizeof o);
                const auto pair = [&](int j) TARNOLIM_AVX512_INLINE {
                    return _mm_load_pd(reinterpret_cast<const double*>(
                        pairBytes + static_cast<std::uint32_t>(o[j / 2] >> (32 * (j % 2)))));
                };
                __m512d cs = _mm512_zextpd128_pd512(pair(0));
                cs = _mm512_insertf64x2(cs, pair(1), 1);
                cs = _mm512_insertf64x2(cs, pair(2), 2);
                cs = _mm512_insertf64x2(cs, pair(3), 3);
                if constexpr (kRamp) w[q] = _mm512_add_pd(w[q], inc[q]);
                sum[q] = _mm512_add_pd(sum[q], _mm512_mul_pd(w[q], _mm512_mul_pd(cs, xx)));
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
            const __m512d value = _mm512_set1_pd(RampIncrement(events[e], g.lane[l], &ramping));
            const __mmask8 two = static_cast<__mmask8>(3u << (2 * (l % kLanesPerRegister)));
            for (int q = 0; q < P; ++q) {
                if (q != l / kLanesPerRegister) continue;
                inc[q] = _mm512_mask_mov_pd(inc[q], two, value);
                if (change == RampChange::kEnd) w[q] = _mm512_maskz_mov_pd(static_cast<__mmask8>(~two), w[q]);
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
    // The amplitude of each lane as LaneAmplitude forms it: re * re + im * im
    // is the sum of a pair of squares in either order.
    for (int q = 0; q < P; ++q) {
        alignas(64) double lengths[2 * kLanesPerRegister];
        LengthPairs(g.lane + kLanesPerRegister * q, kLanesPerRegister, lengths);
        const __m512d squares = _mm512_mul_pd(sum[q], sum[q]);
        const __m512d norm = _mm512_add_pd(squares, _mm512_permute_pd(squares, 0x55));
        const __m512d scale = _mm512_mul_pd(_mm512_load_pd(lengths), _mm512_set1_pd(4096.0));
        const __m512d a = _mm512_div_pd(
            _mm512_mul_pd(_mm512_div_pd(_mm512_mul_pd(_mm512_set1_pd(2.0), _mm512_sqrt_pd(norm)), scale),
                          _mm512_set1_pd(4.0)),
            _mm512_set1_pd(3.0));
        alignas(64) double lanes[2 * kLanesPerRegister];
        _mm512_store_pd(lanes, a);
        for (int j = 0; j < kLanesPerRegister; ++j) amplitude[kLanesPerRegister * q + j] = lanes[2 * j];
    }
}

}  // namespace

TARNOLIM_AVX512 bool ProbeAmplitudes(const std::int16_t* x, int m, double rate,
                                     const double* frequencies, int count,
                                     double* amplitudes) noexcept {
    alignas(64) double local[kLocalSamples];
    Scratch<double> heap;
    for (int first = 0; first < count; first += kBatch) {
        const int batch = count - first < kBatch ? count - first : kBatch;
        // Windows of the batch, as SetUpLaneWindow sets them up, their
        // divisions eight at a time; those of fewer than four samples give 0.
        alignas(64) std::int32_t lengthOf[kBatch];
        alignas(64) double stepOf[kBatch];
        alignas(64) double quarterOf[kBatch];
        const __m512d periods = _mm512_set1_pd(23.76 * rate);
        const __m512d rates = _mm512_set1_pd(rate);
        for (int p = 0; p < batch; p += 8) {
            const __mmask8 inside = static_cast<__mmask8>(batch - p >= 8 ? 0xff : (1u << (batch - p)) - 1);
            const __m512d f = _mm512_maskz_loadu_pd(inside, frequencies + first + p);
            // TruncToInt, then no fewer than 0 samples: NaN and everything
            // below 0 give 0 (the conversion gives INT_MIN for NaN and for
            // what does not fit), 2^31 and above INT_MAX.
            const __m512d v = _mm512_add_pd(_mm512_div_pd(periods, f), _mm512_set1_pd(0.5));
            __m256i length = _mm512_cvttpd_epi32(v);
            length = _mm256_mask_mov_epi32(length, _mm512_cmp_pd_mask(v, _mm512_set1_pd(2147483648.0), _CMP_GE_OQ),
                                           _mm256_set1_epi32(INT_MAX));
            length = _mm256_max_epi32(length, _mm256_setzero_si256());
            _mm256_store_si256(reinterpret_cast<__m256i*>(lengthOf + p), length);
            _mm512_store_pd(stepOf + p, _mm512_mul_pd(_mm512_div_pd(f, rates), _mm512_set1_pd(4096.0)));
        }
        ProbeBatch<kBatch> b;
        for (int p = 0; p < batch; ++p) {
            int length = lengthOf[p];
            int start = m / 2 - length / 2;
            if (start < 0) start = 0;
            if (static_cast<std::int64_t>(start) + length > m) length = m - start;
            quarterOf[p] = length >= 4 ? length / 4 : 1;
            if (length < 4) {
                b.window[p].length = 0;
                amplitudes[first + p] = 0.0;
                continue;
            }
            // length * 0.25 + 0.5 and length * 3.0 * 0.25 + 0.5 are exact in
            // double, so their truncations are these integer quotients.
            b.window[p].start = start;
            b.window[p].length = length;
            b.window[p].rampUpEnd = static_cast<int>((static_cast<std::int64_t>(length) + 2) / 4);
            b.window[p].rampDownStart = static_cast<int>((3 * static_cast<std::int64_t>(length) + 2) / 4);
            b.window[p].step = stepOf[p];
            b.Add(p);
        }
        for (int p = batch; p % 8 != 0; ++p) quarterOf[p] = 1.0;
        for (int p = 0; p < batch; p += 8) {
            const __m512d s = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_load_pd(quarterOf + p));
            alignas(64) double ramp[8];
            _mm512_store_pd(ramp, s);
            for (int j = 0; j < 8 && p + j < batch; ++j) b.window[p + j].s = ramp[j];
        }
        if (b.live == 0) continue;
        double* xd = SpanSamples(b.hi - b.lo, local, kLocalSamples, &heap);
        if (xd == nullptr) return false;
        ConvertSamples(x, b.lo, b.hi, xd);
        for (int g0 = 0; g0 < b.live;) {
            // A row costs about half a register's work besides one per
            // register in use (counted here in halves).
            const int lanes = GroupLanes<kMaxLanes, kLanesPerRegister, 1, 2>(b, g0);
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

}  // namespace tarnolim::analysis::avx512

#endif
