// The integer-sum search kernels against their plain double running sums:
// same distances bit for bit, same chosen positions, on random and on
// full-scale material in every format.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "stretch/stream_stretch.hpp"
#include "stretch/time_stretch.hpp"
#include "support/guarded_buffer.hpp"

namespace {

using namespace tarnolim::stretch;

template <typename T>
std::vector<T> Material(std::size_t n, bool fullScale, std::uint32_t seed) {
    std::vector<T> v(n);
    if (fullScale) {
        // Alternating extremes: the largest terms either sum can meet.
        for (std::size_t k = 0; k < n; ++k) {
            v[k] = static_cast<T>(((k / 3) % 2) ? SampleFormat<T>::kMax : SampleFormat<T>::kMin);
        }
    } else if constexpr (sizeof(T) == 1) {
        v = tarnolim::testing::RandomUint8(n, seed);
    } else {
        v = tarnolim::testing::RandomInt16(n, seed);
    }
    return v;
}

template <typename T, int C>
void CompareKernels() {
    for (bool fullScale : {false, true}) {
        const std::int64_t frames = 6000;
        const auto v = Material<T>(static_cast<std::size_t>(frames) * C, fullScale, 17 + C);
        const void* src = v.data();
        for (std::int64_t n : {0, 1, 2, 33, 100, 735, 1500}) {
            for (std::int64_t ref : {std::int64_t{0}, std::int64_t{17}, frames - n, std::int64_t{-5}, frames - n + 3}) {
                for (std::int64_t j : {std::int64_t{0}, std::int64_t{1}, std::int64_t{999}, frames - n - 1}) {
                    if (j < 0 || j + n > frames) continue;
                    const double plain = OverlapDistance<T, C>(src, frames, j, ref, n);
                    if (ref >= 0 && ref + n <= frames) {
                        ASSERT_EQ((OverlapDistanceExact<T, C>(src, j, ref, n)), plain) << n << " " << ref << " " << j;
                    }
                    if (ref >= 0 && ref + n <= frames) {
                        ASSERT_EQ((AbsoluteDistanceExact<T, C>(src, j, ref, n)), (AbsoluteDistance<T, C>(src, j, ref, n)));
                    }
                }
                const std::int64_t lo = 1000, hi = std::min<std::int64_t>(1000 + 2 * n, frames - 3 * n);
                if (lo <= hi) {
                    const double w = static_cast<double>(n) * 327.68 / 100;
                    ASSERT_EQ((SeekBestOverlap<T, C, false>(src, frames, lo, hi, ref, lo + n, n, w)),
                              (SeekBestOverlap<T, C, true>(src, frames, lo, hi, ref, lo + n, n, w)));
                }
                if (ref >= 0 && ref + 2 * n <= frames) {
                    ASSERT_EQ((SeekBestLeadIn<T, C, false>(src, 10, ref, n)), (SeekBestLeadIn<T, C, true>(src, 10, ref, n)));
                }
            }
        }
    }
}

TEST(SearchKernels, IntegerSumsEqualThePlainRunningSums) {
    CompareKernels<std::uint8_t, 1>();
    CompareKernels<std::uint8_t, 2>();
    CompareKernels<std::int16_t, 1>();
    CompareKernels<std::int16_t, 2>();
}

// The bound below which the integer form is used: 2^53 over the largest term.
TEST(SearchKernels, ExactnessBound) {
    // 2097216 * 65535^2 = 9007199246352448 <= 2^53 < 2097217 * 65535^2.
    EXPECT_TRUE((OverlapSumIsExact<std::int16_t, 1>(2097216)));
    EXPECT_FALSE((OverlapSumIsExact<std::int16_t, 1>(2097217)));
    EXPECT_TRUE((OverlapSumIsExact<std::int16_t, 2>(524304)));  // (2 * 65535)^2 = 4 * 65535^2
    EXPECT_FALSE((OverlapSumIsExact<std::int16_t, 2>(524305)));
    EXPECT_TRUE((OverlapSumIsExact<std::uint8_t, 2>(1000000000)));
}

}  // namespace
