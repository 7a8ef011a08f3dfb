// The tone probe's sine table, and the same values as (cosine, sine) pairs of
// doubles, worked out by the compiler and kept as read-only data, so that an
// analysis call neither builds nor copies them.
//
// entry k = trunc(4096 sin(2 pi k / 4096)). The first quadrant comes from a
// Taylor series of sin to x^17 in Horner form over x^2, evaluated in IEEE
// doubles exactly as the run-time code would: on 0 ... pi/2 its remainder is
// below x^19 / 19! < 5e-14 and its rounding below 1e-14, so 4096 times it
// lies within 5e-10 of 4096 sin(x). Every entry but 0 and 1024 lies more than
// 2^-20 from an integer (checked below at compile time), so it truncates to
// the integer that 4096 times any sine correct to 2e-10 relative gives, the
// libm one included. Entries 0 and 1024 are exact: sin(0) is 0, and the
// double nearest pi/2 has a sine within 2e-33 of 1, which rounds to 1.
// Tests compare the whole table with the one built through libm's sin.
#include <array>
#include <cstdint>

#include "analysis/tone_probe.hpp"
#include "frame/conventions.hpp"

namespace tarnolim::analysis {

namespace {

constexpr int kQuarter = kSineTableSize / 4;

constexpr double SeriesTimes4096(int i) {
    const double x = i * kTwoPi * (1.0 / 4096.0);
    const double z = x * x;
    double p = 1.0 / 355687428096000.0;  // 1/17!
    p = p * z - 1.0 / 1307674368000.0;   // 1/15!
    p = p * z + 1.0 / 6227020800.0;      // 1/13!
    p = p * z - 1.0 / 39916800.0;        // 1/11!
    p = p * z + 1.0 / 362880.0;          // 1/9!
    p = p * z - 1.0 / 5040.0;            // 1/7!
    p = p * z + 1.0 / 120.0;             // 1/5!
    p = p * z - 1.0 / 6.0;               // 1/3!
    p = p * z + 1.0;
    return 4096.0 * (p * x);
}

constexpr bool InnerEntriesClearOfIntegers() {
    constexpr double kMargin = 1.0 / 1048576.0;
    for (int i = 1; i < kQuarter; ++i) {
        const double v = SeriesTimes4096(i);
        const double nearest = static_cast<double>(static_cast<int>(v + 0.5));
        const double distance = v > nearest ? v - nearest : nearest - v;
        if (!(distance >= kMargin)) return false;
    }
    return true;
}
static_assert(InnerEntriesClearOfIntegers());

constexpr std::array<std::int32_t, kSineTableSize> MakeSineTable() {
    std::array<std::int32_t, kSineTableSize> table{};
    for (int i = 0; i <= kQuarter; ++i) {
        const std::int32_t entry =
            i == 0 ? 0 : (i == kQuarter ? 4096 : static_cast<std::int32_t>(SeriesTimes4096(i)));
        table[static_cast<std::size_t>(i)] = entry;
        table[static_cast<std::size_t>(2 * kQuarter - i)] = entry;
    }
    for (int i = 0; i < 2 * kQuarter; ++i) {
        table[static_cast<std::size_t>(2 * kQuarter + i)] = -table[static_cast<std::size_t>(i)];
    }
    return table;
}

constexpr std::array<std::int32_t, kSineTableSize> kTable = MakeSineTable();
static_assert(kTable[0] == 0 && kTable[1] == 6 && kTable[1024] == 4096 && kTable[2048] == 0 &&
              kTable[3072] == -4096);

constexpr std::array<double, 2 * kSineTableSize> MakeSinePairs() {
    std::array<double, 2 * kSineTableSize> pairs{};
    for (int k = 0; k < kSineTableSize; ++k) {
        pairs[static_cast<std::size_t>(2 * k)] = kTable[static_cast<std::size_t>((k + 1024) & 4095)];
        pairs[static_cast<std::size_t>(2 * k + 1)] = kTable[static_cast<std::size_t>(k)];
    }
    return pairs;
}

}  // namespace

alignas(64) constinit const std::array<std::int32_t, kSineTableSize> kSineTable = kTable;
alignas(64) constinit const std::array<double, 2 * kSineTableSize> kSinePairs = MakeSinePairs();

}  // namespace tarnolim::analysis
