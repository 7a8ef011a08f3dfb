/*
 * Tests three resampling and mixing functions on 8-bit and 16-bit interleaved samples. PitchShift
 * reads a source at a rate that glides from one value to another, PitchShift_ps resizes a block
 * given in bytes with integer interpolation, and PitchShift_ff adds a block to a destination under
 * a trapezoidal gain. The last two are also run in sequence, where resampled blocks laid down at a
 * fixed hop must add up to the original constant. Most destinations are GuardedBuffers, whose
 * guards show writes outside the span. The platform headers serve one test that needs a read-only
 * page.
 */
#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "stretch/reference.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using namespace tarnolim::testing::reference;
using tarnolim::testing::GuardedBuffer;

// ---------------------------------------------------------------- PitchShift

struct ShiftCase {
    const char* name;
    int sourceStart, sourceEnd, destStart, destEnd;
    double rateStart, rateEnd;
    std::vector<int> source;    // 16-bit mono samples
    std::vector<int> expected;  // dest frames destStart ... destEnd - 1
};

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class PitchShiftTable : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(PitchShiftTable, WritesTheSpan) {
    const auto& c = GetParam();
    std::vector<int16_t> src(c.source.begin(), c.source.end());
    // The larger of the two bounds sizes the buffer, so a reversed span such as 3 to 1 still gets
    // three frames. The next loop can then confirm that they kept their initial zeros.
    GuardedBuffer dest(static_cast<std::size_t>(std::max(c.destStart, c.destEnd)) * 2);
    EXPECT_EQ(PitchShift(src.data(), dest.data(), 16, 1, c.sourceStart, c.sourceEnd, c.destStart, c.destEnd,
                         c.rateStart, c.rateEnd),
              0);
    for (int k = 0; k < c.destStart; ++k) EXPECT_EQ(dest.i16()[k], 0) << "before span, frame " << k;
    for (std::size_t k = 0; k < c.expected.size(); ++k) EXPECT_EQ(dest.i16()[c.destStart + k], c.expected[k]) << k;
    EXPECT_TRUE(dest.GuardsIntact());
}

// sourceEnd does not limit what is read. In octave_down it is 2, yet the last position is 1.5,
// which mixes frames 1 and 2 into (-4 + 10) / 2 = 3. Source tables therefore need one frame beyond
// the last whole position wherever interpolation takes place.
INSTANTIATE_TEST_SUITE_P(
    Table, PitchShiftTable,
    ::testing::Values(
        ShiftCase{"copy", 1, 4, 2, 5, 1.0, 1.0, {9, -7, 32767, -32768, 5}, {-7, 32767, -32768}},
        // Rate 1 over unequal spans: whole positions, the next frame read with weight 0.
        ShiftCase{"unit_rate", 1, 9, 0, 3, 1.0, 1.0, {9, -7, 32767, -32768, 5}, {-7, 32767, -32768}},
        ShiftCase{"octave_up", 0, 8, 0, 4, 2.0, 2.0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 3, 5, 7}},
        ShiftCase{"octave_down", 0, 2, 0, 4, 0.5, 0.5, {-3, -4, 10, 11}, {-3, -3, -4, 3}},
        // Glide 1 -> 2 over 4 frames: positions 0, 1.125, 2.5, 4.125.
        ShiftCase{"glide", 0, 6, 0, 4, 1.0, 2.0, {0, 100, 200, 300, 400, 500, 600}, {0, 112, 250, 412}},
        ShiftCase{"empty_span", 0, 0, 3, 3, 0.5, 0.5, {1, 2, 3}, {}},
        ShiftCase{"reversed_span", 0, 2, 3, 1, 0.5, 0.5, {1, 2, 3}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PitchShift, EightBitMeansTruncate) {
    const uint8_t src[] = {3, 4, 255, 254};
    uint8_t dest[4] = {};
    PitchShift(src, dest, 8, 1, 0, 2, 0, 4, 0.5, 0.5);
    EXPECT_EQ(dest[0], 3);
    // Position 0.5 gives 3.5 and truncates to 3. This value shows that the raw unsigned samples
    // are interpolated: working with offsets from 128 would truncate -124.5 to -124 and give 4.
    EXPECT_EQ(dest[1], 3);
    EXPECT_EQ(dest[2], 4);
    EXPECT_EQ(dest[3], 129);  // (4 + 255) / 2 = 129.5
}

TEST(PitchShift, RateThatIsNotFiniteWritesNothing) {
    const int16_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each bad value is tried as the start rate and then as the end rate. Both calls share one
    // destination, so a write by either of them shows up in the same check.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        GuardedBuffer dest(8);
        PitchShift(src, dest.data(), 16, 1, 0, 4, 0, 4, bad, 1.0);
        PitchShift(src, dest.data(), 16, 1, 0, 4, 0, 4, 1.0, bad);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(dest.i16()[k], 0);
        EXPECT_TRUE(dest.GuardsIntact());
    }
}

// Every format against the reference: x(k) = start + rs k + (re - rs) k^2 / 2N
// evaluated as the documented product, channels sharing one pair of weights.
TEST(PitchShift, AllFormatsMatchAPlainReference) {
    // The source must reach past the last position read. With these rates the step term is 0.0015,
    // so frame 299 lands at 7 + 299 * (299 * 0.0015 + 0.6), about 320.5, and reads frames 320 and
    // 321 of the 400. Raising n or re means checking this sum again.
    const int frames = 400, n = 300, start = 7;
    const double rs = 0.6, re = 1.5;
    for (int bits : {8, 16}) {
        for (int ch : {1, 2}) {
            const auto raw8 = tarnolim::testing::RandomUint8(frames * ch, 11);
            const auto raw16 = tarnolim::testing::RandomInt16(frames * ch, 12);
            const int bytes = bits / 8;
            GuardedBuffer dest(static_cast<std::size_t>(n) * ch * bytes);
            // The two vectors have unrelated pointer types, so one branch must be cast to const
            // void* before the conditional expression has a common type.
            const void* src = bits == 8 ? static_cast<const void*>(raw8.data()) : raw16.data();
            PitchShift(src, dest.data(), bits, ch, start, start + 1, 0, n, rs, re);
            const Fmt f{bits == 8, ch};
            const auto* first = static_cast<const std::uint8_t*>(src);
            const Bytes source(first, first + static_cast<std::size_t>(frames) * ch * bytes);
            Bytes want(static_cast<std::size_t>(n) * ch * bytes);
            RefPitchShift(source, want, f, start, start + 1, 0, n, rs, re);
            for (int k = 0; k < n; ++k) {
                for (int c = 0; c < ch; ++c) {
                    const int got = bits == 8 ? dest.u8()[k * ch + c] : dest.i16()[k * ch + c];
                    // ASSERT leaves the test at the first wrong sample. One error early in the
                    // glide would otherwise be reported again for hundreds of later samples.
                    ASSERT_EQ(got, Get(want, f, k, c)) << bits << "/" << ch << " frame " << k << " channel " << c;
                }
            }
            EXPECT_TRUE(dest.GuardsIntact());
        }
    }
}

// ------------------------------------------------------------- PitchShift_ps

TEST(PitchShiftPs, EqualByteCountsCopyByteForByte) {
    // 13 bytes is not a whole number of 2-byte or 4-byte frames. Copying by frames in 16-bit
    // stereo would stop after 12 bytes and lose the last one.
    const auto src = tarnolim::testing::RandomUint8(13, 3);
    for (int bits : {8, 16}) {
        for (int ch : {1, 2}) {
            GuardedBuffer dest(13);
            PitchShift_ps(src.data(), dest.data(), 13, 13, bits, ch);
            EXPECT_EQ(dest.Bytes(), src);
            EXPECT_TRUE(dest.GuardsIntact());
        }
    }
}

TEST(PitchShiftPs, InterpolatesInIntegers) {
    // 8-bit mono, M = 3 (plus the frame after the block), N = 6.
    const uint8_t s8[] = {0, 100, 200, 50};
    // Output frame 5 lies at 5 * 3 / 6, which is frame 2 with remainder 3, so it becomes (200 * 3
    // + 50 * 3) / 6 = 125. This is the frame that needs the extra source sample.
    GuardedBuffer d8(6);
    PitchShift_ps(s8, d8.data(), 3, 6, 8, 1);
    EXPECT_EQ(d8.Bytes(), (std::vector<unsigned char>{0, 50, 100, 150, 200, 125}));
    EXPECT_TRUE(d8.GuardsIntact());

    // 16-bit mono: -3.5 truncates toward zero.
    const int16_t s16[] = {-3, -4, 0};
    // The lengths are byte counts, so 4 and 8 mean two source frames and four output frames here.
    GuardedBuffer d16(8);
    PitchShift_ps(s16, d16.data(), 4, 8, 16, 1);
    EXPECT_EQ(std::vector<int16_t>(d16.i16(), d16.i16() + 4), (std::vector<int16_t>{-3, -3, -4, -2}));
    EXPECT_TRUE(d16.GuardsIntact());

    // 16-bit stereo: channels interpolate independently, 4 bytes a frame.
    const int16_t st[] = {0, 1000, 10, -1000, 20, 0};
    GuardedBuffer dst(16);
    PitchShift_ps(st, dst.data(), 8, 16, 16, 2);
    EXPECT_EQ(std::vector<int16_t>(dst.i16(), dst.i16() + 8), (std::vector<int16_t>{0, 1000, 5, 0, 10, -1000, 15, -500}));
    EXPECT_TRUE(dst.GuardsIntact());
}

TEST(PitchShiftPs, HalvingTakesEverySecondFrame) {
    // With 64 frames going to 32, each position is a whole number and the remainder is zero. The
    // output must then equal the even source frames exactly, with no rounding.
    const auto src = tarnolim::testing::RandomInt16(2 * 64, 5);  // stereo, 64 frames
    GuardedBuffer dest(32 * 4);
    PitchShift_ps(src.data(), dest.data(), 64 * 4, 32 * 4, 16, 2);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(dest.i16()[2 * i], src[4 * i]);
        EXPECT_EQ(dest.i16()[2 * i + 1], src[4 * i + 1]);
    }
    EXPECT_TRUE(dest.GuardsIntact());
}

// i * M passes 2^31 here; the interpolation goes on as for short blocks.
TEST(PitchShiftPs, LongBlocksDoNotOverflow) {
    // The product passes 2^31 from output frame 30679 on, so the last quarter or so of the block
    // exercises the large values.
    const int m = 70000, n = 40000;
    std::vector<uint8_t> src(m + 1);
    for (int k = 0; k <= m; ++k) src[k] = static_cast<uint8_t>((k * 37) % 256);
    std::vector<uint8_t> dest(n);
    PitchShift_ps(src.data(), dest.data(), m, n, 8, 1);
    // The expected side uses long long so that it cannot overflow itself. Steps of 997 end at
    // frame 39880, which is why the last frame is checked separately after the loop: 39999 * 70000
    // / 40000 is 69998 with remainder 10000.
    for (long long i = 0; i < n; i += 997) {
        const long long p = i * m, q = p / n, r = p % n;
        EXPECT_EQ(dest[i], (src[q] * (n - r) + src[q + 1] * r) / n) << i;
    }
    EXPECT_EQ(dest[n - 1], (src[69998] * (n - 10000) + src[69999] * 10000) / n);
}

TEST(PitchShiftPs, NothingForEmptyOrNegativeBlocks) {
    const int16_t src[4] = {1, 2, 3, 4};
    GuardedBuffer dest(8);
    PitchShift_ps(src, dest.data(), 8, 0, 16, 1);
    PitchShift_ps(src, dest.data(), 8, -4, 16, 1);
    PitchShift_ps(src, dest.data(), -8, 8, 16, 1);
    // Equal lengths normally select the plain byte copy, so this call checks that a negative pair
    // does not get that far.
    PitchShift_ps(src, dest.data(), -8, -8, 16, 1);
    EXPECT_EQ(dest.Bytes(), std::vector<unsigned char>(8, 0));
    EXPECT_TRUE(dest.GuardsIntact());
}

// Lengths between -1 and -(bytes per frame - 1) truncate to zero frames; they
// are still negative and write nothing.
TEST(PitchShiftPs, NothingForNegativeLengthsShorterThanAFrame) {
    const int16_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int channels : {1, 2}) {
        for (int bits : {8, 16}) {
            const int bpf = (bits / 8) * channels;
            // For 16-bit stereo this tries -1, -2 and -3; for 8-bit mono the loop has no values to
            // try. Taken as zero source frames, such a length would put every output frame at
            // source position 0 and fill the destination with nonzero samples.
            for (int bytes = -1; bytes > -bpf; --bytes) {
                GuardedBuffer dest(8);
                PitchShift_ps(src, dest.data(), bytes, 8, bits, channels);
                EXPECT_EQ(dest.Bytes(), std::vector<unsigned char>(8, 0)) << bits << "-bit, " << channels
                                                                          << " ch, " << bytes << " bytes";
                EXPECT_TRUE(dest.GuardsIntact());
            }
        }
    }
}

// ------------------------------------------------------------- PitchShift_ff

struct FadeCase {
    const char* name;
    int hop, ramp;
    std::vector<int> expected;  // added to zeros from a constant 1000
};

void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

class PitchShiftFfTable : public ::testing::TestWithParam<FadeCase> {};

TEST_P(PitchShiftFfTable, TrapezoidalGain) {
    const auto& c = GetParam();
    // With a constant source, the output shows the gain alone, whatever source index is used.
    const std::vector<int16_t> src(64, 1000);
    const std::size_t frames = c.expected.size();
    GuardedBuffer dest(32 * 2);
    PitchShift_ff(src.data(), dest.data(), 3, 4, c.hop, c.ramp, 16, 1);
    std::vector<int> want(32, 0);
    // The expected gains start at destination frame 4, matching the destIndex argument. The zeros
    // around them check that frames before and after the block stay untouched.
    std::copy(c.expected.begin(), c.expected.end(), want.begin() + 4);
    EXPECT_EQ(std::vector<int>(dest.i16(), dest.i16() + 32), want) << frames << " frames";
    EXPECT_TRUE(dest.GuardsIntact());
}

// The gain rises by 1/ramp in each of the first ramp frames and falls by the same amount from
// frame hop on, over hop + ramp frames. For hop 2 and ramp 4, frames 2 and 3 do both, so the gain
// stays at 0.5 before falling to 0.25 and 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PitchShiftFfTable,
    ::testing::Values(FadeCase{"hop8_ramp4", 8, 4, {250, 500, 750, 1000, 1000, 1000, 1000, 1000, 750, 500, 250, 0}},
                      // Frames both in the ramp-up and past the hop keep their gain.
                      FadeCase{"hop2_ramp4", 2, 4, {250, 500, 500, 500, 250, 0}},
                      FadeCase{"hop0_ramp2", 0, 2, {0, 0}},
                      FadeCase{"ramp0", 5, 0, {0, 0, 0, 0, 0}},
                      FadeCase{"negative_ramp", 4, -2, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a ramp nothing is read or stored, however long the block claims to
// be: a read-only destination and a hop that would walk 2^31 frames both pass.
TEST(PitchShiftFf, NoRampTouchesNothing) {
#ifdef _WIN32
    // A store to this page faults even when it writes back the value already there, so adding zero
    // and storing the sum would also be caught.
    void* ro = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    ASSERT_NE(ro, nullptr);
#else
    const long page = sysconf(_SC_PAGESIZE);
    void* ro = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(ro, MAP_FAILED);
#endif
    const int16_t src[4] = {1000, 1000, 1000, 1000};
    for (int ramp : {0, -1, INT_MIN}) {
        for (int hop : {4, INT_MAX}) {
            for (int bits : {8, 16}) {
                EXPECT_EQ(PitchShift_ff(src, ro, 0, 0, hop, ramp, bits, 2), 0);
                // The null source does for reads what the read-only page does for writes: a single
                // sample fetched would crash the test.
                EXPECT_EQ(PitchShift_ff(nullptr, ro, 0, 0, hop, ramp, bits, 1), 0);
            }
        }
    }
#ifdef _WIN32
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(ro, 0, MEM_RELEASE);
#else
    munmap(ro, static_cast<std::size_t>(page));
#endif
}

TEST(PitchShiftFf, EightBitSilenceAddsNothing) {
    const std::vector<uint8_t> src(40, 128);
    std::vector<uint8_t> dest(40);
    // The values differ from byte to byte and stay within range, the largest being 39 * 6 = 234.
    // The call covers 15 stereo frames, or 30 of the 40 bytes.
    for (int k = 0; k < 40; ++k) dest[k] = static_cast<uint8_t>(k * 6);
    const auto before = dest;
    PitchShift_ff(src.data(), dest.data(), 0, 0, 10, 5, 8, 2);
    EXPECT_EQ(dest, before);
}

// The sum is limited to the format's range instead of wrapping.
TEST(PitchShiftFf, SumsSaturate) {
    // Two frames: gain 1, then 0.
    const int16_t s16[] = {1000, -1000, 1000, -1000};
    int16_t d16[] = {32000, -32500, 5, 6};
    // In the first frame 32000 + 1000 exceeds 32767, and -32500 - 1000 falls below -32768. In 8
    // bits the source counts as its distance from 128, so 250 + 127 is held at 255 and 10 - 128 at
    // 0. The second frame has gain 0 and must stay as it was.
    PitchShift_ff(s16, d16, 0, 0, 1, 1, 16, 2);
    EXPECT_EQ(d16[0], 32767);
    EXPECT_EQ(d16[1], -32768);
    const uint8_t s8[] = {255, 0, 255, 0};
    uint8_t d8[] = {250, 10, 7, 8};
    PitchShift_ff(s8, d8, 0, 0, 1, 1, 8, 2);
    EXPECT_EQ(d8[0], 255);
    EXPECT_EQ(d8[1], 0);
    EXPECT_EQ(d16[2], 5);
    EXPECT_EQ(d16[3], 6);
    EXPECT_EQ(d8[2], 7);
    EXPECT_EQ(d8[3], 8);
}

// A constant block resampled by PitchShift_ps and laid down every hop frames
// under ramps of the same length: wherever two blocks overlap their gains add
// up to one, so the stream holds the constant (the values are chosen so that
// every gain times the sample is a whole number).
TEST(PitchShiftFf, BlocksAtAFixedHopAddUpToOne) {
    const int hop = 64, ramp = 64, blocks = 6;
    for (int bits : {8, 16}) {
        // Gains are multiples of 1/64. The 8-bit value lies 64 above silence and 6400 / 64 is 100,
        // so truncation removes nothing from either ramp.
        const int value = bits == 8 ? 128 + 64 : 6400;
        const int silence = bits == 8 ? 128 : 0;
        const int bytes = bits / 8;
        const int blockFrames = hop + ramp;
        std::vector<unsigned char> raw((blockFrames * 3 / 2 + 1) * 2 * bytes);
        for (std::size_t k = 0; k < raw.size() / bytes; ++k) {
            if (bits == 8) raw[k] = static_cast<unsigned char>(value);
            else reinterpret_cast<int16_t*>(raw.data())[k] = static_cast<int16_t>(value);
        }
        std::vector<unsigned char> block(blockFrames * 2 * bytes);
        PitchShift_ps(raw.data(), block.data(), blockFrames * 3 / 2 * 2 * bytes, blockFrames * 2 * bytes, bits, 2);
        const int total = hop * (blocks - 1) + blockFrames;
        std::vector<unsigned char> out(total * 2 * bytes);
        // New vector bytes are zero, which is already silence in 16 bits, so only the 8-bit stream
        // has to be filled.
        for (int k = 0; k < total * 2; ++k) {
            if (bits == 8) out[k] = static_cast<unsigned char>(silence);
        }
        for (int b = 0; b < blocks; ++b) PitchShift_ff(block.data(), out.data(), 0, b * hop, hop, ramp, bits, 2);
        // The first 64 frames hold just the first block's ramp-up, and from frame 384 on only the
        // last block's ramp-down remains, so both ends are left out. At frame 64, block 0
        // contributes 63/64 and block 1 contributes 1/64.
        for (int f = ramp; f < hop * blocks; ++f) {
            for (int c = 0; c < 2; ++c) {
                const int k = f * 2 + c;
                const int got = bits == 8 ? out[k] : reinterpret_cast<int16_t*>(out.data())[k];
                ASSERT_EQ(got, value) << bits << " frame " << f;
            }
        }
    }
}

}  // namespace
