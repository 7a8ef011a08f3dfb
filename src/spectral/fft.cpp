// FFT core and the wave FFT exports.
//
// The transform computes its twiddles as it goes: one cos/sin pair per
// butterfly group at an angle advanced by a running sum, never a table, so
// that every caller gets the same bits from the same math library.
#include "spectral/fft.hpp"

#include "frame/cpu_features.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <memory>

#include "tarnolim.h"

namespace tarnolim::spectral {

namespace {

#if !defined(__SSE2__)
// Groups whose twiddles are computed ahead and kept on the stack.
constexpr std::ptrdiff_t kGroupChunk = 64;

int StageCount(int count) noexcept {
    int stages = 1;
    for (int h = count / 2; h > 1; h /= 2) ++stages;
    return stages;
}
#endif

#if defined(__SSE2__)
// The widest registers the processor offers, asked once per call.
Lanes WidestLanes() noexcept {
    if (CpuHasAvx512()) return Lanes::kEight;
    return CpuHasAvx2() ? Lanes::kFour : Lanes::kTwo;
}
#endif

// Forward results carry the whole normalisation. count is a power of two
// 2^k, so 1/count is exact and x * (1/count) is the correctly rounded
// x * 2^-k, the very value x / count rounds to (subnormals, zeros, infinities
// and NaNs alike): the same bits as the division, at the cost of a product.
double Reciprocal(std::ptrdiff_t n) noexcept { return 1.0 / static_cast<double>(n); }

void Normalise(double* realPart, double* imagPart, std::ptrdiff_t n) noexcept {
    const double scale = Reciprocal(n);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        realPart[i] = realPart[i] * scale;
        imagPart[i] = imagPart[i] * scale;
    }
}

// The same butterflies with the same twiddles as the plain form, visited in
// another order: within a stage the butterflies are independent, so for
// each run of up to 64 groups the twiddles are taken first (same running
// angle, same cos/sin calls) and then every block of the stage is swept
// over those groups with unit stride. Each value sees the identical
// operations, so the results are the same bits. On x86 the sweep runs in
// SSE2 registers (fft_sse2.cpp).
void TransformUnscaled(double* realPartIn, double* imagPartIn, std::ptrdiff_t n, int direction,
                       bool permuted = false) noexcept {
#if defined(__SSE2__)
    sse2::TransformUnscaled(realPartIn, imagPartIn, n, direction, permuted, WidestLanes());
#else
    // The two arrays never overlap.
    double* __restrict realPart = realPartIn;
    double* __restrict imagPart = imagPartIn;
    if (!permuted) plain::BitReverse(realPart, imagPart, n);
    const int stages = StageCount(static_cast<int>(n));
    double wr[kGroupChunk];
    double wi[kGroupChunk];
    for (int s = 1; s <= stages; ++s) {
        const std::ptrdiff_t span = std::ptrdiff_t{1} << s;
        const std::ptrdiff_t half = span / 2;
        const double step = -static_cast<double>(direction) * kPi / static_cast<double>(half);
        double theta = 0.0;
        for (std::ptrdiff_t first = 0; first < half; first += kGroupChunk) {
            const std::ptrdiff_t groups = half - first < kGroupChunk ? half - first : kGroupChunk;
            for (std::ptrdiff_t g = 0; g < groups; ++g) {
                wr[g] = std::cos(theta);
                wi[g] = std::sin(theta);
                theta += step;
            }
            for (std::ptrdiff_t block = first; block < n; block += span) {
                double* __restrict r0 = realPart + block;
                double* __restrict i0 = imagPart + block;
                double* __restrict r1 = realPart + block + half;
                double* __restrict i1 = imagPart + block + half;
                for (std::ptrdiff_t g = 0; g < groups; ++g) {
                    const double tr = r1[g] * wr[g] - i1[g] * wi[g];
                    const double ti = i1[g] * wr[g] + r1[g] * wi[g];
                    r1[g] = r0[g] - tr;
                    i1[g] = i0[g] - ti;
                    r0[g] = r0[g] + tr;
                    i0[g] = i0[g] + ti;
                }
            }
        }
    }
#endif
}

// The bit-reversed counter over n points without branches: reverse(i + 1)
// is reverse(i) with the bits of i ^ (i + 1) (the trailing ones of i and the
// zero above them) flipped at their mirrored places, the top t + 1 bits,
// where t is the count of trailing ones.
inline std::size_t TopBits(std::size_t n, int count) noexcept { return n - (n >> count); }

inline std::size_t NextReversed(std::size_t j, std::size_t i, std::size_t n) noexcept {
    return j ^ TopBits(n, std::countr_zero(~i) + 1);
}

#if defined(__SSE2__)
// The vector forms take their scratch arrays from a 64-byte boundary, so
// that no 32-byte load or store straddles two cache lines: each array has
// room for n doubles after the boundary.
constexpr std::size_t kLineSlack = 8;

double* LineAligned(Scratch<double>& scratch, std::size_t n) noexcept {
    void* p = scratch.Get();
    std::size_t space = scratch.size() * sizeof(double);
    return static_cast<double*>(std::align(64, n * sizeof(double), p, space));
}
#endif

// The length of each scratch array of a wave transform of n points: n, and
// the slack for LineAligned where the vector forms run (16 points and more).
std::size_t WaveScratchLength(std::size_t n) noexcept {
#if defined(__SSE2__)
    if (n >= 16) return n + kLineSlack;
#endif
    return n;
}

}  // namespace

int FFTCore(double* realPart, double* imagPart, int count, int direction) noexcept {
    if (!IsTransformLength(count)) return 0;
    TransformUnscaled(realPart, imagPart, count, direction);
    if (direction == 1) Normalise(realPart, imagPart, count);
    return 0;
}

int WaveToHalfSpectrum(const std::int16_t* samples, double* magnitude, double* phase, int count,
                       AllocGate* gate) noexcept {
    const std::size_t n = static_cast<std::size_t>(count);
    Scratch<double> re(WaveScratchLength(n), gate);
    if (!re.ok()) return kOutOfMemory;
    Scratch<double> im(WaveScratchLength(n), gate);
    if (!im.ok()) return kOutOfMemory;
#if defined(__SSE2__)
    if (n >= 16) {
        sse2::WaveToHalfSpectrum(samples, magnitude, phase, count, LineAligned(re, n), LineAligned(im, n),
                                 WidestLanes());
        return kOk;
    }
#endif
    // The samples go straight to their bit-reversed places (the counter of
    // the reversal, j = reverse(i)), which is what the reversal would make
    // of them; the imaginary parts are all zero and stay where they are.
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        re[j] = static_cast<double>(samples[i]);
        j = NextReversed(j, i, n);
    }
    // The forward scaling is applied to the bins that are returned only.
    TransformUnscaled(re.Get(), im.Get(), count, 1, true);
    const double scale = Reciprocal(count);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double r = re[k] * scale;
        const double i = im[k] * scale;
        magnitude[k] = std::sqrt(r * r + i * i);
        phase[k] = std::atan2(i, r);
    }
    return kOk;
}

int HalfSpectrumToWave(std::int16_t* samples, const double* magnitude, const double* phase, int count,
                       AllocGate* gate) noexcept {
    const std::size_t n = static_cast<std::size_t>(count);
    Scratch<double> re(WaveScratchLength(n), gate);
    if (!re.ok()) return kOutOfMemory;
    Scratch<double> im(WaveScratchLength(n), gate);
    if (!im.ok()) return kOutOfMemory;
#if defined(__SSE2__)
    if (n >= 16) {
        sse2::HalfSpectrumToWave(samples, magnitude, phase, count, LineAligned(re, n), LineAligned(im, n),
                                 WidestLanes());
        return kOk;
    }
#endif
    for (std::size_t k = 0; k <= n / 2; ++k) {
        re[k] = magnitude[k] * std::cos(phase[k]);
        im[k] = magnitude[k] * std::sin(phase[k]);
    }
    // Hermitian mirror; bins 0 and n/2 keep the imaginary part their phase
    // gives, which only reaches the discarded imaginary output.
    for (std::size_t k = n / 2 + 1; k < n; ++k) {
        re[k] = re[n - k];
        im[k] = -im[n - k];
    }
    TransformUnscaled(re.Get(), im.Get(), count, -1);
    // Truncate, do not round; NaN gives 0 and out-of-range values saturate.
    for (std::size_t i = 0; i < n; ++i) samples[i] = TruncToInt16(re[i]);
    return kOk;
}

}  // namespace tarnolim::spectral

using tarnolim::spectral::IsTransformLength;

extern "C" TARNOLIM_API int TARNOLIM_CALL FFTWave(const int16_t* samples, double* magnitude, double* phase,
                                                  int count) noexcept {
    if (!IsTransformLength(count) || samples == nullptr || magnitude == nullptr || phase == nullptr) {
        return tarnolim::kInvalidArgument;
    }
    return tarnolim::spectral::WaveToHalfSpectrum(samples, magnitude, phase, count);
}

extern "C" TARNOLIM_API int TARNOLIM_CALL InvFFTWave(int16_t* samples, const double* magnitude,
                                                     const double* phase, int count) noexcept {
    if (!IsTransformLength(count) || samples == nullptr || magnitude == nullptr || phase == nullptr) {
        return tarnolim::kInvalidArgument;
    }
    return tarnolim::spectral::HalfSpectrumToWave(samples, magnitude, phase, count);
}
