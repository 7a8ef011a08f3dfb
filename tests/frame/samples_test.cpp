// The sample layer: which format each decoding rule selects for every pair,
// including the values outside 8/16 and 1/2 that exports take without
// complaint, and the per-format stores at their edges.
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/samples.hpp"

namespace tarnolim {
namespace {

// What a dispatch chose: bytes per sample and channels.
struct Chosen {
    int bytes, channels;
    // EXPECT_EQ needs this comparison; the defaulted form compares both members.
    bool operator==(const Chosen&) const = default;
};

template <FormatRule kRule>
Chosen Decode(int bits, int channels) {
    // The dispatcher turns the two run-time values into the template arguments T and C of the
    // lambda. Returning them as plain numbers makes the choice comparable, since the types
    // themselves cannot leave the call.
    return DispatchFormat<kRule>(bits, channels, []<typename T, int C>() {
        return Chosen{SampleFormat<T>::kBytes, C};
    });
}

struct RuleCase {
    int bits, channels;
    Chosen eightOne, sixteenOne, eightTwo;  // kEightBitsOneChannel, kSixteenBitsOneChannel, 8 and 2
};

// Names the case in test listings, e.g. "bits24_channels0" or "bitsminus8_channelsminus1".
void PrintTo(const RuleCase& c, std::ostream* os) {
    // Test names may hold only letters, digits and underscores, so a minus sign has to be spelt
    // out.
    auto number = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
    *os << "bits" << number(c.bits) << "_channels" << number(c.channels);
}

class DecodingRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(DecodingRules, SelectTheFormatTheirTestLeaves) {
    const auto& c = GetParam();
    constexpr FormatRule kEightTwo{BitsRule::kEightIsBytes, ChannelsRule::kTwoIsStereo};
    EXPECT_EQ(Decode<kEightBitsOneChannel>(c.bits, c.channels), c.eightOne);
    EXPECT_EQ(Decode<kSixteenBitsOneChannel>(c.bits, c.channels), c.sixteenOne);
    EXPECT_EQ(Decode<kEightTwo>(c.bits, c.channels), c.eightTwo);
    // The frame size must follow from the same decision as the dispatch. If the two disagreed,
    // code stepping by frames would read at wrong offsets for unusual values.
    EXPECT_EQ(BytesPerFrame<kEightBitsOneChannel>(c.bits, c.channels), c.eightOne.bytes * c.eightOne.channels);
    EXPECT_EQ(IsKnownFormat(c.bits, c.channels),
              (c.bits == 8 || c.bits == 16) && (c.channels == 1 || c.channels == 2));
}

// Each rule tests for one value and sends everything else to the other side. With 24 bits and 0
// channels, "8 is bytes, 1 is mono" leaves 16-bit stereo {2, 2}, "16 is 16-bit, 1 is mono" leaves
// byte stereo {1, 2}, and "8 is bytes, 2 is stereo" leaves 16-bit mono {2, 1}. Replacing one rule
// by another therefore changes results only for values outside the known formats.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodingRules,
    ::testing::Values(RuleCase{8, 1, {1, 1}, {1, 1}, {1, 1}}, RuleCase{8, 2, {1, 2}, {1, 2}, {1, 2}},
                      RuleCase{16, 1, {2, 1}, {2, 1}, {2, 1}}, RuleCase{16, 2, {2, 2}, {2, 2}, {2, 2}},
                      // Values no format has: each rule sends them where its test leaves them.
                      RuleCase{24, 0, {2, 2}, {1, 2}, {2, 1}}, RuleCase{0, 3, {2, 2}, {1, 2}, {2, 1}},
                      RuleCase{-8, -1, {2, 2}, {1, 2}, {2, 1}}, RuleCase{32, 1, {2, 1}, {1, 1}, {2, 1}},
                      RuleCase{7, 2, {2, 2}, {1, 2}, {2, 2}}),
    [](const auto& info) { return ::testing::PrintToString(info.param); });

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct StoreCase {
    double v;
    int trunc8, centred8, trunc16;  // StoreTrunc and StoreCentredTrunc on bytes, StoreTrunc on 16-bit
};

class Stores : public ::testing::TestWithParam<StoreCase> {};

TEST_P(Stores, TruncateTowardZeroAndSaturate) {
    const auto& c = GetParam();
    // The store goes to the middle element, and the pattern on both sides shows whether a
    // neighbour was overwritten.
    std::uint8_t bytes[3] = {0xA5, 0xA5, 0xA5};
    SampleFormat<std::uint8_t>::StoreTrunc(bytes, 1, c.v);
    EXPECT_EQ(bytes[1], c.trunc8);
    SampleFormat<std::uint8_t>::StoreCentredTrunc(bytes, 1, c.v);
    EXPECT_EQ(bytes[1], c.centred8);
    EXPECT_EQ(bytes[0], 0xA5);
    EXPECT_EQ(bytes[2], 0xA5);

    unsigned char wide[7] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    SampleFormat<std::int16_t>::StoreTrunc(wide + 1, 1, c.v);  // odd address, sample 1
    std::int16_t got;
    // Sample 1 starts at wide + 1 + 2 = wide + 3. It is read with memcpy because that address need
    // not be aligned for a 16-bit access.
    std::memcpy(&got, wide + 3, 2);
    EXPECT_EQ(got, c.trunc16);
    SampleFormat<std::int16_t>::StoreCentredTrunc(wide + 1, 1, c.v);
    std::memcpy(&got, wide + 3, 2);
    EXPECT_EQ(got, c.trunc16);  // silence is 0: centred and stored values are one
    // Bytes 3 and 4 hold the sample, so these five are all the others.
    for (int k : {0, 1, 2, 5, 6}) EXPECT_EQ(wide[k], 0xA5) << k;
}

// The centred store truncates first and adds 128 afterwards: -0.5 becomes 0 and then 128, whereas
// adding first would give 127.5 and store 127. It clamps last, so 254.99 becomes 254 + 128 = 382
// and is stored as 255. NaN is stored as silence in each format, 128 for bytes and 0 for 16 bits.
INSTANTIATE_TEST_SUITE_P(Table, Stores,
                         ::testing::Values(StoreCase{0.0, 0, 128, 0}, StoreCase{-0.5, 0, 128, 0},
                                           StoreCase{0.5, 0, 128, 0}, StoreCase{127.9, 127, 255, 127},
                                           StoreCase{128.0, 128, 255, 128}, StoreCase{-128.9, 0, 0, -128},
                                           StoreCase{-129.0, 0, 0, -129}, StoreCase{254.99, 254, 255, 254},
                                           StoreCase{300.0, 255, 255, 300}, StoreCase{32767.5, 255, 255, 32767},
                                           StoreCase{-32768.5, 0, 0, -32768}, StoreCase{1e300, 255, 255, 32767},
                                           StoreCase{kInf, 255, 255, 32767}, StoreCase{-kInf, 0, 0, -32768},
                                           StoreCase{kNaN, 128, 128, 0}));

TEST(SampleFormat, SaturateAndTheSixteenBitScale) {
    using U8 = SampleFormat<std::uint8_t>;
    using S16 = SampleFormat<std::int16_t>;
    EXPECT_EQ(U8::Saturate(-1), 0);
    EXPECT_EQ(U8::Saturate(256), 255);
    EXPECT_EQ(U8::Saturate(200), 200);
    EXPECT_EQ(S16::Saturate(-40000), -32768);
    EXPECT_EQ(S16::Saturate(40000), 32767);
    // The argument has to be compared at its full width; narrowing this value to 16 bits first
    // would leave 0.
    EXPECT_EQ(S16::Saturate(std::numeric_limits<std::int64_t>::min()), -32768);
    for (int b = 0; b <= 255; ++b) {
        EXPECT_EQ(U8::To16BitScale(b), (b - 128) * 256);
        // The way back divides by 256 and adds 128, so each byte survives the round trip: 200
        // gives 72 * 256 = 18432, and 18432 / 256 + 128 is 200 again.
        EXPECT_EQ(U8::From16BitScale(U8::To16BitScale(b)), b);
    }
    // Division truncates toward zero: -1 ... -255 go back to 128, as 1 ... 255 do.
    EXPECT_EQ(U8::From16BitScale(-255), 128);
    EXPECT_EQ(U8::From16BitScale(-256), 127);
    // 32767 / 256 truncates to 127, so the largest sample reaches 255 without clamping.
    EXPECT_EQ(U8::From16BitScale(32767), 255);
    EXPECT_EQ(U8::From16BitScale(-32768), 0);
    EXPECT_EQ(S16::To16BitScale(-32768), -32768);
    EXPECT_EQ(S16::From16BitScale(32767), 32767);
}

}  // namespace
}  // namespace tarnolim
