// The vector forms of the volume and level kernels, written once over a
// register type V and compiled three times, by volume_sse2.cpp on 128-bit,
// volume_avx2.cpp on 256-bit and volume_avx512.cpp on 512-bit registers.
// Everything here has internal linkage, so each file's copy is compiled for
// its own instruction set only.
//
// - GetWVol's and RangeWaveData's extremes: exact integer maxima and minima,
//   taken in any order.
// - ChWaveVolume's ramp: each sample widened to a double, multiplied by its
//   frame's gain, truncated and saturated with the plain form's IEEE
//   operations, so the same bits; the gains are the plain form's chain of
//   additions, taken in closed form where that is exact (RampGains).
// - ChWaveVolume with one gain for a whole run: the result for a sample then
//   depends on its value alone, so an integer form (ConstantGain below) is
//   run wherever it has been seen to give the double form's result for every
//   one of the 65536 (or 256) values, under the caller's rounding mode; the
//   double form otherwise.
#pragma once

// The including file brings <cmath>, <cstdint> and <cstring> in before it
// switches the instruction set, so that no library code is compiled for it.

namespace tarnolim::level {
namespace {

// Products are limited only where a product can leave the int range or be
// NaN: with |gain| below these, truncation to int32 is exact and the packing
// instructions saturate to the format exactly as the plain clamps do.
constexpr double kWideUnclamped = 65536.0;      // 32768 * 65536 = 2^31
constexpr double kNarrowUnclamped = 8388608.0;  // 128 * 2^23 = 2^30, room for + 128

// The integer form of a constant gain g with |g| < 2^15. For the centred
// sample c and a = |c|, with M = ceil(|g| * 2^K) < 2^31, K = 16 + sh and
// M = Mh * 2^16 + Ml,
//   q = floor(a * M / 2^K) = floor((a * Mh + hi16(a * Ml)) / 2^sh)
// exactly. One multiply-add of the pair (-a, hi16(a * Ml) - (2^sh - 1)) with
// (Mh, -1) gives -(a * Mh + hi16(a * Ml)) + 2^sh - 1 (|value| < 2^31), and
// the arithmetic shift by sh then gives -q exactly. Packing to the format
// saturates -q at its least value; a saturating negation gives +q, saturated
// at the greatest. Since M / 2^K >= |g| exceeds it by less than 2^-K, q can
// differ from trunc(a * |g|) only where a * |g| lies less than 2^-16 below an
// integer, and the double product rounds up to that integer in some of those
// cases; hence the check on every value before the form is used.
struct ConstantGain {
    bool usable = false;
    bool negative = false;  // g < 0: the result takes the sign opposite to c's
    int sh = 0;
    int mh = 0;      // 0 ... 32767
    int ml = 0;      // 0 ... 65535
    int bias = 0;    // 2^sh - 1
    bool belowOne = false;  // M < 2^K: then q < a, so q <= 32767 for every sample
};

inline ConstantGain MakeConstantGain(double g) noexcept {
    ConstantGain k;
    const double magnitude = std::fabs(g);
    if (!(magnitude < 32768.0)) return k;  // huge, infinite or NaN gains
    k.negative = std::signbit(g);
    std::int64_t m = 0;
    int K = 31;
    if (magnitude >= 0x1p-17) {
        int e;
        (void)std::frexp(magnitude, &e);  // magnitude = f * 2^e, 0.5 <= f < 1
        K = e <= 0 ? 31 : 31 - e;
        m = static_cast<std::int64_t>(std::ceil(std::ldexp(magnitude, K)));  // exact: a power-of-two scale
        if (m >= (std::int64_t{1} << 31)) {
            --K;
            m = static_cast<std::int64_t>(std::ceil(std::ldexp(magnitude, K)));
        }
        if (K < 16) return k;
    }
    // Below 2^-17 every product is below 1/4 in magnitude: M = 0, q = 0.
    k.sh = K - 16;
    k.mh = static_cast<int>(m >> 16);
    k.ml = static_cast<int>(m & 0xFFFF);
    k.bias = (1 << k.sh) - 1;
    k.belowOne = m < (std::int64_t{1} << K);
    k.usable = true;
    return k;
}

// The integer form's registers.
template <typename V>
struct ConstantGainLanes {
    typename V::R ml, pair, bias, zero;
    __m128i shift;  // the count of the arithmetic shift, for every width
    explicit ConstantGainLanes(const ConstantGain& k) noexcept
        : ml(V::Set16(static_cast<short>(k.ml))),
          pair(V::Set32(static_cast<int>(static_cast<unsigned>(k.mh) | 0xFFFF0000u))),  // (Mh, -1)
          bias(V::Set16(static_cast<short>(k.bias))),
          zero(V::Zero()),
          shift(_mm_cvtsi32_si128(k.sh)) {}
};

// -q (saturated to int16) for the 16-bit lanes c.
template <typename V>
inline typename V::R NegatedQuotient(typename V::R c, const ConstantGainLanes<V>& l) noexcept {
    using R = typename V::R;
    const R a = V::Abs16(c);
    const R n = V::Sub16(l.zero, a);
    const R high = V::Sub16(V::MulHiU16(a, l.ml), l.bias);
    const R w0 = V::Sra32(V::Madd(V::UnpackLo16(n, high), l.pair), l.shift);
    const R w1 = V::Sra32(V::Madd(V::UnpackHi16(n, high), l.pair), l.shift);
    return V::Packs32(w0, w1);
}

// The result from -q: +q where the sample and the gain have one sign. With
// M < 2^K, q < a, so +q fits and a sample of -1 gives q = 0: a sign
// operation does it. Otherwise (and where V has no sign operation) +q comes
// from a saturating negation, chosen lane by lane; with mask registers that
// choice is one masked negation.
template <typename V, bool Negative, bool BelowOne>
inline typename V::R SignedResult16(typename V::R neg, typename V::R c, typename V::R zero) noexcept {
    if constexpr (V::kHasMasks) {
        // A comparison into a mask register and one masked negation.
        return Negative ? V::NegateWhereGt16(neg, zero, c) : V::NegateWhereGt16(neg, c, zero);
    } else if constexpr (V::kHasSign && BelowOne) {
        // ~c has the sign opposite to c's wherever q can be nonzero.
        return Negative ? V::Sign16(neg, c) : V::Sign16(neg, V::Xor(c, V::Set16(-1)));
    } else {
        const typename V::R plus = Negative ? V::CmpGt16(zero, c) : V::CmpGt16(c, zero);
        return V::Blend(plus, neg, V::Subs16(zero, neg));
    }
}

template <typename V, bool Negative, bool BelowOne>
inline typename V::R SignedResult8(typename V::R neg, typename V::R c, typename V::R zero) noexcept {
    if constexpr (V::kHasMasks) {
        return Negative ? V::NegateWhereGt8(neg, zero, c) : V::NegateWhereGt8(neg, c, zero);
    } else if constexpr (V::kHasSign && BelowOne) {
        return Negative ? V::Sign8(neg, c) : V::Sign8(neg, V::Xor(c, V::Set8(-1)));
    } else {
        const typename V::R plus = Negative ? V::CmpGt8(zero, c) : V::CmpGt8(c, zero);
        return V::Blend(plus, neg, V::Subs8(zero, neg));
    }
}

// count samples (a multiple of V::kLanes for 16-bit data, of 2 * V::kLanes
// bytes for 8-bit data) at p, through the integer form.
template <typename V, bool Wide, bool Negative, bool BelowOne>
void ScaleConstantInteger(unsigned char* p, std::int64_t count, const ConstantGain& k) noexcept {
    using R = typename V::R;
    const ConstantGainLanes<V> l(k);
    if constexpr (Wide) {
        std::int64_t i = 0;
        for (; count - i >= 2 * V::kLanes; i += 2 * V::kLanes, p += 4 * V::kLanes) {
            const R c0 = V::Load(p);
            const R c1 = V::Load(p + 2 * V::kLanes);
            V::Store(p, SignedResult16<V, Negative, BelowOne>(NegatedQuotient<V>(c0, l), c0, l.zero));
            V::Store(p + 2 * V::kLanes, SignedResult16<V, Negative, BelowOne>(NegatedQuotient<V>(c1, l), c1, l.zero));
        }
        if (i < count) {
            const R c = V::Load(p);
            V::Store(p, SignedResult16<V, Negative, BelowOne>(NegatedQuotient<V>(c, l), c, l.zero));
        }
    } else {
        const R flip = V::Set8(static_cast<char>(0x80));
        for (std::int64_t i = 0; i < count; i += 2 * V::kLanes, p += 2 * V::kLanes) {
            const R c = V::Xor(V::Load(p), flip);  // centred bytes
            R lo, hi;
            V::WidenBytes(c, lo, hi);
            const R neg = V::PackBytes(NegatedQuotient<V>(lo, l), NegatedQuotient<V>(hi, l));
            V::Store(p, V::Xor(SignedResult8<V, Negative, BelowOne>(neg, c, l.zero), flip));
        }
    }
}

template <typename V, bool Wide>
void ScaleConstantInteger(unsigned char* p, std::int64_t count, const ConstantGain& k) noexcept {
    if (k.negative) {
        if (k.belowOne) ScaleConstantInteger<V, Wide, true, true>(p, count, k);
        else            ScaleConstantInteger<V, Wide, true, false>(p, count, k);
    } else {
        if (k.belowOne) ScaleConstantInteger<V, Wide, false, true>(p, count, k);
        else            ScaleConstantInteger<V, Wide, false, false>(p, count, k);
    }
}

// The double form over whole blocks of V::kBlock samples, gains in the
// registers g (kGainRegisters of them, in sample order).
constexpr int kGainRegisters = 4;

template <typename V, bool Wide>
inline void ScaleBlock(unsigned char* p, const typename V::D* g, bool clamp) noexcept {
    if constexpr (Wide) {
        if (clamp) V::template Scale16<true>(p, g);
        else       V::template Scale16<false>(p, g);
    } else {
        if (clamp) V::template Scale8<true>(p, g);
        else       V::template Scale8<false>(p, g);
    }
}

template <bool Wide>
inline bool NeedsClamp(double g) noexcept {
    return !(std::fabs(g) < (Wide ? kWideUnclamped : kNarrowUnclamped));
}

// count samples (a multiple of V::kBlock) at p times the one gain g.
template <typename V, bool Wide>
void ScaleConstantDouble(unsigned char* p, std::int64_t count, double g) noexcept {
    typename V::D gains[kGainRegisters];
    for (auto& r : gains) r = V::SetD(g);
    const bool clamp = NeedsClamp<Wide>(g);
    for (std::int64_t i = 0; i < count; i += V::kBlock, p += V::kBlock * (Wide ? 2 : 1)) {
        ScaleBlock<V, Wide>(p, gains, clamp);
    }
}

// True when the integer form gives the double form's result for every
// sample value (16-bit: -32768 ... 32767, 8-bit: 0 ... 255).
//
// With a gain below one under rounding to nearest, the 16-bit samples from 0
// up and the one sample -32768 suffice: both forms are then
// t(c) = trunc(c * g) computed their way, with t(-c) = -t(c) (rounding to
// nearest is symmetric, and so are truncation and the sign rule), and
// |t(c)| <= 32767 for c >= 0: neither form saturates at c or at -c, so
// equal results at c give equal results at -c.
template <typename V, bool Wide>
bool IntegerFormHolds(const ConstantGain& k, double g) noexcept {
    constexpr int kChunk = 512;  // samples per check, a multiple of both block sizes
    constexpr int kBytes = Wide ? 2 : 1;
    constexpr int kValues = Wide ? 65536 : 256;
    alignas(32) unsigned char integer[kChunk * kBytes];
    alignas(32) unsigned char dbl[kChunk * kBytes];
    const bool symmetric = Wide && k.belowOne && RoundsToNearest();
    for (int first = 0; first < kValues; first += kChunk) {
        // The chunks below sample 0 but the first (which holds -32768).
        if (symmetric && first > 0 && first < 32768) continue;
        const int n = kValues - first < kChunk ? kValues - first : kChunk;
        for (int i = 0; i < n; ++i) {
            if constexpr (Wide) {
                const auto v = static_cast<std::int16_t>(first + i - 32768);
                std::memcpy(integer + 2 * i, &v, 2);
            } else {
                integer[i] = static_cast<unsigned char>(first + i);
            }
        }
        std::memcpy(dbl, integer, static_cast<std::size_t>(n) * kBytes);
        ScaleConstantInteger<V, Wide>(integer, n, k);
        ScaleConstantDouble<V, Wide>(dbl, n, g);
        if (std::memcmp(integer, dbl, static_cast<std::size_t>(n) * kBytes) != 0) return false;
    }
    return true;
}

// Runs at least this long are worth checking the integer form on every
// value first. The 16-bit check (65536 values through both forms) costs about
// what the integer form saves on half a million samples (BM_ConstantGainCheck
// beside BM_ChWaveVolume); the 8-bit one, 256 values, next to nothing.
constexpr std::int64_t kWideCheckWorthSamples = std::int64_t{1} << 20;
constexpr std::int64_t kNarrowCheckWorthSamples = 2048;

template <typename V, bool Wide>
void ScaleSamplesTail(unsigned char* p, std::int64_t count, double g) noexcept {
    for (std::int64_t i = 0; i < count; ++i) {
        if constexpr (Wide) StoreInt16(p, i, ScaleSample(LoadInt16(p, i), g));
        else                StoreUint8(p, i, ScaleSample(LoadUint8(p, i), g));
    }
}

// count samples at p times the one gain g.
template <typename V, bool Wide>
void ScaleConstant(unsigned char* p, std::int64_t count, double g) noexcept {
    constexpr int kBytes = Wide ? 2 : 1;
    constexpr std::int64_t kStep = Wide ? V::kLanes : 2 * V::kLanes;  // samples per integer step
    static_assert(kStep % V::kBlock == 0);
    const std::int64_t whole = count / kStep * kStep;
    const ConstantGain k = MakeConstantGain(g);
    if (k.usable && count >= (Wide ? kWideCheckWorthSamples : kNarrowCheckWorthSamples) &&
        IntegerFormHolds<V, Wide>(k, g)) {
        ScaleConstantInteger<V, Wide>(p, whole, k);
    } else {
        ScaleConstantDouble<V, Wide>(p, whole, g);
    }
    ScaleSamplesTail<V, Wide>(p + whole * kBytes, count - whole, g);
}

// Frames firstFrame ... endFrame - 1 with gains that start at g and move on
// by step after every frame; g is left at the gain of endFrame.
template <typename V, bool Wide, int Channels>
void ScaleRamp(void* wave, std::int64_t firstFrame, std::int64_t endFrame, double& gain, double step) noexcept {
    using D = typename V::D;
    constexpr int kFramesPerBlock = V::kBlock / Channels;
    constexpr int kBytes = Wide ? 2 : 1;
    constexpr int kPerRegister = V::kBlock / kGainRegisters;
    auto* base = static_cast<unsigned char*>(wave);
    RampGains ramp(step, V::kBlock, Channels);
    double g = gain;
    std::int64_t i = firstFrame;
    while (endFrame - i >= kFramesPerBlock) {
        unsigned char* p = base + i * Channels * kBytes;
        const std::int64_t blocks = ramp.Blocks(g, (endFrame - i) / kFramesPerBlock);
        if (blocks == 0) {
            // One block carried frame by frame: the chain of additions.
            alignas(32) double chain[V::kBlock];
            double last = g;
            const double g0 = g;
            for (int f = 0; f < kFramesPerBlock; ++f) {
                for (int c = 0; c < Channels; ++c) chain[f * Channels + c] = g;
                last = g;
                g = g + step;
            }
            D gains[kGainRegisters];
            for (int r = 0; r < kGainRegisters; ++r) gains[r] = V::LoadD(chain + r * kPerRegister);
            // Within a block the gains run one way, so its ends bound them.
            ScaleBlock<V, Wide>(p, gains, NeedsClamp<Wide>(g0) || NeedsClamp<Wide>(last));
            i += kFramesPerBlock;
            continue;
        }
        // blocks blocks in closed form: each register of gains moves on by
        // the block's offset, exactly, since every gain lies in one binade.
        // The move is made on the gains' bit patterns, an integer addition
        // that leaves the floating-point adders to the samples.
        D gains[kGainRegisters];
        for (int r = 0; r < kGainRegisters; ++r) {
            gains[r] = V::AddD(V::SetD(g), V::LoadD(ramp.Offsets() + r * kPerRegister));
        }
        const double blockOffset = ramp.BlockOffset();
        const D move = V::SetBits(ramp.BlockOffsetBits());
        const double last = g + static_cast<double>(blocks - 1) * blockOffset + ramp.LastOffset();
        const bool clamp = NeedsClamp<Wide>(g) || NeedsClamp<Wide>(last);
        for (std::int64_t b = 0; b < blocks; ++b, p += V::kBlock * kBytes) {
            ScaleBlock<V, Wide>(p, gains, clamp);
            for (auto& r : gains) r = V::AddBits(r, move);
        }
        g = g + static_cast<double>(blocks) * blockOffset;
        i += blocks * kFramesPerBlock;
    }
    // The frames after the last whole block, one by one.
    for (; i < endFrame; ++i) {
        ScaleSamplesTail<V, Wide>(base + i * Channels * kBytes, Channels, g);
        g = g + step;
    }
    gain = g;
}

template <typename V, bool Wide, int Channels>
void ScaleFramesOf(void* wave, std::int64_t firstFrame, std::int64_t endFrame, double& g, double step,
                   bool constant) noexcept {
    if (constant) {
        // Every sample of the run takes g; adding the zero step would at
        // most turn -0 into +0, which changes no product's truncation.
        auto* p = static_cast<unsigned char*>(wave) + firstFrame * Channels * (Wide ? 2 : 1);
        ScaleConstant<V, Wide>(p, (endFrame - firstFrame) * Channels, g);
        g = g + step;
        return;
    }
    ScaleRamp<V, Wide, Channels>(wave, firstFrame, endFrame, g, step);
}

// Running maxima and minima in every lane; lane j holds channel j mod
// channels, since a register holds an even number of samples. The starting
// values are the identities of max and min over the format's values.
template <typename V>
void Extremes(const void* wave, bool wide, int channels, std::int64_t first, std::int64_t count, int* maxima,
              int* minima) noexcept {
    using R = typename V::R;
    const auto* p = static_cast<const unsigned char*>(wave);
    int mx[2];
    int mn[2];
    std::int64_t k = 0;
    if (wide) {
        R vmax = V::Set16(-32768), vmin = V::Set16(32767);
        for (; count - k >= V::kLanes; k += V::kLanes) {
            const R x = V::Load(p + 2 * (first + k));
            vmax = V::Max16(vmax, x);
            vmin = V::Min16(vmin, x);
        }
        alignas(32) std::int16_t a[V::kLanes], b[V::kLanes];
        V::Store(reinterpret_cast<unsigned char*>(a), vmax);
        V::Store(reinterpret_cast<unsigned char*>(b), vmin);
        mx[0] = mx[1] = -32768;
        mn[0] = mn[1] = 32767;
        for (int j = 0; j < V::kLanes; ++j) {
            const int c = j % channels;
            if (a[j] > mx[c]) mx[c] = a[j];
            if (b[j] < mn[c]) mn[c] = b[j];
        }
        for (; k < count; ++k) {
            const int c = static_cast<int>(k % channels);
            const int v = LoadInt16(wave, static_cast<std::ptrdiff_t>(first + k));
            if (v > mx[c]) mx[c] = v;
            if (v < mn[c]) mn[c] = v;
        }
    } else {
        constexpr int kBytes = 2 * V::kLanes;
        R vmax = V::Zero(), vmin = V::Set8(-1);
        for (; count - k >= kBytes; k += kBytes) {
            const R x = V::Load(p + first + k);
            vmax = V::MaxU8(vmax, x);
            vmin = V::MinU8(vmin, x);
        }
        alignas(32) std::uint8_t a[kBytes], b[kBytes];
        V::Store(a, vmax);
        V::Store(b, vmin);
        mx[0] = mx[1] = 0;
        mn[0] = mn[1] = 255;
        for (int j = 0; j < kBytes; ++j) {
            const int c = j % channels;
            if (a[j] > mx[c]) mx[c] = a[j];
            if (b[j] < mn[c]) mn[c] = b[j];
        }
        for (; k < count; ++k) {
            const int c = static_cast<int>(k % channels);
            const int v = LoadUint8(wave, static_cast<std::ptrdiff_t>(first + k));
            if (v > mx[c]) mx[c] = v;
            if (v < mn[c]) mn[c] = v;
        }
    }
    for (int c = 0; c < channels; ++c) {
        maxima[c] = mx[c];
        minima[c] = mn[c];
    }
}

template <typename V>
void SampleExtremesOf(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                      int* maxima, int* minima) noexcept {
    const int channels = stereo ? 2 : 1;
    Extremes<V>(wave, wide, channels, firstFrame * channels, frameCount * channels, maxima, minima);
}

template <typename V>
void ScaleFramesWith(void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t endFrame, double& g,
                     double step, bool constant) noexcept {
    if (stereo) {
        if (wide) ScaleFramesOf<V, true, 2>(wave, firstFrame, endFrame, g, step, constant);
        else      ScaleFramesOf<V, false, 2>(wave, firstFrame, endFrame, g, step, constant);
    } else {
        if (wide) ScaleFramesOf<V, true, 1>(wave, firstFrame, endFrame, g, step, constant);
        else      ScaleFramesOf<V, false, 1>(wave, firstFrame, endFrame, g, step, constant);
    }
}

}  // namespace
}  // namespace tarnolim::level
