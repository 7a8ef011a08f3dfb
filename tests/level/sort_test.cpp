/*
 * Checks a sort that puts int keys in ascending order and carries a second array of values along,
 * down to the exact order in which equal keys end up. Table cases run the exported QuickSort
 * against written-out results. Random arrays are compared with the reference sort and also checked
 * on their own for order, pairing and completeness. Two further tests call SortKeysWithValues with
 * an allocation gate, to fix when it allocates and what a failed allocation leaves behind.
 */
#include <algorithm>
#include <climits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame/conventions.hpp"
#include "level/level.hpp"
#include "level/reference.hpp"
#include "tarnolim.h"

namespace {

struct SortCase {
    std::string name;
    std::vector<int> keys, values;
    std::vector<int> sortedKeys, sortedValues;
};

// gtest finds this overload by argument-dependent lookup and prints the case name instead of a
// dump of the vectors.
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

// The parameterised runs are listed under Table/Sorts, while the plain tests below are listed
// under Sorts, so a filter has to cover both.
class Sorts : public ::testing::TestWithParam<SortCase> {};

TEST_P(Sorts, GivesTheExactOrder) {
    const auto& c = GetParam();
    // The sort works in place and the parameter is const, so it gets copies.
    std::vector<int> keys = c.keys, values = c.values;
    EXPECT_EQ(QuickSort(keys.data(), values.data(), static_cast<int>(keys.size())), 0);
    EXPECT_EQ(keys, c.sortedKeys);
    EXPECT_EQ(values, c.sortedValues);
}

// The sort is not stable, and its order of ties is part of what is tested: in
// LargestFirstPivotSkipped the two 1s start with values 11 and 13 and end as 13, 11.
INSTANTIATE_TEST_SUITE_P(
    Table, Sorts,
    ::testing::Values(
        SortCase{"Empty", {}, {}, {}, {}},
        SortCase{"One", {4}, {9}, {4}, {9}},
        SortCase{"AllEqual", {7, 7, 7}, {1, 2, 3}, {7, 7, 7}, {1, 2, 3}},
        SortCase{"PairSwaps", {5, 3}, {10, 11}, {3, 5}, {11, 10}},
        SortCase{"PairInOrder", {3, 5}, {10, 11}, {3, 5}, {10, 11}},
        SortCase{"PairEqualStays", {4, 4}, {10, 11}, {4, 4}, {10, 11}},
        SortCase{"LargestFirstPivotSkipped", {2, 1, 2, 1}, {10, 11, 12, 13}, {1, 1, 2, 2}, {13, 11, 12, 10}},
        SortCase{"Three", {3, 1, 2}, {10, 11, 12}, {1, 2, 3}, {11, 12, 10}},
        SortCase{"Five", {2, 3, 1, 3, 2}, {10, 11, 12, 13, 14}, {1, 2, 2, 3, 3}, {12, 14, 10, 13, 11}},
        SortCase{"Ascending", {1, 2, 3, 4, 5}, {10, 11, 12, 13, 14}, {1, 2, 3, 4, 5}, {10, 11, 12, 13, 14}},
        SortCase{"Extremes", {INT_MAX, INT_MIN, 0, INT_MIN}, {1, 2, 3, 4}, {INT_MIN, INT_MIN, 0, INT_MAX},
                 {4, 2, 3, 1}}),
    [](const auto& info) { return info.param.name; });

TEST(Sorts, RandomKeysWithManyTies) {
    std::mt19937 gen(20261222);
    for (int round = 0; round < 40; ++round) {
        const int n = 1 + static_cast<int>(gen() % 3000);
        const int distinct = 1 + static_cast<int>(gen() % 20);  // many equal keys
        std::vector<int> keys(n), values(n);
        for (int i = 0; i < n; ++i) {
            // Centres the keys around zero: 5 distinct keys give -2 ... 2. The largest is below
            // distinct itself, which is why distinct can serve as the top key in the fill.
            keys[i] = static_cast<int>(gen() % distinct) - distinct / 2;
            values[i] = i;  // the original position
        }
        // A run of equal largest keys in front makes many pivots fail.
        if (round % 4 == 0) std::fill(keys.begin(), keys.begin() + n / 2, distinct);
        // Copied after the fill, because values[i] is an index into this arrangement.
        const std::vector<int> original = keys;
        std::vector<int> refKeys = keys, refValues = values;
        tarnolim::testing::reference::QuickSort(refKeys.data(), refValues.data(), n);

        ASSERT_EQ(QuickSort(keys.data(), values.data(), n), 0);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        std::vector<int> seen(n, 0);
        for (int i = 0; i < n; ++i) {
            // These two are assertions, not expectations: values[i] is used as an index next, so
            // the test must stop if it is out of range.
            ASSERT_GE(values[i], 0);
            ASSERT_LT(values[i], n);
            EXPECT_EQ(original[values[i]], keys[i]) << "value left its key at " << i;
            ++seen[values[i]];
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n) << "values are not a permutation";
        EXPECT_EQ(keys, refKeys);
        EXPECT_EQ(values, refValues) << "order of equal keys differs, round " << round;
    }
}

TEST(Sorts, AllocatesOnlyPastTheEarlyExits) {
    std::vector<int> keys{7, 7, 7}, values{1, 2, 3};
    tarnolim::AllocGate gate;
    // The gate would fail the very first allocation, so a result of 0 together with a count of 0
    // shows that none was requested.
    gate.failAt = 0;
    EXPECT_EQ(tarnolim::level::SortKeysWithValues(keys.data(), values.data(), 3, &gate), 0);
    EXPECT_EQ(gate.count, 0);
    EXPECT_EQ(tarnolim::level::SortKeysWithValues(keys.data(), values.data(), 1, &gate), 0);
    EXPECT_EQ(tarnolim::level::SortKeysWithValues(nullptr, nullptr, -5, &gate), 0);
    EXPECT_EQ(gate.count, 0);
}

TEST(Sorts, FailedQueueLeavesBothArrays) {
    // Failing either the first or the second allocation gives 1, so both must be made before the
    // first exchange of entries.
    for (int failAt : {0, 1}) {
        std::vector<int> keys{3, 1, 2, 1}, values{10, 11, 12, 13};
        tarnolim::AllocGate gate;
        gate.failAt = failAt;
        EXPECT_EQ(tarnolim::level::SortKeysWithValues(keys.data(), values.data(), 4, &gate), 1);
        EXPECT_EQ(keys, (std::vector<int>{3, 1, 2, 1}));
        EXPECT_EQ(values, (std::vector<int>{10, 11, 12, 13}));
    }
}

}  // namespace
