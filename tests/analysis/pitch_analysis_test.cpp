// ZQ_AnalyzeWaveData2: worked examples, validation, spectrum layout, format
// conversion, failure paths and extreme settings.
#include "analysis/pitch_analysis.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/test_signals.hpp"
#include "support/guarded_buffer.hpp"

namespace tarnolim::analysis {
namespace {

using tarnolim::testing::GuardedBuffer;
using tarnolim::testing::Partial;
using tarnolim::testing::SumOfSines;

// Everything one call writes, with sentinels for what it must not.
struct Outputs {
    std::vector<std::uint16_t> spectrum;
    // Three different starting values, so that a result written to the wrong destination also
    // shows.
    int pitch = -111;
    int peak = -222;
    int harmonic = -333;
    // Compares the spectrum and the three numbers together, which lets a test check a whole call
    // with one EXPECT_EQ.
    bool operator==(const Outputs&) const = default;
};

// Resets only the spectrum; the three numbers keep what the caller's Outputs held, so a fresh
// object is needed to see whether they were written. The gate is optional and lets a test make a
// chosen allocation fail.
int Analyze(const void* wave, const AnalysisParams& p, double refHz, double v, Outputs* out,
            AllocGate* gate = nullptr) {
    // The product is formed in 64 bits so that large settings cannot overflow int.
    const std::int64_t bins = static_cast<std::int64_t>(p.semitoneCount) * p.stepsPerSemitone;
    // Room for each bin, or a single element when the count is zero, negative or very large. That
    // one element is enough only for calls that are rejected before writing.
    out->spectrum.assign(bins > 0 && bins < 100000 ? static_cast<std::size_t>(bins) : 1, 0xBEEF);
    return AnalyzeWaveData(wave, out->spectrum.data(), &out->pitch, &out->peak, &out->harmonic, &p,
                           refHz, v, gate);
}

// 220 Hz is an octave below 440, which makes it note 57 or 5700 cents. The weaker partial at 440
// Hz gives the pitch search an octave to be tempted by.
std::vector<std::int16_t> Example220And440() {
    return SumOfSines(4096, 22050, {{8000, 220, 0.0}, {4000, 440, 0.5}});
}

// --- Worked examples -----------------------------------------------------

TEST(AnalyzeWaveData2, ProbeOf440HzOnLevel0AndLevel4) {
    const auto x = SumOfSines(16384, 44100, {{10000, 440, 0.3}});
    // One semitone at one step makes a single bin, exactly at note 69, which is 440 Hz with this
    // reference.
    const AnalysisParams p{16384, 44100, 16, 1, 69, 1, 1, 0, 10};
    const struct {
        double v;
        // The ideal reading is 10000 * pi / 2 = 15707.96, stored truncated as 15707. With v = 4 a
        // deeper, coarser level is probed and the same tone reads a little lower.
        std::uint16_t bin;
    } cases[] = {{100.0, 15707}, {4.0, 15090}};
    for (const auto& c : cases) {
        // One variable can serve as the whole spectrum because the settings give exactly one bin.
        std::uint16_t bin = 0;
        ASSERT_EQ(ZQ_AnalyzeWaveData2(x.data(), &bin, nullptr, nullptr, nullptr, &p, 440.0, c.v), 0);
        EXPECT_EQ(bin, c.bin) << c.v;
    }
}

TEST(AnalyzeWaveData2, EndToEnd) {
    const auto x = Example220And440();
    const AnalysisParams p{4096, 22050, 16, 1, 48, 24, 2, 0, 10};
    int pitch = 0, peak = 0, harmonic = 0;
    // The spectrum destination is null, yet pitch and levels must still be found, so the spectrum
    // is an output the caller may leave out and not a condition for the rest.
    ASSERT_EQ(ZQ_AnalyzeWaveData2(x.data(), nullptr, &pitch, &peak, &harmonic, &p, 440.0, 8.0), 0);
    EXPECT_EQ(pitch, 5700);
    EXPECT_EQ(peak, 22486);
    EXPECT_EQ(harmonic, 12102);
}

// The fundamental must win although a higher partial is stronger. In the first case 231 Hz at 440
// gives 6900 + 1200 * log2(231 / 440) = 5784.5, reported as 5784, while 462 Hz has three times its
// amplitude. In the second, 150 Hz against a reference of 432 Hz gives 5068.7 and is expected as
// 5069, with the strongest partial two octaves up at 600 Hz.
TEST(AnalyzeWaveData2, DominantPartialExamples) {
    const struct {
        AnalysisParams p;
        std::vector<Partial> partials;
        double refHz, v;
        int pitch;
    } cases[] = {
        {{4096, 22050, 16, 1, 45, 30, 3, 0, -300},
         {{3000, 231, 0.3}, {9000, 462, 0.6}, {2000, 693, 0.9}}, 440.0, 4.0, 5784},
        {{4096, 22050, 16, 1, 40, 40, 1, 0, 50},
         {{2000, 150, 0.3}, {2500, 300, 0.6}, {1000, 450, 0.9}, {9000, 600, 1.2}}, 432.0, 100.0, 5069},
    };
    for (const auto& c : cases) {
        const auto x = SumOfSines(4096, 22050, c.partials);
        int pitch = 0;
        ASSERT_EQ(ZQ_AnalyzeWaveData2(x.data(), nullptr, &pitch, nullptr, nullptr, &c.p, c.refHz, c.v), 0);
        EXPECT_EQ(pitch, c.pitch);
    }
}

// --- Validation ----------------------------------------------------------

TEST(AnalyzeWaveData2, InvalidArgumentsWriteNothing) {
    // Each row must be refused with 2 before a result is written, so the signal and the remaining
    // settings are valid ones.
    const auto x = Example220And440();
    const AnalysisParams good{4096, 22050, 16, 1, 48, 24, 2, 0, 10};
    struct Case {
        const char* what;
        AnalysisParams p;
    };
    // Works on a copy of good and applies one change, so a refusal can be traced to that field
    // alone.
    auto with = [&](auto change) {
        AnalysisParams p = good;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"frameCount 0", with([](AnalysisParams& p) { p.frameCount = 0; })},
        {"frameCount -1", with([](AnalysisParams& p) { p.frameCount = -1; })},
        {"sampleRate 0", with([](AnalysisParams& p) { p.sampleRate = 0; })},
        {"bits 24", with([](AnalysisParams& p) { p.bitsPerSample = 24; })},
        {"bits 0", with([](AnalysisParams& p) { p.bitsPerSample = 0; })},
        {"channels 0", with([](AnalysisParams& p) { p.channels = 0; })},
        {"channels 3", with([](AnalysisParams& p) { p.channels = 3; })},
        {"semitones 0", with([](AnalysisParams& p) { p.semitoneCount = 0; })},
        {"steps 0", with([](AnalysisParams& p) { p.stepsPerSemitone = 0; })},
        {"steps 21", with([](AnalysisParams& p) { p.stepsPerSemitone = 21; })},
        {"mode 4 on mono", with([](AnalysisParams& p) { p.channelMode = 4; })},
        {"mode -1 on mono", with([](AnalysisParams& p) { p.channelMode = -1; })},
    };
    for (const Case& c : cases) {
        Outputs out;
        EXPECT_EQ(Analyze(x.data(), c.p, 440.0, 8.0, &out), 2) << c.what;
        Outputs untouched;
        // Taking over the size first makes the comparison valid for rows whose bin count is zero,
        // where the helper allocates a single element.
        untouched.spectrum = out.spectrum;
        std::fill(untouched.spectrum.begin(), untouched.spectrum.end(), 0xBEEF);
        EXPECT_EQ(out, untouched) << c.what;
    }
    Outputs out;
    EXPECT_EQ(Analyze(nullptr, good, 440.0, 8.0, &out), 2);
    EXPECT_EQ(out.pitch, -111);
    // Called directly, because the Analyze helper reads the settings to size the spectrum and
    // cannot be given a null pointer.
    EXPECT_EQ(ZQ_AnalyzeWaveData2(x.data(), nullptr, &out.pitch, nullptr, nullptr, nullptr, 440.0, 8.0), 2);
    EXPECT_EQ(out.pitch, -111);
}

// --- Settings that resolve to others --------------------------------------

TEST(AnalyzeWaveData2, DefaultedReferenceAndClampedOversampling) {
    const auto x = Example220And440();
    const AnalysisParams p{4096, 22050, 16, 1, 48, 24, 2, 0, 10};
    // Each row holds the settings passed and the settings they must act like. A reference of zero
    // or below becomes 440, negative zero included, and v is held between 4 and 100, so 2 acts
    // like 4 and 1000 like 100.
    const struct {
        double refHz, v, sameRefHz, sameV;
    } cases[] = {
        {0.0, 8.0, 440.0, 8.0},   {-1.0, 8.0, 440.0, 8.0}, {-0.0, 8.0, 440.0, 8.0},
        {440.0, 2.0, 440.0, 4.0}, {440.0, -5.0, 440.0, 4.0}, {440.0, 1000.0, 440.0, 100.0},
    };
    for (const auto& c : cases) {
        Outputs a, b;
        ASSERT_EQ(Analyze(x.data(), p, c.refHz, c.v, &a), 0);
        ASSERT_EQ(Analyze(x.data(), p, c.sameRefHz, c.sameV, &b), 0);
        // The whole output must match, since a default applied only in the spectrum or only in the
        // pitch would otherwise slip through.
        EXPECT_EQ(a, b) << c.refHz << " " << c.v;
    }
    // 442 Hz really is another reference.
    Outputs a, b;
    ASSERT_EQ(Analyze(x.data(), p, 442.0, 8.0, &a), 0);
    ASSERT_EQ(Analyze(x.data(), p, 440.0, 8.0, &b), 0);
    // Without this, a call that ignored the reference altogether would pass the loop above.
    EXPECT_NE(a.spectrum, b.spectrum);
}

// --- Spectrum layout -------------------------------------------------------

TEST(AnalyzeWaveData2, BinsRunFromHalfAStepBelowTheLowestNote) {
    // A tone exactly at a bin's note is strongest in that bin.
    const struct {
        int steps;
        double note;  // note of the tone
        // Expected index: (note - 60) * steps + steps / 2, the last division in integers. Four
        // steps at note 71.25 give 45 + 2 = 47, and two steps at 59.5 give -1 + 1 = 0.
        int bin;
    } cases[] = {
        {1, 60.0, 0},          {1, 65.0, 5},         {1, 71.0, 11},
        {2, 59.5, 0},          {2, 60.0, 1},         {2, 71.0, 23},  // last bin: note L + S - 1
        {3, 60.0 - 1.0 / 3, 0}, {3, 60.0, 1},        {3, 71.0 + 1.0 / 3, 35},
        {4, 59.5, 0},          {4, 60.0, 2},         {4, 71.25, 47},
    };
    for (const auto& c : cases) {
        // Turns the note into its frequency with the same rule the bins follow, so that the tone
        // sits at the middle of its bin and not between two.
        const double hz = 440.0 * std::pow(2.0, (c.note - 69.0) / 12.0);
        const auto x = SumOfSines(16384, 44100, {{10000, hz, 0.2}});
        const AnalysisParams p{16384, 44100, 16, 1, 60, 12, c.steps, 0, 10};
        std::vector<std::uint16_t> spectrum(static_cast<std::size_t>(12 * c.steps));
        ASSERT_EQ(ZQ_AnalyzeWaveData2(x.data(), spectrum.data(), nullptr, nullptr, nullptr, &p, 440.0, 100.0), 0);
        int best = 0;
        for (int i = 1; i < 12 * c.steps; ++i) {
            // Strictly greater keeps the lowest index on a tie, so a flat spectrum would report
            // bin 0.
            if (spectrum[static_cast<std::size_t>(i)] > spectrum[static_cast<std::size_t>(best)]) best = i;
        }
        EXPECT_EQ(best, c.bin) << c.steps << " " << c.note;
        // Checks the height as well as the place, with room for the small error of probing a
        // finite window.
        EXPECT_NEAR(spectrum[static_cast<std::size_t>(best)], 15708, 40);  // pi / 2 * 10000
    }
}

TEST(AnalyzeWaveData2, BinsAboveHalfTheRateAreZero) {
    // At X = 4000 and R = 8000, bin 0 (note 69) lies exactly at R / 2 and is
    // probed; bin 1 lies above and stays 0 although the signal is there.
    std::vector<std::int16_t> x(4096);
    // A sign change on each sample is a tone at exactly half the rate, 4000 Hz here. Bin 1 lies a
    // semitone higher, near 4238 Hz.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = i % 2 == 0 ? 10000 : -10000;
    const AnalysisParams p{4096, 8000, 16, 1, 69, 2, 1, 0, 10};
    std::uint16_t spectrum[2] = {0, 0};
    ASSERT_EQ(ZQ_AnalyzeWaveData2(x.data(), spectrum, nullptr, nullptr, nullptr, &p, 4000.0, 4.0), 0);
    EXPECT_GT(spectrum[0], 0);
    EXPECT_EQ(spectrum[1], 0);
}

// --- Formats ---------------------------------------------------------------

struct MonoCase {
    // One frame in a given format and the single mono sample it must turn into.
    int bits, channels, mode;
    std::vector<int> frame;  // the samples of one frame (bytes for 8-bit)
    std::int16_t mono;
};

TEST(ConvertToMono, RowsOfTheChannelModes) {
    // Halves are truncated toward zero: (0 - 3) / 2 gives -1 and (-32768 - 32767) / 2 gives
    // -32767. Bytes are first widened as (u - 128) * 256, so 255 becomes 32512, and the mean of
    // 128 and 129 is (0 + 256) / 2 = 128, a value that halving before widening would lose.
    const MonoCase cases[] = {
        {16, 2, 0, {-3, 0}, -1},  // truncation toward zero
        {16, 2, 0, {32767, 32767}, 32767},
        {16, 2, 0, {-32768, -32768}, -32768},
        {16, 2, 0, {32767, -32768}, 0},
        {16, 2, 1, {0, 3}, -1},
        {16, 2, 1, {32767, -32768}, 32767},
        {16, 2, 1, {-32768, 32767}, -32767},
        {16, 2, 2, {123, -456}, 123},
        {16, 2, 3, {123, -456}, -456},
        {8, 1, 0, {0}, -32768},
        {8, 1, 3, {128}, 0},
        {8, 1, 1, {255}, 32512},
        {8, 2, 0, {0, 0}, -32768},
        {8, 2, 0, {255, 255}, 32512},
        {8, 2, 0, {128, 129}, 128},
        {8, 2, 1, {255, 0}, 32640},
        {8, 2, 1, {0, 255}, -32640},
        {8, 2, 2, {0, 255}, -32768},
        {8, 2, 3, {0, 255}, 32512},
        {16, 1, 0, {-32768}, -32768},  // copied when not read in place
    };
    for (const MonoCase& c : cases) {
        // Sized to exactly one frame, so the conversion has no spare bytes to read.
        GuardedBuffer wave(c.frame.size() * static_cast<std::size_t>(c.bits / 8));
        for (std::size_t i = 0; i < c.frame.size(); ++i) {
            if (c.bits == 8) {
                wave.u8()[i] = static_cast<std::uint8_t>(c.frame[i]);
            } else {
                // The samples are stored by element index through a helper, which spares the test
                // a cast of the byte buffer to 16-bit values.
                StoreInt16(wave.data(), static_cast<std::ptrdiff_t>(i), static_cast<std::int16_t>(c.frame[i]));
            }
        }
        // One frame only. The conversion is called directly, so the note and window settings
        // merely fill the remaining fields.
        const AnalysisParams p{1, 44100, c.bits, c.channels, 60, 1, 1, c.mode, 10};
        std::int16_t mono = 0x5A5A;
        ConvertToMono(wave.data(), p, &mono);
        EXPECT_EQ(mono, c.mono) << c.bits << "/" << c.channels << " mode " << c.mode;
    }
}

TEST(AnalyzeWaveData2, EveryFormatAnalysesItsMonoSignal) {
    // The same mono signal, delivered in every format and mode that yields
    // it, gives the same four results. 8-bit data carries the 16-bit signal
    // of its bytes, (u - 128) * 256.
    const auto x16 = Example220And440();
    std::vector<std::uint8_t> bytes(x16.size());
    std::vector<std::int16_t> x8scale(x16.size());
    for (std::size_t i = 0; i < x16.size(); ++i) {
        // The signal peaks below 12000, so the quotient fits a byte. It is also coarser: -12000
        // gives -46 + 128 = 82, which stands for -11776. The 8-bit cases therefore need a
        // reference of their own, built from x8scale.
        bytes[i] = static_cast<std::uint8_t>(x16[i] / 256 + 128);
        x8scale[i] = static_cast<std::int16_t>((bytes[i] - 128) * 256);
    }
    const AnalysisParams mono{4096, 22050, 16, 1, 48, 24, 2, 0, 10};
    Outputs ref16, ref8;
    ASSERT_EQ(Analyze(x16.data(), mono, 440.0, 8.0, &ref16), 0);
    // Expected results for the 8-bit rows come from their signal written out as 16-bit mono, so
    // widening is tested against a format that needs none.
    ASSERT_EQ(Analyze(x8scale.data(), mono, 440.0, 8.0, &ref8), 0);
    EXPECT_EQ(ref16.pitch, 5700);

    // Alternates the elements of two channels, left first. It takes both element types and assumes
    // r is at least as long as l.
    auto interleave = [](const auto& l, const auto& r) {
        std::vector<typename std::decay_t<decltype(l)>::value_type> v;
        for (std::size_t i = 0; i < l.size(); ++i) {
            v.push_back(l[i]);
            v.push_back(r[i]);
        }
        return v;
    };
    std::vector<std::int16_t> zeros16(x16.size(), 0);
    // Silence is 128 in unsigned 8-bit data, not 0; a zero there would be the lowest level.
    std::vector<std::uint8_t> silent8(x16.size(), 128);
    // Kept in named vectors because the table below stores plain pointers into them.
    const auto left16 = interleave(x16, zeros16);
    const auto right16 = interleave(zeros16, x16);
    const auto both16 = interleave(x16, x16);
    const auto left8 = interleave(bytes, silent8);
    const auto right8 = interleave(silent8, bytes);

    struct Case {
        const char* what;
        const void* wave;
        int bits, channels, mode;
        // Refers to ref16 or ref8 without copying, so both must be filled in before the table is
        // used.
        const Outputs& expected;
        bool samePeak;  // the peak level reads the buffer itself
    } cases[] = {
        {"16 stereo left", left16.data(), 16, 2, 2, ref16, true},
        {"16 stereo right", right16.data(), 16, 2, 3, ref16, true},
        {"16 stereo mean of equal channels", both16.data(), 16, 2, 0, ref16, true},
        {"8 mono", bytes.data(), 8, 1, 0, ref8, true},
        {"8 stereo left", left8.data(), 8, 2, 2, ref8, true},
        {"8 stereo right", right8.data(), 8, 2, 3, ref8, true},
    };
    for (const Case& c : cases) {
        // Starts from the mono settings and changes only the format, so notes, steps and window
        // are shared with the reference call.
        AnalysisParams p = mono;
        p.bitsPerSample = c.bits;
        p.channels = c.channels;
        p.channelMode = c.mode;
        Outputs out;
        ASSERT_EQ(Analyze(c.wave, p, 440.0, 8.0, &out), 0) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(AnalyzeWaveData2, SilenceInEveryFormat) {
    const std::vector<std::uint8_t> bytes(8192, 128);
    const std::vector<std::int16_t> samples = SumOfSines(4096, 22050, {{9000, 300, 0.1}});
    std::vector<std::int16_t> same(8192);
    // Equal channels cancel in the half difference, so a loud stereo signal must analyse as
    // silence in mode 1.
    for (std::size_t i = 0; i < 4096; ++i) same[2 * i] = same[2 * i + 1] = samples[i];
    const struct {
        const char* what;
        const void* wave;
        int bits, channels, mode;
    } cases[] = {
        {"8-bit mono of 128", bytes.data(), 8, 1, 0},
        {"8-bit stereo of 128", bytes.data(), 8, 2, 0},
        {"16-bit stereo, half difference of equal channels", same.data(), 16, 2, 1},
    };
    for (const auto& c : cases) {
        const AnalysisParams p{4096, 22050, c.bits, c.channels, 48, 24, 2, c.mode, 10};
        Outputs out;
        ASSERT_EQ(Analyze(c.wave, p, 440.0, 8.0, &out), 0) << c.what;
        for (std::uint16_t v : out.spectrum) ASSERT_EQ(v, 0) << c.what;
        // Silence is no error: the call succeeds and the pitch is a fixed number, five cents below
        // the 4800 of the lowest note.
        EXPECT_EQ(out.pitch, 4795) << c.what;
        EXPECT_EQ(out.harmonic, 0) << c.what;
    }
}

TEST(AnalyzeWaveData2, MisalignedMonoBufferGivesTheSameResults) {
    const auto x = Example220And440();
    std::vector<std::uint8_t> raw(x.size() * 2 + 1);
    // Shifts the samples by one byte, so the address is odd and not aligned for 16-bit access. The
    // call must notice this instead of reading the buffer in place as int16 values.
    std::memcpy(raw.data() + 1, x.data(), x.size() * 2);
    const AnalysisParams p{4096, 22050, 16, 1, 48, 24, 2, 0, 10};
    Outputs aligned, misaligned;
    ASSERT_EQ(Analyze(x.data(), p, 440.0, 8.0, &aligned), 0);
    ASSERT_EQ(Analyze(raw.data() + 1, p, 440.0, 8.0, &misaligned), 0);
    EXPECT_EQ(aligned, misaligned);
}

TEST(AnalyzeWaveData2, AllDestinationsNull) {
    const auto x = Example220And440();
    const AnalysisParams p{4096, 22050, 16, 1, 48, 24, 2, 0, 10};
    // A call with nothing to write is accepted and returns 0, unlike a null wave or null settings,
    // which give 2.
    EXPECT_EQ(ZQ_AnalyzeWaveData2(x.data(), nullptr, nullptr, nullptr, nullptr, &p, 440.0, 8.0), 0);
    // Each destination alone is written as in a full call.
    Outputs all;
    ASSERT_EQ(Analyze(x.data(), p, 440.0, 8.0, &all), 0);
    int pitch = 0, peak = 0, harmonic = 0;
    // One destination at a time, so that a result which only comes out right when another is also
    // requested is caught.
    ASSERT_EQ(ZQ_AnalyzeWaveData2(x.data(), nullptr, &pitch, nullptr, nullptr, &p, 440.0, 8.0), 0);
    ASSERT_EQ(ZQ_AnalyzeWaveData2(x.data(), nullptr, nullptr, &peak, nullptr, &p, 440.0, 8.0), 0);
    ASSERT_EQ(ZQ_AnalyzeWaveData2(x.data(), nullptr, nullptr, nullptr, &harmonic, &p, 440.0, 8.0), 0);
    EXPECT_EQ(pitch, all.pitch);
    EXPECT_EQ(peak, all.peak);
    EXPECT_EQ(harmonic, all.harmonic);
}

// --- Out of memory ---------------------------------------------------------

TEST(AnalyzeWaveData2, OutOfMemoryAtEachAllocationWritesNothing) {
    const auto x16 = Example220And440();
    std::vector<std::uint8_t> stereo8(x16.size() * 2);
    for (std::size_t i = 0; i < x16.size(); ++i) {
        // Both channels carry the same byte, so the mean in mode 0 returns the signal itself and
        // the pitch stays at 5700.
        stereo8[2 * i] = stereo8[2 * i + 1] = static_cast<std::uint8_t>(x16[i] / 256 + 128);
    }
    struct Case {
        const char* what;
        const void* wave;
        int bits, channels;
        bool levels;       // pitch and level destinations passed
        // Nine is one spectrum, seven levels and one profile. Stereo adds the mono signal for ten,
        // and a call without pitch and levels drops the profile for eight. A change in how the
        // analysis allocates has to be matched here.
        int allocations;   // mono?, spectrum, levels 1 ... 7, profile?
    } cases[] = {
        {"16-bit mono in place", x16.data(), 16, 1, true, 9},
        {"8-bit stereo via mono signal", stereo8.data(), 8, 2, true, 10},
        {"spectrum only: no profile", x16.data(), 16, 1, false, 8},
    };
    for (const Case& c : cases) {
        const AnalysisParams p{4096, 22050, c.bits, c.channels, 48, 24, 2, 0, 10};
        // Fails each allocation in turn, counted from 0. The last pass names an allocation that is
        // not reached and so must succeed.
        for (int fail = 0; fail <= c.allocations; ++fail) {
            // A new gate for each pass, since its count grows with the allocations of a call.
            AllocGate gate;
            gate.failAt = fail;
            // 24 semitones at 2 steps make 48 bins. The guards around them reveal a write outside
            // the spectrum on failing and succeeding passes alike.
            GuardedBuffer spectrum(48 * sizeof(std::uint16_t));
            std::memset(spectrum.data(), 0x5A, spectrum.size());
            int pitch = -111, peak = -222, harmonic = -333;
            const int r = AnalyzeWaveData(c.wave, reinterpret_cast<std::uint16_t*>(spectrum.data()),
                                          c.levels ? &pitch : nullptr, c.levels ? &peak : nullptr,
                                          c.levels ? &harmonic : nullptr, &p, 440.0, 8.0, &gate);
            EXPECT_TRUE(spectrum.GuardsIntact());
            if (fail == c.allocations) {
                // One past the last allocation: nothing fails.
                EXPECT_EQ(r, 0) << c.what;
                // Shows when the call needs fewer allocations than listed, in which case some
                // failing passes above would not have failed anything.
                EXPECT_EQ(gate.count, c.allocations) << c.what;
                if (c.levels) {
                    EXPECT_EQ(pitch, 5700) << c.what;
                }
                continue;
            }
            // 1 stands for a failed allocation, distinct from the 2 given for bad arguments. The
            // destinations must still hold their starting values, so results may be stored only
            // after the last allocation has succeeded.
            EXPECT_EQ(r, 1) << c.what << " allocation " << fail;
            EXPECT_EQ(pitch, -111) << c.what << " allocation " << fail;
            EXPECT_EQ(peak, -222) << c.what << " allocation " << fail;
            EXPECT_EQ(harmonic, -333) << c.what << " allocation " << fail;
            for (std::size_t i = 0; i < spectrum.size(); ++i) {
                // ASSERT stops at the first changed byte; otherwise one early write could print a
                // message for each of the 96 bytes.
                ASSERT_EQ(spectrum.data()[i], 0x5A) << c.what << " allocation " << fail;
            }
        }
    }
}

// --- Extreme settings --------------------------------------------------------

TEST(AnalyzeWaveData2, ExtremeSettingsStayDefined) {
    // Run under the sanitizers these must show no undefined behaviour; the
    // levels stay in range whatever the pitch.
    const auto x = Example220And440();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const AnalysisParams base{4096, 22050, 16, 1, 48, 24, 2, 0, 10};
    struct Case {
        const char* what;
        AnalysisParams p;
        double refHz, v;
    };
    // As in the validation test, each row differs from a working set of settings by one field, but
    // here the call has to accept it.
    auto with = [&](auto change) {
        AnalysisParams p = base;
        change(p);
        return p;
    };
    // The note rows drive 2^(n / 12) to its limits: INT_MAX overflows to infinity and INT_MIN
    // falls to 0. A rate of 1 puts half the rate at 0.5 Hz, below the lowest bin, and the
    // one-frame and three-frame rows leave almost nothing to probe.
    const Case cases[] = {
        {"levelWindow INT_MIN", with([](AnalysisParams& p) { p.levelWindow = INT_MIN; }), 440.0, 8.0},
        {"levelWindow INT_MAX", with([](AnalysisParams& p) { p.levelWindow = INT_MAX; }), 440.0, 8.0},
        {"levelWindow 0", with([](AnalysisParams& p) { p.levelWindow = 0; }), 440.0, 8.0},
        {"lowestNote INT_MAX", with([](AnalysisParams& p) { p.lowestNote = INT_MAX; }), 440.0, 8.0},
        {"lowestNote INT_MIN", with([](AnalysisParams& p) { p.lowestNote = INT_MIN; }), 440.0, 8.0},
        {"lowestNote 2000", with([](AnalysisParams& p) { p.lowestNote = 2000; }), 440.0, 8.0},
        {"lowestNote -2000", with([](AnalysisParams& p) { p.lowestNote = -2000; }), 440.0, 8.0},
        {"NaN reference", base, nan, 8.0},
        {"infinite reference", base, inf, 8.0},
        {"tiny reference", base, 1e-300, 8.0},
        {"NaN oversampling", base, 440.0, nan},
        {"infinite oversampling", base, 440.0, inf},
        {"sampleRate INT_MAX", with([](AnalysisParams& p) { p.sampleRate = INT_MAX; }), 440.0, 8.0},
        {"sampleRate 1", with([](AnalysisParams& p) { p.sampleRate = 1; }), 440.0, 8.0},
        {"one frame", with([](AnalysisParams& p) { p.frameCount = 1; }), 440.0, 8.0},
        {"three frames", with([](AnalysisParams& p) { p.frameCount = 3; }), 440.0, 100.0},
    };
    for (const Case& c : cases) {
        Outputs out;
        // The settings are unusual but accepted, so 0 is required, not 2. The pitch is left
        // unchecked because it has no fixed range here; the two levels must fit 16 bits.
        ASSERT_EQ(Analyze(x.data(), c.p, c.refHz, c.v, &out), 0) << c.what;
        EXPECT_GE(out.peak, 0) << c.what;
        EXPECT_LE(out.peak, 65535) << c.what;
        EXPECT_GE(out.harmonic, 0) << c.what;
        EXPECT_LE(out.harmonic, 65535) << c.what;
    }
    // A NaN reference probes nothing: the spectrum is 0 (and, with no lag to
    // compare, the pitch stays where the climb left it).
    Outputs out;
    // The helper fills the spectrum with a nonzero pattern first, so zeros here prove that the
    // bins were written and not skipped.
    ASSERT_EQ(Analyze(x.data(), base, nan, 8.0, &out), 0);
    for (std::uint16_t v : out.spectrum) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace tarnolim::analysis
