// The vector forms of the splice searches against their plain forms: the
// same chosen positions on seeded random, periodic, silent and full-scale
// material in every format, for window lengths around every vector width
// and every block of candidates, with the reference frames anywhere.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/cpu_features.hpp"
#include "stretch/overlap_search.hpp"
#include "frame/samples.hpp"

namespace {

using namespace tarnolim;
using namespace tarnolim::stretch;

enum class Material { kRandom, kPeriodic, kSilence, kExtremes, kNearSilence, kSmooth };

const char* Name(Material m) {
    switch (m) {
        case Material::kRandom: return "Random";
        case Material::kPeriodic: return "Periodic";
        case Material::kSilence: return "Silence";
        case Material::kExtremes: return "Extremes";
        case Material::kNearSilence: return "NearSilence";
        case Material::kSmooth: return "Smooth";
    }
    return "";
}

// Samples as ints in the stored range of T.
template <typename T>
std::vector<T> Make(Material m, std::size_t samples, int channels, std::uint32_t seed) {
    using S = SampleFormat<T>;
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> full(S::kMin, S::kMax);
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> small(-2, 2);
    std::vector<T> v(samples);
    const double amplitude = (S::kMax - S::kMin) / 2.0;
    for (std::size_t k = 0; k < samples; ++k) {
        const std::size_t t = k / static_cast<std::size_t>(channels);
        int x = S::kSilence;
        switch (m) {
            case Material::kRandom: x = full(gen); break;
            case Material::kPeriodic: {
                // A period of 37.3 frames with a little noise: the searches
                // keep finding better candidates, so their early stops run.
                const double phase = 6.283185307179586 * static_cast<double>(t) / 37.3 + (k % 2) * 0.7;
                x = S::kSilence + static_cast<int>(0.8 * amplitude * std::sin(phase)) + small(gen);
                break;
            }
            case Material::kSilence: x = S::kSilence; break;
            case Material::kExtremes: {
                // Runs of the two extremes: the largest terms either sum meets.
                const int r = pick(gen);
                x = r == 0 ? S::kMin : r == 1 ? S::kMax : ((t / 3) % 2 ? S::kMax : S::kMin);
                break;
            }
            case Material::kNearSilence: x = S::kSilence + small(gen); break;
            case Material::kSmooth: {
                // Slow partials near full scale, the right channel a few
                // frames behind: block sums then follow the samples closely,
                // so lower bounds from them come near the exact distances
                // and decide right at the edge.
                const double s = static_cast<double>(t) - (k % 2) * 3.5;
                const double v = std::sin(6.283185307179586 * s / 211.7) + 0.4 * std::sin(6.283185307179586 * s / 67.9);
                x = S::kSilence + static_cast<int>(0.7 * amplitude * v) + small(gen);
                break;
            }
        }
        v[k] = static_cast<T>(std::clamp(x, S::kMin, S::kMax));
    }
    return v;
}

struct Case {
    int bits;
    int channels;
    Material material;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::to_string(info.param.bits) + "bit" + (info.param.channels == 1 ? "Mono" : "Stereo") +
           Name(info.param.material);
}

class SearchKernels : public ::testing::TestWithParam<Case> {};

// The vector forms this processor can run.
std::vector<SearchIsa> AvailableForms() {
    std::vector<SearchIsa> forms{SearchIsa::kSse2};
    if (tarnolim::CpuHasAvx2()) forms.push_back(SearchIsa::kAvx2);
    if (tarnolim::CpuHasAvx512Vnni()) forms.push_back(SearchIsa::kAvx512);
    return forms;
}

template <typename T, int C>
void CompareOverlap(Material material) {
    const std::int64_t frames = 5000;
    const auto v = Make<T>(material, static_cast<std::size_t>(frames) * C, C, 11 + C + 2 * sizeof(T));
    const void* src = v.data();
    const bool avx2 = tarnolim::CpuHasAvx2();
    const bool avx512 = tarnolim::CpuHasAvx512Vnni();
    const SearchIsa isa = SearchIsaOfCpu();
    int compared = 0;
    for (std::int64_t n : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 129, 257, 735, 1025}) {
        const double w = static_cast<double>(n) * 327.68 / 100;
        for (std::int64_t ref : {std::int64_t{0}, std::int64_t{13}, std::int64_t{2001}, frames - n,
                                 std::int64_t{-5}, frames - n + 3}) {
            // Windows of 1 ... 2n + 1 candidates, including sizes that leave
            // a partial block of candidates; targets before, in and after.
            for (std::int64_t span : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4}, std::int64_t{6}, 2 * n}) {
                const std::int64_t lo = 900 + (n % 5), hi = lo + span;
                if (hi + n > frames) continue;
                for (std::int64_t target : {lo - 7, lo + span / 2, hi + 3}) {
                    const std::int64_t expected = plain::SeekBestOverlap<T, C>(src, frames, lo, hi, ref, target, n, w);
                    ASSERT_EQ((SeekBestOverlap<T, C>(src, frames, lo, hi, ref, target, n, w, isa)), expected)
                        << "n " << n << " ref " << ref << " lo " << lo << " hi " << hi << " target " << target;
                    if (n >= 1 && ref >= 0 && ref + n <= frames) {
                        ASSERT_EQ((sse2::SeekBestOverlap<T, C>(src, frames, lo, hi, ref, target, n, w)), expected)
                            << "n " << n << " ref " << ref << " lo " << lo << " hi " << hi << " target " << target;
                        if (avx2) {
                            ASSERT_EQ((avx2::SeekBestOverlap<T, C>(src, frames, lo, hi, ref, target, n, w)), expected)
                                << "n " << n << " ref " << ref << " lo " << lo << " hi " << hi << " target " << target;
                        }
                        if (avx512) {
                            ASSERT_EQ((avx512::SeekBestOverlap<T, C>(src, frames, lo, hi, ref, target, n, w)), expected)
                                << "n " << n << " ref " << ref << " lo " << lo << " hi " << hi << " target " << target;
                        }
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 100);
}

template <typename T, int C>
void CompareLeadIn(Material material) {
    const std::int64_t frames = 9000;
    const auto v = Make<T>(material, static_cast<std::size_t>(frames) * C, C, 23 + C + 2 * sizeof(T));
    const void* src = v.data();
    const bool avx2 = tarnolim::CpuHasAvx2();
    const bool avx512 = tarnolim::CpuHasAvx512Vnni();
    const SearchIsa isa = SearchIsaOfCpu();
    // 800 and 1200 give candidate steps of 2 and 3.
    for (std::int64_t window : {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 64, 65, 130, 735, 800, 1200}) {
        for (std::int64_t reference : {std::int64_t{0}, std::int64_t{57}, frames - window}) {
            for (std::int64_t leadIn : {std::int64_t{0}, std::int64_t{3}, std::int64_t{2500}, frames - 2 * window + 1}) {
                const std::int64_t expected = plain::SeekBestLeadIn<T, C>(src, reference, leadIn, window);
                ASSERT_EQ((SeekBestLeadIn<T, C>(src, reference, leadIn, window, isa)), expected)
                    << "window " << window << " reference " << reference << " leadIn " << leadIn;
                ASSERT_EQ((sse2::SeekBestLeadIn<T, C>(src, reference, leadIn, window)), expected)
                    << "window " << window << " reference " << reference << " leadIn " << leadIn;
                if (avx2) {
                    ASSERT_EQ((avx2::SeekBestLeadIn<T, C>(src, reference, leadIn, window)), expected)
                        << "window " << window << " reference " << reference << " leadIn " << leadIn;
                }
                if (avx512) {
                    ASSERT_EQ((avx512::SeekBestLeadIn<T, C>(src, reference, leadIn, window)), expected)
                        << "window " << window << " reference " << reference << " leadIn " << leadIn;
                }
            }
        }
    }
}

template <typename F>
void ForFormat(int bits, int channels, F&& f) {
    DispatchFormat<kEightBitsOneChannel>(bits, channels, [&]<typename T, int C>() { f.template operator()<T, C>(); });
}

TEST_P(SearchKernels, OverlapSearchMatchesPlainForm) {
    const Case c = GetParam();
    ForFormat(c.bits, c.channels, [&]<typename T, int C>() { CompareOverlap<T, C>(c.material); });
}

TEST_P(SearchKernels, LeadInSearchMatchesPlainForm) {
    const Case c = GetParam();
    ForFormat(c.bits, c.channels, [&]<typename T, int C>() { CompareLeadIn<T, C>(c.material); });
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int bits : {8, 16}) {
        for (int channels : {1, 2}) {
            for (Material m : {Material::kRandom, Material::kPeriodic, Material::kSilence, Material::kExtremes,
                               Material::kNearSilence, Material::kSmooth}) {
                cases.push_back({bits, channels, m});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, SearchKernels, ::testing::ValuesIn(AllCases()), CaseName);

// Full-scale frames in every position: the largest distance either search
// can meet for a window length, and the one the vector sums must carry
// without overflow. The alternating extremes make every term the largest.
TEST(SearchKernelsBound, FullScaleDistancesAreExact) {
    const std::int64_t n = 4099;
    std::vector<std::int16_t> v(static_cast<std::size_t>(4 * n) * 2);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = (k / 2) % 2 ? 32767 : -32768;
    // Candidates at odd frames differ from the reference (frame 0) at every
    // sample by 65535; at even frames by nothing.
    const void* src = v.data();
    for (SearchIsa isa : AvailableForms()) {
        for (std::int64_t lo : {std::int64_t{1}, std::int64_t{2}}) {
            const std::int64_t hi = lo + 4;
            EXPECT_EQ((plain::SeekBestOverlap<std::int16_t, 2>(src, 4 * n, lo, hi, 0, lo, n, 1.0)),
                      (SeekBestOverlap<std::int16_t, 2>(src, 4 * n, lo, hi, 0, lo, n, 1.0, isa)));
            EXPECT_EQ((plain::SeekBestOverlap<std::int16_t, 1>(src, 8 * n, lo, hi, 0, lo, n, 1.0)),
                      (SeekBestOverlap<std::int16_t, 1>(src, 8 * n, lo, hi, 0, lo, n, 1.0, isa)));
        }
        EXPECT_EQ((SeekBestLeadIn<std::int16_t, 2>(src, 0, 1, n, isa)),
                  (plain::SeekBestLeadIn<std::int16_t, 2>(src, 0, 1, n)));
        // The candidate step is 4099 / 400 = 10: every candidate starts on an
        // odd frame, all at the largest distance, and the tie keeps the first.
        EXPECT_EQ((SeekBestLeadIn<std::int16_t, 2>(src, 0, 1, n, isa)), 0);
        EXPECT_EQ((SeekBestLeadIn<std::int16_t, 2>(src, 0, 2, n, isa)), 0);
    }
    EXPECT_EQ((plain::OverlapDistance<std::int16_t, 2>(src, 4 * n, 1, 0, n)), 4.0 * 65535.0 * 65535.0 * n);
    EXPECT_EQ((plain::AbsoluteDistance<std::int16_t, 2>(src, 1, 0, n)), 2.0 * 65535.0 * n);
}

// The bound below which the integer form is used: 2^53 over the largest term.
TEST(SearchKernelsBound, ExactnessBound) {
    // 2097216 * 65535^2 = 9007199246352448 <= 2^53 < 2097217 * 65535^2.
    EXPECT_TRUE((OverlapSumIsExact<std::int16_t, 1>(2097216)));
    EXPECT_FALSE((OverlapSumIsExact<std::int16_t, 1>(2097217)));
    EXPECT_TRUE((OverlapSumIsExact<std::int16_t, 2>(524304)));  // (2 * 65535)^2 = 4 * 65535^2
    EXPECT_FALSE((OverlapSumIsExact<std::int16_t, 2>(524305)));
    EXPECT_TRUE((OverlapSumIsExact<std::uint8_t, 2>(1000000000)));
}

}  // namespace
