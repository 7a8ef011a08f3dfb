// TunePitch: targets on the grid, the degree table, flags, the apply range
// and the two smoothings.
#include "analysis/pitch_correction.hpp"

#include <climits>
#include <vector>

#include <gtest/gtest.h>

namespace tarnolim::analysis {
namespace {

TEST(SmoothFlagged, HandComputedWeights) {
    // H = 2: weights 1, 0.5, 0 at distances 0, 1, 2.
    struct Case {
        const char* what;
        std::vector<int> values, flags, expected;
    } cases[] = {
        // (10+10)/1.5, (5+20+20)/2 = 22.5 up, (10+40+40)/2, (20+80)/1.5
        {"all flagged 0", {10, 20, 40, 80}, {0, 0, 0, 0}, {13, 23, 45, 67}},
        // point 1 feeds nothing but still receives its neighbours' mean
        {"flag 1 skipped", {10, 20, 40, 80}, {0, 1, 0, 0}, {10, 25, 53, 67}},
        {"flag 2 skipped", {10, 20, 40, 80}, {0, 2, 0, 0}, {10, 25, 53, 67}},
        // (-5-20-20)/2 = -22.5 rounds up to -22
        {"halves go up for negatives", {-10, -20, -40}, {0, 0, 0}, {-13, -22, -33}},
        {"nothing qualifies: 0", {500, 600}, {1, 2}, {0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<int> out(c.values.size(), 12345);
        SmoothFlagged(c.values.data(), c.flags.data(), static_cast<int>(c.values.size()), 2, out.data());
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

struct ConstantCase {
    const char* what;
    int value;
    int gridOffset;
    int useTable, keyNote, keyMode;
    bool passTable;
    int result;
};

TEST(TunePitch, ConstantCurvesMoveToTheirTarget) {
    // A nonlinear degree table, so that each tonic gives its own offset.
    const int table[12] = {0, 3, -7, 12, -14, 5, 9, -2, 8, 1, -11, 6};
    const ConstantCase cases[] = {
        {"6040 down to 6000", 6040, 0, 0, 0, 0, false, 6000},
        {"5960 up to 6000", 5960, 0, 0, 0, 0, false, 6000},
        {"6050: halves go up", 6050, 0, 0, 0, 0, false, 6100},
        {"6049", 6049, 0, 0, 0, 0, false, 6000},
        {"6050 on a grid offset by 50", 6050, 50, 0, 0, 0, false, 6050},
        {"grid offset 30", 6000, 30, 0, 0, 0, false, 6030},
        {"negative cents", -1260, 0, 0, 0, 0, false, -1300},
        {"negative grid offset", 6000, -130, 0, 0, 0, false, 5970},
        // tonic 0: 6400 is class 4, entry 4 - entry 9 = -14 - 1
        {"table, key 1", 6400, 0, 1, 1, 0, true, 6385},
        {"table, key 1: class 9 keeps its place", 6900, 0, 1, 1, 0, true, 6900},
        // keyMode 1 with keyNote 10: tonic (10 + 2) mod 12 = 0, as above
        {"table, key 10 mode 1", 6400, 0, 1, 10, 1, true, 6385},
        // keyMode 1 with keyNote 1: tonic 3; entry 1 - entry 6 = 3 - 9
        {"table, key 1 mode 1", 6400, 0, 1, 1, 1, true, 6394},
        {"table off by useDegreeTable", 6400, 0, 0, 1, 0, true, 6400},
        {"table off by keyNote 0", 6400, 0, 1, 0, 0, true, 6400},
        {"table switched on but not passed", 6400, 0, 1, 1, 0, false, 6400},
    };
    for (const ConstantCase& c : cases) {
        const int n = 60;
        std::vector<int> curve(n, c.value), flags(n, 0);
        const TuneParams p{n, 0, n, c.gridOffset, c.useTable, c.keyNote, c.keyMode};
        EXPECT_EQ(TunePitch(curve.data(), flags.data(), &p, c.passTable ? table : nullptr), 0);
        EXPECT_EQ(curve, std::vector<int>(n, c.result)) << c.what;
    }
}

TEST(TunePitch, ThePublishedDegreeTableExample) {
    int table[12] = {};
    table[4] = -14;
    table[9] = 0;
    for (const auto& [value, result] : {std::pair{6400, 6386}, std::pair{6900, 6900}}) {
        std::vector<int> curve(40, value), flags(40, 0);
        const TuneParams p{40, 0, 40, 0, 1, 1, 0};
        TunePitch(curve.data(), flags.data(), &p, table);
        EXPECT_EQ(curve, std::vector<int>(40, result)) << value;
    }
}

TEST(TunePitch, FlagsDecideWhatFeedsAndWhatChanges) {
    const int n = 60;
    std::vector<int> curve(n, 6040), flags(n, 0);
    curve[20] = 9999;  // flag 1: never changed, never averaged
    flags[20] = 1;
    curve[40] = 7777;  // flag 2: corrected by its neighbours' correction
    flags[40] = 2;
    const TuneParams p{n, 0, n, 0, 0, 0, 0};
    TunePitch(curve.data(), flags.data(), &p, nullptr);
    for (int i = 0; i < n; ++i) {
        const int expected = i == 20 ? 9999 : (i == 40 ? 7737 : 6000);
        EXPECT_EQ(curve[static_cast<std::size_t>(i)], expected) << i;
    }
}

TEST(TunePitch, IsolatedFlag2PointStaysUnchanged) {
    // Point 20 (flag 2) has only flags 1 and 2 within 15 points: its smoothed
    // value and target are 0 and its correction 0; no flagged-0 point lies
    // within 10, so nothing reaches it.
    const int n = 60;
    std::vector<int> curve(n, 6040), flags(n, 1);
    flags[20] = 2;
    flags[10] = 2;
    for (int i = 36; i < n; ++i) flags[static_cast<std::size_t>(i)] = 0;
    const TuneParams p{n, 0, n, 0, 0, 0, 0};
    TunePitch(curve.data(), flags.data(), &p, nullptr);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(curve[static_cast<std::size_t>(i)], 6040) << i;
    for (int i = 36; i < n; ++i) EXPECT_EQ(curve[static_cast<std::size_t>(i)], 6000) << i;
}

TEST(TunePitch, OnlyNoteChangesMoveACurveOnTheGrid) {
    // 6000 then 6100: points whose correction window (10) sees only smoothing
    // windows (15) lying wholly on one note stay exactly where they are.
    const int n = 100;
    std::vector<int> curve(n), flags(n, 0);
    for (int i = 0; i < n; ++i) curve[static_cast<std::size_t>(i)] = i < 50 ? 6000 : 6100;
    const std::vector<int> before = curve;
    const TuneParams p{n, 0, n, 0, 0, 0, 0};
    TunePitch(curve.data(), flags.data(), &p, nullptr);
    for (int i = 0; i < n; ++i) {
        if (i <= 25 || i >= 75) {
            EXPECT_EQ(curve[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << i;
        }
    }
    EXPECT_NE(curve, before);  // near the change the targets follow the smoothed curve
}

TEST(TunePitch, ApplyRange) {
    const int n = 40;
    struct Case {
        const char* what;
        int start, length;
        int first, last;  // points that change to 6000
    } cases[] = {
        {"middle", 10, 5, 10, 14},
        {"zero length", 10, 0, 0, -1},
        {"negative length", 10, -3, 0, -1},
        {"cut at the start", -5, 10, 0, 4},
        {"cut at the end", 30, 100, 30, 39},
        {"far outside", 1000, 10, 0, -1},
        {"extreme", INT_MIN, INT_MAX, 0, -1},
        {"extreme end", 35, INT_MAX, 35, 39},
    };
    for (const Case& c : cases) {
        std::vector<int> curve(n, 6040), flags(n, 0);
        const TuneParams p{n, c.start, c.length, 0, 0, 0, 0};
        EXPECT_EQ(TunePitch(curve.data(), flags.data(), &p, nullptr), 0);
        for (int i = 0; i < n; ++i) {
            const int expected = (i >= c.first && i <= c.last) ? 6000 : 6040;
            EXPECT_EQ(curve[static_cast<std::size_t>(i)], expected) << c.what << " " << i;
        }
    }
}

TEST(TunePitch, EmptyCurveAndExtremeValues) {
    const TuneParams none{0, 0, 10, 0, 0, 0, 0};
    EXPECT_EQ(TunePitch(nullptr, nullptr, &none, nullptr), 0);
    const TuneParams negative{-5, 0, 10, 0, 0, 0, 0};
    EXPECT_EQ(TunePitch(nullptr, nullptr, &negative, nullptr), 0);
    // Values at the int limits saturate instead of overflowing.
    std::vector<int> curve = {INT_MAX, INT_MIN, INT_MAX, INT_MIN};
    std::vector<int> flags(4, 0);
    const TuneParams p{4, 0, 4, INT_MIN, 1, INT_MAX, 1};
    const int table[12] = {INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN,
                           INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN};
    EXPECT_EQ(TunePitch(curve.data(), flags.data(), &p, table), 0);
}

TEST(TunePitch, OutOfMemoryLeavesTheCurve) {
    for (int fail = 0; fail < 3; ++fail) {
        std::vector<int> curve(30, 6040), flags(30, 0);
        const TuneParams p{30, 0, 30, 0, 0, 0, 0};
        AllocGate gate;
        gate.failAt = fail;
        EXPECT_EQ(TuneCurve(curve.data(), flags.data(), &p, nullptr, &gate), 1) << fail;
        EXPECT_EQ(curve, std::vector<int>(30, 6040)) << fail;
    }
}

}  // namespace
}  // namespace tarnolim::analysis
