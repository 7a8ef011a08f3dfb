// The faster forms of the streaming pitch shift's kernels against their
// plain forms: the same bytes on seeded random, full-scale and periodic
// material in every format, for block lengths around every vector width,
// ratios above, below and at whole numbers, and the exports (which pick the
// form) beside them. Sources hold exactly the frames the plain form reads, so
// the sanitizer leg catches a faster form that reads one more.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/cpu_features.hpp"
#include "frame/samples.hpp"
#include "stretch/stream_pitch.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using namespace tarnolim;
using namespace tarnolim::stretch;
using tarnolim::testing::GuardedBuffer;

enum class Material { kRandom, kExtremes, kPeriodic };

const char* Name(Material m) {
    switch (m) {
        case Material::kRandom: return "Random";
        case Material::kExtremes: return "Extremes";
        case Material::kPeriodic: return "Periodic";
    }
    return "";
}

// Stored samples of T, as bytes.
template <typename T>
std::vector<unsigned char> Make(Material m, std::size_t samples, std::uint32_t seed) {
    using S = SampleFormat<T>;
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> full(S::kMin, S::kMax);
    std::uniform_int_distribution<int> pick(0, 2);
    std::vector<T> v(samples);
    for (std::size_t k = 0; k < samples; ++k) {
        int x = S::kSilence;
        switch (m) {
            case Material::kRandom: x = full(gen); break;
            case Material::kExtremes: {
                // Runs of the extremes, so that neighbours differ by the whole range.
                const int r = pick(gen);
                x = r == 0 ? S::kMin : r == 1 ? S::kMax : ((k / 3) % 2 ? S::kMax : S::kMin);
                break;
            }
            case Material::kPeriodic:
                x = S::kSilence + static_cast<int>(0.9 * (S::kMax - S::kMin) / 2 *
                                                   std::sin(6.283185307179586 * static_cast<double>(k) / 41.7));
                break;
        }
        v[k] = static_cast<T>(std::clamp(x, S::kMin, S::kMax));
    }
    std::vector<unsigned char> bytes(samples * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

struct Case {
    int bits, channels;
    Material material;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::to_string(info.param.bits) + "bit" + (info.param.channels == 1 ? "Mono" : "Stereo") +
           Name(info.param.material);
}

class StreamPitchKernels : public ::testing::TestWithParam<Case> {};

// Source frames 0 ... m and output lengths n: shrinking and growing by
// ratios near 1 (the grain shifter's), whole ratios (remainders always 0),
// n below one vector and around multiples of it, and a block whose i * m
// passes 2^31.
const std::vector<std::pair<std::int64_t, std::int64_t>> kLengths = {
    {1, 2},     {2, 1},     {2, 4},      {3, 6},      {5, 3},      {7, 9},       {8, 8 + 1},
    {16, 9},    {9, 16},    {17, 15},    {31, 33},    {64, 32},    {32, 64},     {100, 101},
    {101, 100}, {129, 63},  {255, 257},  {1000, 999}, {999, 1000}, {12900, 10848}, {8437, 10848},
    {21700, 10848}, {4000, 3}, {3, 4000}, {70000, 40000}};

template <typename T, int C>
void CompareResample(Material material) {
    const bool avx2 = CpuHasAvx2();
    for (const auto& [m, n] : kLengths) {
        // The last frame the plain form reads: frame q + 1 of the last
        // output frame, where its weight is not zero.
        const std::int64_t q = (n - 1) * m / n, r = (n - 1) * m % n;
        const std::int64_t frames = (r != 0 ? q + 2 : q + 1);
        const auto src = Make<T>(material, static_cast<std::size_t>(frames * C),
                                 static_cast<std::uint32_t>(m * 31 + n + C + sizeof(T)));
        const std::size_t bytes = static_cast<std::size_t>(n * C) * sizeof(T);
        GuardedBuffer want(bytes), fast(bytes), exported(bytes);
        plain::ResampleBlock<T, C>(src.data(), want.data(), m, n);
        ResampleBlockFrom<T, C>(src.data(), fast.data(), m, n, 0);
        EXPECT_EQ(fast.Bytes(), want.Bytes()) << "m " << m << " n " << n;
        PitchShift_ps(src.data(), exported.data(), static_cast<int>(m * C * sizeof(T)),
                      static_cast<int>(bytes), SampleFormat<T>::kBits, C);
        EXPECT_EQ(exported.Bytes(), want.Bytes()) << "m " << m << " n " << n;
        if constexpr (std::is_same_v<T, std::int16_t>) {
            if (avx2) {
                GuardedBuffer vec(bytes);
                const std::int64_t done = avx2::ResampleBlock<C>(src.data(), vec.data(), m, n);
                ASSERT_GE(done, 0);
                ASSERT_LE(done, n);
                EXPECT_EQ(done % 8, 0);
                ResampleBlockFrom<T, C>(src.data(), vec.data(), m, n, done);
                EXPECT_EQ(vec.Bytes(), want.Bytes()) << "m " << m << " n " << n << " vector frames " << done;
                EXPECT_TRUE(vec.GuardsIntact());
            }
        }
        // Starting part way gives the same frames from there on.
        GuardedBuffer part(bytes);
        const std::int64_t from = n / 3;
        std::memcpy(part.data(), want.data(), static_cast<std::size_t>(from * C) * sizeof(T));
        ResampleBlockFrom<T, C>(src.data(), part.data(), m, n, from);
        EXPECT_EQ(part.Bytes(), want.Bytes()) << "m " << m << " n " << n << " from " << from;
        EXPECT_TRUE(want.GuardsIntact() && fast.GuardsIntact() && exported.GuardsIntact() && part.GuardsIntact());
    }
}

// Hops and ramps of the grain shifter and around them, ramps longer than the
// hop (both slopes at once), fades shorter than a vector, and fades into
// material that already sits near the extremes, so the sums saturate.
const std::vector<std::pair<int, int>> kFades = {
    {1, 1},   {3, 1},    {1, 3},     {5, 5},     {7, 2},      {8, 8},      {9, 7},     {100, 33},
    {33, 100}, {255, 257}, {256, 256}, {300, 700}, {7056, 3528}, {7090, 3528}, {0, 12}, {-5, 20}};

template <typename T, int C>
void CompareMix(Material material) {
    for (const auto& [hop, ramp] : kFades) {
        const int total = std::max(0, hop + ramp);
        const int frames = total + 11;
        const std::size_t samples = static_cast<std::size_t>(frames) * C;
        const auto src = Make<T>(material, samples, static_cast<std::uint32_t>(hop * 7 + ramp + C + sizeof(T)));
        const auto base = Make<T>(material, samples, static_cast<std::uint32_t>(hop * 5 + ramp + 3 * C + sizeof(T)));
        const std::size_t bytes = samples * sizeof(T);
        for (const auto& [from, to] : {std::pair<int, int>{0, 0}, std::pair<int, int>{3, 7}, std::pair<int, int>{11, 2}}) {
            GuardedBuffer want(bytes), got(bytes);
            want.Fill(base.data(), bytes);
            got.Fill(base.data(), bytes);
            plain::MixFaded<T, C>(src.data(), want.data(), from, to, hop, ramp);
            if (to + total <= frames && from + total <= frames)
                PitchShift_ff(src.data(), got.data(), from, to, hop, ramp, SampleFormat<T>::kBits, C);
            else
                continue;
            EXPECT_EQ(got.Bytes(), want.Bytes()) << "hop " << hop << " ramp " << ramp << " at " << from << "/" << to;
            EXPECT_TRUE(got.GuardsIntact());
            if constexpr (std::is_same_v<T, std::int16_t>) {
                if (CpuHasAvx2() && total > 0) {
                    GuardedBuffer vec(bytes);
                    vec.Fill(base.data(), bytes);
                    avx2::MixFaded<C>(src.data() + from * C * 2, vec.data() + to * C * 2, total, hop, ramp);
                    EXPECT_EQ(vec.Bytes(), want.Bytes()) << "hop " << hop << " ramp " << ramp;
                    EXPECT_TRUE(vec.GuardsIntact());
                }
            }
        }
    }
}

template <typename F>
void ForFormat(int bits, int channels, F&& f) {
    DispatchFormat<kEightBitsOneChannel>(bits, channels, [&]<typename T, int C>() { f.template operator()<T, C>(); });
}

TEST_P(StreamPitchKernels, ResampleBlockMatchesPlainForm) {
    const Case c = GetParam();
    ForFormat(c.bits, c.channels, [&]<typename T, int C>() { CompareResample<T, C>(c.material); });
}

TEST_P(StreamPitchKernels, MixFadedMatchesPlainForm) {
    const Case c = GetParam();
    ForFormat(c.bits, c.channels, [&]<typename T, int C>() { CompareMix<T, C>(c.material); });
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int bits : {8, 16})
        for (int channels : {1, 2})
            for (Material m : {Material::kRandom, Material::kExtremes, Material::kPeriodic})
                cases.push_back({bits, channels, m});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamPitchKernels, ::testing::ValuesIn(AllCases()), CaseName);

// Hosts' buffers may start at any byte: 16-bit samples one byte off their
// alignment give the same bytes, and the sanitizer leg sees no misaligned
// access.
TEST(StreamPitchKernelsBound, MisalignedBuffersGiveTheSameBytes) {
    for (int channels : {1, 2}) {
        const std::int64_t m = 1290, n = 1085, hop = 700, ramp = 353;
        const auto src = Make<std::int16_t>(Material::kRandom, static_cast<std::size_t>((m + 1) * channels), 77);
        std::vector<unsigned char> odd(src.size() + 1), out(static_cast<std::size_t>(n * channels * 2) + 1);
        std::memcpy(odd.data() + 1, src.data(), src.size());
        std::vector<unsigned char> want(out.size() - 1);
        ForFormat(16, channels, [&]<typename T, int C>() { plain::ResampleBlock<T, C>(src.data(), want.data(), m, n); });
        PitchShift_ps(odd.data() + 1, out.data() + 1, static_cast<int>(m * channels * 2),
                      static_cast<int>(n * channels * 2), 16, channels);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + 1)) << channels << " channels";
        // The mix into a copy of the resampled block, one byte off.
        std::vector<unsigned char> mixWant(want);
        ForFormat(16, channels, [&]<typename T, int C>() {
            plain::MixFaded<T, C>(src.data(), mixWant.data(), 0, 0, static_cast<int>(hop), static_cast<int>(ramp));
        });
        PitchShift_ff(odd.data() + 1, out.data() + 1, 0, 0, static_cast<int>(hop), static_cast<int>(ramp), 16, channels);
        EXPECT_TRUE(std::equal(mixWant.begin(), mixWant.end(), out.begin() + 1)) << channels << " channels";
    }
}

// Long blocks: 2^23 + 1 mono frames resampled to 2^23, so that i * m passes
// 2^46 and every quotient q + r / n near the end lies within a few 1 / n of
// a whole number, the sums at full scale. Only the last frames are formed
// (ResampleBlockFrom starts anywhere) and checked against the 64-bit
// division.
TEST(StreamPitchKernelsBound, LongBlocksDivideExactly) {
    const std::int64_t n = std::int64_t{1} << 23, m = n + 1, from = n - 64;
    std::vector<std::int16_t> src(static_cast<std::size_t>(m + 1)), out(static_cast<std::size_t>(n));
    for (std::int64_t k = from - 2; k <= m; ++k) src[static_cast<std::size_t>(k)] = k % 3 == 0 ? -32768 : (k % 3 == 1 ? 32767 : -1);
    ResampleBlockFrom<std::int16_t, 1>(src.data(), out.data(), m, n, from);
    for (std::int64_t i = from; i < n; ++i) {
        const std::int64_t p = i * m, q = p / n, r = p % n;
        std::int64_t acc = src[static_cast<std::size_t>(q)] * (n - r);
        if (r != 0) acc += src[static_cast<std::size_t>(q + 1)] * r;
        EXPECT_EQ(out[static_cast<std::size_t>(i)], acc / n) << i;
    }
}

}  // namespace
