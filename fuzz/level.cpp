// Level, mixing, equaliser and sort exports on random buffers and arguments.
// Ranges are drawn inside the buffers, or are of the kinds the exports refuse
// before touching memory (negative starts, block starts beyond the int
// range, other formats). Everything outside the frames a call was given is
// fenced, and each call is held to the header: its status, the results it
// always writes, the frames it may change, and a refused or failing call
// changing nothing. ChWaveVolume is also held to its plain form, bit for bit.
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "level/level.hpp"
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
using tarnolim::fuzz::TakeBytes;

// Counts at or below zero give 0, so a negative start becomes an empty range instead of a huge
// size_t: Bytes(-3, 4) is 0, Bytes(5, 4) is 20. The product is formed in 64 bits.
std::size_t Bytes(std::int64_t frames, std::int64_t frameBytes) {
    return static_cast<std::size_t>(frames > 0 ? frames * frameBytes : 0);
}

// GetWVol is addressed by block number, so the first frame is a product of two drawn ints. Calls
// are sorted into refused, empty, in range and past the end, and the last kind is dropped before
// the export sees it.
void FuzzGetWVol(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    // Here a sample has two bytes for 16 bits only, and every channel count but 1 is stereo: 16
    // bits with 2 channels gives 4, 12 bits with 5 channels gives 2. The other targets draw these
    // lines differently, so the expression can't be shared.
    const std::int64_t frameBytes = (bits == 16 ? 2 : 1) * (channels == 1 ? 1 : 2);
    Region wave(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096), PickSkew(in));
    const std::int64_t frames = static_cast<std::int64_t>(wave.size()) / frameBytes;
    const int blockFrames = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                             : in.ConsumeIntegral<int>();
    const int blockIndex = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                            : in.ConsumeIntegral<int>();
    // Widened before multiplying, since two arbitrary ints can overflow: 65536 * 65536 is
    // 4294967296, which the next line then sees as beyond INT_MAX.
    const std::int64_t start = static_cast<std::int64_t>(blockIndex) * blockFrames;
    // A negative start is refused only for a positive block length. Index 2 with length -3 starts
    // at -6, yet counts as an empty block with status 0.
    const bool refused = start < INT_MIN || start > INT_MAX || (blockFrames > 0 && start < 0);
    if (!(blockFrames <= 0 || refused || start + blockFrames <= frames)) return;  // past the end
    if (blockFrames <= 0 || refused) wave.Fence(0, wave.size());
    else {
        // With 4-byte frames, index 2 and length 3, the block is frames 6 to 8: bytes 0 to 23 and
        // everything from byte 36 on are fenced, a trailing partial frame included.
        wave.Fence(0, Bytes(start, frameBytes));
        wave.Fence(Bytes(start + blockFrames, frameBytes), wave.size());
    }
    // Must follow the fences. Fence() overwrites its bytes with the pattern, so an earlier
    // snapshot would hold the old bytes and the later check would trap on the fence's own writes.
    wave.Snapshot();
    // -7 lies outside the range accepted below, so a result the call leaves unwritten stops the
    // run.
    int left = -7, right = -7;
    const int rc = GetWVol(wave.data(), bits, channels, blockIndex, blockFrames, &left, &right);
    Require(rc == (refused ? 2 : 0));
    // The upper limit is 32768, not 32767, because the magnitude of the sample -32768 has to fit.
    Require(left >= 0 && left <= 32768 && right >= 0 && right <= 32768);
    if (blockFrames <= 0 || refused) Require(left == 0 && right == 0);
    if (channels == 1) Require(left == right);
    wave.CheckUnchanged();
}

// Results come back as two pairs, v[0] and v[1], then v[2] and v[3], with the larger value first
// in each pair unless the range is empty.
void FuzzRangeWaveData(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t frameBytes = (bits != 8 ? 2 : 1) * (channels == 1 ? 1 : 2);
    Region wave(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096), PickSkew(in));
    const std::int64_t frames = static_cast<std::int64_t>(wave.size()) / frameBytes;
    const int start = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                       : in.ConsumeIntegral<int>();
    const int count = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                       : in.ConsumeIntegral<int>();
    // An empty or refused range goes on whatever its other argument is, as it must not touch
    // memory; any other has to end inside the buffer. The sum is widened because start and count
    // may both be near INT_MAX.
    if (!(count <= 0 || start < 0 || static_cast<std::int64_t>(start) + count <= frames)) return;
    const bool empty = count <= 0 || start < 0;
    if (empty) wave.Fence(0, wave.size());
    else {
        wave.Fence(0, Bytes(start, frameBytes));
        wave.Fence(Bytes(static_cast<std::int64_t>(start) + count, frameBytes), wave.size());
    }
    wave.Snapshot();
    // None of these starting values equals the result expected in its place for an empty range, so
    // each one shows whether it was written.
    int v[4] = {1, 2, 3, 4};
    const int rc = RangeWaveData(wave.data(), bits, channels, start, count, &v[0], &v[1], &v[2], &v[3]);
    // The count is judged first: start -1 with count 0 gives 0, start -1 with count 5 gives 2.
    Require(rc == (count > 0 && start < 0 ? 2 : 0));
    wave.CheckUnchanged();
    if (empty) {
        // For an empty range the first of each pair is the lower number, the reverse of the
        // ordering required further down, so this branch has to return before that check.
        if (bits == 8) Require(v[0] == -8421376 && v[1] == 8355584 && v[2] == -8421376 && v[3] == 8355584);
        else Require(v[0] == -32768 && v[1] == 32767 && v[2] == -32768 && v[3] == 32767);
        return;
    }
    Require(v[0] >= v[1] && v[2] >= v[3]);
    Require(v[1] >= -32768 && v[0] <= 32767 && v[3] >= -32768 && v[2] <= 32767);
    if (channels == 1) Require(v[0] == v[2] && v[1] == v[3]);
}

// Runs the export on the fenced buffer and the plain loop on a private copy, then compares the
// bytes of the changed range.
void FuzzChWaveVolume(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    const std::int64_t frameBytes = (bits != 8 ? 2 : 1) * (channels == 1 ? 1 : 2);
    Region wave(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096), PickSkew(in));
    const std::int64_t frames = static_cast<std::int64_t>(wave.size()) / frameBytes;
    const int start = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                       : in.ConsumeIntegral<int>();
    const int end = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, static_cast<int>(frames))
                                     : in.ConsumeIntegral<int>();
    const double g0 = in.ConsumeBool() ? 1.0 : PickDouble(in);
    const double g1 = in.ConsumeBool() ? 1.0 : PickDouble(in);
    const int half = in.ConsumeIntegral<int>();
    // A NaN gain compares unequal to 1.0, so it counts as a real change and takes the full path.
    const bool untouched = (g0 == 1.0 && g1 == 1.0) || end <= start || start < 0;
    if (!(untouched || end <= frames)) return;
    if (untouched) wave.Fence(0, wave.size());
    else {
        wave.Fence(0, Bytes(start, frameBytes));
        wave.Fence(Bytes(end, frameBytes), wave.size());
    }
    wave.Snapshot();
    // The frames the call may change (the fences before them stay unread),
    // for the plain form to run on.
    const std::size_t from = untouched ? 0 : Bytes(start, frameBytes), to = untouched ? 0 : Bytes(end, frameBytes);
    // Sized to the end of the range, not to its length, so that start and end index the same
    // frames here as in wave. The bytes before from stay zero, since in wave they are poisoned and
    // can't be copied.
    std::vector<std::uint8_t> plain(to);
    if (to > from) std::memcpy(plain.data() + from, wave.data() + from, to - from);
    const int rc = ChWaveVolume(wave.data(), bits, channels, start, end, g0, g1, half);
    const bool unity = g0 == 1.0 && g1 == 1.0;
    // Unity gain takes precedence: with both gains 1.0 a negative start still returns 0.
    Require(rc == (!unity && end > start && start < 0 ? 2 : 0));
    if (untouched) {
        wave.CheckUnchanged();
        return;
    }
    wave.Check(from, to);
    // The export's vector form gives the plain loop's bits.
    tarnolim::level::plain::GainRamp(plain.data(), bits != 8, channels != 1, start, end, g0, g1, half != 0);
    Require(std::memcmp(plain.data() + from, wave.data() + from, to - from) == 0);
}

// Matrix rewrites the whole stereo frames of byteCount bytes, and nothing for
// other channel counts, other modes or a count without a whole frame.
void FuzzMatrix(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    // One value below and two above the acting modes 1 to 4, so both edges are crossed.
    const int mode = in.ConsumeIntegralInRange(-1, 6);
    Region wave(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096), PickSkew(in));
    const int byteCount = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(INT_MIN, 0)
                                           : in.ConsumeIntegralInRange<int>(0, static_cast<int>(wave.size()));
    const std::int64_t frameBytes = bits == 8 ? 2 : 4;
    const bool acts = channels == 2 && mode >= 1 && mode <= 4 && byteCount > 0;
    // The division drops a partial frame: 11 bytes of 16-bit stereo are 11 / 4 = 2 frames, so 8
    // bytes may change and bytes 8 to 10 are fenced. When the call must not act this is 0 and the
    // whole payload is fenced.
    const std::size_t whole = acts ? Bytes(byteCount / frameBytes, frameBytes) : 0;
    wave.Fence(whole, wave.size());
    wave.Snapshot();
    Require(Matrix(wave.data(), byteCount, bits, channels, mode) == 0);
    wave.Check(0, whole);
}

// The output buffer is exactly as large as the result, so a write one byte too far lands in a
// poisoned guard.
void FuzzMono2Ste(FuzzedDataProvider& in) {
    const int bits = PickBits(in);
    const std::size_t width = bits == 16 ? 2 : 1;
    Region source(in, in.ConsumeIntegralInRange<std::size_t>(0, 2048), PickSkew(in));
    const int available = static_cast<int>(source.size() / width);
    const int count = in.ConsumeBool() ? in.ConsumeIntegralInRange(INT_MIN, 0) : in.ConsumeIntegralInRange(0, available);
    source.Fence(Bytes(count, static_cast<std::int64_t>(width)), source.size());
    // Built without the input, so it starts out full of the guard pattern. A count at or below
    // zero makes it an empty payload.
    Region dest(Bytes(count, static_cast<std::int64_t>(2 * width)), PickSkew(in));
    dest.Snapshot();
    Require(Mono2Ste(source.data(), dest.data(), bits, count) == 0);
    dest.Check(0, dest.size());
    // Each source sample must appear twice in a row: with 2-byte samples, sample 3 (bytes 6 and 7)
    // is expected at bytes 12 and 14.
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 2; ++c)
            Require(std::memcmp(dest.data() + (2 * i + c) * width, source.data() + i * width, width) == 0);
    }
    // No snapshot of source was taken, so this looks at its guards and the fenced tail.
    source.Check();
}

// Two buffers of independent size, each with its own start index but one shared frame count, so a
// call has to fit in both.
void FuzzAddWaveData(FuzzedDataProvider& in) {
    const int bits = PickBits(in), channels = PickChannels(in);
    // Only a channel count of exactly 2 is stereo here, so 5 channels are laid out as mono.
    const std::int64_t frameBytes = (bits == 8 ? 1 : 2) * (channels == 2 ? 2 : 1);
    Region dest(in, in.ConsumeIntegralInRange<std::size_t>(0, 2048), PickSkew(in));
    Region source(in, in.ConsumeIntegralInRange<std::size_t>(0, 2048), PickSkew(in));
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
    if (untouched) {
        dest.Fence(0, dest.size());
        source.Fence(0, source.size());
    } else {
        dest.Fence(0, Bytes(destIndex, frameBytes));
        dest.Fence(Bytes(static_cast<std::int64_t>(destIndex) + count, frameBytes), dest.size());
        source.Fence(0, Bytes(sourceIndex, frameBytes));
        source.Fence(Bytes(static_cast<std::int64_t>(sourceIndex) + count, frameBytes), source.size());
    }
    dest.Snapshot();
    const int rc = AddWaveData(dest.data(), source.data(), count, destIndex, sourceIndex, bits, channels);
    // A negative index is refused only when there is something to add; with a count at or below
    // zero the status is 0.
    Require(rc == (count > 0 && (destIndex < 0 || sourceIndex < 0) ? 2 : 0));
    if (untouched) dest.CheckUnchanged();
    else dest.Check(Bytes(destIndex, frameBytes), Bytes(static_cast<std::int64_t>(destIndex) + count, frameBytes));
    source.Check();
}

// Equalize runs the whole frames of byteCount bytes and uses one double of
// work per frame; another format changes nothing at all, block included.
void FuzzEqualizer(FuzzedDataProvider& in) {
    EqBlock block;
    if (in.ConsumeBool()) {
        // Settings from the input: sometimes in the stable range, sometimes any doubles.
        EqSettings s;
        // One draw decides for all settings, so a block is either wholly in range or built wholly
        // from PickDouble().
        const bool stable = in.ConsumeBool();
        s.sampleRate = stable ? in.ConsumeFloatingPointInRange(8000.0, 192000.0) : PickDouble(in);
        s.sharpness = stable ? in.ConsumeFloatingPointInRange(0.1, 20.0) : PickDouble(in);
        for (int k = 0; k < 10; ++k) {
            // The upper limit is the sample rate, which therefore has to be drawn before the
            // centres.
            s.centreHz[k] = stable ? in.ConsumeFloatingPointInRange(1.0, s.sampleRate) : PickDouble(in);
            s.gainDb[k] = stable ? in.ConsumeFloatingPointInRange(-30.0, 30.0) : PickDouble(in);
        }
        // The status must be 0 for NaN and infinite settings too, and the histories must start at
        // zero whatever the settings were.
        Require(SetEqPrm(&s, &block) == 0);
        for (const EqBand& band : block.bands) {
            for (const auto& channel : band.history)
                for (double h : channel) Require(h == 0.0);
        }
    } else {
        // Any block at all: the coefficients and histories are raw doubles.
        auto raw = TakeBytes(in, sizeof block);
        std::memcpy(&block, raw.data(), sizeof block);
    }
    const int calls = in.ConsumeIntegralInRange(1, 4);
    // The block is kept from call to call, so later rounds start from the histories earlier ones
    // left, possibly with another format.
    for (int c = 0; c < calls; ++c) {
        const int bits = PickBits(in), channels = PickChannels(in);
        Region wave(in, in.ConsumeIntegralInRange<std::size_t>(0, 4096), PickSkew(in));
        const int byteCount = in.ConsumeBool() ? in.ConsumeIntegralInRange(INT_MIN, 0)
                                               : in.ConsumeIntegralInRange(0, static_cast<int>(wave.size()));
        const bool valid = (bits == 8 || bits == 16) && (channels == 1 || channels == 2);
        // The test of valid comes first and keeps a channel count of 0 out of the division. 4095
        // bytes of 16-bit stereo give 4095 / 2 / 2 = 1023 frames, so 4092 bytes may change.
        const int frames = valid ? (byteCount / channels) / (bits / 8) : 0;
        const std::size_t whole = valid ? Bytes(frames, static_cast<std::int64_t>(channels) * (bits / 8)) : 0;
        // Two doubles more than the call may use, fenced at once, so an overrun of the work area
        // is caught. Skew 0 keeps the payload aligned for double.
        Region work(Bytes(frames, sizeof(double)) + 2 * sizeof(double), 0);
        work.Fence(Bytes(frames, sizeof(double)), work.size());
        wave.Fence(whole, wave.size());
        wave.Snapshot();
        work.Snapshot();
        const EqBlock before = block;
        const double volume = in.ConsumeBool() ? 1.0 : PickDouble(in);
        const double balance = in.ConsumeBool() ? 0.0 : PickDouble(in);
        const int rc = Equalize(&block, wave.data(), reinterpret_cast<double*>(work.data()), byteCount, bits,
                                channels, volume, balance);
        Require(rc == (valid ? 0 : 2));
        if (!valid || frames <= 0) {
            // Compared as bytes, since a raw block may hold NaN, which never equals itself.
            Require(std::memcmp(&before, &block, sizeof block) == 0);
            wave.CheckUnchanged();
            work.CheckUnchanged();
        } else {
            wave.Check(0, whole);
            work.Check(0, Bytes(frames, sizeof(double)));
        }
    }
}

// Sorts keys with their values carried along, then uses the values to trace every key back to
// where it started.
void FuzzQuickSort(FuzzedDataProvider& in) {
    const std::size_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 2000)
                                           : in.ConsumeIntegralInRange<std::size_t>(2001, 5000);
    const int spread = in.ConsumeIntegralInRange(0, 4);
    std::vector<int> keys(n), values(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Few distinct keys, a small range, signs at random, descending, or any int.
        switch (spread) {
            case 0: keys[i] = in.ConsumeIntegralInRange(0, 2); break;
            case 1: keys[i] = in.ConsumeIntegralInRange(-50, 50); break;
            case 2: keys[i] = static_cast<int>(i) * (in.ConsumeBool() ? 1 : -1); break;
            case 3: keys[i] = -static_cast<int>(i); break;
            default: keys[i] = in.ConsumeIntegral<int>(); break;
        }
        // Each value is its key's original index, which is what lets the pairing be checked after
        // the sort.
        values[i] = static_cast<int>(i);
    }
    // May be less than n or negative, so that entries past the count exist and can be checked for
    // staying put.
    const int count = in.ConsumeBool() ? static_cast<int>(n) : in.ConsumeIntegralInRange(INT_MIN, static_cast<int>(n));
    const std::vector<int> beforeKeys = keys, beforeValues = values;
    // Armed last, after the copies above are made, so the failure is aimed at the export.
    // RequireStatus() lifts it again.
    ArmAllocationFailure(in);
    const int rc = QuickSort(keys.data(), values.data(), count);
    RequireStatus(rc, 0);
    // A run that failed for lack of memory must leave both arrays as they were, just like a count
    // too small to need sorting.
    if (rc != 0 || count <= 1) {
        Require(keys == beforeKeys && values == beforeValues);
        return;
    }
    // Sorted, every value still paired with its key, nothing past count moved.
    for (int i = 0; i < count; ++i) {
        // Equal keys may come out in either order. For keys {5, 3} the result is keys {3, 5} with
        // values {1, 0}, and beforeKeys[1] is 3 as required.
        Require(!(i > 0 && keys[i - 1] > keys[i]) && beforeKeys[values[i]] == keys[i]);
    }
    for (std::size_t i = static_cast<std::size_t>(count); i < n; ++i)
        Require(keys[i] == beforeKeys[i] && values[i] == beforeValues[i]);
}

}  // namespace

// One input drives one target. Once the bytes run out the provider returns the low end of each
// range, so even an empty input makes a complete run, through FuzzGetWVol.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The upper limit has to grow with the list of cases. Renumbering them sends inputs saved in a
    // corpus to other targets.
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
