// Every level, mixing, equaliser and sort export against a plain reference
// written here, step by step as the algorithms read: the same order of
// operations, the same running sums, the same math calls, truncation toward
// zero, and each export's own format test. The library's faster kernels (the
// overlapped-band equaliser, the sort that skips pivot passes that move
// nothing) must agree with these bit for bit on seeded random inputs.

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

#include "tarnolim.h"

namespace {

using std::int64_t;

// ---------------------------------------------------------------------------
// Plain forms
// ---------------------------------------------------------------------------
namespace ref {

int16_t Get16(const void* w, int64_t i) {
    int16_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(w) + i * 2, 2);
    return v;
}
void Put16(void* w, int64_t i, int16_t v) { std::memcpy(static_cast<unsigned char*>(w) + i * 2, &v, 2); }
uint8_t Get8(const void* w, int64_t i) { return static_cast<const uint8_t*>(w)[i]; }
void Put8(void* w, int64_t i, uint8_t v) { static_cast<uint8_t*>(w)[i] = v; }

// A double truncated toward zero, limited to [lo, hi]; NaN gives nan.
int64_t TruncLimit(double v, int64_t lo, int64_t hi, int64_t nan) {
    if (std::isnan(v)) return nan;
    const double t = std::trunc(v);
    if (t <= static_cast<double>(lo)) return lo;
    if (t >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(t);
}

int GetWVol(const void* wave, int bits, int channels, int blockIndex, int blockFrames, int* peakLeft,
            int* peakRight) {
    const int64_t s0 = static_cast<int64_t>(blockIndex) * blockFrames;
    if (s0 < INT_MIN || s0 > INT_MAX || (blockFrames > 0 && s0 < 0)) {
        *peakLeft = *peakRight = 0;
        return 2;
    }
    const bool is16 = bits == 16;
    const bool mono = channels == 1;
    const int chans = mono ? 1 : 2;
    int peak[2] = {0, 0};
    for (int64_t f = s0; f < s0 + blockFrames; ++f) {
        for (int c = 0; c < chans; ++c) {
            const int64_t i = f * chans + c;
            const int v = is16 ? Get16(wave, i) : Get8(wave, i) - 128;
            const int a = v < 0 ? -v : v;
            if (a > peak[c]) peak[c] = a;
        }
    }
    if (!is16) {
        peak[0] *= 256;
        peak[1] *= 256;
    }
    *peakLeft = peak[0];
    *peakRight = mono ? peak[0] : peak[1];
    return 0;
}

int RangeWaveData(const void* wave, int bits, int channels, int startFrame, int frameCount, int* maxLeft,
                  int* minLeft, int* maxRight, int* minRight) {
    const bool is8 = bits == 8;
    const bool mono = channels == 1;
    const int chans = mono ? 1 : 2;
    int mx[2] = {-32768, -32768};
    int mn[2] = {32767, 32767};
    int result = 0;
    if (frameCount > 0 && startFrame < 0) {
        result = 2;
    } else {
        for (int64_t f = startFrame; f < static_cast<int64_t>(startFrame) + frameCount; ++f) {
            for (int c = 0; c < chans; ++c) {
                const int64_t i = f * chans + c;
                const int v = is8 ? Get8(wave, i) : Get16(wave, i);
                if (v > mx[c]) mx[c] = v;
                if (v < mn[c]) mn[c] = v;
            }
        }
    }
    if (mono) {
        mx[1] = mx[0];
        mn[1] = mn[0];
    }
    if (is8) {
        for (int c = 0; c < 2; ++c) {
            mx[c] = (mx[c] - 128) * 256;
            mn[c] = (mn[c] - 128) * 256;
        }
    }
    *maxLeft = mx[0];
    *minLeft = mn[0];
    *maxRight = mx[1];
    *minRight = mn[1];
    return result;
}

int ChWaveVolume(void* wave, int bits, int channels, int startFrame, int endFrame, double startGain,
                 double endGain, int halfRamp) {
    if (startGain == 1.0 && endGain == 1.0) return 0;
    if (endFrame > startFrame && startFrame < 0) return 2;
    const bool is8 = bits == 8;
    const int chans = channels == 1 ? 1 : 2;
    const int64_t mid = (static_cast<int64_t>(startFrame) + endFrame) / 2;
    double stepBefore;
    double stepAfter;
    if (halfRamp == 0) {
        stepBefore = stepAfter = (endGain - startGain) / static_cast<double>(static_cast<int64_t>(endFrame) - startFrame);
    } else if (endGain >= startGain) {
        stepBefore = 0;
        stepAfter = (endGain - startGain) / static_cast<double>(endFrame - mid);
    } else {
        stepBefore = (endGain - startGain) / static_cast<double>(mid - startFrame);
        stepAfter = 0;
    }
    double g = startGain;
    for (int64_t f = startFrame; f < endFrame; ++f) {
        for (int c = 0; c < chans; ++c) {
            const int64_t i = f * chans + c;
            if (is8) {
                const double v = (Get8(wave, i) - 128) * g;
                if (std::isnan(v)) {
                    Put8(wave, i, 128);
                } else {
                    const double t = std::trunc(v) + 128;
                    Put8(wave, i, static_cast<uint8_t>(t <= 0 ? 0 : t >= 255 ? 255 : static_cast<int>(t)));
                }
            } else {
                Put16(wave, i, static_cast<int16_t>(TruncLimit(Get16(wave, i) * g, -32768, 32767, 0)));
            }
        }
        g = g + (f < mid ? stepBefore : stepAfter);
    }
    return 0;
}

int Matrix(void* wave, int byteCount, int bits, int channels, int mode) {
    if (channels != 2) return 0;
    const bool is8 = bits == 8;
    const int n = is8 ? byteCount / 2 : byteCount / 4;
    if (mode < 1 || mode > 4) return 0;
    for (int f = 0; f < n; ++f) {
        const int64_t li = 2 * static_cast<int64_t>(f);
        const int L = is8 ? Get8(wave, li) : Get16(wave, li);
        const int R = is8 ? Get8(wave, li + 1) : Get16(wave, li + 1);
        int out;
        switch (mode) {
            case 1: out = (L - R) / 2 + (is8 ? 128 : 0); break;
            case 2: out = (L + R) / 2; break;
            case 3: out = L; break;
            default: out = R; break;
        }
        if (is8) {
            Put8(wave, li, static_cast<uint8_t>(out));
            Put8(wave, li + 1, static_cast<uint8_t>(out));
        } else {
            Put16(wave, li, static_cast<int16_t>(out));
            Put16(wave, li + 1, static_cast<int16_t>(out));
        }
    }
    return 0;
}

int Mono2Ste(const void* source, void* dest, int bits, int frameCount) {
    for (int64_t i = 0; i < frameCount; ++i) {
        if (bits == 16) {
            Put16(dest, 2 * i, Get16(source, i));
            Put16(dest, 2 * i + 1, Get16(source, i));
        } else {
            Put8(dest, 2 * i, Get8(source, i));
            Put8(dest, 2 * i + 1, Get8(source, i));
        }
    }
    return 0;
}

int AddWaveData(void* dest, const void* source, int frameCount, int destIndex, int sourceIndex, int bits,
                int channels) {
    if (frameCount > 0 && (destIndex < 0 || sourceIndex < 0)) return 2;
    int64_t n = frameCount, di = destIndex, si = sourceIndex;
    if (channels == 2) {
        n *= 2;
        di *= 2;
        si *= 2;
    }
    for (int64_t i = 0; i < n; ++i) {
        if (bits == 8) {
            const int v = Get8(dest, di + i) + Get8(source, si + i) - 128;
            Put8(dest, di + i, static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v));
        } else {
            const int v = Get16(dest, di + i) + Get16(source, si + i);
            Put16(dest, di + i, static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v));
        }
    }
    return 0;
}

int SetEqPrm(const EqSettings* s, EqBlock* block) {
    const double fs = s->sampleRate;
    const double P = s->sharpness;
    const double nyquist = fs * 0.5;
    for (int k = 0; k < 10; ++k) {
        EqBand& b = block->bands[k];
        const double f = s->centreHz[k];
        double g = s->gainDb[k];
        if (!(f < nyquist)) g = 0;
        const double A = std::pow(10.0, g / 20);
        const double w0 = (f + f) * std::numbers::pi / fs;
        const double alpha = (std::sin(w0) + std::sin(w0)) / P;
        b.gainDb = g;
        if (A > 1) {
            b.b0 = 1 + alpha * A;
            b.b2 = 1 - alpha * A;
            b.a0 = 1 + alpha;
            b.a2 = 1 - alpha;
        } else {
            b.b0 = 1 + alpha;
            b.b2 = 1 - alpha;
            b.a0 = 1 + alpha / A;
            b.a2 = 1 - alpha / A;
        }
        b.b1 = b.a1 = std::cos(w0) * -2.0;
        for (auto& ch : b.history)
            for (double& h : ch) h = 0;
    }
    return 0;
}

int Equalize(EqBlock* block, void* wave, double* work, int byteCount, int bits, int channels, double volume,
             double balance) {
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return 2;
    const int frames = (byteCount / channels) / (bits / 8);
    const bool is8 = bits == 8;
    for (int j = 0; j < channels; ++j) {
        for (int i = 0; i < frames; ++i) {
            const int64_t at = static_cast<int64_t>(i) * channels + j;
            work[i] = is8 ? Get8(wave, at) - 128 : Get16(wave, at);
        }
        for (int k = 0; k < 10; ++k) {
            EqBand& b = block->bands[k];
            if (b.gainDb == 0) continue;
            const double inv = 1 / b.a0;
            double* h = b.history[j];
            double x1 = h[0], x2 = h[1], x3 = h[2], y1 = h[3], y2 = h[4], y3 = h[5];
            for (int i = 0; i < frames; ++i) {
                const double x = work[i];
                const double y = ((((b.b1 * x1 + b.b0 * x) + b.b2 * x2) - b.a1 * y1) - b.a2 * y2) * inv;
                work[i] = y;
                x3 = x2;
                x2 = x1;
                x1 = x;
                y3 = y2;
                y2 = y1;
                y1 = y;
            }
            h[0] = x1, h[1] = x2, h[2] = x3, h[3] = y1, h[4] = y2, h[5] = y3;
        }
        if (volume != 1 || balance != 0) {
            double factor = volume;
            if (channels == 2 && j == 0 && balance > 0) factor = volume * (1 - balance);
            if (channels == 2 && j == 1 && balance < 0) factor = volume * (1 + balance);
            for (int i = 0; i < frames; ++i) work[i] = work[i] * factor;
        }
        for (int i = 0; i < frames; ++i) {
            const int64_t at = static_cast<int64_t>(i) * channels + j;
            if (is8)
                Put8(wave, at, static_cast<uint8_t>(TruncLimit(work[i], -128, 127, 0) + 128));
            else
                Put16(wave, at, static_cast<int16_t>(TruncLimit(work[i], -32768, 32767, 0)));
        }
    }
    return 0;
}

int QuickSort(int* keys, int* values, int n) {
    if (n <= 1) return 0;
    bool allEqual = true;
    for (int i = 1; i < n; ++i)
        if (keys[i] != keys[0]) allEqual = false;
    if (allEqual) return 0;
    std::vector<int> qStart(n), qLen(n);
    int head = 0, tail = 0, pending = 0;
    auto push = [&](int s, int len) {
        qStart[tail] = s;
        qLen[tail] = len;
        tail = (tail + 1) % n;
        ++pending;
    };
    auto differs = [&](int first, int from, int to) {  // some keys[from .. to - 1] != keys[first]
        for (int i = from; i < to; ++i)
            if (keys[i] != keys[first]) return true;
        return false;
    };
    push(0, n);
    while (pending > 0) {
        const int s = qStart[head], len = qLen[head];
        head = (head + 1) % n;
        --pending;
        if (len == 2) {
            if (keys[s] > keys[s + 1]) {
                std::swap(keys[s], keys[s + 1]);
                std::swap(values[s], values[s + 1]);
            }
            continue;
        }
        int kept = 0, moved = 0;
        for (int t = 0; moved == 0; ++t) {
            const int pivot = keys[s + t];
            int p = s, e = s + len - 1;
            kept = 0;
            moved = 0;
            for (int r = 0; r < len; ++r) {
                if (keys[p] <= pivot) {
                    ++kept;
                    ++p;
                } else {
                    std::swap(keys[p], keys[e]);
                    std::swap(values[p], values[e]);
                    --e;
                    ++moved;
                }
            }
        }
        if (kept >= 2 && differs(s, s + 1, s + kept)) push(s, kept);
        if (moved >= 2 && differs(s + kept, s + kept + 1, s + len)) push(s + kept, moved);
    }
    return 0;
}

}  // namespace ref

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------
struct Rng {
    std::mt19937_64 gen;
    explicit Rng(uint64_t seed) : gen(seed) {}
    int64_t Int(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(gen() % static_cast<uint64_t>(hi - lo + 1)); }
    double Real(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(gen() >> 11) * 0x1p-53); }
    template <typename T, std::size_t N>
    T Pick(const T (&table)[N]) { return table[gen() % N]; }
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kBits[] = {8, 16, 8, 16, 24, 0, 32, -8};
constexpr int kChannels[] = {1, 2, 1, 2, 0, 3, -1};

// Random wave bytes: a mix of plain noise, the extreme samples and silence.
std::vector<uint8_t> RandomWave(Rng& rng, std::size_t bytes) {
    std::vector<uint8_t> w(bytes);
    const int style = static_cast<int>(rng.Int(0, 2));
    for (std::size_t i = 0; i < bytes; ++i) {
        if (style == 0 || rng.Int(0, 3) != 0) {
            w[i] = static_cast<uint8_t>(rng.gen());
        } else {
            constexpr uint8_t kEdges[] = {0x00, 0x80, 0xFF, 0x7F, 0x01};
            w[i] = rng.Pick(kEdges);
        }
    }
    if (style == 2) {  // quiet material: small deviations around silence in either format
        for (std::size_t i = 0; i < bytes; ++i) w[i] = static_cast<uint8_t>(i % 2 ? (rng.Int(0, 1) ? 0xFF : 0x00) : 0x80 + rng.Int(-20, 20));
    }
    return w;
}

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
std::vector<uint8_t> Guarded(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> g(body.size() + 2 * kGuard, 0xA5);
    if (!body.empty()) std::memcpy(g.data() + kGuard, body.data(), body.size());
    return g;
}

// ---------------------------------------------------------------------------
// Comparisons
// ---------------------------------------------------------------------------
TEST(LevelReference, GetWVolAndRangeWaveData) {
    Rng rng(0x5EED0001);
    for (int iter = 0; iter < 3000; ++iter) {
        const int bits = rng.Pick(kBits), channels = rng.Pick(kChannels);
        // The buffer holds `frames` frames of the widest layout (4 bytes).
        const int frames = static_cast<int>(rng.Int(0, 300));
        const std::vector<uint8_t> wave = RandomWave(rng, static_cast<std::size_t>(frames) * 4 + 4);

        // GetWVol: a block inside the buffer, or one of the refused starts.
        int blockFrames = static_cast<int>(rng.Int(-3, frames / 3 + 1));
        int blockIndex = static_cast<int>(rng.Int(-5, 5));
        if (blockFrames > 0) blockIndex = static_cast<int>(rng.Int(0, frames / blockFrames));
        if (blockFrames > 0 && static_cast<int64_t>(blockIndex + 1) * blockFrames > frames) blockIndex = 0;
        if (blockFrames > frames) blockFrames = frames;
        switch (rng.Int(0, 12)) {
            case 0: blockIndex = INT_MAX, blockFrames = static_cast<int>(rng.Int(2, 100)); break;
            case 1: blockIndex = static_cast<int>(rng.Int(INT_MIN, -1)), blockFrames = static_cast<int>(rng.Int(1, 9)); break;
            case 2: blockIndex = INT_MIN, blockFrames = static_cast<int>(rng.Int(-9, -1)); break;
            case 3: blockIndex = 70000, blockFrames = 70000; break;
            default: break;
        }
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
        if (rng.Int(0, 15) == 0) count = INT_MIN;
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
        const std::vector<uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 4);
        int start = static_cast<int>(rng.Int(0, frames));
        int end = static_cast<int>(rng.Int(start - 3, frames));
        switch (rng.Int(0, 20)) {
            case 0: end = start + 1; break;                                 // one frame
            case 1: end = start; break;                                     // empty
            case 2: start = static_cast<int>(rng.Int(-20, -1)); break;      // refused
            case 3: start = INT_MAX, end = INT_MIN; break;                  // empty, extreme
            case 4: start = INT_MIN, end = static_cast<int>(rng.Int(-5, 5)); break;
            default: break;
        }
        double g0 = RandomGain(rng), g1 = RandomGain(rng);
        if (rng.Int(0, 10) == 0) g0 = g1 = 1.0;
        if (rng.Int(0, 10) == 0) g1 = g0;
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
            const std::vector<uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 4 + 3);
            const int byteCount = rng.Int(0, 10) == 0 ? static_cast<int>(rng.Int(INT_MIN, 0))
                                                      : static_cast<int>(rng.Int(0, static_cast<int64_t>(body.size())));
            const int mode = static_cast<int>(rng.Int(-1, 6));
            std::vector<uint8_t> refWave = Guarded(body), libWave = Guarded(body);
            ASSERT_EQ(::Matrix(libWave.data() + kGuard, byteCount, bits, channels, mode),
                      ref::Matrix(refWave.data() + kGuard, byteCount, bits, channels, mode));
            ASSERT_EQ(libWave, refWave) << iter << " Matrix bits " << bits << " ch " << channels << " bytes "
                                        << byteCount << " mode " << mode;
        }
        // Mono2Ste: frameCount samples into frameCount stereo frames.
        {
            const std::vector<uint8_t> source = RandomWave(rng, static_cast<std::size_t>(frames) * 2);
            const std::vector<uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 4);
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
            int count = static_cast<int>(rng.Int(-2, std::min(frames, sourceFrames)));
            int destIndex = count > 0 ? static_cast<int>(rng.Int(0, frames - count)) : static_cast<int>(rng.Int(-5, 5));
            int sourceIndex = count > 0 ? static_cast<int>(rng.Int(0, sourceFrames - count)) : static_cast<int>(rng.Int(-5, 5));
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
    const bool wild = rng.Int(0, 7) == 0;  // outside the stable range: zero, negative or huge values
    s.sampleRate = wild && rng.Int(0, 1) ? rng.Pick(kWildRates) : rng.Pick(kRates);
    s.sharpness = wild && rng.Int(0, 1) ? rng.Pick(kWildSharpness) : rng.Real(0.3, 12);
    for (int k = 0; k < 10; ++k) {
        const double nyquist = s.sampleRate / 2;
        switch (rng.Int(0, 9)) {
            case 0: s.centreHz[k] = nyquist; break;
            case 1: s.centreHz[k] = rng.Pick(kOddCentres); break;
            default: s.centreHz[k] = rng.Real(20, nyquist * 0.98); break;
        }
        switch (rng.Int(0, 9)) {
            case 0: s.gainDb[k] = 0; break;
            case 1: s.gainDb[k] = wild ? rng.Pick(kWildGains) : 0.0; break;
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
        EqBlock refBlock, libBlock;
        std::memset(&refBlock, 0x5A, sizeof refBlock);
        std::memset(&libBlock, 0xC3, sizeof libBlock);  // every double must be written
        ASSERT_EQ(::SetEqPrm(&s, &libBlock), ref::SetEqPrm(&s, &refBlock));
        ASSERT_TRUE(SameDoubles(&libBlock.bands[0].gainDb, &refBlock.bands[0].gainDb, 190)) << iter;
    }
}

// Several consecutive calls on one block, the history carried between them,
// with random formats (including refused ones), byte counts, volumes,
// balances, and now and then a history poked to a non-finite or huge value.
TEST(LevelReference, Equalize) {
    Rng rng(0x5EED0005);
    constexpr int kEqBits[] = {8, 16, 16, 8, 24, 0, 12, 4};
    constexpr int kEqChannels[] = {1, 2, 2, 1, 0, 3};
    constexpr double kVolumes[] = {1.0, 1.0, 0.5, 0.0, -1.0, 2.0, 1e300, kInf, -kInf, kNaN};
    constexpr double kBalances[] = {0.0, 0.0, 0.5, -1.0, 1.0, -0.3, kNaN, kInf, -kInf, 2.0};
    for (int stream = 0; stream < 300; ++stream) {
        EqSettings s = RandomSettings(rng);
        if (rng.Int(0, 1) == 0) {  // any number of bands on, 0 ... 10, in random places
            const int64_t on = rng.Int(0, 10);
            for (int k = 0; k < 10; ++k) {
                if (k >= on) s.gainDb[k] = 0;
                else if (s.gainDb[k] == 0 || !(s.centreHz[k] < s.sampleRate * 0.5)) s.gainDb[k] = 3, s.centreHz[k] = 1000;
            }
            for (int k = 9; k > 0; --k) {
                const int64_t other = rng.Int(0, k);
                std::swap(s.gainDb[k], s.gainDb[other]);
                std::swap(s.centreHz[k], s.centreHz[other]);
            }
        }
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
            std::vector<double> refWork(static_cast<std::size_t>(frames) * 4 + 8, -7.0), libWork = refWork;
            const int refResult = ref::Equalize(&refBlock, refWave.data() + kGuard, refWork.data(), byteCount, bits,
                                                channels, volume, balance);
            const int libResult = ::Equalize(&libBlock, libWave.data() + kGuard, libWork.data(), byteCount, bits,
                                             channels, volume, balance);
            const auto where = [&] {
                return testing::Message() << "stream " << stream << " call " << call << " bits " << bits << " ch "
                                          << channels << " bytes " << byteCount << " volume " << volume
                                          << " balance " << balance;
            };
            ASSERT_EQ(libResult, refResult) << where();
            ASSERT_EQ(libWave, refWave) << where();
            ASSERT_TRUE(SameDoubles(&libBlock.bands[0].gainDb, &refBlock.bands[0].gainDb, 190)) << where();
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
                case 3: keys[i] = static_cast<int>(i / (spread + 1)); break;  // ascending runs of equal keys
                case 4: keys[i] = rng.Int(0, 1) ? INT_MIN : INT_MAX; break;
                default: keys[i] = static_cast<int>(rng.Int(-spread, spread)); break;  // many equal keys
            }
            values[i] = 1000 + i;
        }
        if (n > 0 && style >= 0 && rng.Int(0, 8) == 0) keys[rng.Int(0, n - 1)] = keys[0] == INT_MIN ? INT_MAX : keys[0] - 1;  // one odd entry
        if (n > 0 && style == 6) {  // a leading run of the largest key: pivot passes that move nothing
            const int top = *std::max_element(keys.begin(), keys.end());
            for (int i = 0, run = static_cast<int>(rng.Int(1, n)); i < run; ++i) keys[i] = top;
        }
        std::vector<int> refKeys = keys, refValues = values;
        std::vector<int> libKeys = keys, libValues = values;
        const int count = style >= 0 && rng.Int(0, 30) == 0 ? static_cast<int>(rng.Int(INT_MIN, 0)) : n;
        ASSERT_EQ(::QuickSort(libKeys.data(), libValues.data(), count),
                  ref::QuickSort(refKeys.data(), refValues.data(), count));
        ASSERT_EQ(libKeys, refKeys) << iter << " n " << n << " style " << style;
        ASSERT_EQ(libValues, refValues) << iter << " n " << n << " style " << style;
    }
}

}  // namespace
