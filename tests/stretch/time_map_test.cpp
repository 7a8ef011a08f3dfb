#include <climits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "tarnolim.h"

namespace {

enum class Fn { kG2n, kN2g, kG2nMs, kN2gMs, kB2x, kX2b };

int Call(Fn fn, const TimeMapPair* t, int count, int percent, int position) {
    switch (fn) {
        case Fn::kG2n: return tscnvd_g2n(t, count, position);
        case Fn::kN2g: return tscnvd_n2g(t, count, position);
        case Fn::kG2nMs: return tscnvd_g2nms(t, count, position);
        case Fn::kN2gMs: return tscnvd_n2gms(t, count, position);
        case Fn::kB2x: return tscnvd_b2x(t, count, percent, position);
        case Fn::kX2b: return tscnvd_x2b(t, count, percent, position);
    }
    return -999;
}

struct MapCase {
    Fn fn;
    int percent;
    int position;
    int expected;
};

// Names the case in test listings, e.g. "b2x_33pct_pos300".
void PrintTo(const MapCase& c, std::ostream* os) {
    static constexpr const char* kNames[] = {"g2n", "n2g", "g2nms", "n2gms", "b2x", "x2b"};
    *os << kNames[static_cast<int>(c.fn)];
    if (c.fn == Fn::kB2x || c.fn == Fn::kX2b) *os << "_" << c.percent << "pct";
    *os << "_pos" << c.position;
}

// (0, 0), (100, 200), (300, 300): both columns ascend, the end is 300.
const TimeMapPair kTable[] = {{0, 0}, {100, 200}, {300, 300}};

class TimeMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(TimeMap, ConvertsThroughTheTable) {
    const auto& c = GetParam();
    EXPECT_EQ(Call(c.fn, kTable, 3, c.percent, c.position), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeMap,
    ::testing::Values(
        MapCase{Fn::kG2n, 0, 50, 100}, MapCase{Fn::kG2n, 0, 100, 200}, MapCase{Fn::kG2n, 0, 200, 250},
        MapCase{Fn::kG2n, 0, 0, 0}, MapCase{Fn::kG2n, 0, 299, 299}, MapCase{Fn::kG2n, 0, 300, 300},
        MapCase{Fn::kG2n, 0, INT_MAX, 300}, MapCase{Fn::kG2n, 0, -1, 0}, MapCase{Fn::kG2n, 0, INT_MIN, 0},
        MapCase{Fn::kN2g, 0, 100, 50}, MapCase{Fn::kN2g, 0, 250, 200}, MapCase{Fn::kN2g, 0, 200, 100},
        MapCase{Fn::kN2g, 0, 300, 300}, MapCase{Fn::kN2g, 0, -1, 0},
        MapCase{Fn::kG2nMs, 0, 500, 1000}, MapCase{Fn::kG2nMs, 0, 3000, 3000},
        MapCase{Fn::kG2nMs, 0, 5000, 3000}, MapCase{Fn::kG2nMs, 0, 5, 10}, MapCase{Fn::kG2nMs, 0, -1, 0},
        MapCase{Fn::kN2gMs, 0, 2500, 2000}, MapCase{Fn::kN2gMs, 0, 3000, 3000},
        MapCase{Fn::kB2x, 50, 50, 50}, MapCase{Fn::kB2x, 50, 400, 150}, MapCase{Fn::kB2x, 100, 200, 250},
        MapCase{Fn::kB2x, 33, 300, 99}, MapCase{Fn::kB2x, 50, -1, 0},
        MapCase{Fn::kX2b, 50, 50, 50}, MapCase{Fn::kX2b, 100, 250, 200}, MapCase{Fn::kX2b, 50, 150, 300},
        MapCase{Fn::kX2b, 50, -1, 0}));

// Values hand-computed with exact fractions: 1/3 of the way along a segment
// of 3 to a segment of 10 is 10/3, truncated to 3; a whole result that
// floating point would put a hair below is lifted by the 1e-10.
TEST(TimeMap, InterpolationTruncatesAndRecoversWholeResults) {
    const TimeMapPair t[] = {{0, 0}, {3, 10}, {1000, 1000}};
    EXPECT_EQ(tscnvd_g2n(t, 3, 1), 3);
    EXPECT_EQ(tscnvd_g2n(t, 3, 2), 6);
    // 49 / 10 * 10 is 49.00000000000001 or 48.99999999999999 depending on
    // rounding; the addend keeps it at 49 whichever way it falls.
    const TimeMapPair u[] = {{0, 0}, {10, 10}, {100, 100}};
    for (int p = 0; p < 100; ++p) {
        EXPECT_EQ(tscnvd_g2n(u, 3, p), p) << p;
        EXPECT_EQ(tscnvd_n2g(u, 3, p), p) << p;
        EXPECT_EQ(tscnvd_g2nms(u, 3, p * 10), p * 10) << p;
        EXPECT_EQ(tscnvd_b2x(u, 3, 100, p), p) << p;
        EXPECT_EQ(tscnvd_x2b(u, 3, 100, p), p) << p;
    }
}

TEST(TimeMap, InputsBelowTheFirstPairExtendTheFirstSegment) {
    const TimeMapPair t[] = {{10, 20}, {20, 40}, {100, 100}};
    EXPECT_EQ(tscnvd_g2n(t, 3, 0), 0);
    EXPECT_EQ(tscnvd_g2n(t, 3, 5), 10);
    EXPECT_EQ(tscnvd_n2g(t, 3, 10), 5);
}

// Tables the interpolation cannot use give 0 instead of reading past the
// table, dividing by zero or converting a value that is not finite.
TEST(TimeMap, UnusableTablesGiveZero) {
    const TimeMapPair one[] = {{100, 100}};
    const TimeMapPair flat[] = {{50, 50}, {50, 60}, {100, 100}};
    const TimeMapPair shortN[] = {{0, 0}, {100, 40}};  // last nPos below its gPos
    for (Fn fn : {Fn::kG2n, Fn::kN2g, Fn::kG2nMs, Fn::kN2gMs, Fn::kB2x, Fn::kX2b}) {
        EXPECT_EQ(Call(fn, one, 1, 100, 10), 0);
        EXPECT_EQ(Call(fn, one, 0, 100, 10), 0);
        EXPECT_EQ(Call(fn, kTable, -5, 100, 10), 0);
        EXPECT_EQ(Call(fn, nullptr, 3, 100, 10), 0);
    }
    EXPECT_EQ(tscnvd_g2n(flat, 3, 10), 0);    // first segment does not rise in g
    EXPECT_EQ(tscnvd_g2n(flat, 3, 60), 68);   // a later segment is usable: 60 + 10/50*40
    EXPECT_EQ(tscnvd_n2g(shortN, 2, 60), 0);  // the n scan finds no pair above 60
    EXPECT_EQ(tscnvd_x2b(kTable, 3, 0, 10), 0);
    EXPECT_EQ(tscnvd_b2x(kTable, 3, 0, 10), 0);
}

TEST(TimeMap, EndValuesDoNotWrap) {
    const TimeMapPair steep[] = {{0, 0}, {1000, 1000000000}};
    EXPECT_EQ(tscnvd_g2nms(steep, 2, 5000), INT_MAX);  // 5e8 units, 5e9 ms: saturates
    EXPECT_EQ(tscnvd_b2x(steep, 2, 500, 500), INT_MAX);  // 2.5e9
    const TimeMapPair big[] = {{0, 0}, {INT_MAX, INT_MAX}};
    EXPECT_EQ(tscnvd_b2x(big, 2, 300, INT_MAX), INT_MAX);
    EXPECT_EQ(tscnvd_b2x(big, 2, 100, INT_MAX), INT_MAX);
    EXPECT_EQ(tscnvd_b2x(big, 2, 50, INT_MAX), INT_MAX / 2);
    const TimeMapPair wide[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
    for (Fn fn : {Fn::kG2n, Fn::kN2g, Fn::kG2nMs, Fn::kN2gMs, Fn::kB2x, Fn::kX2b}) {
        EXPECT_EQ(Call(fn, wide, 2, 100, 0), 0);
        if (fn == Fn::kG2nMs || fn == Fn::kN2gMs) {
            // 214748364.7 units lie inside the table: about 2147483647 ms either way of the rounding.
            EXPECT_GE(Call(fn, wide, 2, 100, INT_MAX), 2147483646);
        } else {
            EXPECT_EQ(Call(fn, wide, 2, 100, INT_MAX), INT_MAX);
        }
        EXPECT_EQ(Call(fn, wide, 2, 100, INT_MIN), 0);
    }
    const TimeMapPair neg[] = {{0, 0}, {10, 10}};
    EXPECT_EQ(tscnvd_b2x(neg, 2, INT_MIN, 20), static_cast<int>(10LL * INT_MIN / 100));
}

}  // namespace
