// A host in miniature: loads the built module by path the way the editor
// does, resolves every listed export by name, calls each export it finds once
// on small buffers, and unloads it. It prints one line per call with what the
// call returned and wrote, so that the 32-bit Windows module can be compared
// with the Linux library built from the same sources:
//   tarnolim_host MODULE LIST_DIR [REFERENCE]
// With REFERENCE (the output of another platform's run) it compares: integer
// results and buffers must be identical; double results are reported with
// their distance in units in the last place, since math libraries may round
// differently, and fail only beyond a relative 1e-9 and an absolute 1e-12.
#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <float.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Only the types of the declarations are used; every call goes through a
// pointer resolved by name.
#define TARNOLIM_STATIC
#include "tarnolim.h"

namespace {

using AnyFunction = void (*)();

#if defined(_WIN32)
using ModuleHandle = HMODULE;
ModuleHandle OpenModule(const char* path) { return LoadLibraryA(path); }
AnyFunction FindExport(ModuleHandle m, const char* name) {
    return reinterpret_cast<AnyFunction>(GetProcAddress(m, name));
}
bool CloseModule(ModuleHandle m) { return FreeLibrary(m) != 0; }
std::string LoadError() { return "error " + std::to_string(GetLastError()); }
#else
using ModuleHandle = void*;
ModuleHandle OpenModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
AnyFunction FindExport(ModuleHandle m, const char* name) {
    return reinterpret_cast<AnyFunction>(dlsym(m, name));
}
bool CloseModule(ModuleHandle m) { return dlclose(m) == 0; }
std::string LoadError() {
    const char* e = dlerror();
    return e != nullptr ? e : "unknown error";
}
#endif

// What one call returned and wrote: integer data as a hash, doubles as their
// bit patterns so that another platform's values can be compared one by one.
struct Record {
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a over integer data
    std::size_t bytes = 0;
    std::vector<double> doubles;

    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 1099511628211ULL;
        bytes += n;
    }
    template <typename T>
    void Ints(const std::vector<T>& v) { Bytes(v.data(), v.size() * sizeof(T)); }
    void Int(std::int32_t v) { Bytes(&v, sizeof v); }
    void Doubles(const double* p, std::size_t n) { doubles.insert(doubles.end(), p, p + n); }
};

// Test signals from integer arithmetic only, so that both platforms start
// from the same bits: a sawtooth of period 40 frames plus a smaller one of
// period 13, and a pseudo-random component.
std::vector<std::int16_t> Signal16(std::size_t samples, std::uint32_t seed) {
    std::vector<std::int16_t> s(samples);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < samples; ++i) {
        x = x * 1664525u + 1013904223u;
        const int saw = static_cast<int>(i % 40) * 1200 - 24000;
        const int saw2 = static_cast<int>(i % 13) * 400 - 2600;
        const int noise = static_cast<int>(x >> 22) - 512;
        s[i] = static_cast<std::int16_t>(saw + saw2 + noise);
    }
    return s;
}

std::vector<std::uint8_t> Signal8(std::size_t samples, std::uint32_t seed) {
    const auto s = Signal16(samples, seed);
    std::vector<std::uint8_t> b(samples);
    for (std::size_t i = 0; i < samples; ++i) b[i] = static_cast<std::uint8_t>(s[i] / 256 + 128);
    return b;
}

template <typename F>
F As(AnyFunction f) {
    return reinterpret_cast<F>(f);
}

// Signal16 with runs of full-scale extremes: every seventh run of 64 samples
// alternates -32768 and 32767, the largest terms the splice searches meet.
std::vector<std::int16_t> Extremes16(std::size_t samples, std::uint32_t seed) {
    auto s = Signal16(samples, seed);
    for (std::size_t i = 0; i < samples; ++i) {
        if ((i / 64) % 7 == 3) s[i] = (i / 3) % 2 ? 32767 : -32768;
    }
    return s;
}

std::vector<std::uint8_t> Extremes8(std::size_t samples, std::uint32_t seed) {
    const auto s = Extremes16(samples, seed);
    std::vector<std::uint8_t> b(samples);
    for (std::size_t i = 0; i < samples; ++i) b[i] = static_cast<std::uint8_t>(s[i] / 256 + 128);
    return b;
}

// A whole one-shot stretch to 1.25 times the length in each of the four
// formats, for a short and a full-rate segment: every search of the vector
// forms, compared across the platforms by its chosen positions and output.
void StretchRuns(AnyFunction f, Record& r) {
    const int frames = 12000;
    for (int bits : {8, 16}) {
        for (int channels : {1, 2}) {
            const auto s16 = Extremes16(static_cast<std::size_t>(frames) * channels, 5 + channels);
            const auto s8 = Extremes8(static_cast<std::size_t>(frames) * channels, 5 + channels);
            const void* source = bits == 16 ? static_cast<const void*>(s16.data()) : s8.data();
            for (int seg : {300, 2205}) {
                const int hop = seg * 4 / 5;
                std::vector<std::uint8_t> dest(static_cast<std::size_t>(frames * 2) * channels * (bits / 8), 0);
                int prevEnd = 0, target = 0, destIndex = 0;
                while (prevEnd + seg / 3 <= frames - seg) {
                    int next = 0;
                    r.Int(As<decltype(&TimeStretch)>(f)(source, frames, dest.data(), bits, channels, seg, prevEnd,
                                                        target, destIndex, &next));
                    r.Int(next);
                    prevEnd = next;
                    target += hop;
                    destIndex += seg;
                }
                r.Ints(dest);
            }
        }
    }
}

// Blocks of a streaming stretch at 44.1 kHz (segments of 2205 frames) in each
// of the four formats, with the similarity search and its two fade shapes.
void StreamRuns(AnyFunction f, Record& r) {
    const int frames = 60000;
    for (int bits : {8, 16}) {
        for (int channels : {1, 2}) {
            const auto s16 = Extremes16(static_cast<std::size_t>(frames) * channels, 9 + channels);
            const auto s8 = Extremes8(static_cast<std::size_t>(frames) * channels, 9 + channels);
            const void* source = bits == 16 ? static_cast<const void*>(s16.data()) : s8.data();
            const int bytesPerFrame = channels * (bits / 8);
            for (int mode : {2, 6}) {
                std::vector<std::uint8_t> dest(static_cast<std::size_t>(22050 + 2205) * bytesPerFrame, 0);
                StretchState state = {44100, bits, channels, 0, 0, 0, 0, 0};
                for (int call = 0; call < 2; ++call) {
                    r.Int(As<decltype(&TimeStretch_ps)>(f)(source, dest.data(), &state, 0.8, 1.0, mode));
                    r.Bytes(&state, sizeof state);
                    r.Ints(dest);
                    state.readPos += 17640 * bytesPerFrame;
                }
            }
        }
    }
}

using Call = std::function<Record(AnyFunction)>;

const TimeMapPair kTimeMap[] = {{0, 0}, {100, 150}, {200, 260}, {400, 400}};

// One call of every export on small buffers, well inside each one's limits.
const std::vector<std::pair<const char*, Call>>& Calls() {
    static const std::vector<std::pair<const char*, Call>> calls = {
        {"ZQ_GetDllVer", [](AnyFunction f) { Record r; r.Int(As<decltype(&ZQ_GetDllVer)>(f)()); return r; }},
        {"GetDllVer", [](AnyFunction f) { Record r; r.Int(As<decltype(&GetDllVer)>(f)()); return r; }},
        // The pitch units over sweeps wide enough to show where the platforms'
        // pow and log round differently, and whether a rounded result moves.
        {"ZQ_Cent2Freq", [](AnyFunction f) {
             Record r;
             for (int cents = -12000; cents <= 24000; cents += 37) {
                 const double v = As<decltype(&ZQ_Cent2Freq)>(f)(cents, 0.0);
                 r.Doubles(&v, 1);
             }
             const double v = As<decltype(&ZQ_Cent2Freq)>(f)(-1234, 442.0);
             r.Doubles(&v, 1);
             return r;
         }},
        {"ZQ_Freq2Cent", [](AnyFunction f) {
             Record r;
             for (int i = 0; i < 2000; ++i) r.Int(As<decltype(&ZQ_Freq2Cent)>(f)(8.0 + i * 1.37, 0.0));
             r.Int(As<decltype(&ZQ_Freq2Cent)>(f)(31.0, 415.0));
             return r;
         }},
        {"ZQ_Nnum2Freq", [](AnyFunction f) {
             Record r;
             for (int note = -60; note <= 187; ++note) {
                 const double v = As<decltype(&ZQ_Nnum2Freq)>(f)(note, 0.0);
                 r.Doubles(&v, 1);
             }
             const double v = As<decltype(&ZQ_Nnum2Freq)>(f)(60, 443.0);
             r.Doubles(&v, 1);
             return r;
         }},
        {"ZQ_Freq2Nnum", [](AnyFunction f) {
             Record r;
             for (int i = 0; i < 2000; ++i) r.Int(As<decltype(&ZQ_Freq2Nnum)>(f)(8.0 + i * 1.37, 0.0));
             r.Int(As<decltype(&ZQ_Freq2Nnum)>(f)(10000.0, 443.0));
             return r;
         }},
        {"TimeStretch", [](AnyFunction f) {
             // 16-bit stereo; segment 60 frames (overlap 20) near the middle
             // of a 400-frame source.
             const auto source = Signal16(400 * 2, 1);
             std::vector<std::int16_t> dest(100 * 2, 7);
             int nextEnd = -2;
             Record r;
             r.Int(As<decltype(&TimeStretch)>(f)(source.data(), 400, dest.data(), 16, 2, 60, 60, 90,
                                                 10, &nextEnd));
             r.Int(nextEnd);
             r.Ints(dest);
             StretchRuns(f, r);
             return r;
         }},
        {"PitchShift", [](AnyFunction f) {
             // 8-bit mono; 100 output frames from a rate gliding 1.0 -> 1.5,
             // reading source frames 10 ... 135.
             const auto source = Signal8(400, 2);
             std::vector<std::uint8_t> dest(120, 128);
             Record r;
             r.Int(As<decltype(&PitchShift)>(f)(source.data(), dest.data(), 8, 1, 10, 135, 5, 105,
                                                1.0, 1.5));
             r.Ints(dest);
             return r;
         }},
        {"TimeStretch_ps", [](AnyFunction f) {
             // 16-bit mono at 8000 Hz: 80 output frames in segments of 8,
             // reading 1.5 source frames per output frame, similarity search.
             const auto source = Signal16(400, 3);
             std::vector<std::int16_t> dest(80 + 8 + 16, 0);
             StretchState state = {8000, 16, 1, 0, 0, 0, 0, 0};
             Record r;
             r.Int(As<decltype(&TimeStretch_ps)>(f)(source.data(), dest.data(), &state, 0.03, 0.02, 2));
             r.Bytes(&state, sizeof state);
             r.Ints(dest);
             StreamRuns(f, r);
             return r;
         }},
        {"PitchShift_ps", [](AnyFunction f) {
             // 16-bit stereo: 100 frames to 80, and 60 frames to 90 (which
             // reads the frame after the source block).
             const auto source = Signal16(200 * 2, 4);
             std::vector<std::int16_t> dest(100 * 2, 0), dest2(100 * 2, 0);
             Record r;
             r.Int(As<decltype(&PitchShift_ps)>(f)(source.data(), dest.data(), 100 * 4, 80 * 4, 16, 2));
             r.Int(As<decltype(&PitchShift_ps)>(f)(source.data(), dest2.data(), 60 * 4, 90 * 4, 16, 2));
             r.Ints(dest);
             r.Ints(dest2);
             return r;
         }},
        {"PitchShift_ff", [](AnyFunction f) {
             // 8-bit stereo: 50 frames (hop 40, ramps of 10) added into a
             // destination that already holds a signal.
             const auto source = Signal8(200 * 2, 5);
             auto dest = Signal8(200 * 2, 6);
             Record r;
             r.Int(As<decltype(&PitchShift_ff)>(f)(source.data(), dest.data(), 5, 10, 40, 10, 8, 2));
             r.Ints(dest);
             return r;
         }},
        {"tscnvd_g2n", [](AnyFunction f) {
             Record r;
             for (int p : {-5, 0, 50, 150, 399, 500}) r.Int(As<decltype(&tscnvd_g2n)>(f)(kTimeMap, 4, p));
             return r;
         }},
        {"tscnvd_n2g", [](AnyFunction f) {
             Record r;
             for (int p : {-5, 0, 75, 200, 399, 500}) r.Int(As<decltype(&tscnvd_n2g)>(f)(kTimeMap, 4, p));
             return r;
         }},
        {"tscnvd_g2nms", [](AnyFunction f) {
             Record r;
             for (int p : {0, 333, 1500, 3999, 5000}) r.Int(As<decltype(&tscnvd_g2nms)>(f)(kTimeMap, 4, p));
             return r;
         }},
        {"tscnvd_n2gms", [](AnyFunction f) {
             Record r;
             for (int p : {0, 333, 2000, 3999, 5000}) r.Int(As<decltype(&tscnvd_n2gms)>(f)(kTimeMap, 4, p));
             return r;
         }},
        {"tscnvd_b2x", [](AnyFunction f) {
             Record r;
             for (int p : {0, 50, 150, 399, 500}) r.Int(As<decltype(&tscnvd_b2x)>(f)(kTimeMap, 4, 150, p));
             return r;
         }},
        {"tscnvd_x2b", [](AnyFunction f) {
             Record r;
             for (int p : {0, 75, 300, 599, 800}) r.Int(As<decltype(&tscnvd_x2b)>(f)(kTimeMap, 4, 150, p));
             return r;
         }},
        {"FFTWave", [](AnyFunction f) {
             const auto samples = Signal16(64, 7);
             std::vector<double> magnitude(33, -1.0), phase(33, -1.0);
             Record r;
             r.Int(As<decltype(&FFTWave)>(f)(samples.data(), magnitude.data(), phase.data(), 64));
             r.Doubles(magnitude.data(), magnitude.size());
             r.Doubles(phase.data(), phase.size());
             return r;
         }},
        {"InvFFTWave", [](AnyFunction f) {
             // A half spectrum from integer steps: magnitudes k * 37 + 5 and
             // phases k / 8 radians (both exact in binary).
             std::vector<double> magnitude(33), phase(33);
             for (int k = 0; k <= 32; ++k) {
                 magnitude[k] = k * 37.0 + 5.0;
                 phase[k] = (k - 16) / 8.0;
             }
             std::vector<std::int16_t> samples(64, 0);
             Record r;
             r.Int(As<decltype(&InvFFTWave)>(f)(samples.data(), magnitude.data(), phase.data(), 64));
             r.Ints(samples);
             return r;
         }},
        {"WndFunc", [](AnyFunction f) {
             Record r;
             for (int type = 0; type <= 3; ++type) {
                 auto wave = Signal16(50 * 2, 8);
                 r.Int(As<decltype(&WndFunc)>(f)(wave.data(), 50, 16, 2, type));
                 r.Ints(wave);
             }
             auto wave8 = Signal8(50, 9);
             r.Int(As<decltype(&WndFunc)>(f)(wave8.data(), 50, 8, 1, 0));
             r.Ints(wave8);
             return r;
         }},
        {"ShiftWaveFormant", [](AnyFunction f) {
             auto wave = Signal16(256, 10);
             auto wave8 = Signal8(128 * 2, 11);
             Record r;
             r.Int(As<decltype(&ShiftWaveFormant)>(f)(wave.data(), 256, 16, 1, 0, 1.25));
             r.Int(As<decltype(&ShiftWaveFormant)>(f)(wave8.data(), 128, 8, 2, 0, 0.8));
             r.Ints(wave);
             r.Ints(wave8);
             return r;
         }},
        {"ZQ_AnalyzeWaveData2", [](AnyFunction f) {
             const auto wave = Signal16(1024, 12);
             const AnalysisParams params = {1024, 8000, 16, 1, 45, 36, 2, 0, 20};
             std::vector<std::uint16_t> spectrum(36 * 2, 0xFFFF);
             int pitch = -1, peak = -1, harmonic = -1;
             Record r;
             r.Int(As<decltype(&ZQ_AnalyzeWaveData2)>(f)(wave.data(), spectrum.data(), &pitch, &peak,
                                                         &harmonic, &params, 0.0, 8.0));
             r.Int(pitch);
             r.Int(peak);
             r.Int(harmonic);
             r.Ints(spectrum);
             // More bins, in all four formats; then the pitch alone, which
             // probes only the bins of whole semitones.
             for (int bits : {16, 8}) {
                 for (int channels : {1, 2}) {
                     const auto wave16 = Signal16(2048 * channels, 14 + bits + channels);
                     const auto wave8 = Signal8(2048 * channels, 15 + bits + channels);
                     const void* block = bits == 16 ? static_cast<const void*>(wave16.data()) : wave8.data();
                     const AnalysisParams settings = {2048, 22050, bits, channels, 40, 36, 5, channels == 2 ? 1 : 0, -200};
                     std::vector<std::uint16_t> notes(36 * 5, 0xFFFF);
                     int cents = -1, top = -1, partials = -1, alone = -1;
                     const auto analyze = As<decltype(&ZQ_AnalyzeWaveData2)>(f);
                     r.Int(analyze(block, notes.data(), &cents, &top, &partials, &settings, 440.0, 6.0));
                     r.Int(analyze(block, nullptr, &alone, nullptr, nullptr, &settings, 440.0, 6.0));
                     r.Int(cents);
                     r.Int(alone);
                     r.Int(top);
                     r.Int(partials);
                     r.Ints(notes);
                 }
             }
             return r;
         }},
        {"GetWavePitch", [](AnyFunction f) {
             const auto wave = Signal16(300 * 2, 13);
             Record r;
             r.Int(As<decltype(&GetWavePitch)>(f)(wave.data(), 20, 40, 0, 16, 2, 300));
             r.Int(As<decltype(&GetWavePitch)>(f)(wave.data(), 280, 40, 0, 16, 2, 300));
             return r;
         }},
        {"TunePitch", [](AnyFunction f) {
             std::vector<int> curve(40), flags(40, 0);
             for (int i = 0; i < 40; ++i) curve[i] = 6000 + (i * 37) % 90 - 40;
             flags[7] = 1;
             flags[20] = 2;
             const int degrees[12] = {0, -10, 5, 0, 0, 10, 0, 0, -5, 0, 0, 0};
             const TuneParams params = {40, 5, 30, 0, 1, 10, 0};
             Record r;
             r.Int(As<decltype(&TunePitch)>(f)(curve.data(), flags.data(), &params, degrees));
             r.Ints(curve);
             return r;
         }},
        {"GetWVol", [](AnyFunction f) {
             const auto wave = Signal16(120 * 2, 14);
             int left = -1, right = -1;
             Record r;
             r.Int(As<decltype(&GetWVol)>(f)(wave.data(), 16, 2, 1, 40, &left, &right));
             r.Int(left);
             r.Int(right);
             // All four formats over blocks long enough for the vector forms.
             const auto wide = Signal16(1000 * 2, 114);
             const auto narrow = Signal8(1000 * 2, 115);
             for (int channels = 1; channels <= 2; ++channels) {
                 r.Int(As<decltype(&GetWVol)>(f)(wide.data(), 16, channels, 1, 333, &left, &right));
                 r.Int(left);
                 r.Int(right);
                 r.Int(As<decltype(&GetWVol)>(f)(narrow.data(), 8, channels, 2, 301, &left, &right));
                 r.Int(left);
                 r.Int(right);
             }
             return r;
         }},
        {"RangeWaveData", [](AnyFunction f) {
             const auto wave = Signal8(120 * 2, 15);
             int v[4] = {-1, -1, -1, -1};
             Record r;
             r.Int(As<decltype(&RangeWaveData)>(f)(wave.data(), 8, 2, 10, 100, &v[0], &v[1], &v[2], &v[3]));
             r.Bytes(v, sizeof v);
             const auto wide = Signal16(1000 * 2, 116);
             const auto narrow = Signal8(1000 * 2, 117);
             for (int channels = 1; channels <= 2; ++channels) {
                 r.Int(As<decltype(&RangeWaveData)>(f)(wide.data(), 16, channels, 7, 977, &v[0], &v[1], &v[2], &v[3]));
                 r.Bytes(v, sizeof v);
                 r.Int(As<decltype(&RangeWaveData)>(f)(narrow.data(), 8, channels, 3, 990, &v[0], &v[1], &v[2], &v[3]));
                 r.Bytes(v, sizeof v);
             }
             return r;
         }},
        {"ChWaveVolume", [](AnyFunction f) {
             auto wave = Signal16(100, 16);
             auto wave2 = Signal8(100 * 2, 17);
             Record r;
             r.Int(As<decltype(&ChWaveVolume)>(f)(wave.data(), 16, 1, 10, 90, 0.25, 3.0, 0));
             r.Int(As<decltype(&ChWaveVolume)>(f)(wave2.data(), 8, 2, 0, 100, 1.5, 0.0, 1));
             r.Ints(wave);
             r.Ints(wave2);
             // All four formats over long ranges: constant gains, ramps, a
             // gain that drives products past full scale, and a NaN one.
             const double gains[][2] = {{0.5, 0.5}, {0.8, 1.2}, {3.0, -2.5}, {70000.0, 70000.0}, {NAN, NAN}};
             for (int channels = 1; channels <= 2; ++channels) {
                 for (const auto& g : gains) {
                     auto wide = Signal16(1000 * 2, 118);
                     auto narrow = Signal8(1000 * 2, 119);
                     r.Int(As<decltype(&ChWaveVolume)>(f)(wide.data(), 16, channels, 3, 997, g[0], g[1], 0));
                     r.Int(As<decltype(&ChWaveVolume)>(f)(narrow.data(), 8, channels, 5, 1000, g[0], g[1], 1));
                     r.Ints(wide);
                     r.Ints(narrow);
                 }
             }
             return r;
         }},
        {"Matrix", [](AnyFunction f) {
             Record r;
             for (int mode = 1; mode <= 4; ++mode) {
                 auto wave = Signal16(30 * 2, 18);
                 r.Int(As<decltype(&Matrix)>(f)(wave.data(), 30 * 4, 16, 2, mode));
                 r.Ints(wave);
                 auto wide = Signal16(1000 * 2, 120);
                 auto narrow = Signal8(1000 * 2, 121);
                 r.Int(As<decltype(&Matrix)>(f)(wide.data(), 999 * 4 + 2, 16, 2, mode));
                 r.Int(As<decltype(&Matrix)>(f)(narrow.data(), 997 * 2 + 1, 8, 2, mode));
                 r.Ints(wide);
                 r.Ints(narrow);
             }
             return r;
         }},
        {"Mono2Ste", [](AnyFunction f) {
             const auto source = Signal16(30, 19);
             std::vector<std::int16_t> dest(60, 0);
             Record r;
             r.Int(As<decltype(&Mono2Ste)>(f)(source.data(), dest.data(), 16, 30));
             r.Ints(dest);
             return r;
         }},
        {"AddWaveData", [](AnyFunction f) {
             auto dest = Signal16(60 * 2, 20);
             const auto source = Signal16(60 * 2, 21);
             Record r;
             r.Int(As<decltype(&AddWaveData)>(f)(dest.data(), source.data(), 40, 10, 5, 16, 2));
             r.Ints(dest);
             for (int channels = 1; channels <= 2; ++channels) {
                 auto wide = Signal16(1000 * 2, 122);
                 auto narrow = Signal8(1000 * 2, 123);
                 const auto wideSource = Signal16(1000 * 2, 124);
                 const auto narrowSource = Signal8(1000 * 2, 125);
                 r.Int(As<decltype(&AddWaveData)>(f)(wide.data(), wideSource.data(), 901, 3, 60, 16, channels));
                 r.Int(As<decltype(&AddWaveData)>(f)(narrow.data(), narrowSource.data(), 933, 50, 7, 8, channels));
                 r.Ints(wide);
                 r.Ints(narrow);
             }
             return r;
         }},
        {"SetEqPrm", [](AnyFunction f) {
             EqSettings settings = {};
             settings.sampleRate = 8000.0;
             settings.sharpness = 6.0;
             const double centres[10] = {31.25, 62.5, 125, 250, 500, 1000, 2000, 3000, 3500, 4500};
             const double gains[10] = {3, -6, 0, 12, -12, 1.5, 6, -3, 9, 6};
             std::memcpy(settings.centreHz, centres, sizeof centres);
             std::memcpy(settings.gainDb, gains, sizeof gains);
             EqBlock block;
             std::memset(&block, 0x5A, sizeof block);
             Record r;
             r.Int(As<decltype(&SetEqPrm)>(f)(&settings, &block));
             r.Doubles(&block.bands[0].gainDb, sizeof block / sizeof(double));
             return r;
         }},
        {"Equalize", [](AnyFunction f) {
             // A block of gain and coefficients exact in binary, so that the
             // call does not depend on SetEqPrm's math-library results.
             EqBlock block = {};
             for (int b = 0; b < 10; ++b) {
                 EqBand& band = block.bands[b];
                 band.gainDb = (b % 3 == 1) ? 0.0 : 2.0;
                 band.b0 = 1.125;
                 band.b1 = -1.5 + b / 16.0;
                 band.b2 = 0.5;
                 band.a0 = 1.25;
                 band.a1 = -1.25 + b / 32.0;
                 band.a2 = 0.375;
             }
             auto wave = Signal16(64 * 2, 22);
             std::vector<double> work(64, -1.0);
             Record r;
             r.Int(As<decltype(&Equalize)>(f)(&block, wave.data(), work.data(), 64 * 4, 16, 2, 0.75, 0.25));
             r.Ints(wave);
             r.Doubles(&block.bands[0].gainDb, sizeof block / sizeof(double));
             // All four formats over 1000 frames, long past the ends of the
             // vector schedule, the history carried from call to call.
             std::vector<double> longWork(1000, -1.0);
             for (int channels = 1; channels <= 2; ++channels) {
                 auto wide = Signal16(1000 * 2, 126);
                 auto narrow = Signal8(1000 * 2, 127);
                 r.Int(As<decltype(&Equalize)>(f)(&block, wide.data(), longWork.data(), 1000 * 2 * channels, 16,
                                                  channels, 1.0, 0.0));
                 r.Int(As<decltype(&Equalize)>(f)(&block, narrow.data(), longWork.data(), 1000 * channels, 8,
                                                  channels, 0.5, -0.5));
                 r.Ints(wide);
                 r.Ints(narrow);
                 r.Doubles(longWork.data(), longWork.size());
                 r.Doubles(&block.bands[0].gainDb, sizeof block / sizeof(double));
             }
             return r;
         }},
        {"QuickSort", [](AnyFunction f) {
             std::vector<int> keys(101), values(101);
             for (int i = 0; i < 101; ++i) {
                 keys[i] = (i * 7919) % 61 - 30;
                 values[i] = keys[i] * 3 + 1;
             }
             Record r;
             r.Int(As<decltype(&QuickSort)>(f)(keys.data(), values.data(), 101));
             r.Ints(keys);
             // Not stable: the pairing, not the order of equal keys, is fixed.
             bool paired = true;
             for (int i = 0; i < 101; ++i) paired = paired && values[i] == keys[i] * 3 + 1;
             r.Int(paired ? 1 : 0);
             // Values that tell equal keys apart: mostly different keys with a
             // few repeated ones, then many repeated ones.
             for (int spread : {1 << 20, 300}) {
                 std::vector<int> k(5000), v(5000);
                 std::uint32_t x = 12345u + static_cast<std::uint32_t>(spread);
                 for (int i = 0; i < 5000; ++i) {
                     x = x * 1664525u + 1013904223u;
                     k[i] = static_cast<int>(x >> 8) % spread - spread / 2;
                     v[i] = i;
                 }
                 r.Int(As<decltype(&QuickSort)>(f)(k.data(), v.data(), 5000));
                 r.Ints(k);
                 r.Ints(v);
             }
             return r;
         }},
    };
    return calls;
}

std::string Hex(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, bits);
    return text;
}

// "Name i BYTES HASH" for integer data and, when the call gave doubles,
// "Name d COUNT HEX HEX ...".
std::vector<std::string> Describe(const char* name, const Record& r) {
    std::vector<std::string> lines;
    char text[96];
    std::snprintf(text, sizeof text, "%s i %zu %016" PRIx64, name, r.bytes, r.hash);
    lines.push_back(text);
    if (!r.doubles.empty()) {
        std::string line = name;
        line.append(" d ").append(std::to_string(r.doubles.size()));
        for (double d : r.doubles) line.append(" ").append(Hex(d));
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ListedExports(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".txt") continue;
        for (auto& line : ReadLines(entry.path())) names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs every call whose export the module has; the lines of all of them.
std::vector<std::string> RunCalls(const std::map<std::string, AnyFunction>& resolved) {
    std::vector<std::string> out;
    for (const auto& [name, call] : Calls()) {
        auto it = resolved.find(name);
        if (it == resolved.end()) continue;
        for (auto& line : Describe(name, call(it->second))) out.push_back(line);
    }
    return out;
}

// Distance in units in the last place between two doubles of the same sign.
std::uint64_t UlpDistance(double a, double b) {
    std::int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    if (ia < 0) ia = INT64_MIN - ia;
    if (ib < 0) ib = INT64_MIN - ib;
    return ia > ib ? static_cast<std::uint64_t>(ia) - static_cast<std::uint64_t>(ib)
                   : static_cast<std::uint64_t>(ib) - static_cast<std::uint64_t>(ia);
}

double FromHex(const std::string& hex) {
    const std::uint64_t bits = std::strtoull(hex.c_str(), nullptr, 16);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Compares this run's lines with another platform's; returns the number of
// differences that are faults (not rounding).
int Compare(const std::vector<std::string>& mine, const std::vector<std::string>& theirs) {
    auto keyed = [](const std::vector<std::string>& lines) {
        std::map<std::string, std::vector<std::string>> m;
        for (const auto& line : lines) {
            std::istringstream in(line);
            std::string name, kind, word;
            in >> name >> kind;
            std::vector<std::string> words;
            while (in >> word) words.push_back(word);
            m[name + " " + kind] = words;
        }
        return m;
    };
    const auto a = keyed(mine), b = keyed(theirs);
    int faults = 0;
    std::set<std::string> keys;
    for (const auto& [k, v] : a) keys.insert(k);
    for (const auto& [k, v] : b) keys.insert(k);
    for (const auto& key : keys) {
        auto ia = a.find(key), ib = b.find(key);
        if (ia == a.end() || ib == b.end()) {
            std::printf("compare: %s only on %s\n", key.c_str(), ia == a.end() ? "the reference" : "this platform");
            ++faults;
            continue;
        }
        const auto& va = ia->second;
        const auto& vb = ib->second;
        if (key.size() > 2 && key.compare(key.size() - 2, 2, " i") == 0) {
            if (va != vb) {
                std::printf("compare: %s: integer results differ from the reference\n", key.c_str());
                ++faults;
            }
            continue;
        }
        if (va.size() != vb.size()) {
            std::printf("compare: %s: %zu values here, %zu in the reference\n", key.c_str(), va.size(), vb.size());
            ++faults;
            continue;
        }
        std::size_t differing = 0;
        std::uint64_t maxUlp = 0;
        double maxRelative = 0.0, maxAbsolute = 0.0;
        bool fault = false;
        for (std::size_t i = 1; i < va.size(); ++i) {
            const double x = FromHex(va[i]), y = FromHex(vb[i]);
            if (va[i] == vb[i] || (std::isnan(x) && std::isnan(y))) continue;
            ++differing;
            maxUlp = std::max(maxUlp, UlpDistance(x, y));
            const double absolute = std::fabs(x - y);
            const double scale = std::max(std::fabs(x), std::fabs(y));
            const double relative = scale > 0.0 ? absolute / scale : 0.0;
            maxRelative = std::max(maxRelative, relative);
            maxAbsolute = std::max(maxAbsolute, absolute);
            // A value near zero (the cosine of a right angle) can differ by
            // much of itself and still be rounding: judge it absolutely.
            if (!(relative <= 1e-9) && !(absolute <= 1e-12)) fault = true;
        }
        if (differing == 0) continue;
        std::printf("compare: %s: %zu of %s doubles differ from the reference, at most %" PRIu64
                    " ulp (relative %.3g, absolute %.3g)%s\n",
                    key.c_str(), differing, va[0].c_str(), maxUlp, maxRelative, maxAbsolute,
                    fault ? ": beyond rounding" : ": rounding");
        if (fault) ++faults;
    }
    return faults;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE LIST_DIR [REFERENCE]\n", argv[0]);
        return 2;
    }
    const char* modulePath = argv[1];
    int failures = 0;

    // Loading and unloading without a call in between.
    for (int i = 0; i < 5; ++i) {
        ModuleHandle m = OpenModule(modulePath);
        if (m == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", modulePath, LoadError().c_str());
            return 1;
        }
        if (!CloseModule(m)) {
            std::fprintf(stderr, "cannot unload %s\n", modulePath);
            return 1;
        }
    }

    ModuleHandle module = OpenModule(modulePath);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", modulePath, LoadError().c_str());
        return 1;
    }

    const auto listed = ListedExports(argv[2]);
    if (listed.empty()) {
        std::fprintf(stderr, "no export names under %s\n", argv[2]);
        ++failures;
    }
    std::set<std::string> known;
    for (const auto& [name, call] : Calls()) known.insert(name);

    std::map<std::string, AnyFunction> resolved;
    for (const auto& name : listed) {
        AnyFunction f = FindExport(module, name.c_str());
        if (f == nullptr) {
            std::fprintf(stderr, "listed export %s is not in the module\n", name.c_str());
            ++failures;
        } else {
            resolved[name] = f;
        }
        if (known.count(name) == 0) {
            std::fprintf(stderr, "listed export %s has no call in this host\n", name.c_str());
            ++failures;
        }
    }
    for (const auto& name : known) {
        if (resolved.count(name) == 0 && FindExport(module, name.c_str()) != nullptr) {
            std::fprintf(stderr, "export %s is in the module but in no list\n", name.c_str());
            ++failures;
        }
    }

    auto check = [&](const char* name, int expected) {
        auto it = resolved.find(name);
        if (it == resolved.end()) return;
        const int got = reinterpret_cast<int (*)()>(it->second)();
        if (got != expected) {
            std::fprintf(stderr, "%s returned %d, not %d\n", name, got, expected);
            ++failures;
        }
    };
    // The version queries first, before any other call.
    check("ZQ_GetDllVer", 130);
    check("GetDllVer", 20100826);

    const auto lines = RunCalls(resolved);

    // The same calls from several threads at once, each on its own buffers,
    // must give what one thread gave.
    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> threaded(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) threaded[t] = RunCalls(resolved);
            });
        }
        for (auto& th : threads) th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        if (threaded[t] != lines) {
            std::fprintf(stderr, "thread %d saw other results than a single thread\n", t);
            ++failures;
        }
    }

    if (!CloseModule(module)) {
        std::fprintf(stderr, "cannot unload %s\n", modulePath);
        ++failures;
    }

    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    std::printf("called %zu of %zu listed exports\n", resolved.size(), listed.size());

    if (argc > 3) {
        const auto reference = ReadLines(argv[3]);
        std::vector<std::string> theirs;
        for (const auto& line : reference) {
            if (line.rfind("called ", 0) != 0 && line.rfind("compare: ", 0) != 0) theirs.push_back(line);
        }
        const int faults = Compare(lines, theirs);
        std::printf("compare: %s with %s\n", faults == 0 ? "agrees" : "DISAGREES", argv[3]);
        failures += faults;
#if defined(_WIN32) && defined(_M_IX86) || defined(_WIN32) && defined(__i386__)
        // The math library of this module computes on the x87 unit, whose
        // precision the host process sets: MinGW programs run at 64 bits,
        // most other Windows programs at 53. Show what a 53-bit host gets;
        // reported, not judged, since the host owns that setting.
        module = OpenModule(modulePath);
        if (module != nullptr) {
            for (auto& [name, fn] : resolved) fn = FindExport(module, name.c_str());
            const unsigned int saved = _controlfp(0, 0);
            _controlfp(_PC_53, _MCW_PC);
            const auto lines53 = RunCalls(resolved);
            _controlfp(saved, _MCW_PC);
            CloseModule(module);
            std::printf("compare (53-bit x87 precision, as most hosts set it):\n");
            const int faults53 = Compare(lines53, theirs);
            std::printf("compare (53-bit x87 precision): %d result(s) beyond rounding\n", faults53);
        }
#endif
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
