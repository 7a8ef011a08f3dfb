// Wave FFT and its inverse, window functions and formant shift on random
// buffers and arguments, each buffer exactly as long as the call may touch.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::fuzz::PickBits;
using tarnolim::fuzz::PickChannels;
using tarnolim::fuzz::PickDouble;
using tarnolim::fuzz::TakeBytes;

// A power of two from 1 to 4096 most of the time, any small int otherwise.
int PickCount(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) return in.ConsumeIntegralInRange(-4, 600);
    return 1 << in.ConsumeIntegralInRange(0, 12);
}

std::size_t HalfSpectrum(int count) { return count > 0 ? static_cast<std::size_t>(count / 2 + 1) : 0; }

void FuzzFFT(FuzzedDataProvider& in) {
    const int count = PickCount(in);
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    auto raw = TakeBytes(in, 2 * n);
    std::vector<std::int16_t> samples(n);
    if (n > 0) std::memcpy(samples.data(), raw.data(), 2 * n);
    std::vector<double> magnitude(HalfSpectrum(count)), phase(HalfSpectrum(count));
    FFTWave(samples.data(), magnitude.data(), phase.data(), count);
    if (in.ConsumeBool()) {
        // Arbitrary spectra, NaN and infinities included, back to samples.
        for (std::size_t k = 0; k < magnitude.size(); ++k) {
            if (in.ConsumeBool()) magnitude[k] = PickDouble(in);
            if (in.ConsumeBool()) phase[k] = PickDouble(in);
        }
    }
    InvFFTWave(samples.data(), magnitude.data(), phase.data(), count);
}

void FuzzWindow(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::size_t fb = (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2);
    const int frames = in.ConsumeIntegralInRange(-3, 3000);
    auto wave = TakeBytes(in, fb * static_cast<std::size_t>(frames > 0 ? frames : 0));
    WndFunc(wave.data(), frames, bits, channels, in.ConsumeIntegralInRange(-1, 5));
}

void FuzzFormant(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::size_t fb = (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2);
    const int frames = PickCount(in);
    auto wave = TakeBytes(in, fb * static_cast<std::size_t>(frames > 0 ? frames : 0));
    double ratio;
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: ratio = 1.0; break;
        case 1: ratio = in.ConsumeFloatingPointInRange(0.25, 4.0); break;
        default: ratio = PickDouble(in); break;
    }
    ShiftWaveFormant(wave.data(), frames, bits, channels, in.ConsumeIntegral<int>(), ratio);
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
