// The vector kernels of FFTCore's stages and of the wave transforms' first
// and last passes, written once over a vector type V and compiled three
// times: with two SSE2 lanes (fft_sse2.cpp), four AVX2 lanes (fft_avx2.cpp)
// and eight AVX-512 lanes (fft_avx512.cpp), the last two including this
// file under their own target. Every
// value meets the operations of FFTCore in its plain order, with no
// contraction; only the order in which independent butterflies are visited
// differs, and values no output depends on are not computed.
//
// V provides: kLanes; T (the register); Zero, Set1, Load, Store, Add, Sub,
// Mul, Sqrt, Negate (the sign flipped), SwapPairs (lanes 2p and 2p + 1
// exchanged); LoadInt16 (kLanes samples as doubles); StoreInt16 (kLanes
// values truncated toward zero and saturated as TruncToInt16 does);
// LoadGroups / StoreGroups (kLanes groups of four neighbouring points to and
// from four registers, register t holding point t of each group); and
// StoreGroupsAt (the same store with lane l's group at its own place).
//
// Included only by those three files, each inside its own unnamed namespace
// of tarnolim::spectral, after <bit>, <cmath>, <cstdint> and fft_stages.hpp, with
// TARNOLIM_FFT_KERNEL defined as the attributes its functions take.

template <class V>
struct Butterfly {
    typename V::T r0, i0, r1, i1;
};

// One butterfly of FFTCore: t = point 1 times the twiddle; point 1 becomes
// point 0 - t and point 0 becomes point 0 + t.
template <class V>
TARNOLIM_FFT_KERNEL inline void Apply(Butterfly<V>& b, typename V::T wr, typename V::T wi) noexcept {
    const auto tr = V::Sub(V::Mul(b.r1, wr), V::Mul(b.i1, wi));
    const auto ti = V::Add(V::Mul(b.i1, wr), V::Mul(b.r1, wi));
    b.r1 = V::Sub(b.r0, tr);
    b.i1 = V::Sub(b.i0, ti);
    b.r0 = V::Add(b.r0, tr);
    b.i0 = V::Add(b.i0, ti);
}

// Stages one and two on the four points 4q ... 4q + 3 of kLanes groups:
// (0, 1) and (2, 3), then (0, 2) and (1, 3).
template <class V>
TARNOLIM_FFT_KERNEL inline void Radix4(typename V::T (&re)[4], typename V::T (&im)[4], const FirstTwiddles& w) noexcept {
    const auto w1r = V::Set1(w.r1), w1i = V::Set1(w.i1);
    Butterfly<V> p01{re[0], im[0], re[1], im[1]};
    Butterfly<V> p23{re[2], im[2], re[3], im[3]};
    Apply<V>(p01, w1r, w1i);
    Apply<V>(p23, w1r, w1i);
    Butterfly<V> p02{p01.r0, p01.i0, p23.r0, p23.i0};
    Butterfly<V> p13{p01.r1, p01.i1, p23.r1, p23.i1};
    Apply<V>(p02, V::Set1(w.r20), V::Set1(w.i20));
    Apply<V>(p13, V::Set1(w.r21), V::Set1(w.i21));
    re[0] = p02.r0;
    im[0] = p02.i0;
    re[1] = p13.r0;
    im[1] = p13.i0;
    re[2] = p02.r1;
    im[2] = p02.i1;
    re[3] = p13.r1;
    im[3] = p13.i1;
}

// The butterflies of the stage of this half, groups [first, first + groups)
// of every block (groups a multiple of kLanes), with their twiddles at wr,
// wi indexed from first: kLanes neighbouring groups share a register.
template <class V>
TARNOLIM_FFT_KERNEL void StageRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
                                  std::ptrdiff_t first, std::ptrdiff_t groups, const double* wr,
                                  const double* wi) noexcept {
    for (std::ptrdiff_t block = first; block < n; block += 2 * half) {
        double* r0 = realPart + block;
        double* i0 = imagPart + block;
        double* r1 = r0 + half;
        double* i1 = i0 + half;
        for (std::ptrdiff_t g = 0; g < groups; g += V::kLanes) {
            Butterfly<V> f{V::Load(r0 + g), V::Load(i0 + g), V::Load(r1 + g), V::Load(i1 + g)};
            Apply<V>(f, V::Load(wr + g), V::Load(wi + g));
            V::Store(r0 + g, f.r0);
            V::Store(i0 + g, f.i0);
            V::Store(r1 + g, f.r1);
            V::Store(i1 + g, f.i1);
        }
    }
}

// The stages of this half and of twice it in one pass: each block of 4h
// points goes through the butterflies (a, b) and (c, d) of the first stage,
// then (a, c) and (b, d) of the second, with a = g, b = g + h, c = g + 2h,
// d = g + 3h, while it is in registers; groups [first, first + groups).
// Every value meets the same operations as in two separate passes. The
// twiddles: w1 of the first stage for groups g, w2 and w3 of the second for
// groups g and g + h, all indexed from first.
template <class V>
TARNOLIM_FFT_KERNEL void StagePairRun(double* realPart, double* imagPart, std::ptrdiff_t n, std::ptrdiff_t half,
                                      std::ptrdiff_t first, std::ptrdiff_t groups, const PairTwiddles& w) noexcept {
    for (std::ptrdiff_t block = first; block < n; block += 4 * half) {
        double* ra = realPart + block;
        double* ia = imagPart + block;
        for (std::ptrdiff_t g = 0; g < groups; g += V::kLanes) {
            Butterfly<V> ab{V::Load(ra + g), V::Load(ia + g), V::Load(ra + g + half), V::Load(ia + g + half)};
            Butterfly<V> cd{V::Load(ra + g + 2 * half), V::Load(ia + g + 2 * half), V::Load(ra + g + 3 * half),
                            V::Load(ia + g + 3 * half)};
            const auto w1r = V::Load(w.r1 + g), w1i = V::Load(w.i1 + g);
            Apply<V>(ab, w1r, w1i);
            Apply<V>(cd, w1r, w1i);
            Butterfly<V> ac{ab.r0, ab.i0, cd.r0, cd.i0};
            Butterfly<V> bd{ab.r1, ab.i1, cd.r1, cd.i1};
            Apply<V>(ac, V::Load(w.r2 + g), V::Load(w.i2 + g));
            Apply<V>(bd, V::Load(w.r3 + g), V::Load(w.i3 + g));
            V::Store(ra + g, ac.r0);
            V::Store(ia + g, ac.i0);
            V::Store(ra + g + half, bd.r0);
            V::Store(ia + g + half, bd.i0);
            V::Store(ra + g + 2 * half, ac.r1);
            V::Store(ia + g + 2 * half, ac.i1);
            V::Store(ra + g + 3 * half, bd.r1);
            V::Store(ia + g + 3 * half, bd.i1);
        }
    }
}

// The low `bits` bits of x in reverse order (1 <= bits <= 32).
inline std::size_t ReverseBits(std::size_t x, int bits) noexcept {
    auto v = static_cast<std::uint32_t>(x);
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    v = (v >> 16) | (v << 16);
    return static_cast<std::size_t>(v >> (32 - bits));
}

inline int Log2(std::size_t n) noexcept {
    int bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    return bits;
}

// Forward, stages one and two straight from the samples (n >= 4 kLanes).
// After the bit reversal, point 4q + t of the transform holds sample
// rev2(t) n/4 + u with u = rev(q) over log2(n) - 2 bits: so the quarters of
// the block are read side by side, lane l of register "row r" holding
// sample r n/4 + u + l, the imaginary parts are the zeros the scratch
// starts with, and each lane's four results go to their group q. The u
// are visited so that the groups written one after another are
// neighbours: u + {0, 1/2, 1/4, 3/4} of the quarter go to the groups
// rev(u) + {0, 1, 2, 3}, whole cache lines at a time.
//
// Where the twiddle at angle 0 is exactly 1 + 0i (cos(0) = 1, sin(0) = +0,
// as every math library gives them), its butterflies on these points
// reduce to sums and differences: the real parts are integers (never -0)
// and the imaginary parts +0, so t = x*1 - (+0)(+0) = x, t' = (+0)*1 +
// x(+0) = +0 (+0 plus a zero of either sign), and the results are a + x,
// a - x and +0 +- (+0) = +0. The stage-two butterfly at the other angle
// is computed in full.
template <class V>
TARNOLIM_FFT_KERNEL void ForwardFirstPass(const std::int16_t* samples, double* realPart, double* imagPart,
                                          std::size_t n, const FirstTwiddles& wIn) noexcept {
    const FirstTwiddles w = wIn;
    const bool unit = w.r1 == 1.0 && w.i1 == 0.0 && !std::signbit(w.i1) && w.r20 == 1.0 && w.i20 == 0.0 &&
                      !std::signbit(w.i20);
    const auto w21r = V::Set1(w.r21), w21i = V::Set1(w.i21);
    const std::size_t quarter = n / 4;
    const int bits = Log2(quarter);
    std::size_t laneOffset[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) laneOffset[l] = ReverseBits(static_cast<std::size_t>(l), bits);
    const std::size_t sets = quarter >= 4 * V::kLanes ? 4 : 1;
    const std::size_t setOffset[4] = {0, quarter / 2, quarter / 4, 3 * quarter / 4};
    for (std::size_t v = 0; v < quarter / sets; v += V::kLanes) {
        for (std::size_t j = 0; j < sets; ++j) {
            const std::size_t u = v + setOffset[j];
            typename V::T re[4] = {V::LoadInt16(samples + u), V::LoadInt16(samples + 2 * quarter + u),
                                   V::LoadInt16(samples + quarter + u),
                                   V::LoadInt16(samples + 3 * quarter + u)};
            typename V::T im[4] = {V::Zero(), V::Zero(), V::Zero(), V::Zero()};
            if (unit) {
                const auto a = V::Add(re[0], re[1]), b = V::Sub(re[0], re[1]);
                const auto c = V::Add(re[2], re[3]), d = V::Sub(re[2], re[3]);
                Butterfly<V> p13{b, V::Zero(), d, V::Zero()};
                Apply<V>(p13, w21r, w21i);
                re[0] = V::Add(a, c);
                re[2] = V::Sub(a, c);
                re[1] = p13.r0;
                im[1] = p13.i0;
                re[3] = p13.r1;
                im[3] = p13.i1;
            } else {
                Radix4<V>(re, im, w);
            }
            const std::size_t base = ReverseBits(u, bits);
            std::size_t group[V::kLanes];
            for (int l = 0; l < V::kLanes; ++l) group[l] = base + laneOffset[l];
            V::StoreGroupsAt(realPart, group, re);
            V::StoreGroupsAt(imagPart, group, im);
        }
    }
}

// Inverse, stages one and two in place over points already in bit-reversed
// order (n a multiple of 4 kLanes).
template <class V>
TARNOLIM_FFT_KERNEL void InPlaceFirstPass(double* realPart, double* imagPart, std::size_t n, const FirstTwiddles& w) noexcept {
    for (std::size_t p = 0; p < n; p += 4 * V::kLanes) {
        typename V::T re[4], im[4];
        V::LoadGroups(realPart + p, re);
        V::LoadGroups(imagPart + p, im);
        Radix4<V>(re, im, w);
        V::StoreGroups(realPart + p, re);
        V::StoreGroups(imagPart + p, im);
    }
}

// Stages one to three on the eight points 8q ... 8q + 7 of kLanes groups:
// stages one and two on each half, then (t, t + 4) with the third stage's
// twiddle of group t.
template <class V>
TARNOLIM_FFT_KERNEL inline void Radix8(typename V::T (&re)[8], typename V::T (&im)[8], const FirstTwiddles& w,
                                       const ThirdTwiddles& w3) noexcept {
    typename V::T r0[4] = {re[0], re[1], re[2], re[3]}, i0[4] = {im[0], im[1], im[2], im[3]};
    typename V::T r1[4] = {re[4], re[5], re[6], re[7]}, i1[4] = {im[4], im[5], im[6], im[7]};
    Radix4<V>(r0, i0, w);
    Radix4<V>(r1, i1, w);
    for (int t = 0; t < 4; ++t) {
        Butterfly<V> b{r0[t], i0[t], r1[t], i1[t]};
        Apply<V>(b, V::Set1(w3.r[t]), V::Set1(w3.i[t]));
        re[t] = b.r0;
        im[t] = b.i0;
        re[t + 4] = b.r1;
        im[t + 4] = b.i1;
    }
}

// The eight points of kLanes groups to their places: lane l's at
// 4 group[l] ... 4 group[l] + 7.
template <class V>
TARNOLIM_FFT_KERNEL inline void StoreEightPoints(double* realPart, double* imagPart,
                                                 const std::size_t (&group)[V::kLanes], const typename V::T (&re)[8],
                                                 const typename V::T (&im)[8]) noexcept {
    std::size_t upper[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) upper[l] = group[l] + 1;
    const typename V::T re0[4] = {re[0], re[1], re[2], re[3]}, re1[4] = {re[4], re[5], re[6], re[7]};
    const typename V::T im0[4] = {im[0], im[1], im[2], im[3]}, im1[4] = {im[4], im[5], im[6], im[7]};
    V::StoreGroupsAt(realPart, group, re0);
    V::StoreGroupsAt(realPart, upper, re1);
    V::StoreGroupsAt(imagPart, group, im0);
    V::StoreGroupsAt(imagPart, upper, im1);
}

// Forward, stages one to three straight from the samples (n >= 8 kLanes):
// after the bit reversal, point 8q + t holds sample rev3(t) n/8 + u with
// u = rev(q) over log2(n) - 3 bits, so the eighths of the block are read
// side by side, lane l of row t holding sample rev3(t) n/8 + u + l, and each
// lane's eight results go to their group q, one cache line of each array.
// Stages one and two reduce as in ForwardFirstPass where the twiddle at
// angle 0 is exactly 1 + 0i; stage three is computed in full.
template <class V>
TARNOLIM_FFT_KERNEL void ForwardFirstPassEight(const std::int16_t* samples, double* realPart, double* imagPart,
                                               std::size_t n, const FirstTwiddles& wIn,
                                               const ThirdTwiddles& w3In) noexcept {
    using T = typename V::T;
    const FirstTwiddles w = wIn;
    const ThirdTwiddles w3 = w3In;
    const bool unit = w.r1 == 1.0 && w.i1 == 0.0 && !std::signbit(w.i1) && w.r20 == 1.0 && w.i20 == 0.0 &&
                      !std::signbit(w.i20);
    const auto w21r = V::Set1(w.r21), w21i = V::Set1(w.i21);
    constexpr std::size_t kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const std::size_t eighth = n / 8;
    const int bits = Log2(eighth);
    std::size_t laneOffset[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) laneOffset[l] = ReverseBits(static_cast<std::size_t>(l), bits);
    for (std::size_t u = 0; u < eighth; u += V::kLanes) {
        T re[8], im[8];
        for (int t = 0; t < 8; ++t) {
            re[t] = V::LoadInt16(samples + kRev3[t] * eighth + u);
            im[t] = V::Zero();
        }
        if (unit) {
            for (int h = 0; h < 8; h += 4) {
                const auto a = V::Add(re[h], re[h + 1]), b = V::Sub(re[h], re[h + 1]);
                const auto c = V::Add(re[h + 2], re[h + 3]), d = V::Sub(re[h + 2], re[h + 3]);
                Butterfly<V> p13{b, V::Zero(), d, V::Zero()};
                Apply<V>(p13, w21r, w21i);
                re[h] = V::Add(a, c);
                re[h + 2] = V::Sub(a, c);
                re[h + 1] = p13.r0;
                im[h + 1] = p13.i0;
                re[h + 3] = p13.r1;
                im[h + 3] = p13.i1;
            }
            for (int t = 0; t < 4; ++t) {
                Butterfly<V> b{re[t], im[t], re[t + 4], im[t + 4]};
                Apply<V>(b, V::Set1(w3.r[t]), V::Set1(w3.i[t]));
                re[t] = b.r0;
                im[t] = b.i0;
                re[t + 4] = b.r1;
                im[t + 4] = b.i1;
            }
        } else {
            Radix8<V>(re, im, w, w3);
        }
        const std::size_t base = ReverseBits(u, bits);
        std::size_t group[V::kLanes];
        for (int l = 0; l < V::kLanes; ++l) group[l] = 2 * (base + laneOffset[l]);
        StoreEightPoints<V>(realPart, imagPart, group, re, im);
    }
}

// Inverse, the spectrum and stages one to three in one pass (n >= 32).
// Bin k = a + b n/8 (a < n/8, b = 0 ... 3) belongs at the bit-reversed place
// 8 rev(a) + rev3(b) and its Hermitian mirror n - k = (n/8 - a) + (7 - b) n/8
// at 8 rev(n/8 - a) + rev3(7 - b): so the bins of a and of n/8 - a, taken
// together, fill the two groups of eight points at 8 rev(a) and
// 8 rev(n/8 - a), which go through the first three stages in the lanes of
// one register (a pair of lanes per a) and are stored once. Bins 0 and n/2
// are their own mirrors; with the bins of n/8, 2n/8 and 3n/8 and their
// mirrors they fill group 0. Where a = n/16 the two groups are one and its
// two lanes hold the same values.
template <class V>
TARNOLIM_FFT_KERNEL void InverseFirstPass(const double* magnitude, const double* phase, double* realPart,
                                          double* imagPart, std::size_t n, const FirstTwiddles& w,
                                          const ThirdTwiddles& w3) noexcept {
    using T = typename V::T;
    constexpr int kPairs = V::kLanes / 2;
    constexpr int kLow[4] = {0, 4, 2, 6};        // rev3(b)
    constexpr int kMirrorLow[4] = {7, 3, 5, 1};  // rev3(7 - b)
    const std::size_t eighth = n / 8;
    {
        // Group 0 in every lane: bins b n/8 (b = 0 ... 4) at rev3(b), the
        // mirrors of b = 1 ... 3 at rev3(8 - b).
        constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        double pr[8] = {}, pi[8] = {};
        for (int b = 0; b <= 4; ++b) {
            const std::size_t k = static_cast<std::size_t>(b) * eighth;
            const double x = magnitude[k] * std::cos(phase[k]);
            const double y = magnitude[k] * std::sin(phase[k]);
            pr[kRev3[b]] = x;
            pi[kRev3[b]] = y;
            if (b > 0 && b < 4) {
                pr[kRev3[8 - b]] = x;
                pi[kRev3[8 - b]] = -y;
            }
        }
        T re[8], im[8];
        for (int t = 0; t < 8; ++t) {
            re[t] = V::Set1(pr[t]);
            im[t] = V::Set1(pi[t]);
        }
        Radix8<V>(re, im, w, w3);
        std::size_t group[V::kLanes] = {};
        StoreEightPoints<V>(realPart, imagPart, group, re, im);
    }
    // The groups go by the bit-reversed counter: with r = rev(a - 1), rev(a)
    // is r with its top t + 1 bits flipped (t the trailing ones of a - 1),
    // and rev(n/8 - a) = rev(~(a - 1)) is r with all its bits flipped.
    const std::size_t pairs = eighth / 2;  // a = 1 ... n/16, a multiple of kPairs
    std::size_t reversed = 0;              // rev(a - 1)
    for (std::size_t a0 = 1; a0 <= pairs; a0 += kPairs) {
        alignas(64) double lowRe[4][V::kLanes], lowIm[4][V::kLanes], lowMag[4][V::kLanes];
        std::size_t group[V::kLanes];
        for (int p = 0; p < kPairs; ++p) {
            const std::size_t a = a0 + static_cast<std::size_t>(p);
            const std::size_t c = eighth - a;
            group[2 * p + 1] = 2 * (reversed ^ (eighth - 1));
            reversed ^= eighth - (eighth >> (std::countr_zero(~(a - 1)) + 1));
            group[2 * p] = 2 * reversed;
            for (int b = 0; b < 4; ++b) {
                const std::size_t k = a + static_cast<std::size_t>(b) * eighth;
                const std::size_t m = c + static_cast<std::size_t>(b) * eighth;
                CosSin(phase[k], &lowRe[b][2 * p], &lowIm[b][2 * p]);
                CosSin(phase[m], &lowRe[b][2 * p + 1], &lowIm[b][2 * p + 1]);
                lowMag[b][2 * p] = magnitude[k];
                lowMag[b][2 * p + 1] = magnitude[m];
            }
        }
        // Each bin is its magnitude times the cosine and the sine of its
        // phase, one product each, taken here in the registers. The
        // mirrored points of lane 2p are the bins of lane 2p + 1
        // conjugated, and the other way round.
        T re[8], im[8];
        for (int b = 0; b < 4; ++b) {
            const auto mag = V::Load(lowMag[b]);
            re[kLow[b]] = V::Mul(V::Load(lowRe[b]), mag);
            im[kLow[b]] = V::Mul(V::Load(lowIm[b]), mag);
            re[kMirrorLow[b]] = V::SwapPairs(re[kLow[b]]);
            im[kMirrorLow[b]] = V::Negate(V::SwapPairs(im[kLow[b]]));
        }
        Radix8<V>(re, im, w, w3);
        StoreEightPoints<V>(realPart, imagPart, group, re, im);
    }
}

// Forward, the last two stages (half h = n/4 and 2h) for groups [first,
// first + groups) with their twiddles in w, and the bins they make, scaled
// by `scale` (1/n, exact): magnitude sqrt(r r + i i) and phase atan2(i, r).
// Bins g and g + h come from the sums of the last stage; of its
// differences only the one of group 0 is a returned bin (n/2). Then the
// phases of the run, then the twiddles of the next run (nextGroups of them,
// from `run` into `next`): each math function's calls one after another,
// which runs markedly faster than atan2 and sincos taken in turns.
template <class V>
TARNOLIM_FFT_KERNEL void ForwardLastPairRun(const double* realPart, const double* imagPart, std::size_t n,
                                            std::size_t first, std::size_t groups, const PairTwiddles& w,
                                            double scale, double* magnitude, double* phase, PairTwiddleRun& run,
                                            PairTwiddles& next, std::size_t nextGroups) noexcept {
    const std::size_t h = n / 4;
    alignas(64) double binRe[2 * kStageRun];
    alignas(64) double binIm[2 * kStageRun];
    const auto s = V::Set1(scale);
    const double* ra = realPart + first;
    const double* ia = imagPart + first;
    double* mag = magnitude + first;
    double* ph = phase + first;
    for (std::size_t g = 0; g < groups; g += V::kLanes) {
        Butterfly<V> ab{V::Load(ra + g), V::Load(ia + g), V::Load(ra + g + h), V::Load(ia + g + h)};
        Butterfly<V> cd{V::Load(ra + g + 2 * h), V::Load(ia + g + 2 * h), V::Load(ra + g + 3 * h),
                        V::Load(ia + g + 3 * h)};
        const auto w1r = V::Load(w.r1 + g), w1i = V::Load(w.i1 + g);
        Apply<V>(ab, w1r, w1i);
        Apply<V>(cd, w1r, w1i);
        // (a, c) with w2 gives bin first + g; (b, d) with w3 bin first + g + h.
        const auto w2r = V::Load(w.r2 + g), w2i = V::Load(w.i2 + g);
        const auto t2r = V::Sub(V::Mul(cd.r0, w2r), V::Mul(cd.i0, w2i));
        const auto t2i = V::Add(V::Mul(cd.i0, w2r), V::Mul(cd.r0, w2i));
        const auto w3r = V::Load(w.r3 + g), w3i = V::Load(w.i3 + g);
        const auto t3r = V::Sub(V::Mul(cd.r1, w3r), V::Mul(cd.i1, w3i));
        const auto t3i = V::Add(V::Mul(cd.i1, w3r), V::Mul(cd.r1, w3i));
        const auto xr = V::Mul(V::Add(ab.r0, t2r), s);
        const auto xi = V::Mul(V::Add(ab.i0, t2i), s);
        const auto yr = V::Mul(V::Add(ab.r1, t3r), s);
        const auto yi = V::Mul(V::Add(ab.i1, t3i), s);
        V::Store(mag + g, V::Sqrt(V::Add(V::Mul(xr, xr), V::Mul(xi, xi))));
        V::Store(mag + g + h, V::Sqrt(V::Add(V::Mul(yr, yr), V::Mul(yi, yi))));
        if (first + g == 0) {
            alignas(64) double zr[V::kLanes], zi[V::kLanes];
            V::Store(zr, V::Mul(V::Sub(ab.r0, t2r), s));
            V::Store(zi, V::Mul(V::Sub(ab.i0, t2i), s));
            magnitude[2 * h] = std::sqrt(zr[0] * zr[0] + zi[0] * zi[0]);
            phase[2 * h] = std::atan2(zi[0], zr[0]);
        }
        V::Store(binRe + g, xr);
        V::Store(binIm + g, xi);
        V::Store(binRe + kStageRun + g, yr);
        V::Store(binIm + kStageRun + g, yi);
    }
    for (std::size_t g = 0; g < groups; ++g) ph[g] = std::atan2(binIm[g], binRe[g]);
    for (std::size_t g = 0; g < groups; ++g) ph[g + h] = std::atan2(binIm[kStageRun + g], binRe[kStageRun + g]);
    run.Fill(next, 0, static_cast<std::ptrdiff_t>(nextGroups));
}

// Inverse, the last two stages for groups [first, first + groups), only as
// far as the real parts of the results, which go out as 16-bit values:
// of the pair (a, b) of the first of the two stages only the real parts
// are needed, of (c, d) everything; of the last stage only real parts. The
// next run's twiddles are taken a few at a time between the sweeps (only
// sincos is called here, so spreading its calls costs nothing).
template <class V>
TARNOLIM_FFT_KERNEL void InverseLastPairRun(const double* realPart, const double* imagPart, std::size_t n,
                                            std::size_t first, std::size_t groups, const PairTwiddles& w,
                                            std::int16_t* samples, PairTwiddleRun& run, PairTwiddles& next,
                                            std::size_t nextGroups) noexcept {
    const std::size_t h = n / 4;
    const std::size_t share = (nextGroups * V::kLanes + groups - 1) / groups;
    std::size_t filled = 0;
    const double* ra = realPart + first;
    const double* ia = imagPart + first;
    std::int16_t* out = samples + first;
    for (std::size_t g = 0; g < groups; g += V::kLanes) {
        const auto w1r = V::Load(w.r1 + g), w1i = V::Load(w.i1 + g);
        const auto ar = V::Load(ra + g);
        const auto br = V::Load(ra + g + h), bi = V::Load(ia + g + h);
        const auto t1r = V::Sub(V::Mul(br, w1r), V::Mul(bi, w1i));
        const auto a1r = V::Add(ar, t1r);
        const auto b1r = V::Sub(ar, t1r);
        Butterfly<V> cd{V::Load(ra + g + 2 * h), V::Load(ia + g + 2 * h), V::Load(ra + g + 3 * h),
                        V::Load(ia + g + 3 * h)};
        Apply<V>(cd, w1r, w1i);
        const auto t2r = V::Sub(V::Mul(cd.r0, V::Load(w.r2 + g)), V::Mul(cd.i0, V::Load(w.i2 + g)));
        const auto t3r = V::Sub(V::Mul(cd.r1, V::Load(w.r3 + g)), V::Mul(cd.i1, V::Load(w.i3 + g)));
        V::StoreInt16(out + g, V::Add(a1r, t2r));
        V::StoreInt16(out + g + 2 * h, V::Sub(a1r, t2r));
        V::StoreInt16(out + g + h, V::Add(b1r, t3r));
        V::StoreInt16(out + g + 3 * h, V::Sub(b1r, t3r));
        const std::size_t take = nextGroups - filled < share ? nextGroups - filled : share;
        run.Fill(next, static_cast<std::ptrdiff_t>(filled), static_cast<std::ptrdiff_t>(take));
        filled += take;
    }
}
