// GetWavePitch: window rules, frame values of each format, edge decisions.
#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "frame/conventions.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::testing::GuardedBuffer;

struct WindowCase {
    const char* what;
    int frames, position, period;
    std::vector<std::pair<int, int>> peaks;  // (frame, value) over a flat 16-bit mono base of 0
    int result;
};

TEST(GetWavePitch, WindowRules) {
    const WindowCase cases[] = {
        {"period 100: frames +95 ... +105", 1000, 200, 100, {{294, 900}, {295, 100}, {305, 200}, {306, 900}}, 105},
        {"earliest of equal values", 1000, 200, 100, {{297, 50}, {301, 50}}, 97},
        {"flat: first frame of the window", 1000, 200, 100, {}, 95},
        {"period 0: the position alone", 1000, 200, 0, {{201, 900}}, 0},
        {"period 1: position and the next", 1000, 200, 1, {{201, 5}, {202, 900}}, 1},
        {"period 21: +19 ... +22", 1000, 200, 21, {{218, 900}, {222, 7}, {223, 900}}, 22},
        {"window past the end: last frame", 1000, 950, 100, {{998, 900}}, 49},
        {"window cut at the end: +95 ... +99", 1000, 900, 100, {{999, 3}, {996, 2}}, 99},
        {"negative period: empty, returns period", 1000, 200, -50, {}, -50},
        {"INT_MIN period", 1000, 200, INT_MIN, {}, INT_MIN},
        // A window that would start before frame 0 starts at frame 0.
        {"negative position", 1000, -50, 100, {{0, 1}, {55, 9}, {56, 900}}, 105},
        {"window wholly before the buffer: empty", 1000, -500, 100, {{0, 900}}, 100},
        {"huge position", 1000, INT_MAX, INT_MAX, {{999, 1}}, 999 - INT_MAX},
        // 1.05 * period beyond the int range: the window still reaches the
        // last frame (the distance then saturates).
        {"window end beyond int range", 1000, INT_MIN + 10, INT_MAX, {{5, 100}, {500, 900}}, INT_MAX},
    };
    for (const WindowCase& c : cases) {
        GuardedBuffer wave(static_cast<std::size_t>(c.frames) * 2);
        for (auto [i, v] : c.peaks) tarnolim::StoreInt16(wave.data(), i, static_cast<std::int16_t>(v));
        EXPECT_EQ(GetWavePitch(wave.data(), c.position, c.period, 0, 16, 1, c.frames), c.result) << c.what;
    }
}

TEST(GetWavePitch, FrameValuesOfEachFormat) {
    struct Case {
        const char* what;
        int bits, channels;
        std::vector<int> samples;  // frames 0 ... 3 (all channels)
        int result;                // from position 0 with period 2: frames 1 ... 2
    } cases[] = {
        // stereo compares the sum of the channels, not either channel
        {"16 stereo sums", 16, 2, {0, 0, 32767, -1, 30000, 30000, 0, 0}, 2},
        {"16 stereo low sums", 16, 2, {0, 0, -32768, -32768, -32768, -32767, 0, 0}, 2},
        {"16 mono signed", 16, 1, {0, -5, -4, 0}, 2},
        {"8 mono raw bytes", 8, 1, {0, 255, 254, 0}, 1},
        {"8 mono: 0 is lowest", 8, 1, {0, 0, 1, 0}, 2},
        {"8 stereo sums bytes", 8, 2, {0, 0, 255, 0, 128, 128, 0, 0}, 2},
        {"other bit depths are 16-bit", 24, 1, {0, 1, 2, 0}, 2},
        {"other channel counts are stereo", 16, 3, {0, 0, 5, 5, 9, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        GuardedBuffer wave(c.samples.size() * (c.bits == 8 ? 1 : 2));
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            if (c.bits == 8) {
                wave.u8()[i] = static_cast<std::uint8_t>(c.samples[i]);
            } else {
                tarnolim::StoreInt16(wave.data(), static_cast<std::ptrdiff_t>(i),
                                     static_cast<std::int16_t>(c.samples[i]));
            }
        }
        EXPECT_EQ(GetWavePitch(wave.data(), 0, 2, 0, c.bits, c.channels, 4), c.result) << c.what;
    }
}

TEST(GetWavePitch, NoFramesReadsNothing) {
    EXPECT_EQ(GetWavePitch(nullptr, 0, 100, 0, 16, 1, 0), 100);
    EXPECT_EQ(GetWavePitch(nullptr, 10, 7, 0, 8, 2, -5), 7);
    // Negative period with the position inside: nothing is read either.
    EXPECT_EQ(GetWavePitch(nullptr, 10, -3, 0, 16, 1, 100), -3);
}

TEST(GetWavePitch, WalksAPulseTrain) {
    // Pulses every 100.5 frames on average: each call finds the next pulse.
    std::vector<std::int16_t> x(2000, 0);
    std::vector<int> pulses;
    for (int k = 0; k * 100.5 < 1900; ++k) {
        pulses.push_back(static_cast<int>(k * 100.5));
        x[static_cast<std::size_t>(pulses.back())] = 20000;
    }
    int position = pulses[0];
    for (std::size_t k = 1; k < pulses.size(); ++k) {
        position += GetWavePitch(x.data(), position, 100, 0, 16, 1, 2000);
        EXPECT_EQ(position, pulses[k]);
    }
}

}  // namespace
