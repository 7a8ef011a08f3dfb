// Every level, mixing, equaliser and sort export against its reference form
// in reference.hpp. The library's faster kernels (the overlapped-band
// equaliser, the sort that skips pivot passes that move nothing) must agree
// with these bit for bit on seeded random inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "level/reference.hpp"
#include "tarnolim.h"

namespace {

using std::int64_t;

namespace ref = tarnolim::testing::reference;

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------
struct Rng {
    std::mt19937_64 gen;
    explicit Rng(uint64_t seed) : gen(seed) {}
    // Both ends are included: Int(0, 3) gives 0, 1, 2 or 3. The arithmetic is 64 bits wide, so a
    // span such as Int(INT_MIN, 0) does not overflow. hi must not be below lo: with hi equal to lo
    // - 1 the span is 0 and the modulo divides by zero.
    int64_t Int(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(gen() % static_cast<uint64_t>(hi - lo + 1)); }
    // The top 53 bits of a draw, scaled by 2^-53, give a fraction from 0 up to but not including
    // 1. hi may lie below lo, which runs the interval downwards, and a NaN bound gives NaN;
    // RandomSettings meets both cases with its wild sample rates.
    double Real(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(gen() >> 11) * 0x1p-53); }
    // Picks by position, so a value listed twice comes up twice as often; the format tables use
    // this to weight their draws.
    template <typename T, std::size_t N>
    T Pick(const T (&table)[N]) { return table[gen() % N]; }
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Half of the draws are 8 or 16. For the other widths the library must still match the reference,
// whether that means a refusal or a reading as one of the two formats.
constexpr int kBits[] = {8, 16, 8, 16, 24, 0, 32, -8};
constexpr int kChannels[] = {1, 2, 1, 2, 0, 3, -1};

// Random wave bytes: a mix of plain noise, the extreme samples and silence.
std::vector<uint8_t> RandomWave(Rng& rng, std::size_t bytes) {
    std::vector<uint8_t> w(bytes);
    const int style = static_cast<int>(rng.Int(0, 2));
    for (std::size_t i = 0; i < bytes; ++i) {
        // Style 0 takes noise for each byte; otherwise one byte in four comes from the edge table.
        // Two edge bytes can also form a 16-bit extreme: on a little-endian machine 0x00 0x80 is
        // -32768 and 0xFF 0x7F is 32767.
        if (style == 0 || rng.Int(0, 3) != 0) {
            w[i] = static_cast<uint8_t>(rng.gen());
        } else {
            constexpr uint8_t kEdges[] = {0x00, 0x80, 0xFF, 0x7F, 0x01};
            w[i] = rng.Pick(kEdges);
        }
    }
    if (style == 2) {  // quiet material: small deviations around silence in either format
        // The odd byte is the high half of a little-endian 16-bit sample and the even byte lies in
        // 108 ... 148, so 16-bit samples come out as 108 ... 148 or -148 ... -108.
        for (std::size_t i = 0; i < bytes; ++i) w[i] = static_cast<uint8_t>(i % 2 ? (rng.Int(0, 1) ? 0xFF : 0x00) : 0x80 + rng.Int(-20, 20));
    }
    return w;
}

// One draw in four is a special value. The others come from three ranges, the widest of which
// drives even tiny samples into saturation: 1 times 1e5 is far past 32767.
double RandomGain(Rng& rng) {
    constexpr double kSpecial[] = {0.0, -0.0, 1.0, 0.5, -1.0, 2.0, 1e300, -1e300, kInf, -kInf, kNaN, 1e-300,
                                   0.9999999, 1.0000001, 3.0e9, -7.5e-5};
    switch (rng.Int(0, 3)) {
        case 0: return rng.Pick(kSpecial);
        case 1: return rng.Real(-3, 3);
        case 2: return rng.Real(0, 2);
        default: return rng.Real(-1e5, 1e5);
    }
}

// Guard bytes on both sides of every buffer the library writes: any write
// outside the described range shows up as a difference from the reference.
constexpr std::size_t kGuard = 16;
// Callers pass data() + kGuard to the library and later compare the whole vectors, so the guards
// are checked together with the body.
std::vector<uint8_t> Guarded(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> g(body.size() + 2 * kGuard, 0xA5);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!body.empty()) std::memcpy(g.data() + kGuard, body.data(), body.size());
    return g;
}

// ---------------------------------------------------------------------------
// Comparisons
// ---------------------------------------------------------------------------
TEST(LevelReference, GetWVolAndRangeWaveData) {
    // The seed is fixed, so the iteration number printed on a failure leads back to the same
    // inputs on the next run.
    Rng rng(0x5EED0001);
    for (int iter = 0; iter < 3000; ++iter) {
        const int bits = rng.Pick(kBits), channels = rng.Pick(kChannels);
        // The buffer holds `frames` frames of the widest layout (4 bytes).
        const int frames = static_cast<int>(rng.Int(0, 300));
        // The 4 spare bytes keep the buffer non-empty, and its pointer valid, when frames is 0.
        const std::vector<uint8_t> wave = RandomWave(rng, static_cast<std::size_t>(frames) * 4 + 4);

        // GetWVol: a block inside the buffer, or one of the refused starts.
        int blockFrames = static_cast<int>(rng.Int(-3, frames / 3 + 1));
        int blockIndex = static_cast<int>(rng.Int(-5, 5));
        if (blockFrames > 0) blockIndex = static_cast<int>(rng.Int(0, frames / blockFrames));
        // The largest index drawn may name a block that runs past the end. With 10 frames in
        // blocks of 4, index 2 would need frames 8 ... 11, so it falls back to block 0.
        if (blockFrames > 0 && static_cast<int64_t>(blockIndex + 1) * blockFrames > frames) blockIndex = 0;
        // This matters when frames is 0 and a block of 1 frame was drawn: the block then becomes
        // empty.
        if (blockFrames > frames) blockFrames = frames;
        // Four draws in 13 replace the block with an extreme start. 70000 times 70000 is
        // 4,900,000,000, which no int can hold, and two negative factors give a positive start:
        // INT_MIN times -1 is one more than INT_MAX.
        switch (rng.Int(0, 12)) {
            case 0: blockIndex = INT_MAX, blockFrames = static_cast<int>(rng.Int(2, 100)); break;
            case 1: blockIndex = static_cast<int>(rng.Int(INT_MIN, -1)), blockFrames = static_cast<int>(rng.Int(1, 9)); break;
            case 2: blockIndex = INT_MIN, blockFrames = static_cast<int>(rng.Int(-9, -1)); break;
            case 3: blockIndex = 70000, blockFrames = 70000; break;
            default: break;
        }
        // The two sides start from different values, so an output that both leave unwritten also
        // fails the comparison. Peaks must therefore be stored on refused and empty blocks too.
        int refL = -1, refR = -1, libL = -2, libR = -2;
        const int refResult = ref::GetWVol(wave.data(), bits, channels, blockIndex, blockFrames, &refL, &refR);
        const int libResult = ::GetWVol(wave.data(), bits, channels, blockIndex, blockFrames, &libL, &libR);
        ASSERT_EQ(libResult, refResult) << iter;
        ASSERT_EQ(libL, refL) << iter << " bits " << bits << " ch " << channels << " block " << blockIndex << "x" << blockFrames;
        ASSERT_EQ(libR, refR) << iter;

        // RangeWaveData: a range inside the buffer, empty, or starting before 0.
        int start = static_cast<int>(rng.Int(0, frames));
        int count = static_cast<int>(rng.Int(-2, frames - start));
        if (rng.Int(0, 15) == 0) start = static_cast<int>(rng.Int(-10, -1));
        // Together with a start below 0 this makes start + count fall below INT_MIN, so the end of
        // the range does not fit an int.
        if (rng.Int(0, 15) == 0) count = INT_MIN;
        // ref4 starts unset, so the reference has to store all four values for refused and empty
        // ranges as well. lib4 starts from 1 ... 4, which shows up an output the library skipped
        // unless the expected value is the same number.
        int ref4[4], lib4[4] = {1, 2, 3, 4};
        const int refR2 = ref::RangeWaveData(wave.data(), bits, channels, start, count, &ref4[0], &ref4[1], &ref4[2], &ref4[3]);
        const int libR2 = ::RangeWaveData(wave.data(), bits, channels, start, count, &lib4[0], &lib4[1], &lib4[2], &lib4[3]);
        ASSERT_EQ(libR2, refR2) << iter;
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(lib4[k], ref4[k]) << iter << " bits " << bits << " ch " << channels << " range " << start << "+" << count << " value " << k;
    }
}

TEST(LevelReference, ChWaveVolume) {
    Rng rng(0x5EED0002);
    for (int iter = 0; iter < 4000; ++iter) {
        const int bits = rng.Pick(kBits), channels = rng.Pick(kChannels);
        const int frames = static_cast<int>(rng.Int(0, 200));
        // The body is exactly as long as the frames of 16-bit stereo. With narrower formats the
        // rest of it lies outside the range and must come back unchanged, just like the guards.
        const std::vector<uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 4);
        int start = static_cast<int>(rng.Int(0, frames));
        int end = static_cast<int>(rng.Int(start - 3, frames));
        // In the first case start may equal frames. The single frame then lies in the trailing
        // guard, at most 4 of its 16 bytes, and both sides change it alike. In the two extreme
        // cases end - start can leave the range of int: 5 - INT_MIN is 2147483653.
        switch (rng.Int(0, 20)) {
            case 0: end = start + 1; break;                                 // one frame
            case 1: end = start; break;                                     // empty
            case 2: start = static_cast<int>(rng.Int(-20, -1)); break;      // refused
            case 3: start = INT_MAX, end = INT_MIN; break;                  // empty, extreme
            case 4: start = INT_MIN, end = static_cast<int>(rng.Int(-5, 5)); break;
            default: break;
        }
        double g0 = RandomGain(rng), g1 = RandomGain(rng);
        // Both gains at exactly 1.0 take the early return, and equal gains make a ramp whose step
        // is 0 when they are finite. Independent draws would seldom hit either case.
        if (rng.Int(0, 10) == 0) g0 = g1 = 1.0;
        if (rng.Int(0, 10) == 0) g1 = g0;
        // Mostly 0, but one draw in three takes -3 ... 3, so values other than 0 and 1 are
        // compared as well.
        const int halfRamp = static_cast<int>(rng.Int(0, 2) == 0 ? rng.Int(-3, 3) : 0);
        std::vector<uint8_t> refWave = Guarded(body), libWave = Guarded(body);
        const int refResult = ref::ChWaveVolume(refWave.data() + kGuard, bits, channels, start, end, g0, g1, halfRamp);
        const int libResult = ::ChWaveVolume(libWave.data() + kGuard, bits, channels, start, end, g0, g1, halfRamp);
        ASSERT_EQ(libResult, refResult) << iter;
        ASSERT_EQ(libWave, refWave) << iter << " bits " << bits << " ch " << channels << " frames " << start << ".."
                                    << end << " gains " << g0 << " -> " << g1 << " halfRamp " << halfRamp;
    }
}

TEST(LevelReference, MatrixMono2SteAndAddWaveData) {
    Rng rng(0x5EED0003);
    for (int iter = 0; iter < 4000; ++iter) {
        const int bits = rng.Pick(kBits), channels = rng.Pick(kChannels);
        const int frames = static_cast<int>(rng.Int(0, 200));

        // Matrix: any byte count up to the buffer, including partial frames.
        {
            // The 3 extra bytes let byteCount stop inside a frame: 10 frames give 43 bytes, and a
            // count of 43 leaves 3 bytes over in 16-bit stereo.
            const std::vector<uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 4 + 3);
            const int byteCount = rng.Int(0, 10) == 0 ? static_cast<int>(rng.Int(INT_MIN, 0))
                                                      : static_cast<int>(rng.Int(0, static_cast<int64_t>(body.size())));
            const int mode = static_cast<int>(rng.Int(-1, 6));
            std::vector<uint8_t> refWave = Guarded(body), libWave = Guarded(body);
            // The two calls may run in either order within the macro. That is harmless because
            // each works on its own copy.
            ASSERT_EQ(::Matrix(libWave.data() + kGuard, byteCount, bits, channels, mode),
                      ref::Matrix(refWave.data() + kGuard, byteCount, bits, channels, mode));
            ASSERT_EQ(libWave, refWave) << iter << " Matrix bits " << bits << " ch " << channels << " bytes "
                                        << byteCount << " mode " << mode;
        }
        // Mono2Ste: frameCount samples into frameCount stereo frames.
        {
            const std::vector<uint8_t> source = RandomWave(rng, static_cast<std::size_t>(frames) * 2);
            const std::vector<uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 4);
            // In 16-bit format, frames samples fill the destination to its last byte, so one frame
            // too many lands in the guard.
            const int count = rng.Int(0, 10) == 0 ? static_cast<int>(rng.Int(INT_MIN, 0)) : frames;
            std::vector<uint8_t> refDest = Guarded(body), libDest = Guarded(body);
            ASSERT_EQ(::Mono2Ste(source.data(), libDest.data() + kGuard, bits, count),
                      ref::Mono2Ste(source.data(), refDest.data() + kGuard, bits, count));
            ASSERT_EQ(libDest, refDest) << iter << " Mono2Ste bits " << bits << " count " << count;
        }
        // AddWaveData: a run of frames between two buffers of different lengths.
        {
            const int sourceFrames = static_cast<int>(rng.Int(0, 200));
            const std::vector<uint8_t> source = RandomWave(rng, static_cast<std::size_t>(sourceFrames) * 4);
            const std::vector<uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 4);
            // A positive count fits both buffers, and each index is then drawn so that the run
            // stays inside its own buffer. With 50 destination frames, 20 source frames and a
            // count of 15, destIndex is 0 ... 35 and sourceIndex 0 ... 5.
            int count = static_cast<int>(rng.Int(-2, std::min(frames, sourceFrames)));
            int destIndex = count > 0 ? static_cast<int>(rng.Int(0, frames - count)) : static_cast<int>(rng.Int(-5, 5));
            int sourceIndex = count > 0 ? static_cast<int>(rng.Int(0, sourceFrames - count)) : static_cast<int>(rng.Int(-5, 5));
            // A negative index may meet a positive count here, so the library must reject it
            // before touching memory in front of the buffer.
            if (rng.Int(0, 15) == 0) destIndex = static_cast<int>(rng.Int(INT_MIN, -1));
            if (rng.Int(0, 15) == 0) sourceIndex = static_cast<int>(rng.Int(INT_MIN, -1));
            std::vector<uint8_t> refDest = Guarded(body), libDest = Guarded(body);
            ASSERT_EQ(::AddWaveData(libDest.data() + kGuard, source.data(), count, destIndex, sourceIndex, bits, channels),
                      ref::AddWaveData(refDest.data() + kGuard, source.data(), count, destIndex, sourceIndex, bits, channels))
                << iter;
            ASSERT_EQ(libDest, refDest) << iter << " AddWaveData bits " << bits << " ch " << channels << " count "
                                        << count << " at " << destIndex << " from " << sourceIndex;
        }
    }
}

// Doubles compared by their bits, any two NaNs being alike.
bool SameDoubles(const double* a, const double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // NaN never equals itself and its sign and payload may differ between two kernels, so NaNs
        // are matched first. The byte comparison then still tells -0.0 from 0.0, which == would
        // not.
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

EqSettings RandomSettings(Rng& rng) {
    constexpr double kRates[] = {8000, 11025, 22050, 44100, 48000, 96000};
    constexpr double kWildRates[] = {0.0, -44100.0, 1.0, kNaN};
    constexpr double kWildSharpness[] = {0.0, -2.0, 1e-9, kInf, kNaN};
    constexpr double kOddCentres[] = {0.0, -100.0, kNaN, kInf, 1e9};
    constexpr double kWildGains[] = {kNaN, kInf, -kInf, 400.0, -400.0};
    constexpr double kRoundGains[] = {6.0, -6.0, 12.0, -12.0, 1e-12};
    EqSettings s;
    // Being wild only permits odd values: the rate and the sharpness each take one in half of the
    // wild draws, independently of each other.
    const bool wild = rng.Int(0, 7) == 0;  // outside the stable range: zero, negative or huge values
    s.sampleRate = wild && rng.Int(0, 1) ? rng.Pick(kWildRates) : rng.Pick(kRates);
    s.sharpness = wild && rng.Int(0, 1) ? rng.Pick(kWildSharpness) : rng.Real(0.3, 12);
    for (int k = 0; k < 10; ++k) {
        const double nyquist = s.sampleRate / 2;
        switch (rng.Int(0, 9)) {
            // A centre exactly at half the sample rate tests the border itself, where < and <=
            // give different answers.
            case 0: s.centreHz[k] = nyquist; break;
            case 1: s.centreHz[k] = rng.Pick(kOddCentres); break;
            // With a rate of 1.0 the interval runs from 20 down to 0.49, and with a NaN rate the
            // centre is NaN too.
            default: s.centreHz[k] = rng.Real(20, nyquist * 0.98); break;
        }
        switch (rng.Int(0, 9)) {
            case 0: s.gainDb[k] = 0; break;
            case 1: s.gainDb[k] = wild ? rng.Pick(kWildGains) : 0.0; break;
            // 1e-12 is close to zero without being zero, so it can expose a kernel that skips flat
            // bands with a tolerance where the reference tests for exactly 0.
            case 2: s.gainDb[k] = rng.Pick(kRoundGains); break;
            default: s.gainDb[k] = rng.Real(-18, 18); break;
        }
    }
    return s;
}

TEST(LevelReference, SetEqPrm) {
    Rng rng(0x5EED0004);
    for (int iter = 0; iter < 3000; ++iter) {
        const EqSettings s = RandomSettings(rng);
        // The blocks get different fill patterns, so a double that either side leaves unwritten
        // differs between them.
        EqBlock refBlock, libBlock;
        std::memset(&refBlock, 0x5A, sizeof refBlock);
        std::memset(&libBlock, 0xC3, sizeof libBlock);  // every double must be written
        ASSERT_EQ(::SetEqPrm(&s, &libBlock), ref::SetEqPrm(&s, &refBlock));
        // The 190 doubles are read as one run from the first band's gainDb. EqBlock must therefore
        // stay a gapless row of doubles, and a change to its bands needs the same change to this
        // count here and in the Equalize test.
        ASSERT_TRUE(SameDoubles(&libBlock.bands[0].gainDb, &refBlock.bands[0].gainDb, 190)) << iter;
    }
}

// Several consecutive calls on one block, the history carried between them,
// with random formats (including refused ones), byte counts, volumes,
// balances, and now and then a history poked to a non-finite or huge value.
TEST(LevelReference, Equalize) {
    Rng rng(0x5EED0005);
    // Four of the 8 widths are 8 or 16 and four of the 6 channel counts are 1 or 2, so a third of
    // the streams use an ordinary format.
    constexpr int kEqBits[] = {8, 16, 16, 8, 24, 0, 12, 4};
    constexpr int kEqChannels[] = {1, 2, 2, 1, 0, 3};
    constexpr double kVolumes[] = {1.0, 1.0, 0.5, 0.0, -1.0, 2.0, 1e300, kInf, -kInf, kNaN};
    constexpr double kBalances[] = {0.0, 0.0, 0.5, -1.0, 1.0, -0.3, kNaN, kInf, -kInf, 2.0};
    for (int stream = 0; stream < 300; ++stream) {
        EqSettings s = RandomSettings(rng);
        if (rng.Int(0, 1) == 0) {  // any number of bands on, 0 ... 10, in random places
            const int64_t on = rng.Int(0, 10);
            for (int k = 0; k < 10; ++k) {
                // The first bands are to be on: a nonzero gain and a centre below half the sample
                // rate. Writing the test as !(a < b) also catches a NaN centre, for which a >= b
                // would be false.
                if (k >= on) s.gainDb[k] = 0;
                else if (s.gainDb[k] == 0 || !(s.centreHz[k] < s.sampleRate * 0.5)) s.gainDb[k] = 3, s.centreHz[k] = 1000;
            }
            // Shuffles the bands from the top down, moving gain and centre together. Without it
            // the active bands would always fill the lowest places, and gaps between them would go
            // untested.
            for (int k = 9; k > 0; --k) {
                const int64_t other = rng.Int(0, k);
                std::swap(s.gainDb[k], s.gainDb[other]);
                std::swap(s.centreHz[k], s.centreHz[other]);
            }
        }
        // Neither block is preset: SetEqPrm must fill in the history as well, or the first call
        // would filter with leftover memory.
        EqBlock refBlock, libBlock;
        ref::SetEqPrm(&s, &refBlock);
        ::SetEqPrm(&s, &libBlock);
        const int bits = rng.Pick(kEqBits), channels = rng.Pick(kEqChannels);
        const int calls = static_cast<int>(rng.Int(1, 5));
        for (int call = 0; call < calls; ++call) {
            if (rng.Int(0, 12) == 0) {
                constexpr double kPoke[] = {kNaN, kInf, -kInf, 1e308, -1e308, 5e5};
                const int band = static_cast<int>(rng.Int(0, 9)), ch = static_cast<int>(rng.Int(0, 1)),
                          at = static_cast<int>(rng.Int(0, 5));
                // Both blocks get the same value, so the streams stay comparable while the filter
                // has to carry an infinity, a NaN or a near-overflow through its state.
                refBlock.bands[band].history[ch][at] = libBlock.bands[band].history[ch][at] = rng.Pick(kPoke);
            }
            const int frames = static_cast<int>(rng.Int(0, 10) == 0 ? rng.Int(0, 3000) : rng.Int(0, 300));
            const std::vector<uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 4 + 3);
            int byteCount = static_cast<int>(rng.Int(0, static_cast<int64_t>(body.size())));
            if (rng.Int(0, 20) == 0) byteCount = static_cast<int>(rng.Int(INT_MIN, 0));
            double volume = rng.Pick(kVolumes), balance = rng.Pick(kBalances);
            if (rng.Int(0, 3) == 0) volume = rng.Real(0, 3);
            if (rng.Int(0, 3) == 0) balance = rng.Real(-1, 1);
            std::vector<uint8_t> refWave = Guarded(body), libWave = Guarded(body);
            // There are more doubles than wave bytes, enough for one per sample even when each
            // sample is a single byte. The known fill shows later whether the array was written.
            std::vector<double> refWork(static_cast<std::size_t>(frames) * 4 + 8, -7.0), libWork = refWork;
            const int refResult = ref::Equalize(&refBlock, refWave.data() + kGuard, refWork.data(), byteCount, bits,
                                                channels, volume, balance);
            const int libResult = ::Equalize(&libBlock, libWave.data() + kGuard, libWork.data(), byteCount, bits,
                                             channels, volume, balance);
            // A lambda, because gtest evaluates the streamed message only when an assertion fails;
            // the text is not built on the passing path.
            const auto where = [&] {
                return testing::Message() << "stream " << stream << " call " << call << " bits " << bits << " ch "
                                          << channels << " bytes " << byteCount << " volume " << volume
                                          << " balance " << balance;
            };
            ASSERT_EQ(libResult, refResult) << where();
            ASSERT_EQ(libWave, refWave) << where();
            // The history is compared after each call, so a deviation is reported at the call
            // where it starts, even if the rounded samples still agree.
            ASSERT_TRUE(SameDoubles(&libBlock.bands[0].gainDb, &refBlock.bands[0].gainDb, 190)) << where();
            // After a successful call the work arrays are not compared: the kernels may use that
            // space differently as long as wave and history agree.
            if (refResult != 0) {
                ASSERT_EQ(libWork, refWork) << where();  // a refused call leaves the work array alone
            }
        }
    }
}

TEST(LevelReference, QuickSort) {
    Rng rng(0x5EED0006);
    constexpr int64_t kSpreads[] = {1, 2, 3, 5, 20, 1000000};
    // First every array of 0 ... 7 keys drawn from {0, 1, 2}, then random ones.
    constexpr int kExhaustive = 1 + 3 + 9 + 27 + 81 + 243 + 729 + 2187;
    for (int iter = 0; iter < kExhaustive + 3000; ++iter) {
        int n = 0, code = iter;
        // Turns the iteration number into a length and a base-3 code by taking off the 1, 3, 9,
        // ... arrays of each shorter length. Iteration 5 loses 1 and then 3, which leaves length 2
        // and code 1, and so the keys {1, 0}.
        for (int size = 1; iter < kExhaustive && code >= size; size *= 3) code -= size, ++n;
        if (iter >= kExhaustive) n = static_cast<int>(rng.Int(0, 10) == 0 ? rng.Int(0, 3000) : rng.Int(0, 200));
        std::vector<int> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
        const int style = iter < kExhaustive ? -1 : static_cast<int>(rng.Int(0, 6));
        const int64_t spread = rng.Pick(kSpreads);
        for (int i = 0; i < n; ++i) {
            switch (style) {
                case -1: keys[i] = code % 3, code /= 3; break;
                case 0: keys[i] = static_cast<int>(rng.gen()); break;  // the whole int range
                case 1: keys[i] = i; break;                           // ascending
                case 2: keys[i] = n - i; break;                       // descending
                // A spread of 1 gives 0, 0, 1, 1, 2, 2 and so on; a spread of 1000000 exceeds the
                // longest array and makes all keys equal.
                case 3: keys[i] = static_cast<int>(i / (spread + 1)); break;  // ascending runs of equal keys
                case 4: keys[i] = rng.Int(0, 1) ? INT_MIN : INT_MAX; break;
                default: keys[i] = static_cast<int>(rng.Int(-spread, spread)); break;  // many equal keys
            }
            // Each value is unique and records where its key began, so a different order among
            // equal keys shows up even though the keys look the same.
            values[i] = 1000 + i;
        }
        // The new key is one below the first. INT_MIN has no smaller neighbour and subtracting
        // would overflow, so INT_MAX is used there.
        if (n > 0 && style >= 0 && rng.Int(0, 8) == 0) keys[rng.Int(0, n - 1)] = keys[0] == INT_MIN ? INT_MAX : keys[0] - 1;  // one odd entry
        if (n > 0 && style == 6) {  // a leading run of the largest key: pivot passes that move nothing
            const int top = *std::max_element(keys.begin(), keys.end());
            for (int i = 0, run = static_cast<int>(rng.Int(1, n)); i < run; ++i) keys[i] = top;
        }
        std::vector<int> refKeys = keys, refValues = values;
        std::vector<int> libKeys = keys, libValues = values;
        // A zero or negative count is passed with the arrays still full, so a library that moves
        // entries the reference leaves in place is caught.
        const int count = style >= 0 && rng.Int(0, 30) == 0 ? static_cast<int>(rng.Int(INT_MIN, 0)) : n;
        ASSERT_EQ(::QuickSort(libKeys.data(), libValues.data(), count),
                  ref::QuickSort(refKeys.data(), refValues.data(), count));
        ASSERT_EQ(libKeys, refKeys) << iter << " n " << n << " style " << style;
        ASSERT_EQ(libValues, refValues) << iter << " n " << n << " style " << style;
    }
}

}  // namespace
