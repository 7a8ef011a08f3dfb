// Scratch memory: zero-filled, and every failure is a result, never an exception.
#include <cstddef>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "frame/conventions.hpp"

namespace tarnolim {
namespace {

TEST(Scratch, IsZeroFilled) {
    Scratch<double> s(1000);
    ASSERT_TRUE(s.ok());
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i], 0.0);
}

// With 8-byte size_t and double, the second count is 2^61, whose byte size wraps to 0 unless the
// multiplication is checked; the third needs 2^63 bytes, one more than PTRDIFF_MAX.
TEST(Scratch, SizesPastTheAddressSpaceFailWithoutThrowing) {
    const std::size_t huge[] = {std::numeric_limits<std::size_t>::max(),
                                std::numeric_limits<std::size_t>::max() / sizeof(double) + 1,
                                static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double) + 1};
    for (std::size_t count : huge) {
        Scratch<double> s(count);
        EXPECT_FALSE(s.ok()) << count;
        EXPECT_EQ(s.size(), 0u);
    }
}

TEST(Scratch, GateRefusesTheChosenAllocation) {
    AllocGate gate{1, 0};  // fails the second allocation
    // The declarators are initialised left to right, so b is the refused allocation number 1. c
    // shows that the gate refuses only that one.
    Scratch<int> a(4, &gate), b(4, &gate), c(4, &gate);
    EXPECT_TRUE(a.ok());
    EXPECT_FALSE(b.ok());
    EXPECT_TRUE(c.ok());
}

}  // namespace
}  // namespace tarnolim
