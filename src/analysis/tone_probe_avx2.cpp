// Four tone probes side by side, one per AVX2 lane.
//
// Each lane runs the loop of the single probe over its own window: the same
// weight, phase and sum updates, in the same order, with the same IEEE
// operations (no contraction), so each lane's result has the bits of the
// single probe. The ramp tests are taken out of the loop: the window is cut
// at the points where some lane's weight starts or stops changing, and
// between those points every lane adds a fixed increment (+s, 0 or -s) to its
// weight. Adding 0 leaves a weight unchanged (it is never -0), and w + (-s)
// is w - s. A lane whose window has ended keeps a weight of 0, so its sums
// only take +-0 terms, which change nothing. Cosine and sine come from one
// 64-bit table of (cos, sin) pairs, one scalar load per lane and step (a
// gather instruction is slower on the processors measured).
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "analysis/probe_lanes.hpp"
#include "analysis/tone_probe.hpp"

namespace tarnolim::analysis::avx2 {

namespace {

constexpr int kLanes = 4;
constexpr int kChunk = 256;  // offsets whose samples are staged at a time

// Stages the samples of offsets chunk ... chunkEnd - 1 (rounded up to a
// multiple of 8) of the four windows as rows of four int32, one per lane;
// offsets past a lane's window read 0.
__attribute__((target("avx2"))) void StageSamples(const std::int16_t* x, const LaneWindow* lane,
                                                   int chunk, int chunkEnd,
                                                   std::int32_t* rows) noexcept {
    for (int t = chunk; t < chunkEnd; t += 8) {
        __m128i a[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            const int length = lane[l].length;
            if (t + 8 <= length) {
                a[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + lane[l].start + t));
            } else {
                alignas(16) std::int16_t tail[8] = {};
                for (int i = 0; i < 8 && t + i < length; ++i) tail[i] = x[lane[l].start + t + i];
                a[l] = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            }
        }
        const __m128i lo01 = _mm_unpacklo_epi16(a[0], a[1]);
        const __m128i hi01 = _mm_unpackhi_epi16(a[0], a[1]);
        const __m128i lo23 = _mm_unpacklo_epi16(a[2], a[3]);
        const __m128i hi23 = _mm_unpackhi_epi16(a[2], a[3]);
        auto* out = reinterpret_cast<__m256i*>(rows + (t - chunk) * kLanes);
        _mm256_store_si256(out + 0, _mm256_cvtepi16_epi32(_mm_unpacklo_epi32(lo01, lo23)));
        _mm256_store_si256(out + 1, _mm256_cvtepi16_epi32(_mm_unpackhi_epi32(lo01, lo23)));
        _mm256_store_si256(out + 2, _mm256_cvtepi16_epi32(_mm_unpacklo_epi32(hi01, hi23)));
        _mm256_store_si256(out + 3, _mm256_cvtepi16_epi32(_mm_unpackhi_epi32(hi01, hi23)));
    }
}

}  // namespace

// Entry k: the cosine entry (k + 1024) & 4095 low, the sine entry k high;
// for k < 3072 the cosine entries run contiguously from 1024, after that
// from 0, so four pairs at a time come from two loads and two unpacks.
__attribute__((target("avx2"))) void BuildSinePairs(const std::int32_t* table,
                                                    std::int64_t* pairs) noexcept {
    for (int k = 0; k < kSineTableSize; k += 4) {
        const int c = k < 3072 ? k + 1024 : k - 3072;
        const __m128i cosine = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + c));
        const __m128i sine = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + k), _mm_unpacklo_epi32(cosine, sine));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + k + 2), _mm_unpackhi_epi32(cosine, sine));
    }
}

// The sine table as BuildSineTable makes it (tone_probe.cpp gives the
// reasoning), the polynomial and the checks four entries at a time: the
// same IEEE operations on the same arguments, so the same values.
__attribute__((target("avx2"))) void BuildSineTable(std::int32_t* table) noexcept {
    constexpr int kQuarter = 1024;
    const __m256d twoPi = _mm256_set1_pd(2.0 * 3.141592653589793);
    const __m256d scale = _mm256_set1_pd(1.0 / 4096.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d margin = _mm256_set1_pd(1.0 / 1048576.0);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const double c17 = 1.0 / 355687428096000.0, c15 = 1.0 / 1307674368000.0,
                 c13 = 1.0 / 6227020800.0, c11 = 1.0 / 39916800.0, c9 = 1.0 / 362880.0,
                 c7 = 1.0 / 5040.0, c5 = 1.0 / 120.0, c3 = 1.0 / 6.0;
    alignas(16) int entry[4];
    // Entries 0 ... 1023 four at a time, then entry 1024 alone.
    for (int i = 0; i < kQuarter; i += 4) {
        const __m256d index = _mm256_cvtepi32_pd(_mm_setr_epi32(i, i + 1, i + 2, i + 3));
        const __m256d x = _mm256_mul_pd(_mm256_mul_pd(index, twoPi), scale);
        const __m256d z = _mm256_mul_pd(x, x);
        __m256d p = _mm256_set1_pd(c17);
        p = _mm256_sub_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(c15));
        p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(c13));
        p = _mm256_sub_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(c11));
        p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(c9));
        p = _mm256_sub_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(c7));
        p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(c5));
        p = _mm256_sub_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(c3));
        p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(1.0));
        const __m256d v = _mm256_mul_pd(_mm256_set1_pd(4096.0), _mm256_mul_pd(p, x));
        const __m256d nearest = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(_mm256_add_pd(v, half)));
        const __m256d close = _mm256_cmp_pd(
            _mm256_and_pd(_mm256_sub_pd(v, nearest), magnitude), margin, _CMP_LT_OQ);
        _mm_store_si128(reinterpret_cast<__m128i*>(entry), _mm256_cvttpd_epi32(v));
        const int near = _mm256_movemask_pd(close);
        for (int l = 0; l < 4; ++l) {
            if (near & (1 << l)) {
                entry[l] = static_cast<int>(
                    4096.0 * std::sin((i + l) * (2.0 * 3.141592653589793) * (1.0 / 4096.0)));
            }
            table[i + l] = entry[l];
            table[2048 - (i + l)] = entry[l];
        }
    }
    table[kQuarter] = static_cast<int>(4096.0 * std::sin(kQuarter * (2.0 * 3.141592653589793) * (1.0 / 4096.0)));
    for (int i = 0; i < 2048; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(table + 2048 + i),
                            _mm256_sub_epi32(_mm256_setzero_si256(), v));
    }
}

__attribute__((target("avx2"))) void ProbeAmplitudes(const std::int16_t* x, int m, double rate,
                                                     const double* frequencies, int count,
                                                     const std::int64_t* pairs,
                                                     double* amplitudes) noexcept {
    // The pairs are read as 64-bit lanes of double registers, bits unchanged.
    const auto* pairWords = reinterpret_cast<const double*>(pairs);
    alignas(32) std::int32_t rows[kChunk * kLanes];
    for (int first = 0; first < count; first += kLanes) {
        const int lanes = count - first < kLanes ? count - first : kLanes;
        LaneWindow lane[kLanes];
        bool anyLive = false;
        for (int l = 0; l < lanes; ++l) {
            if (!SetUpLaneWindow(m, frequencies[first + l], rate, &lane[l])) {
                lane[l] = LaneWindow{};
                amplitudes[first + l] = 0.0;
            } else {
                anyLive = true;
            }
        }
        if (!anyLive) continue;

        alignas(32) double w[kLanes] = {}, inc[kLanes] = {}, phase[kLanes] = {},
                           step[kLanes] = {}, re[kLanes] = {}, im[kLanes] = {};
        int longest = 0;
        for (int l = 0; l < kLanes; ++l) {
            if (lane[l].length > longest) longest = lane[l].length;
        }

        const __m128i mask = _mm_set1_epi32(4095);
        const __m256i byParts = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        for (int chunk = 0; chunk < longest; chunk += kChunk) {
            const int chunkEnd = longest - chunk < kChunk ? longest : chunk + kChunk;
            StageSamples(x, lane, chunk, chunkEnd, rows);
            int t = chunk;
            while (t < chunkEnd) {
                // This segment's increments, and where the next change falls.
                // An ended lane's weight is 0 and its phase stays put.
                int next = chunkEnd;
                for (int l = 0; l < kLanes; ++l) {
                    int change;
                    inc[l] = LaneIncrement(lane[l], t, chunkEnd, &change);
                    if (t >= lane[l].length) w[l] = 0.0;
                    step[l] = t < lane[l].length ? lane[l].step : 0.0;
                    if (change < next) next = change;
                }
                __m256d vw = _mm256_load_pd(w);
                const __m256d vinc = _mm256_load_pd(inc);
                __m256d vphase = _mm256_load_pd(phase);
                const __m256d vstep = _mm256_load_pd(step);
                __m256d vre = _mm256_load_pd(re);
                __m256d vim = _mm256_load_pd(im);
                const std::int32_t* row = rows + (t - chunk) * kLanes;
                for (; t < next; ++t, row += kLanes) {
                    vw = _mm256_add_pd(vw, vinc);
                    const __m128i k = _mm_and_si128(_mm256_cvttpd_epi32(vphase), mask);
#if defined(__x86_64__)
                    // Two indices per move to a general register.
                    const auto k01 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(k));
                    const auto k23 = static_cast<std::uint64_t>(_mm_extract_epi64(k, 1));
                    const std::uint32_t k0 = static_cast<std::uint32_t>(k01), k1 = k01 >> 32;
                    const std::uint32_t k2 = static_cast<std::uint32_t>(k23), k3 = k23 >> 32;
#else
                    const std::uint32_t k0 = _mm_cvtsi128_si32(k), k1 = _mm_extract_epi32(k, 1);
                    const std::uint32_t k2 = _mm_extract_epi32(k, 2), k3 = _mm_extract_epi32(k, 3);
#endif
                    const __m128d p01 = _mm_loadh_pd(_mm_load_sd(pairWords + k0), pairWords + k1);
                    const __m128d p23 = _mm_loadh_pd(_mm_load_sd(pairWords + k2), pairWords + k3);
                    const __m256i pair = _mm256_castpd_si256(
                        _mm256_insertf128_pd(_mm256_castpd128_pd256(p01), p23, 1));
                    // [c0 c1 c2 c3 s0 s1 s2 s3] times [x0 x1 x2 x3 x0 x1 x2 x3].
                    const __m256i sample = _mm256_broadcastsi128_si256(
                        _mm_load_si128(reinterpret_cast<const __m128i*>(row)));
                    const __m256i products =
                        _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(pair, byParts), sample);
                    const __m256d cp = _mm256_cvtepi32_pd(_mm256_castsi256_si128(products));
                    const __m256d sp = _mm256_cvtepi32_pd(_mm256_extracti128_si256(products, 1));
                    vre = _mm256_add_pd(vre, _mm256_mul_pd(vw, cp));
                    vim = _mm256_add_pd(vim, _mm256_mul_pd(vw, sp));
                    vphase = _mm256_add_pd(vphase, vstep);
                }
                _mm256_store_pd(w, vw);
                _mm256_store_pd(phase, vphase);
                _mm256_store_pd(re, vre);
                _mm256_store_pd(im, vim);
            }
        }
        for (int l = 0; l < lanes; ++l) {
            if (lane[l].length == 0) continue;
            amplitudes[first + l] = LaneAmplitude(re[l], im[l], lane[l].length);
        }
    }
}

}  // namespace tarnolim::analysis::avx2

#endif
