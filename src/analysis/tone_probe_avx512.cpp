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

struct Group {
    LaneWindow lane[kMaxLanes];  // length 0: an idle lane
    int probe[kMaxLanes];        // the probe of each lane, -1 for an idle lane
};

// Where a lane's increment changes: at its start (+s), at the end of its
// rising ramp (0), at the start of its falling ramp (-s) and at its end (0,
// with the weight set to 0).
enum class Change : int { kStart, kFlat, kFall, kEnd };

struct Event {
    int row;
    int lane;
    Change change;
};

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
    int lo = INT_MAX;
    int hi = 0;
    int lastStart = 0;  // from here on every lane's phase advances
    alignas(64) double stepOf[kMaxLanes] = {};
    alignas(64) std::int32_t startOf[kMaxLanes];
    for (int l = 0; l < kMaxLanes; ++l) startOf[l] = INT_MAX;
    for (int l = 0; l < kLanes; ++l) {
        const LaneWindow& a = g.lane[l];
        if (a.length == 0) continue;
        if (a.start < lo) lo = a.start;
        if (a.start + a.length > hi) hi = a.start + a.length;
        stepOf[l] = a.step;
        startOf[l] = a.start;
        if (a.start > lastStart) lastStart = a.start;
    }
    // The changes in row order. The lanes come longest first and share their
    // middle, so the starts and the ends of the rising ramps come in lane
    // order and the other two in reverse lane order, nearly: taken in that
    // order, the sort below moves few of them.
    Event events[4 * kLanes];
    int eventCount = 0;
    const auto add = [&](int row, int lane, Change change) {
        int at = eventCount++;
        while (at > 0 && events[at - 1].row > row) {
            events[at] = events[at - 1];
            --at;
        }
        events[at] = Event{row, lane, change};
    };
    for (int l = 0; l < kLanes; ++l) {
        if (g.lane[l].length > 0) add(g.lane[l].start, l, Change::kStart);
    }
    for (int l = 0; l < kLanes; ++l) {
        if (g.lane[l].length > 0) add(g.lane[l].start + g.lane[l].rampUpEnd, l, Change::kFlat);
    }
    for (int l = kLanes - 1; l >= 0; --l) {
        if (g.lane[l].length > 0) add(g.lane[l].start + g.lane[l].rampDownStart, l, Change::kFall);
    }
    for (int l = kLanes - 1; l >= 0; --l) {
        if (g.lane[l].length > 0) add(g.lane[l].start + g.lane[l].length, l, Change::kEnd);
    }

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
            const double s = g.lane[l].s;
            const Change change = events[e].change;
            double d = 0.0;
            switch (change) {
                case Change::kStart: d = s; ++ramping; break;
                case Change::kFlat: --ramping; break;
                case Change::kFall: d = -s; ++ramping; break;
                case Change::kEnd: --ramping; break;
            }
            const __m512d value = _mm512_set1_pd(d);
            const __mmask8 two = static_cast<__mmask8>(3u << (2 * (l % kLanesPerRegister)));
            for (int q = 0; q < P; ++q) {
                if (q != l / kLanesPerRegister) continue;
                inc[q] = _mm512_mask_mov_pd(inc[q], two, value);
                if (change == Change::kEnd) w[q] = _mm512_maskz_mov_pd(static_cast<__mmask8>(~two), w[q]);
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
        for (int j = 0; j < kLanesPerRegister; ++j) {
            const int length = g.lane[kLanesPerRegister * q + j].length;
            lengths[2 * j] = lengths[2 * j + 1] = length > 0 ? length : 1;
        }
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
        LaneWindow window[kBatch];
        int order[kBatch];
        int live = 0;
        int lo = 0;
        int hi = 0;
        for (int p = 0; p < batch; ++p) {
            int length = lengthOf[p];
            int start = m / 2 - length / 2;
            if (start < 0) start = 0;
            if (static_cast<std::int64_t>(start) + length > m) length = m - start;
            quarterOf[p] = length >= 4 ? length / 4 : 1;
            if (length < 4) {
                window[p].length = 0;
                amplitudes[first + p] = 0.0;
                continue;
            }
            // length * 0.25 + 0.5 and length * 3.0 * 0.25 + 0.5 are exact in
            // double, so their truncations are these integer quotients.
            window[p].start = start;
            window[p].length = length;
            window[p].rampUpEnd = static_cast<int>((static_cast<std::int64_t>(length) + 2) / 4);
            window[p].rampDownStart = static_cast<int>((3 * static_cast<std::int64_t>(length) + 2) / 4);
            window[p].step = stepOf[p];
            const int end = start + length;
            if (live == 0 || start < lo) lo = start;
            if (live == 0 || end > hi) hi = end;
            // Longest windows first, so that the lanes of a group are alike.
            int at = live++;
            while (at > 0 && window[order[at - 1]].length < length) {
                order[at] = order[at - 1];
                --at;
            }
            order[at] = p;
        }
        for (int p = batch; p % 8 != 0; ++p) quarterOf[p] = 1.0;
        for (int p = 0; p < batch; p += 8) {
            const __m512d s = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_load_pd(quarterOf + p));
            alignas(64) double ramp[8];
            _mm512_store_pd(ramp, s);
            for (int j = 0; j < 8 && p + j < batch; ++j) window[p + j].s = ramp[j];
        }
        if (live == 0) continue;
        double* xd = local;
        const int span = hi - lo;
        if (span > kLocalSamples) {
            if (heap.size() < static_cast<std::size_t>(span) &&
                !heap.Allocate(static_cast<std::size_t>(span))) {
                return false;
            }
            xd = heap.Get();
        }
        ConvertSamples(x, lo, hi, xd);
        for (int g0 = 0; g0 < live;) {
            // A group runs for as many rows as its longest window (the
            // first), and a row costs about half a register's work besides
            // one per register in use. Of the next windows (longest first),
            // the group takes the number that costs least per sample probed,
            // the larger number among equals.
            int lanes = 1;
            std::int64_t bestCost = 3;  // 1 + 2 registers' halves, over...
            std::int64_t bestSum = window[order[g0]].length;  // ...this many samples
            std::int64_t sum = 0;
            for (int n = 1; n <= kMaxLanes && g0 + n <= live; ++n) {
                sum += window[order[g0 + n - 1]].length;
                const std::int64_t cost = 1 + 2 * ((n + kLanesPerRegister - 1) / kLanesPerRegister);
                if (cost * bestSum <= bestCost * sum) {
                    lanes = n;
                    bestCost = cost;
                    bestSum = sum;
                }
            }
            Group g;
            for (int l = 0; l < kMaxLanes; ++l) {
                g.probe[l] = l < lanes ? order[g0 + l] : -1;
                g.lane[l] = l < lanes ? window[order[g0 + l]] : LaneWindow{};
            }
            double amplitude[kMaxLanes];
            switch ((lanes + kLanesPerRegister - 1) / kLanesPerRegister) {
                case 1: ProbeGroup<1>(xd, lo, g, amplitude); break;
                case 2: ProbeGroup<2>(xd, lo, g, amplitude); break;
                case 3: ProbeGroup<3>(xd, lo, g, amplitude); break;
                default: ProbeGroup<4>(xd, lo, g, amplitude); break;
            }
            for (int l = 0; l < lanes; ++l) amplitudes[first + g.probe[l]] = amplitude[l];
            g0 += lanes;
        }
    }
    return true;
}

}  // namespace tarnolim::analysis::avx512

#endif
