// The vector forms of the splice searches, written once over a register
// type V (V::R and the handful of operations below) and compiled twice, by
// overlap_search_sse2.cpp on 128-bit and by overlap_search_avx2.cpp on
// 256-bit registers. Everything here has internal linkage, so each file's
// copy is compiled for its own instruction set only; nothing is used from
// other headers in here for the same reason.
//
// Only integer arithmetic is reordered; each bound below keeps a 32-bit lane
// from overflowing before it is added into a 64-bit total.
#pragma once

#include <cstdint>

namespace tarnolim::stretch {
namespace {

// Registers held at once by the cross-sum blocks: x86-64 has 16 vector
// registers, i686 has 8.
constexpr int kCandidateBlock = sizeof(void*) == 8 ? 4 : 2;
// Vector iterations between two looks at a partial sum.
constexpr int kPruneIterations = 8;

template <typename T>
inline std::int64_t Sample(const unsigned char* base, std::int64_t index) noexcept {
    T v;
    __builtin_memcpy(&v, base + index * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return v;
}

template <typename T>
inline const unsigned char* At(const unsigned char* base, std::int64_t index) noexcept {
    return base + index * static_cast<std::int64_t>(sizeof(T));
}

template <typename T>
inline std::int64_t SumOfSquares(const unsigned char* base, std::int64_t first, std::int64_t count) noexcept {
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t v = Sample<T>(base, first + i);
        sum += v * v;
    }
    return sum;
}

// Loads V::kLanes samples as 16-bit lanes: 16-bit samples as they are, bytes
// widened without sign.
template <typename V, typename T>
inline typename V::R LoadLanes(const unsigned char* p) noexcept {
    if constexpr (sizeof(T) == 2) return V::Load(p);
    else return V::LoadBytesAs16(p);
}

// Early stops of a block of mono candidates. After every kCheckSteps vector
// steps (up to kMaxChecks times) the partial distance of candidate k over the
// frames done so far, ex[k][m] + ey[m] - 2 * cross, is compared with
// bestScore, the best score before the block: a candidate whose partial sum
// plus w (the least penalty any later candidate pays) reaches it can never
// be strictly better, however the block's own candidates change the best.
// On 512-bit registers a checkpoint comes every 8 steps, so that the
// checkpoints fall on the same frames as with 256-bit ones.
constexpr int kMaxChecks = 8;
template <typename V>
constexpr std::int64_t kCheckSteps = V::kLanes >= 32 ? 8 : 16;

struct MonoChecks {
    bool active = false;  // false for the block holding the first candidate
    int checks = 0;       // checkpoints before the last step
    double w = 0.0;
    double bestScore = 0.0;
    const std::int64_t* ey = nullptr;  // ey[m]: reference energy of the first m checkpoints
};

// out[k] = sum over i < count of x(k + i) * y(i), for k = 0 ... B - 1, where
// x(m) is the sample at x + m and y(i) the sample at y + i; ex[k][m] is
// candidate k's energy over the frames before checkpoint m. Gives false, with
// out unspecified, when every candidate of the block has stopped early.
// 16-bit references are split as y = 256 * yh + yl (yh -128 ... 127, yl 0 ...
// 255) so that no multiply-add pair can overflow: a lane gains at most
// 2 * 32768 * 128 = 2^23 (yh) or 2 * 32768 * 255 < 2^24 (yl) per step, so
// after kCheckSteps = 16 steps even the sum of all eight lanes of a 256-bit
// register stays below 2^31 (16 * 8 * 16711680 = 2139095040), as V::Sum4
// needs.
// One step of CrossSums: the reference lanes yv against each candidate's.
template <typename V, typename T, int B>
inline void CrossStep(const unsigned char* x, std::int64_t i, typename V::R yv, typename V::R* hi,
                      typename V::R* lo) noexcept {
    using R = typename V::R;
    if constexpr (sizeof(T) == 2) {
        const R yh = V::Srai16(yv, 8);
        const R yl = V::And(yv, V::Set16(0xFF));
        for (int k = 0; k < B; ++k) {
            const R xv = V::Load(At<T>(x, k + i));
            hi[k] = V::MaddAdd(hi[k], xv, yh);
            lo[k] = V::MaddAdd(lo[k], xv, yl);
        }
    } else {
        for (int k = 0; k < B; ++k) lo[k] = V::MaddAdd(lo[k], V::LoadBytesAs16(At<T>(x, k + i)), yv);
    }
}

template <typename V, typename T, int B>
bool CrossSums(const unsigned char* x, const unsigned char* y, std::int64_t count, std::int64_t* out,
               const std::int64_t (*ex)[kMaxChecks + 1], const MonoChecks& look) noexcept {
    using R = typename V::R;
    constexpr std::int64_t kStep = V::kLanes;
    for (int k = 0; k < B; ++k) out[k] = 0;
    bool stopped[B] = {};
    // The samples after the last whole step go in one more step over the
    // last kStep samples, with the reference lanes already summed set to
    // zero (the frames it reads all lie in the window).
    const std::int64_t whole = count / kStep;
    const std::int64_t tail = count % kStep;
    const std::int64_t steps = whole + (tail > 0 && whole > 0 ? 1 : 0);
    std::int64_t i = 0;
    int m = 0;
    for (std::int64_t s = 0; s < steps;) {
        const std::int64_t group = steps - s < kCheckSteps<V> ? steps - s : kCheckSteps<V>;
        s += group;
        R hi[B], lo[B];
        for (int k = 0; k < B; ++k) hi[k] = lo[k] = V::Zero();
        const bool last = s == steps && steps > whole;
        for (std::int64_t g = last ? 1 : 0; g < group; ++g, i += kStep) {
            CrossStep<V, T, B>(x, i, LoadLanes<V, T>(At<T>(y, i)), hi, lo);
        }
        if (last) {
            i = count - kStep;
            CrossStep<V, T, B>(x, i, V::KeepLast16(LoadLanes<V, T>(At<T>(y, i)), static_cast<int>(tail)), hi, lo);
            i = count;
        }
        std::int64_t his[B] = {}, los[B];
        if constexpr (B == 4) {
            if constexpr (sizeof(T) == 2) V::Sum4(hi[0], hi[1], hi[2], hi[3], his);
            V::Sum4(lo[0], lo[1], lo[2], lo[3], los);
        } else {
            for (int k = 0; k < B; ++k) {
                if constexpr (sizeof(T) == 2) his[k] = V::Sum32(hi[k]);
                los[k] = V::Sum32(lo[k]);
            }
        }
        for (int k = 0; k < B; ++k) out[k] += 256 * his[k] + los[k];
        if (look.active && s < steps && m < look.checks) {
            ++m;
            bool all = true;
            for (int k = 0; k < B; ++k) {
                const std::int64_t part = ex[k][m] + look.ey[m] - 2 * out[k];
                stopped[k] = stopped[k] | (static_cast<double>(part) + look.w >= look.bestScore);
                all = all & stopped[k];
            }
            if (all) return false;
        }
    }
    for (; i < count; ++i) {
        const std::int64_t yv = Sample<T>(y, i);
        for (int k = 0; k < B; ++k) out[k] += Sample<T>(x, k + i) * yv;
    }
    return true;
}

// Lower bounds of stereo overlap distances from sums over blocks of
// kBoundBlock frames. Within a block, with s = |dL| + |dR| per frame,
//   sum of s^2 >= (sum of s)^2 / kBoundBlock          (Cauchy-Schwarz)
//   sum of s   >= |sum of dL| + |sum of dR|           (triangle inequality),
// and the sums of differences are differences of sums: the candidate's
// block sums are moving sums over the source, the reference's are fixed.
// So the whole integer distance is at least the sum of the blocks' bounds,
// and a candidate whose bound plus its penalty already reaches the best
// score can never be strictly better (rounding is monotone), whatever its
// exact distance. On speech about three candidates in four stop there.
//
// The bounds are kept per chunk of kChunk frames, summed from each chunk to
// the last: a candidate whose exact sum over its first chunks plus the bound
// of the rest reaches the best score stops too.
constexpr int kBoundBlock = 8;
constexpr std::int64_t kChunk = 64;                      // frames
constexpr int kBlocksPerChunk = kChunk / kBoundBlock;
constexpr int kMaxBoundBlocks = 128;                     // bounds cover at most the first 1024 frames
constexpr int kMaxBoundChunks = kMaxBoundBlocks / kBlocksPerChunk;
constexpr int kBoundTile = 64;                           // candidates whose bounds are worked out at once
constexpr int kBoundSpan = 1024;                         // candidates whose moving sums are held at once
constexpr int kMovingSums = kBoundSpan + (kMaxBoundBlocks - 1) * kBoundBlock;

// suffix[c][t]: the bound of candidate t over chunks c ... chunks - 1, for
// c = 0 ... chunks (suffix[chunks][t] = 0), where candidate t's moving sums
// are ql[t + b * kBoundBlock] and qr[...] for block b, against the
// reference's block sums yl[b], yr[b]. Works on whole registers of
// candidates: ql and qr hold readable (zero) values up to kBoundTile - 1 +
// (blocks - 1) * kBoundBlock.
//
// |block sum of d| <= 2 * 8 * 65535 < 2^21 per channel, so a is below 2^21,
// a^2 below 2^42, and the sum of a^2 over all blocks is at most kBoundBlock
// times the exact distance (< 2^56): 64-bit lanes hold it.
template <typename V>
void StereoBlockBounds(const std::int32_t* ql, const std::int32_t* qr, const std::int32_t* yl,
                       const std::int32_t* yr, int blocks, int count, std::int64_t (*suffix)[kBoundTile]) noexcept {
    using R = typename V::R;
    constexpr int kLanes32 = V::kLanes / 2;
    const int chunks = (blocks + kBlocksPerChunk - 1) / kBlocksPerChunk;
    // Chunks from the last to the first, each register's sums running on:
    // the bound from chunk c to the last, divided by kBoundBlock and rounded
    // down to a whole number (the sums are not negative). Candidates g,
    // g + 2, ... take the first half of the register's place in a row, g + 1,
    // g + 3, ... the second (BoundColumn).
    for (int g = 0; g < count; g += kLanes32) {
        R even = V::Zero(), odd = V::Zero();
        V::Store(reinterpret_cast<unsigned char*>(&suffix[chunks][g]), even);
        V::Store(reinterpret_cast<unsigned char*>(&suffix[chunks][g + kLanes32 / 2]), odd);
        for (int c = chunks - 1; c >= 0; --c) {
            const int end = (c + 1) * kBlocksPerChunk < blocks ? (c + 1) * kBlocksPerChunk : blocks;
            for (int b = c * kBlocksPerChunk; b < end; ++b) {
                const std::int64_t at = g + static_cast<std::int64_t>(b) * kBoundBlock;
                const R l = V::Sub32(V::Load32(ql + at), V::Set32(yl[b]));
                const R r = V::Sub32(V::Load32(qr + at), V::Set32(yr[b]));
                const R a = V::Add32(V::Abs32(l), V::Abs32(r));
                const R ao = V::Srli64(a, 32);
                even = V::Add64(even, V::MulEpu32(a, a));
                odd = V::Add64(odd, V::MulEpu32(ao, ao));
            }
            static_assert(kBoundBlock == 8, "the division is a shift by 3");
            V::Store(reinterpret_cast<unsigned char*>(&suffix[c][g]), V::Srli64(even, 3));
            V::Store(reinterpret_cast<unsigned char*>(&suffix[c][g + kLanes32 / 2]), V::Srli64(odd, 3));
        }
    }
}

// The column of candidate t in the rows of StereoBlockBounds.
template <typename V>
constexpr int BoundColumn(int t) noexcept {
    constexpr int kLanes32 = V::kLanes / 2;
    const int lane = t % kLanes32;
    return t - lane + (lane % 2) * (kLanes32 / 2) + lane / 2;
}

// One step of StereoDistance: the terms of V::kLanes / 2 frames added to
// acc0 and acc1 (step g picks which for bytes); with keep > 0 only those of
// the last `keep` samples, the others' differences set to zero.
template <typename V, typename T>
inline void StereoStep(const unsigned char* x, const unsigned char* y, std::int64_t g, int keep, typename V::R& acc0,
                       typename V::R& acc1) noexcept {
    using R = typename V::R;
    const R xv = LoadLanes<V, T>(x);
    const R yv = LoadLanes<V, T>(y);
    R a = V::Sub16(V::Max16(xv, yv), V::Min16(xv, yv));
    if (keep > 0) a = V::KeepLast16(a, keep);
    if constexpr (sizeof(T) == 2) {
        // |d| = max - min as an unsigned 16-bit lane; biased by -32768 it
        // fits a signed multiply-add against ones, which gives |dL| + |dR| -
        // 65536 per frame (0 for a zeroed frame once 65536 is added back);
        // the square of s <= 131070 needs 64 bits.
        const R s32 = V::MaddAdd(V::Set32(65536), V::Xor(a, V::Set16(-32768)), V::Set16(1));
        const R odd = V::Srli64(s32, 32);
        acc0 = V::Add64(acc0, V::MulEpu32(s32, s32));
        acc1 = V::Add64(acc1, V::MulEpu32(odd, odd));
    } else {
        // |d| <= 255 and s = |dL| + |dR| <= 510 fit 16-bit lanes; the
        // multiply-add of (|dL|, |dR|) with (s, s) is s^2 <= 260100.
        const R b = V::Add16(a, V::SwapPairs16(a));
        if (g % 2) acc1 = V::MaddAdd(acc1, a, b);
        else acc0 = V::MaddAdd(acc0, a, b);
    }
}

// Stereo overlap distance of `frames` frames from x against y: the sum of
// (|xL - yL| + |xR - yR|)^2. With prune set, gives -1 as soon as the sum p
// over the first c chunks has p + rest[c * stride] + pen >= bestScore, where
// rest[c * stride] (c < restChunks) bounds the sum over the frames after
// them from below (the whole sum could not score better).
template <typename V, typename T>
std::int64_t StereoDistance(const unsigned char* x, const unsigned char* y, std::int64_t frames, bool prune,
                            double pen, double bestScore, const std::int64_t* rest, int restChunks,
                            int stride) noexcept {
    using R = typename V::R;
    constexpr std::int64_t kStep = V::kLanes;            // samples per step
    // Steps between two looks at the partial sum: a chunk, or two on 512-bit
    // registers, where a chunk is only four steps and the look would cost
    // as much again.
    constexpr int kChunksPerLook = V::kLanes >= 32 ? 2 : 1;
    constexpr std::int64_t kGroup = kChunksPerLook * kChunk * 2 / kStep;
    static_assert(kGroup * kStep == kChunksPerLook * kChunk * 2, "a look comes after whole steps");
    const std::int64_t count = frames * 2;
    // The frames after the last whole step go in one more step over the last
    // kStep samples, with the lanes already summed set to zero; on 128-bit
    // registers (three frames at most) one by one.
    const std::int64_t whole = count / kStep;
    const std::int64_t tail = count % kStep;
    const std::int64_t steps = whole + (V::kLanes >= 16 && tail > 0 && whole > 0 ? 1 : 0);
    std::int64_t total = 0;
    std::int64_t i = 0;
    int c = 0;
    for (std::int64_t s = 0; s < steps;) {
        const std::int64_t group = steps - s < kGroup ? steps - s : kGroup;
        s += group;
        const bool last = s == steps && steps > whole;
        R acc0 = V::Zero(), acc1 = V::Zero();
        for (std::int64_t g = last ? 1 : 0; g < group; ++g, i += kStep) {
            StereoStep<V, T>(At<T>(x, i), At<T>(y, i), g, 0, acc0, acc1);
        }
        if (last) {
            i = count - kStep;
            StereoStep<V, T>(At<T>(x, i), At<T>(y, i), 0, static_cast<int>(tail), acc0, acc1);
            i = count;
        }
        c += kChunksPerLook;
        if constexpr (sizeof(T) == 2) total += V::Sum64(V::Add64(acc0, acc1));
        else total += V::Sum32(V::Add32(acc0, acc1));
        if (prune) {
            const std::int64_t bound = c < restChunks ? rest[c * stride] : 0;
            if (static_cast<double>(total + bound) + pen >= bestScore) return -1;
        }
    }
    for (; i < count; i += 2) {
        const std::int64_t dl = Sample<T>(x, i) - Sample<T>(y, i);
        const std::int64_t dr = Sample<T>(x, i + 1) - Sample<T>(y, i + 1);
        const std::int64_t s = (dl < 0 ? -dl : dl) + (dr < 0 ? -dr : dr);
        total += s * s;
    }
    return total;
}

// SeekBestOverlap for stereo: the candidates after the first in spans of
// kBoundSpan, whose moving block sums are worked out once, and tiles of
// kBoundTile within them, whose bounds are worked out at once; then each
// candidate in turn, in ascending order, stopped by its bound or summed.
template <typename V, typename T>
std::int64_t SeekStereoOverlap(const unsigned char* base, std::int64_t lo, std::int64_t hi, std::int64_t ref,
                               std::int64_t target, std::int64_t n, double w) noexcept {
    const unsigned char* y = At<T>(base, ref * 2);
    const std::int64_t d0 = lo - target;
    std::int64_t best = lo;
    double bestScore = static_cast<double>(StereoDistance<V, T>(At<T>(base, lo * 2), y, n, false, 0.0, 0.0,
                                                                nullptr, 0, 0)) +
                       w * static_cast<double>(d0 < 0 ? -d0 : d0);
    const int blocks = n / kBoundBlock < kMaxBoundBlocks ? static_cast<int>(n / kBoundBlock) : kMaxBoundBlocks;
    const int chunks = (blocks + kBlocksPerChunk - 1) / kBlocksPerChunk;
    std::int32_t yl[kMaxBoundBlocks], yr[kMaxBoundBlocks];
    for (int b = 0; b < blocks; ++b) {
        std::int64_t l = 0, r = 0;
        for (int k = 0; k < kBoundBlock; ++k) {
            l += Sample<T>(y, 2 * (b * kBoundBlock + k));
            r += Sample<T>(y, 2 * (b * kBoundBlock + k) + 1);
        }
        yl[b] = static_cast<std::int32_t>(l);
        yr[b] = static_cast<std::int32_t>(r);
    }
    std::int32_t ql[kMovingSums], qr[kMovingSums];
    std::int64_t suffix[kMaxBoundChunks + 1][kBoundTile];
    for (std::int64_t j0 = lo + 1; j0 <= hi; j0 += kBoundSpan) {
        const int span = hi - j0 + 1 < kBoundSpan ? static_cast<int>(hi - j0 + 1) : kBoundSpan;
        // Moving sums of kBoundBlock frames from every frame that a block of
        // the span's candidates starts at; zeros after them.
        const int sums = blocks > 0 ? span + (blocks - 1) * kBoundBlock : 0;
        if (sums > 0) {
            const unsigned char* x = At<T>(base, j0 * 2);
            std::int64_t l = 0, r = 0;
            for (int k = 0; k < kBoundBlock; ++k) {
                l += Sample<T>(x, 2 * k);
                r += Sample<T>(x, 2 * k + 1);
            }
            for (int k = 0;; ++k) {
                ql[k] = static_cast<std::int32_t>(l);
                qr[k] = static_cast<std::int32_t>(r);
                if (k + 1 == sums) break;
                l += Sample<T>(x, 2 * (k + kBoundBlock)) - Sample<T>(x, 2 * k);
                r += Sample<T>(x, 2 * (k + kBoundBlock) + 1) - Sample<T>(x, 2 * k + 1);
            }
        }
        const int padded = blocks > 0 ? ((span + kBoundTile - 1) / kBoundTile) * kBoundTile + (blocks - 1) * kBoundBlock : 0;
        for (int k = sums; k < padded; ++k) ql[k] = qr[k] = 0;
        for (int t0 = 0; t0 < span; t0 += kBoundTile) {
            const int tile = span - t0 < kBoundTile ? span - t0 : kBoundTile;
            if (blocks > 0) StereoBlockBounds<V>(ql + t0, qr + t0, yl, yr, blocks, tile, suffix);
            for (int t = 0; t < tile; ++t) {
                const std::int64_t j = j0 + t0 + t;
                const double pen = w * static_cast<double>(j - best);
                const int col = BoundColumn<V>(t);
                if (blocks > 0 && static_cast<double>(suffix[0][col]) + pen >= bestScore) continue;
                const std::int64_t d = StereoDistance<V, T>(At<T>(base, j * 2), y, n, true, pen, bestScore,
                                                            &suffix[0][col], blocks > 0 ? chunks + 1 : 0, kBoundTile);
                if (d >= 0) {
                    const double score = static_cast<double>(d) + pen;
                    if (score < bestScore) {
                        bestScore = score;
                        best = j;
                    }
                }
            }
        }
    }
    return best;
}

// Adds one register of |x - y| terms to acc. 16-bit: |d| = max - min as an
// unsigned 16-bit lane, biased by -32768 into a signed one, so that each
// 32-bit lane gains |d0| + |d1| - 65536; bytes: each 64-bit lane gains the
// sum of eight |d|. A function rather than a lambda, whose body would be
// compiled without the instruction set of this file.
// With keep > 0 (16-bit only) only the last `keep` lanes' differences count.
template <typename V, typename T>
inline typename V::R AddAbsoluteTerms(typename V::R acc, const unsigned char* x, const unsigned char* y,
                                      int keep = 0) noexcept {
    if constexpr (sizeof(T) == 2) {
        const typename V::R xv = V::Load(x);
        const typename V::R yv = V::Load(y);
        typename V::R a = V::Sub16(V::Max16(xv, yv), V::Min16(xv, yv));
        if (keep > 0) a = V::KeepLast16(a, keep);
        return V::MaddAdd(acc, V::Xor(a, V::Set16(-32768)), V::Set16(1));
    } else {
        return V::Add64(acc, V::SadU8(V::Load(x), V::Load(y)));
    }
}

// Sum of |x - y| over `count` samples, or -1 as soon as a partial sum reaches
// `bound` (when prune is set). Two accumulators per group of steps keep two
// independent chains in flight.
template <typename V, typename T>
std::int64_t AbsoluteSum(const unsigned char* x, const unsigned char* y, std::int64_t count, bool prune,
                         std::int64_t bound) noexcept {
    using R = typename V::R;
    constexpr std::int64_t kStep = sizeof(T) == 2 ? V::kLanes : V::kBytes;  // samples per step
    // A look at the partial sum every 256 16-bit samples or 512 bytes on
    // 256- and 512-bit registers alike.
    constexpr std::int64_t kGroup = (V::kLanes >= 32 ? 1 : 2) * kPruneIterations;
    // 16-bit samples after the last whole step go in one more step over the
    // last kStep samples, with the differences already summed set to zero
    // (each pair of them then adds -65536, as the correction expects); bytes
    // one by one.
    const std::int64_t whole = count / kStep;
    const std::int64_t tail = count % kStep;
    const std::int64_t steps = whole + (sizeof(T) == 2 && V::kLanes >= 16 && tail > 0 && whole > 0 ? 1 : 0);
    std::int64_t total = 0;
    std::int64_t i = 0;
    for (std::int64_t s = 0; s < steps;) {
        const std::int64_t group = steps - s < kGroup ? steps - s : kGroup;
        R acc0 = V::Zero(), acc1 = V::Zero();
        const bool last = s + group == steps && steps > whole;
        const std::int64_t full = last ? group - 1 : group;
        std::int64_t g = 0;
        for (; g + 2 <= full; g += 2, i += 2 * kStep) {
            acc0 = AddAbsoluteTerms<V, T>(acc0, At<T>(x, i), At<T>(y, i));
            acc1 = AddAbsoluteTerms<V, T>(acc1, At<T>(x, i + kStep), At<T>(y, i + kStep));
        }
        if (g < full) {
            acc0 = AddAbsoluteTerms<V, T>(acc0, At<T>(x, i), At<T>(y, i));
            i += kStep;
        }
        if (last) {
            i = count - kStep;
            acc1 = AddAbsoluteTerms<V, T>(acc1, At<T>(x, i), At<T>(y, i), static_cast<int>(tail));
            i = count;
        }
        s += group;
        if constexpr (sizeof(T) == 2) total += V::Sum32(V::Add32(acc0, acc1)) + std::int64_t{65536} * group * (kStep / 2);
        else total += V::Sum64(V::Add64(acc0, acc1));
        if (prune && total >= bound) return -1;
    }
    for (; i < count; ++i) {
        const std::int64_t d = Sample<T>(x, i) - Sample<T>(y, i);
        total += d < 0 ? -d : d;
    }
    return total;
}

// SeekBestOverlap over exact integer distances. Mono distances come from the
// two energies and the cross term, (x - y)^2 summed = Ex + Ey - 2 Exy, the
// candidate energy a sliding sum; stereo distances are summed directly, with
// early stops.
template <typename V, typename T, int C>
std::int64_t SeekOverlap(const void* source, std::int64_t lo, std::int64_t hi, std::int64_t ref,
                         std::int64_t target, std::int64_t n, double w) noexcept {
    const unsigned char* base = static_cast<const unsigned char*>(source);
    if constexpr (C == 2) {
        return SeekStereoOverlap<V, T>(base, lo, hi, ref, target, n, w);
    } else {
        const unsigned char* y = At<T>(base, ref);
        const std::int64_t d0 = lo - target;
        const double firstPen = w * static_cast<double>(d0 < 0 ? -d0 : d0);
        std::int64_t best = lo;
        double bestScore = 0.0;
        // Energies of the reference and of the current candidate, whole and
        // up to each checkpoint (sliding sums as the candidate moves on).
        const std::int64_t checkFrames = kCheckSteps<V> * V::kLanes;
        const std::int64_t steps = n / V::kLanes;
        int checks = static_cast<int>((steps - 1) / kCheckSteps<V>);
        if (checks > kMaxChecks) checks = kMaxChecks;
        if (checks < 0) checks = 0;
        std::int64_t ey[kMaxChecks + 1] = {};
        std::int64_t ex[kMaxChecks + 1] = {};
        for (int m = 1; m <= checks; ++m) {
            ey[m] = ey[m - 1] + SumOfSquares<T>(base, ref + (m - 1) * checkFrames, checkFrames);
            ex[m] = ex[m - 1] + SumOfSquares<T>(base, lo + (m - 1) * checkFrames, checkFrames);
        }
        const std::int64_t eyAll = SumOfSquares<T>(base, ref, n);
        std::int64_t exAll = SumOfSquares<T>(base, lo, n);
        MonoChecks look;
        look.checks = checks;
        look.w = w;
        look.ey = ey;
        for (std::int64_t j = lo; j <= hi;) {
            const int block = hi - j + 1 >= kCandidateBlock ? kCandidateBlock : 1;
            // Energies of the block's candidates; the sliding sums move on to
            // the candidate after the block.
            std::int64_t exBlock[kCandidateBlock][kMaxChecks + 1];
            std::int64_t exAllBlock[kCandidateBlock];
            for (int k = 0; k < block; ++k) {
                // Each entry copied as it is moved on, in one loop: a copy
                // loop of its own becomes a string move, or a vector load of
                // entries just stored one by one, both of which stall.
                const std::int64_t at = j + k;
                const bool moves = at < hi;
                const std::int64_t out = moves ? Sample<T>(base, at) : 0;
                exBlock[k][0] = 0;
                for (int m = 1; m <= checks; ++m) {
                    exBlock[k][m] = ex[m];
                    if (moves) {
                        const std::int64_t in = Sample<T>(base, at + m * checkFrames);
                        ex[m] += in * in - out * out;
                    }
                }
                exAllBlock[k] = exAll;
                if (moves) {
                    const std::int64_t in = Sample<T>(base, at + n);
                    exAll += in * in - out * out;
                }
            }
            look.active = j > lo;
            look.bestScore = bestScore;
            std::int64_t cross[kCandidateBlock];
            const bool any = block == kCandidateBlock
                                 ? CrossSums<V, T, kCandidateBlock>(At<T>(base, j), y, n, cross, exBlock, look)
                                 : CrossSums<V, T, 1>(At<T>(base, j), y, n, cross, exBlock, look);
            for (int k = 0; k < block; ++k, ++j) {
                if (!any) continue;
                const double d = static_cast<double>(exAllBlock[k] + eyAll - 2 * cross[k]);
                if (j == lo) {
                    bestScore = d + firstPen;
                } else {
                    const double score = d + w * static_cast<double>(j - best);
                    if (score < bestScore) {
                        bestScore = score;
                        best = j;
                    }
                }
            }
        }
        return best;
    }
}

// Lower bounds of lead-in distances from sums over blocks of kLeadBlock
// frames: within a block the sum of |d| of a channel is at least |sum of d|,
// the difference of the candidate's block sum (a moving sum over the source)
// and the reference's. lb[m] = sum over blocks and channels of that, for
// every candidate m at once, lanes across candidates; gives false, with no
// bounds, when the moving sums would not fit the caller's store.
//
// The moving sums are kept by the residue of their start modulo the
// candidate step, q[c][r * row + i] = the sum of kLeadBlock frames of
// channel c from leadIn + r + step * i, so that block b of candidates m,
// m + 1, ... lies side by side at r = 16b mod step, i = m + 16b / step.
// |block sum of d| <= 16 * 65535 < 2^20 and at most 2 * 128 of them are
// added: 32-bit lanes hold the bounds. Blocks of 16 frames prune a little
// less than blocks of 8 but cost half as much, and these sums are cheap.
constexpr int kLeadBlock = 16;
constexpr int kMaxLeadBlocks = 128;
constexpr int kLeadStore = 2560;        // moving sums per channel
constexpr int kMaxLeadCandidates = 800;  // windowFrames / step < 800 (step >= 1)

// Channel c of V::kLanes / 2 consecutive frames from p as 32-bit lanes: a
// multiply-add against (1, 0) or (0, 1) picks one sample of each stereo pair.
template <typename V, typename T, int C>
inline typename V::R ChannelLanes32(const unsigned char* p, int c) noexcept {
    if constexpr (C == 1) {
        if constexpr (sizeof(T) == 2) return V::Load16As32(p);
        else return V::LoadBytesAs32(p);
    } else {
        const typename V::R pick = V::Set32(c == 0 ? 1 : 0x10000);
        return V::Madd(LoadLanes<V, T>(p), pick);
    }
}

template <typename V, typename T, int C>
bool LeadInBounds(const unsigned char* base, std::int64_t reference, std::int64_t leadIn, std::int64_t windowFrames,
                  std::int64_t step, std::int64_t candidates, std::int32_t (*q)[kLeadStore],
                  std::int32_t* lb) noexcept {
    using R = typename V::R;
    constexpr int kLanes32 = V::kLanes / 2;
    // On 128-bit registers (four candidates a register, and no 32-bit
    // absolute value) the bounds cost more than they save.
    if constexpr (kLanes32 < 8) return false;
    std::int64_t blocks = windowFrames / kLeadBlock < kMaxLeadBlocks ? windowFrames / kLeadBlock : kMaxLeadBlocks;
    const std::int64_t padded = (candidates + kLanes32 - 1) / kLanes32 * kLanes32;
    std::int64_t row = 0;
    for (; blocks > 0; --blocks) {
        row = padded + ((blocks - 1) * kLeadBlock + step - 1) / step;
        if (row * step <= kLeadStore) break;
    }
    if (blocks <= 0) return false;
    const std::int64_t span = (candidates - 1) * step + (blocks - 1) * kLeadBlock + 1;
    std::int32_t yb[C][kMaxLeadBlocks];
    for (int c = 0; c < C; ++c) {
        for (std::int64_t b = 0; b < blocks; ++b) {
            std::int64_t sum = 0;
            for (int k = 0; k < kLeadBlock; ++k) sum += Sample<T>(base, (reference + b * kLeadBlock + k) * C + c);
            yb[c][b] = static_cast<std::int32_t>(sum);
        }
        for (std::int64_t k = 0; k < row * step; ++k) q[c][k] = 0;
        std::int64_t k = 0;
        if (step == 1) {
            // Whole registers of moving sums: kLeadBlock loads of consecutive
            // frames' samples of channel c as 32-bit lanes, added.
            for (; k + kLanes32 <= span; k += kLanes32) {
                R sum = V::Zero();
                for (int t = 0; t < kLeadBlock; ++t) {
                    sum = V::Add32(sum, ChannelLanes32<V, T, C>(At<T>(base, (leadIn + k + t) * C), c));
                }
                V::Store(reinterpret_cast<unsigned char*>(q[c] + k), sum);
            }
        }
        if (k < span) {
            std::int64_t sum = 0;
            for (int t = 0; t < kLeadBlock; ++t) sum += Sample<T>(base, (leadIn + k + t) * C + c);
            std::int64_t r = k % step, i = k / step;
            for (;; ++k) {
                q[c][r * row + i] = static_cast<std::int32_t>(sum);
                if (k + 1 == span) break;
                sum += Sample<T>(base, (leadIn + k + kLeadBlock) * C + c) - Sample<T>(base, (leadIn + k) * C + c);
                if (++r == step) {
                    r = 0;
                    ++i;
                }
            }
        }
    }
    std::int32_t at[kMaxLeadBlocks];
    for (std::int64_t b = 0; b < blocks; ++b) {
        at[b] = static_cast<std::int32_t>(((b * kLeadBlock) % step) * row + (b * kLeadBlock) / step);
    }
    for (std::int64_t m = 0; m < candidates; m += kLanes32) {
        R acc = V::Zero();
        for (std::int64_t b = 0; b < blocks; ++b) {
            for (int c = 0; c < C; ++c) {
                acc = V::Add32(acc, V::Abs32(V::Sub32(V::Load32(q[c] + at[b] + m), V::Set32(yb[c][b]))));
            }
        }
        V::Store(reinterpret_cast<unsigned char*>(lb + m), acc);
    }
    return true;
}

// The lead-in search picks the smallest distance and, among equal ones, the
// smallest shift: a choice that does not depend on the order in which the
// candidates are visited. Every eighth candidate goes first, so that a good
// distance is known early and most of the others stop at their bound or
// after a part of their sum; the rest follow. A candidate stops once its
// bound or partial sum exceeds the best distance, or reaches it when it lies
// after the best (where a tie would lose anyway).
template <typename V, typename T, int C>
std::int64_t SeekLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,
                        std::int64_t windowFrames) noexcept {
    constexpr std::int64_t kCoarse = 8;
    const unsigned char* base = static_cast<const unsigned char*>(source);
    const unsigned char* y = At<T>(base, reference * C);
    const std::int64_t count = windowFrames * C;
    std::int64_t step = windowFrames / 400;
    if (step == 0) step = 1;
    const std::int64_t candidates = (windowFrames + step - 1) / step;
    std::int32_t q[C][kLeadStore];
    std::int32_t lb[kMaxLeadCandidates + V::kLanes / 2];
    const bool bounded = LeadInBounds<V, T, C>(base, reference, leadIn, windowFrames, step, candidates, q, lb);
    std::int64_t best = 0;
    std::int64_t bestDistance = AbsoluteSum<V, T>(At<T>(base, leadIn * C), y, count, false, 0);
    auto visit = [&](std::int64_t m) {
        const std::int64_t bound = m < best ? bestDistance + 1 : bestDistance;
        if (bounded && lb[m] >= bound) return;
        const std::int64_t d = AbsoluteSum<V, T>(At<T>(base, (leadIn + m * step) * C), y, count, true, bound);
        if (d >= 0 && d < bound) {
            bestDistance = d;
            best = m;
        }
    };
    for (std::int64_t m = kCoarse; m < candidates; m += kCoarse) visit(m);
    for (std::int64_t m = 1; m < candidates; ++m) {
        if (m % kCoarse != 0) visit(m);
    }
    return best * step;
}

}  // namespace
}  // namespace tarnolim::stretch
