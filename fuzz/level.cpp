// Level, mixing, equaliser and sort exports on random buffers and arguments.
// Every call stays inside the buffers it is given: ranges are drawn inside
// them, or are of the kinds the exports refuse before touching memory
// (negative starts, block starts beyond the int range, other formats).
#include <climits>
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

void FuzzGetWVol(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t frameBytes = (bits == 16 ? 2 : 1) * (channels == 1 ? 1 : 2);
    auto wave = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096));
    const std::int64_t frames = static_cast<std::int64_t>(wave.size()) / frameBytes;
    const int blockFrames = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                             : in.ConsumeIntegral<int>();
    const int blockIndex = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                            : in.ConsumeIntegral<int>();
    const std::int64_t start = static_cast<std::int64_t>(blockIndex) * blockFrames;
    const bool refused = start < INT_MIN || start > INT_MAX || (blockFrames > 0 && start < 0);
    if (!(blockFrames <= 0 || refused || start + blockFrames <= frames)) return;  // past the end
    int left, right;
    GetWVol(wave.data(), bits, channels, blockIndex, blockFrames, &left, &right);
}

void FuzzRangeWaveData(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t frameBytes = (bits != 8 ? 2 : 1) * (channels == 1 ? 1 : 2);
    auto wave = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096));
    const std::int64_t frames = static_cast<std::int64_t>(wave.size()) / frameBytes;
    const int start = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                       : in.ConsumeIntegral<int>();
    const int count = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                       : in.ConsumeIntegral<int>();
    if (!(count <= 0 || start < 0 || static_cast<std::int64_t>(start) + count <= frames)) return;
    int v[4];
    RangeWaveData(wave.data(), bits, channels, start, count, &v[0], &v[1], &v[2], &v[3]);
}

void FuzzChWaveVolume(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t frameBytes = (bits != 8 ? 2 : 1) * (channels == 1 ? 1 : 2);
    auto wave = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096));
    const std::int64_t frames = static_cast<std::int64_t>(wave.size()) / frameBytes;
    const int start = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                       : in.ConsumeIntegral<int>();
    const int end = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                     : in.ConsumeIntegral<int>();
    const double g0 = in.ConsumeBool() ? 1.0 : PickDouble(in);
    const double g1 = in.ConsumeBool() ? 1.0 : PickDouble(in);
    const int half = in.ConsumeIntegral<int>();
    const bool untouched = (g0 == 1.0 && g1 == 1.0) || end <= start || start < 0;
    if (!(untouched || end <= frames)) return;
    ChWaveVolume(wave.data(), bits, channels, start, end, g0, g1, half);
}

void FuzzMatrix(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const int mode = in.ConsumeIntegralInRange(-1, 6);
    auto wave = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096));
    const int byteCount = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(INT_MIN, 0)
                                           : in.ConsumeIntegralInRange<int>(0, static_cast<int>(wave.size()));
    Matrix(wave.data(), byteCount, bits, channels, mode);
}

void FuzzMono2Ste(FuzzedDataProvider& in) {
    const int bits = PickBits(in);
    const std::size_t width = bits == 16 ? 2 : 1;
    auto source = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 2048));
    const int available = static_cast<int>(source.size() / width);
    const int count = in.ConsumeBool() ? in.ConsumeIntegralInRange(INT_MIN, 0)
                                       : in.ConsumeIntegralInRange(0, available);
    std::vector<std::uint8_t> dest(count > 0 ? 2 * width * static_cast<std::size_t>(count) : 0);
    Mono2Ste(source.data(), dest.data(), bits, count);
}

void FuzzAddWaveData(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t frameBytes = (bits == 8 ? 1 : 2) * (channels == 2 ? 2 : 1);
    auto dest = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 2048));
    auto source = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 2048));
    const std::int64_t destFrames = static_cast<std::int64_t>(dest.size()) / frameBytes;
    const std::int64_t sourceFrames = static_cast<std::int64_t>(source.size()) / frameBytes;
    const int count = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(destFrames))
                                       : in.ConsumeIntegral<int>();
    const int destIndex = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(destFrames))
                                           : in.ConsumeIntegral<int>();
    const int sourceIndex = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(sourceFrames))
                                             : in.ConsumeIntegral<int>();
    const bool untouched = count <= 0 || destIndex < 0 || sourceIndex < 0;
    if (!(untouched || (static_cast<std::int64_t>(destIndex) + count <= destFrames &&
                        static_cast<std::int64_t>(sourceIndex) + count <= sourceFrames))) {
        return;
    }
    AddWaveData(dest.data(), source.data(), count, destIndex, sourceIndex, bits, channels);
}

void FuzzEqualizer(FuzzedDataProvider& in) {
    EqBlock block;
    if (in.ConsumeBool()) {
        // Settings from the input: sometimes in the stable range, sometimes any doubles.
        EqSettings s;
        const bool stable = in.ConsumeBool();
        s.sampleRate = stable ? in.ConsumeFloatingPointInRange(8000.0, 192000.0) : PickDouble(in);
        s.sharpness = stable ? in.ConsumeFloatingPointInRange(0.1, 20.0) : PickDouble(in);
        for (int k = 0; k < 10; ++k) {
            s.centreHz[k] = stable ? in.ConsumeFloatingPointInRange(1.0, s.sampleRate) : PickDouble(in);
            s.gainDb[k] = stable ? in.ConsumeFloatingPointInRange(-30.0, 30.0) : PickDouble(in);
        }
        SetEqPrm(&s, &block);
    } else {
        // Any block at all: the coefficients and histories are raw doubles.
        auto raw = TakeBytes(in, sizeof block);
        std::memcpy(&block, raw.data(), sizeof block);
    }
    const int calls = in.ConsumeIntegralInRange(1, 4);
    for (int c = 0; c < calls; ++c) {
        const int bits = PickBits(in), channels = PickChannels(in);
        auto wave = TakeBytes(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096));
        const int byteCount = in.ConsumeBool() ? in.ConsumeIntegralInRange(INT_MIN, 0)
                                               : in.ConsumeIntegralInRange(0, static_cast<int>(wave.size()));
        const bool valid = (bits == 8 || bits == 16) && (channels == 1 || channels == 2);
        const int frames = valid ? (byteCount / channels) / (bits / 8) : 0;
        std::vector<double> work(frames > 0 ? static_cast<std::size_t>(frames) : 0);
        const double volume = in.ConsumeBool() ? 1.0 : PickDouble(in);
        const double balance = in.ConsumeBool() ? 0.0 : PickDouble(in);
        Equalize(&block, wave.data(), work.data(), byteCount, bits, channels, volume, balance);
    }
}

void FuzzQuickSort(FuzzedDataProvider& in) {
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 2000);
    const int spread = in.ConsumeIntegralInRange(0, 3);
    std::vector<int> keys(n), values(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Few distinct keys, a small range, or any int.
        switch (spread) {
            case 0: keys[i] = in.ConsumeIntegralInRange(0, 2); break;
            case 1: keys[i] = in.ConsumeIntegralInRange(-50, 50); break;
            case 2: keys[i] = static_cast<int>(i) * (in.ConsumeBool() ? 1 : -1); break;
            default: keys[i] = in.ConsumeIntegral<int>(); break;
        }
        values[i] = static_cast<int>(i);
    }
    const int count = in.ConsumeBool() ? static_cast<int>(n) : in.ConsumeIntegralInRange(INT_MIN, static_cast<int>(n));
    const std::vector<int> before = keys;
    QuickSort(keys.data(), values.data(), count);
    if (count > 1) {
        // Sorted, and every value still paired with its key.
        for (int i = 0; i < count; ++i) {
            if ((i > 0 && keys[i - 1] > keys[i]) || before[values[i]] != keys[i]) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: FuzzGetWVol(in); break;
        case 1: FuzzRangeWaveData(in); break;
        case 2: FuzzChWaveVolume(in); break;
        case 3: FuzzMatrix(in); break;
        case 4: FuzzMono2Ste(in); break;
        case 5: FuzzAddWaveData(in); break;
        case 6: FuzzEqualizer(in); break;
        default: FuzzQuickSort(in); break;
    }
    return 0;
}
