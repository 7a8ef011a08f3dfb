/*
 * Checks the conversions between pitch units (cents and note numbers) and frequencies, and the
 * truncating conversions to integers. Tables of cases run through parameterised tests, with
 * PrintTo supplying readable case names, and further tests recompute the formulas independently
 * over sweeps of inputs. Floating-point results are compared exactly, so a change in the order of
 * operations or in the precision of a constant can fail here. Much of the weight lies on the
 * edges: zero, negative, infinite and NaN arguments, and results beyond the integer range.
 */
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "frame/conventions.hpp"
#include "frame/pitch_units.hpp"
#include "tarnolim.h"

namespace {

TEST(Version, Constants) {
    EXPECT_EQ(ZQ_GetDllVer(), 130);
    EXPECT_EQ(GetDllVer(), 20100826);
}

// Shortest text that reads back as the same double: "-0", "inf", "nan".
std::string Num(double v) {
    char text[32];
    // to_chars writes no terminating zero, so the string is built from the start of the buffer and
    // the returned end pointer. The longest shortest-form double has 24 characters, so 32 are
    // enough.
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

struct ToFrequencyCase {
    bool cents;  // ZQ_Cent2Freq when true, ZQ_Nnum2Freq otherwise
    int value;
    double referenceHz;
    double expected;
};

// Names the case in test listings, e.g. "cents6900_ref-0".
void PrintTo(const ToFrequencyCase& c, std::ostream* os) {
    *os << (c.cents ? "cents" : "note") << c.value << "_ref" << Num(c.referenceHz);
}

class ToFrequency : public ::testing::TestWithParam<ToFrequencyCase> {};

TEST_P(ToFrequency, MatchesPublishedValue) {
    const auto& c = GetParam();
    const double got = c.cents ? ZQ_Cent2Freq(c.value, c.referenceHz) : ZQ_Nnum2Freq(c.value, c.referenceHz);
    EXPECT_EQ(got, c.expected);
}

// A reference of 0.0 or -0.0 stands for 440 Hz. Other references are used as given, even negative
// ones: note 81 lies 12 semitones above 69, so -440 doubles to -880.
INSTANTIATE_TEST_SUITE_P(
    Table, ToFrequency,
    ::testing::Values(ToFrequencyCase{true, 6900, 0.0, 440.0}, ToFrequencyCase{true, 8100, 0.0, 880.0},
                      ToFrequencyCase{true, 0, 0.0, 8.175798915643707},
                      ToFrequencyCase{true, 6000, 0.0, 261.6255653005986},
                      ToFrequencyCase{false, 60, 0.0, 261.6255653005986},
                      ToFrequencyCase{false, 69, 442.0, 442.0}, ToFrequencyCase{false, 69, -0.0, 440.0},
                      ToFrequencyCase{true, 6900, -0.0, 440.0}, ToFrequencyCase{false, 81, -440.0, -880.0}));

TEST(ToFrequency, ArithmeticAsWritten) {
    // pow(2, d / 1200.0) * r with the int difference converted first.
    for (int t : {-123456, -1, 1, 1234, 6899, 6901, 9999, 12345}) {
        EXPECT_EQ(ZQ_Cent2Freq(t, 415.3), std::pow(2.0, static_cast<double>(t - 6900) / 1200.0) * 415.3) << t;
        // At t = 12345 the power is 2^1023 and the product overflows to infinity on both sides,
        // which still compares equal.
        EXPECT_EQ(ZQ_Nnum2Freq(t, 0.0), std::pow(2.0, static_cast<double>(t - 69) / 12.0) * 440.0) << t;
    }
}

TEST(ToFrequency, ExtremeIntsDoNotWrap) {
    // The difference is exact, so INT_MIN is far below the audible range, not
    // wrapped into it.
    EXPECT_EQ(ZQ_Cent2Freq(INT_MIN, 0.0), 0.0);
    // INT_MIN - 69 computed in 32 bits would wrap to 2147483579 and give infinity. The exact
    // difference gives an exponent near -1.8e8, and the power underflows to 0.
    EXPECT_EQ(ZQ_Nnum2Freq(INT_MIN, 0.0), 0.0);
    EXPECT_TRUE(std::isinf(ZQ_Nnum2Freq(INT_MAX, 0.0)));
}

struct ToUnitsCase {
    bool cents;  // ZQ_Freq2Cent when true, ZQ_Freq2Nnum otherwise
    double frequency;
    double referenceHz;
    int expected;
};

// Names the case in test listings, e.g. "cents_440Hz_ref0".
void PrintTo(const ToUnitsCase& c, std::ostream* os) {
    *os << (c.cents ? "cents_" : "note_") << Num(c.frequency) << "Hz_ref" << Num(c.referenceHz);
}

class ToUnits : public ::testing::TestWithParam<ToUnitsCase> {};

TEST_P(ToUnits, MatchesPublishedValue) {
    const auto& c = GetParam();
    const int got = c.cents ? ZQ_Freq2Cent(c.frequency, c.referenceHz) : ZQ_Freq2Nnum(c.frequency, c.referenceHz);
    EXPECT_EQ(got, c.expected);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 6.875 Hz is 440 / 64, six octaves down: 69 - 72 = -3 as a note and 6900 - 7200 = -300 in cents.
// INT_MIN has two meanings here, no logarithm and saturation at the lower end, and a caller cannot
// tell them apart. The sign matters only for the ratio, so -440 against -440 is an ordinary 69.
INSTANTIATE_TEST_SUITE_P(
    Table, ToUnits,
    ::testing::Values(ToUnitsCase{true, 440.0, 0.0, 6900}, ToUnitsCase{true, 880.0, 0.0, 8100},
                      ToUnitsCase{true, 220.0, 0.0, 5700}, ToUnitsCase{false, 440.0, 0.0, 69},
                      ToUnitsCase{false, 261.63, 0.0, 60}, ToUnitsCase{false, 6.875, 0.0, -3},
                      ToUnitsCase{true, 6.875, 0.0, -300}, ToUnitsCase{true, 442.0, 442.0, 6900},
                      ToUnitsCase{true, 440.0, -0.0, 6900}, ToUnitsCase{false, -440.0, -440.0, 69},
                      // No logarithm: zero, negative and NaN ratios.
                      ToUnitsCase{true, 0.0, 0.0, INT_MIN}, ToUnitsCase{true, -1.0, 0.0, INT_MIN},
                      ToUnitsCase{true, 440.0, -440.0, INT_MIN}, ToUnitsCase{false, kNan, 0.0, INT_MIN},
                      ToUnitsCase{false, 440.0, kNan, INT_MIN}, ToUnitsCase{true, -0.0, 0.0, INT_MIN},
                      // Values beyond the int range saturate.
                      ToUnitsCase{true, kInf, 0.0, INT_MAX}, ToUnitsCase{true, DBL_MAX, DBL_MIN, INT_MAX},
                      ToUnitsCase{true, DBL_MIN, DBL_MAX, INT_MIN},
                      ToUnitsCase{true, 440.0, kInf, INT_MIN}));

// Rounding against an independent evaluation: floor(v + 0.5) with the
// single-precision ln 2, over a sweep of frequencies.
TEST(ToUnits, RoundsHalfUpWithSinglePrecisionLn2) {
    const double k = 0.693147182464599609375;
    // The factor 1.0007 moves about 1.2 cents per step, so the sweep meets many different
    // fractions. It starts below 8.18 Hz, where cents are negative and floor differs from
    // truncation: 1 Hz is about -3637.63, which rounds to -3638, while truncating after adding 0.5
    // would give -3637.
    for (double f = 1.0; f < 30000.0; f *= 1.0007) {
        const double vc = std::log(f / 440.0) * 1200.0 / k + 6900.0;
        const double vn = std::log(f / 440.0) * 12.0 / k + 69.0;
        ASSERT_EQ(ZQ_Freq2Cent(f, 0.0), static_cast<int>(std::floor(vc + 0.5))) << f;
        ASSERT_EQ(ZQ_Freq2Nnum(f, 0.0), static_cast<int>(std::floor(vn + 0.5))) << f;
    }
}

// The single-precision divisor decides values that lie just above a half:
// with the double ln 2 this frequency would round the other way.
TEST(ToUnits, SinglePrecisionDivisorDecidesNearHalves) {
    const double kd = std::log(2.0);
    const double kf = 0.693147182464599609375;
    int found = 0;
    // From t = 7000 on the frequencies lie above 440 Hz, so the logarithm is positive. The
    // single-precision ln 2 is slightly larger than the double one, so dividing by it gives a
    // slightly smaller value: just above t + 0.5 the double divisor rounds to t + 1 and the single
    // one to t.
    for (int t = 7000; t < 20000 && found < 3; ++t) {
        // Frequencies within a few ulps above the half-cent t + 0.5.
        double f = 440.0 * std::pow(2.0, (t + 0.5 - 6900.0) / 1200.0);
        // The power is itself rounded and may land just below the half, where both divisors agree.
        // Stepping upward one representable value at a time gets past it.
        for (int step = 0; step < 64; ++step, f = std::nextafter(f, kInf)) {
            const double a = std::log(f / 440.0) * 1200.0;
            const int withDouble = static_cast<int>(std::floor(a / kd + 6900.0 + 0.5));
            const int withSingle = static_cast<int>(std::floor(a / kf + 6900.0 + 0.5));
            if (withDouble != withSingle) {
                EXPECT_EQ(ZQ_Freq2Cent(f, 0.0), withSingle);
                ++found;
                break;
            }
        }
    }
    // Without this check the test would pass without having compared anything if no deciding
    // frequency were found.
    EXPECT_GT(found, 0);
}

struct TruncCase {
    double in;
    int expected;
};

void PrintTo(const TruncCase& c, std::ostream* os) { *os << "in" << Num(c.in); }

class Conventions : public ::testing::TestWithParam<TruncCase> {};

TEST_P(Conventions, TruncToIntSaturates) { EXPECT_EQ(tarnolim::TruncToInt(GetParam().in), GetParam().expected); }

// 2147483647.9 and -2147483648.9 lie outside the int range but truncate to its limits, so they
// need no clamping; 2147483648.0 is the first value that does. NaN gives 0.
INSTANTIATE_TEST_SUITE_P(Table, Conventions,
                         ::testing::Values(TruncCase{2.9, 2}, TruncCase{-2.9, -2}, TruncCase{-0.5, 0},
                                           TruncCase{2147483647.9, INT_MAX}, TruncCase{2147483648.0, INT_MAX},
                                           TruncCase{-2147483648.9, INT_MIN}, TruncCase{-3e9, INT_MIN},
                                           TruncCase{kNan, 0}, TruncCase{kInf, INT_MAX},
                                           TruncCase{-kInf, INT_MIN}));

TEST(Conventions, SampleSaturation) {
    using tarnolim::TruncToInt16;
    using tarnolim::TruncToUint8;
    EXPECT_EQ(TruncToInt16(40000.0), 32767);
    EXPECT_EQ(TruncToInt16(-40000.0), -32768);
    EXPECT_EQ(TruncToInt16(-3.9), -3);
    EXPECT_EQ(TruncToInt16(32767.9), 32767);
    EXPECT_EQ(TruncToInt16(-32768.9), -32768);
    EXPECT_EQ(TruncToInt16(kNan), 0);
    EXPECT_EQ(TruncToInt16(-kInf), -32768);
    EXPECT_EQ(TruncToUint8(255.9), 255);
    EXPECT_EQ(TruncToUint8(-0.9), 0);
    EXPECT_EQ(TruncToUint8(300.0), 255);
    // NaN becomes the midpoint of the byte range, as ByteTo16BitScale maps 0 to -32768 and 255 to
    // 127 * 256 = 32512. The 16-bit counterpart of that midpoint is the 0 expected above.
    EXPECT_EQ(TruncToUint8(kNan), 128);
    EXPECT_EQ(tarnolim::ByteTo16BitScale(0), -32768);
    EXPECT_EQ(tarnolim::ByteTo16BitScale(255), 32512);
}

TEST(Conventions, ScratchIsZeroFilledAndGateFailsChosenAllocation) {
    tarnolim::AllocGate gate{1, 0};
    tarnolim::Scratch<double> a(16, &gate);
    tarnolim::Scratch<double> b(16, &gate);
    tarnolim::Scratch<double> c(16, &gate);
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(b.ok());
    ASSERT_TRUE(c.ok());
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(a[i], 0.0);
    // The refused allocation is counted as well; otherwise the count would end at 2.
    EXPECT_EQ(gate.count, 3);
}

}  // namespace
