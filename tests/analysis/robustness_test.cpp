// Arbitrary settings and concurrent calls. Under the sanitizers these show
// any read outside the buffers the arguments describe and any undefined
// arithmetic; in every build the results must stay in their ranges and be
// the same from every thread.
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/test_signals.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

// The fixed seed makes the rounds repeatable with a given standard library, so the round number
// printed on failure leads back to the same settings. A draw added or moved in the loop changes
// the settings of the rounds after it.
TEST(Robustness, AnalysisOfArbitrarySettings) {
    std::mt19937 gen(20261222);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    const double doubles[] = {0.0, -1.0, 1e-300, 1e-3, 27.5, 440.0, 1e5, 1e300,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    // Ten values in ascending order, because the indices carry meaning: pick(0, 9) reaches the
    // whole list, while pick(5, 9) for the sample rate reaches only 1, 7, 100, 44100 and INT_MAX,
    // which keeps the rate positive.
    const int ints[] = {INT_MIN, -100000, -512, -1, 0, 1, 7, 100, 44100, INT_MAX};
    for (int round = 0; round < 300; ++round) {
        AnalysisParams p;
        p.frameCount = pick(1, 3000);
        p.sampleRate = pick(0, 3) == 0 ? ints[pick(5, 9)] : pick(8000, 96000);
        p.bitsPerSample = pick(0, 1) ? 8 : 16;
        p.channels = pick(1, 2);
        p.lowestNote = pick(0, 3) == 0 ? ints[pick(0, 9)] : pick(-50, 140);
        p.semitoneCount = pick(1, 40);
        p.stepsPerSemitone = pick(1, 20);
        p.channelMode = pick(0, 3);
        p.levelWindow = ints[pick(0, 9)];
        const double refHz = pick(0, 2) == 0 ? doubles[pick(0, 9)] : 440.0;
        const double v = pick(0, 2) == 0 ? doubles[pick(0, 9)] : pick(4, 100);

        // Exactly the bytes the record describes, so that the address
        // sanitizer sees any read beyond them.
        const std::size_t bytes = static_cast<std::size_t>(p.frameCount) * p.channels * (p.bitsPerSample / 8);
        std::vector<std::uint8_t> wave(bytes);
        for (auto& b : wave) b = static_cast<std::uint8_t>(pick(0, 255));
        // One 16-bit value per step of the analysed range: 40 semitones of 20 steps need 800
        // entries, 1 semitone of 1 step needs one.
        std::vector<std::uint16_t> spectrum(static_cast<std::size_t>(p.semitoneCount * p.stepsPerSemitone));
        // peak and harmonic start at -1, outside the range checked below, so a call that returns 0
        // without writing them fails too. The pitch is not checked here.
        int pitch = 0, peak = -1, harmonic = -1;
        ASSERT_EQ(ZQ_AnalyzeWaveData2(wave.data(), spectrum.data(), &pitch, &peak, &harmonic, &p, refHz, v), 0)
            << "round " << round;
        EXPECT_GE(peak, 0);
        EXPECT_LE(peak, 65535);
        EXPECT_GE(harmonic, 0);
        EXPECT_LE(harmonic, 65535);
    }
}

TEST(Robustness, PeriodMeasurementStaysInTheBuffer) {
    std::mt19937 gen(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    for (int round = 0; round < 2000; ++round) {
        const int frames = pick(1, 500);
        const int bits = pick(0, 1) ? 8 : 16;
        const int channels = pick(1, 2);
        std::vector<std::uint8_t> wave(static_cast<std::size_t>(frames) * channels * (bits / 8));
        for (auto& b : wave) b = static_cast<std::uint8_t>(pick(0, 255));
        // One round in ten takes an extreme int. The others range from -600 to 600 around blocks
        // of at most 500 frames, so positions fall before, inside and behind the data.
        const int position = pick(0, 9) == 0 ? (pick(0, 1) ? INT_MIN : INT_MAX) : pick(-600, 600);
        const int period = pick(0, 9) == 0 ? (pick(0, 1) ? INT_MIN : INT_MAX) : pick(-100, 700);
        const int r = GetWavePitch(wave.data(), position, period, 0, bits, channels, frames);
        // Either period (empty window) or the distance to a frame inside.
        if (r != period) {
            // The sum is formed in 64 bits because position may be INT_MIN or INT_MAX. With
            // position 590 and r = -100 the frame is 490, which a block of 500 frames contains.
            const long long frame = static_cast<long long>(position) + r;
            EXPECT_GE(frame, 0);
            EXPECT_LT(frame, frames);
        }
    }
}

TEST(Robustness, TuningOfArbitraryCurves) {
    std::mt19937 gen(99);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    const int ints[] = {INT_MIN, -1000, -1, 0, 1, 3, 12, 13, 1000, INT_MAX};
    for (int round = 0; round < 500; ++round) {
        const int n = pick(1, 80);
        std::vector<int> curve(static_cast<std::size_t>(n)), flags(static_cast<std::size_t>(n));
        for (auto& c : curve) c = pick(0, 9) == 0 ? ints[pick(0, 9)] : pick(3000, 9000);
        for (auto& f : flags) f = pick(0, 4) == 0 ? pick(-1, 3) : 0;
        // The first field is the length of both curve and flags, so it must stay n. Braced
        // initialisers are evaluated left to right, which keeps the order of the random draws
        // fixed.
        const TuneParams p{n, pick(-20, 100), pick(0, 3) == 0 ? ints[pick(0, 9)] : pick(-5, 100),
                           ints[pick(0, 9)], pick(-1, 1), ints[pick(0, 9)], pick(0, 2)};
        int table[12];
        for (int& t : table) t = pick(0, 5) == 0 ? ints[pick(0, 9)] : pick(-50, 50);
        // Only the return value is compared. The tuned curve has no expected value for such
        // settings, so the rest of the check is left to the sanitizers.
        EXPECT_EQ(TunePitch(curve.data(), flags.data(), &p, table), 0);
    }
}

TEST(Robustness, ConcurrentAnalysesAgree) {
    const auto x = tarnolim::testing::SumOfSines(4096, 22050, {{8000, 220, 0.0}, {4000, 440, 0.5}});
    const AnalysisParams p{4096, 22050, 16, 1, 48, 24, 2, 0, 10};
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                int pitch = 0, peak = 0, harmonic = 0;
                if (ZQ_AnalyzeWaveData2(x.data(), nullptr, &pitch, &peak, &harmonic, &p, 440.0, 8.0) != 0 ||
                    pitch != 5700 || peak != 22486 || harmonic != 12102) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
                // The curve is rebuilt in each round because TunePitch writes its result in place:
                // 6040 must become 6000 in all 50 entries.
                std::vector<int> curve(50, 6040), flags(50, 0);
                const TuneParams tp{50, 0, 50, 0, 0, 0, 0};
                TunePitch(curve.data(), flags.data(), &tp, nullptr);
                if (curve != std::vector<int>(50, 6000)) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    // The joins must come before the comparison: they end the writes to wrong and make the counts
    // visible to this thread.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
