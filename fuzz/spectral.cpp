// Wave FFT and its inverse, window functions and formant shift on random
// buffers and arguments, transform lengths up to 65536 points, with chosen
// scratch allocations made to fail. Every result is checked against the
// header: 2 for the refused arguments, 1 only when memory ran out, and
// nothing written by a failing call or outside the frames a call was given.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::fuzz::ArmAllocationFailure;
using tarnolim::fuzz::PickBits;
using tarnolim::fuzz::PickChannels;
using tarnolim::fuzz::PickDouble;
using tarnolim::fuzz::PickSkew;
using tarnolim::fuzz::Region;
using tarnolim::fuzz::Require;
using tarnolim::fuzz::RequireStatus;

constexpr double kPi = 3.14159265358979323846;

// A power of two from 1 to 65536 most of the time, any small int otherwise.
int PickCount(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: return in.ConsumeIntegralInRange(-4, 600);
        case 1: return 1 << in.ConsumeIntegralInRange(13, 16);
        default: return 1 << in.ConsumeIntegralInRange(0, 12);
    }
}

bool IsTransformLength(int count) { return count >= 2 && (count & (count - 1)) == 0; }

std::size_t HalfSpectrum(int count) { return count > 0 ? static_cast<std::size_t>(count / 2 + 1) : 0; }

std::size_t FrameBytes(int bits, int channels) { return (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2); }

void FuzzFFT(FuzzedDataProvider& in) {
    const int count = PickCount(in);
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    Region samples(in, 2 * n, 0);
    Region magnitude(HalfSpectrum(count) * sizeof(double), 0);
    Region phase(HalfSpectrum(count) * sizeof(double), 0);
    const int nulls = in.ConsumeIntegralInRange(0, 15);
    auto* s = reinterpret_cast<std::int16_t*>(samples.data());
    auto* m = reinterpret_cast<double*>(magnitude.data());
    auto* p = reinterpret_cast<double*>(phase.data());
    const bool valid = IsTransformLength(count) && nulls > 2;
    magnitude.Snapshot();
    phase.Snapshot();
    samples.Snapshot();
    ArmAllocationFailure(in);
    const int rc = FFTWave(nulls == 0 ? nullptr : s, nulls == 1 ? nullptr : m, nulls == 2 ? nullptr : p, count);
    RequireStatus(rc, valid ? 0 : 2);
    samples.CheckUnchanged();
    if (rc != 0) {
        magnitude.CheckUnchanged();
        phase.CheckUnchanged();
        return;
    }
    magnitude.Check(0, magnitude.size());
    phase.Check(0, phase.size());
    for (std::size_t k = 0; k < HalfSpectrum(count); ++k) {
        Require(m[k] >= 0.0 && std::isfinite(m[k]));
        Require(p[k] >= -kPi && p[k] <= kPi);
    }
    if (in.ConsumeBool()) {
        // Arbitrary spectra, NaN and infinities included, back to samples.
        for (std::size_t k = 0; k < HalfSpectrum(count) && in.remaining_bytes() > 0; ++k) {
            if (in.ConsumeBool()) m[k] = PickDouble(in);
            if (in.ConsumeBool()) p[k] = PickDouble(in);
        }
    }
    const int inverseNulls = in.ConsumeIntegralInRange(0, 15);
    samples.Snapshot();
    magnitude.Snapshot();
    phase.Snapshot();
    ArmAllocationFailure(in);
    const int back = InvFFTWave(inverseNulls == 0 ? nullptr : s, inverseNulls == 1 ? nullptr : m,
                                inverseNulls == 2 ? nullptr : p, count);
    RequireStatus(back, inverseNulls > 2 ? 0 : 2);
    magnitude.CheckUnchanged();
    phase.CheckUnchanged();
    if (back != 0) samples.CheckUnchanged();
    else samples.Check(0, samples.size());
}

// WndFunc changes frameCount frames at most, and nothing for another window
// type, an empty count or a null wave.
void FuzzWindow(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::size_t fb = FrameBytes(bits, channels);
    const int frames = in.ConsumeIntegralInRange(-3, 3000);
    const std::size_t extent = fb * static_cast<std::size_t>(frames > 0 ? frames : 0);
    Region wave(in, extent + 2 * fb, PickSkew(in));
    wave.Fence(extent, wave.size());
    wave.Snapshot();
    const int type = in.ConsumeIntegralInRange(-1, 5);
    const bool null = in.ConsumeIntegralInRange(0, 15) == 0;
    Require(WndFunc(null ? nullptr : wave.data(), frames, bits, channels, type) == 0);
    if (null || type < 0 || type > 3 || frames <= 0) wave.CheckUnchanged();
    else wave.Check(0, extent);
}

// ShiftWaveFormant works in place on frameCount frames: 2 and the buffer
// untouched for a null wave, a count that is no transform length or a ratio
// that is not positive and finite; ratio 1.0 returns 0 untouched; 1 only when
// memory ran out, a mono block then untouched.
void FuzzFormant(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::size_t fb = FrameBytes(bits, channels);
    const int frames = PickCount(in);
    const std::size_t extent = fb * static_cast<std::size_t>(frames > 0 ? frames : 0);
    Region wave(in, extent + fb, PickSkew(in));
    wave.Fence(extent, wave.size());
    wave.Snapshot();
    double ratio;
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: ratio = 1.0; break;
        case 1: ratio = in.ConsumeFloatingPointInRange(0.25, 4.0); break;
        default: ratio = PickDouble(in); break;
    }
    const bool null = in.ConsumeIntegralInRange(0, 15) == 0;
    const int reserved = in.ConsumeIntegral<int>();
    ArmAllocationFailure(in);
    const int rc = ShiftWaveFormant(null ? nullptr : wave.data(), frames, bits, channels, reserved, ratio);
    const bool valid = !null && IsTransformLength(frames) && ratio > 0.0 && std::isfinite(ratio);
    RequireStatus(rc, valid ? 0 : 2);
    if (rc == 2 || (rc == 0 && ratio == 1.0) || (rc == 1 && channels == 1)) wave.CheckUnchanged();
    else wave.Check(0, extent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: FuzzFFT(in); break;
        case 1: FuzzWindow(in); break;
        default: FuzzFormant(in); break;
    }
    return 0;
}
