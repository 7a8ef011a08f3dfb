// Volume and level: block peaks, sample ranges and gain ramps over frames of
// a wave buffer. Measurements report on the 16-bit scale whatever the format,
// so 8-bit and 16-bit material compare directly.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/conventions.hpp"
#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

namespace {

void SampleExtremesOf(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                      int* maxima, int* minima, Kernel kernel) noexcept {
#if defined(__i386__) || defined(__x86_64__)
    if (kernel == Kernel::kAvx512)    avx512::SampleExtremes(wave, wide, stereo, firstFrame, frameCount, maxima, minima);
    else if (kernel == Kernel::kAvx2) avx2::SampleExtremes(wave, wide, stereo, firstFrame, frameCount, maxima, minima);
    else                              sse2::SampleExtremes(wave, wide, stereo, firstFrame, frameCount, maxima, minima);
#else
    (void)wave, (void)wide, (void)stereo, (void)firstFrame, (void)frameCount, (void)maxima, (void)minima, (void)kernel;
#endif
}

}  // namespace

void BlockPeaks(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                int* peaks, Kernel kernel) noexcept {
    const Kernel k = ResolveKernel(kernel, true);
    if (k == Kernel::kPlain) {
        plain::BlockPeaks(wave, wide, stereo, firstFrame, frameCount, peaks);
        return;
    }
    int maxima[2];
    int minima[2];
    SampleExtremesOf(wave, wide, stereo, firstFrame, frameCount, maxima, minima, k);
    // The largest magnitude is the larger of the largest value and minus the
    // smallest, on the 16-bit scale; -32768 gives 32768.
    DispatchDecoded(wide, stereo, [&]<typename T, int C>() {
        for (int c = 0; c < C; ++c) {
            const int hi = SampleFormat<T>::To16BitScale(maxima[c]);
            const int lo = SampleFormat<T>::To16BitScale(minima[c]);
            peaks[c] = hi > -lo ? hi : -lo;
        }
    });
}

void SampleRange(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                 int* maxima, int* minima, Kernel kernel) noexcept {
    const Kernel k = ResolveKernel(kernel, true);
    if (k == Kernel::kPlain || frameCount <= 0) {
        plain::SampleRange(wave, wide, stereo, firstFrame, frameCount, maxima, minima);
        return;
    }
    // Every sample lies inside the starting values -32768 ... 32767, so
    // they never win.
    SampleExtremesOf(wave, wide, stereo, firstFrame, frameCount, maxima, minima, k);
    DispatchDecoded(wide, stereo, [&]<typename T, int C>() {
        for (int c = 0; c < C; ++c) {
            maxima[c] = SampleFormat<T>::To16BitScale(maxima[c]);
            minima[c] = SampleFormat<T>::To16BitScale(minima[c]);
        }
    });
}

namespace {

std::uint64_t Bits(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double FromBits(std::uint64_t b) noexcept {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// 2^e for -1022 <= e <= 1023.
double PowerOfTwo(int e) noexcept { return FromBits(static_cast<std::uint64_t>(e + 1023) << 52); }

}  // namespace

RampGains::RampGains(double step, int samples, int channels) noexcept
    : step_(step),
      frames_((samples < kMaxSamples ? samples : kMaxSamples) / channels),
      channels_(channels),
      nearest_(RoundsToNearest()) {}

bool RampGains::Enter(double g) noexcept {
    inBinade_ = false;
    if (!nearest_ || !std::isfinite(step_) || !std::isfinite(g)) return false;
    const int biased = static_cast<int>((Bits(g) >> 52) & 0x7FF);
    // Normal gains well away from the subnormal range, so that every scale
    // below is an exact power of two.
    if (biased < 1023 - 900 || biased == 0x7FF) return false;
    const int e = biased - 1023;
    const double u = PowerOfTwo(e - 52);
    const double width = PowerOfTwo(e);
    const double magnitude = std::fabs(step_);
    if (!(magnitude <= width)) return false;
    double m = 0.0;
    if (magnitude >= u * 0.25) {
        const double q = step_ * PowerOfTwo(52 - e);  // exact: 1/4 <= |q| <= 2^52
        const double shift = q < 0.0 ? -0x1p52 : 0x1p52;
        m = (q + shift) - shift;  // q rounded to the nearest integer
        if (std::fabs(q - m) == 0.5) return false;  // halfway: the chain's rounding depends on g
    }
    // j * m stays below 2^53 whenever a block passes Advance's test, so
    // these products are exact where they are used.
    const double d = m * u;
    for (int j = 0; j <= frames_; ++j) frameOffsets_[j] = static_cast<double>(j) * d;
    for (int k = 0; k < frames_ * channels_; ++k) sampleOffsets_[k] = frameOffsets_[k / channels_];
    // In the binade a gain's bit pattern is its exponent above a mantissa
    // counting multiples of u, away from zero for either sign: moving by
    // frames_ * d adds frames_ * m to the pattern of a positive gain and
    // subtracts it from that of a negative one (|m| <= 2^52, so this fits).
    blockBits_ = static_cast<std::int64_t>(m) * frames_ * (g > 0.0 ? 1 : -1);
    if (g > 0.0) {
        start_ = width;
        low_ = width;
        high_ = width + width;
    } else {
        start_ = -width;
        low_ = -(width + width);
        high_ = -width;
    }
    inBinade_ = true;
    return true;
}

std::int64_t RampGains::Blocks(double g, std::int64_t maxBlocks) noexcept {
    if (maxBlocks <= 0) return 0;
    const bool inside = inBinade_ && (g > 0.0 ? (g >= start_ && g < high_) : (g <= start_ && g > low_));
    if (!inside && !Enter(g)) return 0;
    // The later gains of n blocks run one way, from g + d to g + n * blocks'
    // offset, so those two bound them; each sum of the chain then has the
    // multiples of u on both sides as neighbours.
    const auto strictlyInside = [&](double v) { return v > low_ && v < high_; };
    if (!strictlyInside(g + frameOffsets_[1])) return 0;
    const double block = frameOffsets_[frames_];
    // n * block is exact wherever the sum lies inside the binade; beyond it
    // the rounded sum still lies beyond, since the bounds are representable.
    const auto fits = [&](std::int64_t n) { return strictlyInside(g + static_cast<double>(n) * block); };
    if (!fits(1)) return 0;
    if (block == 0.0) return maxBlocks;
    // The room left, estimated to within a block or so, then settled exactly.
    const double room = ((block > 0.0 ? high_ : low_) - g) / block;
    std::int64_t n = room < static_cast<double>(maxBlocks) ? static_cast<std::int64_t>(room) : maxBlocks;
    if (n < 1) n = 1;
    while (n > 1 && !fits(n)) --n;
    while (n < maxBlocks && fits(n + 1)) ++n;
    return n;
}

GainRampState StartGainRamp(std::int64_t startFrame, std::int64_t endFrame, double startGain, double endGain,
                            bool halfRamp) noexcept {
    // Frame differences are formed in 64 bits: equal to the int arithmetic
    // wherever that fits, and never wrapped.
    const std::int64_t mid = (startFrame + endFrame) / 2;
    GainRampState ramp{startGain, 0.0, 0.0, mid};
    if (!halfRamp) {
        ramp.stepBefore = ramp.stepAfter = (endGain - startGain) / static_cast<double>(endFrame - startFrame);
    } else if (endGain >= startGain) {
        // A rise: hold startGain up to and including frame mid, then rise.
        ramp.stepAfter = (endGain - startGain) / static_cast<double>(endFrame - mid);
    } else {
        // A fall: reach endGain at frame mid, then hold.
        ramp.stepBefore = (endGain - startGain) / static_cast<double>(mid - startFrame);
    }
    return ramp;
}

void GainRamp(void* wave, bool wide, bool stereo, std::int64_t startFrame, std::int64_t endFrame,
              double startGain, double endGain, bool halfRamp, Kernel kernel) noexcept {
    const Kernel form = ResolveKernel(kernel, true);
    switch (form) {
#if defined(__i386__) || defined(__x86_64__)
        case Kernel::kAvx512:
        case Kernel::kAvx2:
        case Kernel::kSse2: {
            const GainRampState ramp = StartGainRamp(startFrame, endFrame, startGain, endGain, halfRamp);
            // Frames below mid move on by stepBefore, the others by stepAfter:
            // two runs of one step each.
            double g = ramp.g;
            const std::int64_t cut = ramp.mid < endFrame ? ramp.mid : endFrame;
            const std::int64_t runs[2][2] = {{startFrame, cut}, {cut, endFrame}};
            const double steps[2] = {ramp.stepBefore, ramp.stepAfter};
            for (int r = 0; r < 2; ++r) {
                if (runs[r][1] <= runs[r][0]) continue;
                const bool constant = steps[r] == 0.0;
                if (form == Kernel::kAvx512) {
                    avx512::ScaleFrames(wave, wide, stereo, runs[r][0], runs[r][1], g, steps[r], constant);
                } else if (form == Kernel::kAvx2) {
                    avx2::ScaleFrames(wave, wide, stereo, runs[r][0], runs[r][1], g, steps[r], constant);
                } else {
                    sse2::ScaleFrames(wave, wide, stereo, runs[r][0], runs[r][1], g, steps[r], constant);
                }
            }
            break;
        }
#endif
        default: plain::GainRamp(wave, wide, stereo, startFrame, endFrame, startGain, endGain, halfRamp); break;
    }
}

}  // namespace tarnolim::level

using namespace tarnolim;

extern "C" TARNOLIM_API int TARNOLIM_CALL GetWVol(const void* wave, int bitsPerSample, int channels,
                                                  int blockIndex, int blockFrames, int* peakLeft,
                                                  int* peakRight) noexcept {
    int peaks[2] = {0, 0};
    const std::int64_t start = static_cast<std::int64_t>(blockIndex) * blockFrames;
    int result = kOk;
    if (start < INT_MIN || start > INT_MAX) {
        result = kInvalidArgument;  // the block start has no int frame number
    } else if (blockFrames > 0 && start < 0) {
        result = kInvalidArgument;  // the block begins before the buffer
    } else if (blockFrames > 0) {
        const bool stereo = SelectsStereo<ChannelsRule::kOneIsMono>(channels);
        level::BlockPeaks(wave, SelectsSixteenBits<BitsRule::kSixteenIsWide>(bitsPerSample), stereo, start,
                          blockFrames, peaks);
        if (!stereo) peaks[1] = peaks[0];
    }
    *peakLeft = peaks[0];
    *peakRight = peaks[1];
    return result;
}

extern "C" TARNOLIM_API int TARNOLIM_CALL RangeWaveData(const void* wave, int bitsPerSample, int channels,
                                                        int startFrame, int frameCount, int* maxLeft,
                                                        int* minLeft, int* maxRight, int* minRight) noexcept {
    const bool wide = SelectsSixteenBits<BitsRule::kEightIsBytes>(bitsPerSample);
    const bool stereo = SelectsStereo<ChannelsRule::kOneIsMono>(channels);
    // A range that begins before the buffer is measured as an empty one.
    const int result = (frameCount > 0 && startFrame < 0) ? kInvalidArgument : kOk;
    const std::int64_t count = result == kOk ? frameCount : 0;
    int maxima[2];
    int minima[2];
    level::SampleRange(wave, wide, stereo, startFrame, count, maxima, minima);
    if (!stereo) {
        maxima[1] = maxima[0];
        minima[1] = minima[0];
    }
    *maxLeft = maxima[0];
    *minLeft = minima[0];
    *maxRight = maxima[1];
    *minRight = minima[1];
    return result;
}

extern "C" TARNOLIM_API int TARNOLIM_CALL ChWaveVolume(void* wave, int bitsPerSample, int channels,
                                                       int startFrame, int endFrame, double startGain,
                                                       double endGain, int halfRamp) noexcept {
    if (startGain == 1.0 && endGain == 1.0) return kOk;
    if (endFrame <= startFrame) return kOk;
    if (startFrame < 0) return kInvalidArgument;  // the range begins before the buffer
    level::GainRamp(wave, SelectsSixteenBits<BitsRule::kEightIsBytes>(bitsPerSample),
                    SelectsStereo<ChannelsRule::kOneIsMono>(channels), startFrame, endFrame, startGain, endGain,
                    halfRamp != 0);
    return kOk;
}
