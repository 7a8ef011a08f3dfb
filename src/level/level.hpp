// Internals of the level, mixing, equaliser and sort exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/samples.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

// Which form of a kernel runs: the exports take kBest, the widest the
// processor has; tests name each form to compare it with the plain one.
// Every form gives the same bits. kAvx2 may be named only where CpuHasAvx2
// holds, kAvx512 only where CpuHasAvx512 does.
enum class Kernel { kBest, kPlain, kSse2, kAvx2, kAvx512 };

// kBest as the processor allows (the processor is asked then, once: the
// caller resolves once per export call and passes the answer down); any
// other form as it is. Only kernels with a 512-bit form pass withAvx512;
// for the others kAvx512 means their widest form, kAvx2. Without x86 every
// form is the plain one.
Kernel ResolveKernel(Kernel requested, bool withAvx512 = false) noexcept;

// Matrix's rewrite of frames stereo frames (mode 1 ... 4), and AddWaveData's
// saturating mix of count samples of source from sourceStart into dest from
// destStart (stereo arrives as one run of interleaved samples).
void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide, Kernel kernel = Kernel::kBest) noexcept;
void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide, Kernel kernel = Kernel::kBest) noexcept;

namespace plain {
void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept;
void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide) noexcept;
}  // namespace plain

#if defined(__i386__) || defined(__x86_64__)
namespace sse2 {
void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept;
void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide) noexcept;
}  // namespace sse2
namespace avx2 {
void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept;
void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide) noexcept;
}  // namespace avx2
namespace avx512 {
void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept;
}  // namespace avx512
#endif

// GetWVol's peaks over frames firstFrame ... firstFrame + frameCount - 1
// (frameCount > 0): |sample| on the 16-bit scale, one per channel.
void BlockPeaks(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                int* peaks, Kernel kernel = Kernel::kBest) noexcept;
// RangeWaveData's maxima and minima, starting values and 8-bit rescaling
// included; frameCount 0 or less reports the starting values.
void SampleRange(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                 int* maxima, int* minima, Kernel kernel = Kernel::kBest) noexcept;

namespace plain {
void BlockPeaks(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                int* peaks) noexcept;
void SampleRange(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                 int* maxima, int* minima) noexcept;
}  // namespace plain

#if defined(__i386__) || defined(__x86_64__)
// The largest and smallest stored sample of each channel (signed 16-bit
// values, or raw bytes 0 ... 255) over frameCount > 0 frames from
// firstFrame: what both measurements derive from.
namespace sse2 {
void SampleExtremes(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                    int* maxima, int* minima) noexcept;
}  // namespace sse2
namespace avx2 {
void SampleExtremes(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                    int* maxima, int* minima) noexcept;
}  // namespace avx2
namespace avx512 {
void SampleExtremes(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                    int* maxima, int* minima) noexcept;
}  // namespace avx512
#endif

// The gain of ChWaveVolume's ramp frame by frame: g is the gain of frame i;
// after frame i it moves on by stepBefore while i < mid, else by stepAfter.
// The gain is carried by adding, never recomputed from the frame number.
struct GainRampState {
    double g;
    double stepBefore;
    double stepAfter;
    std::int64_t mid;
    void Advance(std::int64_t i) noexcept { g = g + (i < mid ? stepBefore : stepAfter); }
};

// The ramp from startGain towards endGain over frames startFrame ...
// endFrame - 1 (halfRamp: the change confined to one half of the range).
GainRampState StartGainRamp(std::int64_t startFrame, std::int64_t endFrame, double startGain, double endGain,
                            bool halfRamp) noexcept;

// One sample times a gain about silence, truncated toward zero and
// saturated. A NaN product gives silence; an infinite one saturates.
template <typename T>
inline T ScaleSample(T s, double g) noexcept {
    using S = SampleFormat<T>;
    return S::FromCentredTrunc(static_cast<double>(static_cast<int>(s) - S::kSilence) * g);
}

// True when additions and products round to nearest: the host may have set
// another rounding mode, which the plain form's arithmetic would follow.
inline bool RoundsToNearest() noexcept {
    volatile double one = 1.0;
    volatile double up = 0x1.8p-53;    // above half an ulp of 1: rounds up
    volatile double down = 0x1.0p-54;  // below half an ulp: rounds down
    const double a = one + up;
    const double b = one + down;
    const double c = -one - up;
    return a == 1.0 + 0x1p-52 && b == 1.0 && c == -1.0 - 0x1p-52;
}

// ChWaveVolume's work on frames startFrame ... endFrame - 1 (startFrame >= 0)
// of a buffer of 16-bit (wide) or 8-bit samples, mono or stereo.
void GainRamp(void* wave, bool wide, bool stereo, std::int64_t startFrame, std::int64_t endFrame,
              double startGain, double endGain, bool halfRamp, Kernel kernel = Kernel::kBest) noexcept;

namespace plain {
void GainRamp(void* wave, bool wide, bool stereo, std::int64_t startFrame, std::int64_t endFrame,
              double startGain, double endGain, bool halfRamp) noexcept;
}  // namespace plain

// The gains of a ramp block by block without the serial chain of additions,
// where that gives the chain's own values. While g and the next gains stay
// strictly inside one binade [2^e, 2^(e+1)) (either sign), all of them are
// multiples of the binade's ulp u, and g + step rounds to g + d, with d the
// multiple of u nearest to step, unless step / u lies exactly halfway
// between two integers (then ties to even would depend on g). So the gain
// after j frames is g + j * d, each product and sum exact. Any block that
// leaves the binade, a halfway step, a subnormal or non-finite gain, or a
// rounding mode other than to nearest, goes back to adding frame by frame.
class RampGains {
public:
    static constexpr int kMaxSamples = 32;

    // samples: samples per block (at most kMaxSamples), channels: 1 or 2.
    RampGains(double step, int samples, int channels) noexcept;

    // How many blocks in a row, at most maxBlocks, take their gains in closed
    // form from g: block b's sample k then takes g + b * BlockOffset() +
    // Offsets()[k]. 0 when the next block must be carried frame by frame.
    std::int64_t Blocks(double g, std::int64_t maxBlocks) noexcept;

    // True when the next block's sample k takes the gain g + Offsets()[k];
    // g then becomes the gain after the block. False, with g unchanged, when
    // the block must be carried frame by frame.
    bool Advance(double& g) noexcept {
        if (Blocks(g, 1) != 1) return false;
        g = g + BlockOffset();
        return true;
    }
    const double* Offsets() const noexcept { return sampleOffsets_; }
    // The offset of the block's last frame from its first.
    double LastOffset() const noexcept { return frameOffsets_[frames_ - 1]; }
    // The offset of the next block's first frame from this block's first.
    double BlockOffset() const noexcept { return frameOffsets_[frames_]; }
    // The same step as a change of bit pattern: for any gain v of a run that
    // Blocks granted, other than the last block's, v + BlockOffset() has the
    // pattern of v plus this, read as a signed 64-bit integer.
    std::int64_t BlockOffsetBits() const noexcept { return blockBits_; }

private:
    bool Enter(double g) noexcept;

    double step_;
    int frames_;
    int channels_;
    bool nearest_;
    bool inBinade_ = false;
    double low_ = 0.0;    // the binade of the current gains, bounds excluded
    double high_ = 0.0;   // for the block's later gains: low_ < gain < high_
    double start_ = 0.0;  // the binade's bound that the first gain may equal
    std::int64_t blockBits_ = 0;
    double frameOffsets_[kMaxSamples + 1] = {};  // j * d
    alignas(32) double sampleOffsets_[kMaxSamples] = {};
};

#if defined(__i386__) || defined(__x86_64__)
// The vector forms scale frames firstFrame ... endFrame - 1 with gains that
// start at g and move on by step after every frame, leaving g at the gain of
// endFrame. Both halves of a ramp are such runs. constant: step is zero, so
// every frame takes g (adding a zero step may turn a gain of -0 into +0,
// which changes no product's truncation).
// With a constant gain a long run takes an integer form where that gives
// the double form's result for every possible sample value;
// TakesIntegerForm says whether it does for g (under the rounding mode in
// force).
namespace sse2 {
void ScaleFrames(void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t endFrame, double& g,
                 double step, bool constant) noexcept;
bool TakesIntegerForm(bool wide, double g) noexcept;
}  // namespace sse2
namespace avx2 {
void ScaleFrames(void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t endFrame, double& g,
                 double step, bool constant) noexcept;
bool TakesIntegerForm(bool wide, double g) noexcept;
}  // namespace avx2
namespace avx512 {
void ScaleFrames(void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t endFrame, double& g,
                 double step, bool constant) noexcept;
bool TakesIntegerForm(bool wide, double g) noexcept;
}  // namespace avx512
#endif

// Fills every band of block from settings: coefficients of the peaking
// filter, gainDb (0 for a band at or above fs / 2) and cleared histories.
void ComputePeakingBands(const EqSettings& settings, EqBlock& block) noexcept;

// Runs one band over frames values of work in place, continuing from and
// updating the band's history of the given channel (0 or 1).
void FilterBand(EqBand& band, int channel, double* work, std::int64_t frames) noexcept;

// Every band of block whose gainDb is not 0, in band order, over frames
// values of work in place: bit for bit FilterBand on each band in turn.
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames,
                   Kernel kernel = Kernel::kBest) noexcept;

// The bands of a cascade laid out for the vector forms: lane k holds the k-th
// band that is on. Lanes beyond count have zero coefficients.
struct CascadeLanes {
    static constexpr int kMaxLanes = 12;
    int count = 0;
    EqBand* bands[10] = {};
    alignas(32) double b0[kMaxLanes] = {};
    alignas(32) double b1[kMaxLanes] = {};
    alignas(32) double b2[kMaxLanes] = {};
    alignas(32) double a1[kMaxLanes] = {};
    alignas(32) double a2[kMaxLanes] = {};
    alignas(32) double inv[kMaxLanes] = {};
};
void CollectCascadeLanes(EqBlock& block, CascadeLanes& lanes) noexcept;

// The vector forms run band k on frame i - kCascadeSkew * k at step i, so
// that band k takes its input from band k - 1's output two steps old. The
// first and last kCascadeSkew * (count - 1) frames of that schedule, where
// not every band has a frame, run band by band (FilterBand): the prologue
// before the vector loop, the epilogue after it. Both need frames >=
// kCascadeSkew * (count - 1); shorter runs go band by band entirely.
inline constexpr int kCascadeSkew = 2;
void CascadePrologue(const CascadeLanes& lanes, int channel, double* work) noexcept;
void CascadeEpilogue(const CascadeLanes& lanes, int channel, double* work, std::int64_t frames) noexcept;

// The equaliser's conversions: channel c of frames frames to doubles (byte -
// 128 for 8-bit data), and back through the volume stage (when scale: each
// value times factor, left so in work), truncated and saturated.
void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames,
                 Kernel kernel) noexcept;
void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor, Kernel kernel) noexcept;

namespace plain {
void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames) noexcept;
void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor) noexcept;
}  // namespace plain
#if defined(__i386__) || defined(__x86_64__)
namespace sse2 {
void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames) noexcept;
void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor) noexcept;
}  // namespace sse2
namespace avx2 {
void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames) noexcept;
void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor) noexcept;
}  // namespace avx2
#endif

namespace plain {
// Band after band over the whole array: the form the vector ones match.
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept;
}  // namespace plain

#if defined(__i386__) || defined(__x86_64__)
namespace sse2 {
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept;
}  // namespace sse2
namespace avx2 {
// Needs a processor with AVX2 (CpuHasAvx2).
void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept;
}  // namespace avx2
#endif

// The whole equaliser over a wave buffer; 2 for a format other than 8/16-bit
// and 1/2 channels, with nothing changed.
int RunEqualizer(EqBlock& block, void* wave, double* work, int byteCount, int bitsPerSample, int channels,
                 double volume, double balance, Kernel kernel = Kernel::kBest) noexcept;

// Queue-driven quicksort of keys with values carried alongside. Returns 1,
// with both arrays untouched, when the scratch (two ints per element) cannot
// be allocated.
int SortKeysWithValues(int* keys, int* values, int elementCount, AllocGate* gate = nullptr) noexcept;

namespace plain {
// The breadth-first queue of segments as it stands: the order of equal keys
// that the fast form reproduces.
int SortKeysWithValues(int* keys, int* values, int elementCount, AllocGate* gate = nullptr) noexcept;
}  // namespace plain

// True when keys[first ... first + count - 1] holds two different keys.
bool HasTwoKeys(const int* keys, int first, int count) noexcept;

// One partition of the segment keys[s ... s + len - 1] (two different keys
// at least), values moved alongside: the entries at most the returned pivot
// end in s ... s + kept - 1, the greater ones after them.
int PartitionSegment(int* keys, int* values, int s, int len, int& kept) noexcept;

}  // namespace tarnolim::level
