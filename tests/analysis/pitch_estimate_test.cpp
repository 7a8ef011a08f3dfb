// Pitch estimate: template score, semitone pick, amplitude climb, period
// difference search and the two levels.
#include "analysis/pitch_estimate.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/pitch_analysis.hpp"
#include "analysis/test_signals.hpp"
#include "analysis/tone_probe.hpp"

namespace tarnolim::analysis {
namespace {

using tarnolim::testing::Partial;
using tarnolim::testing::SumOfSines;

// --- ScoreSemitone -------------------------------------------------------

struct ScoreCase {
    const char* what;
    std::vector<std::pair<int, std::int32_t>> values;  // (semitone, value)
    // Slot in the values whose score is wanted; the template reads other slots at fixed distances
    // from it.
    int s;
    int score;
    // 1, 2 or 4, for whichever of s, s + 12 and s + 24 holds the greatest value. A tie goes to the
    // higher one, which is why all-zero input gives 4.
    int partial;
};

// The "all terms" row shows every distance in the template. Relative to s, support comes from +12
// (0.9), +24 (0.8) and +19, +28, +34 (0.7 each), while -12, +7, +16, -19 and -7 each cost 0.6. Its
// sum is 15.8 - 27 = -11.2, which is cut toward zero to -11.
TEST(ScoreSemitone, TemplateTable) {
    const ScoreCase cases[] = {
        // 0.9 * 50 + 100 + 0.7 * 10
        {"support", {{0, 100}, {12, 50}, {19, 10}}, 0, 152, 1},
        // 50 - 0.6 * 100: the octave below penalises
        {"penalty", {{0, 100}, {12, 50}}, 12, -10, 1},
        // every weight once: 0.9*1 + 2 + 0.8*3 + 0.7*(4+5+6) - 0.6*(7+8+9+10+11)
        // (the double octave 3 beats the base 2 and the octave 1)
        {"all terms", {{32, 2}, {44, 1}, {56, 3}, {51, 4}, {60, 5}, {66, 6}, {20, 7}, {39, 8},
                       {48, 9}, {13, 10}, {25, 11}},
         32, -11, 4},
        // (octave and double octave are 0 = the base: partial 4)
        {"0.7 truncates to 0", {{19, 1}}, 0, 0, 4},
        {"-0.6 truncates toward zero", {{7, 1}}, 0, 0, 4},
        {"-1.2 truncates to -1", {{7, 2}}, 0, -1, 4},
        {"octave dominant", {{0, 10}, {12, 10}, {24, 5}}, 0, 23, 2},
        {"octave and double octave equal", {{0, 10}, {12, 10}, {24, 10}}, 0, 27, 4},
        {"double octave dominant", {{0, 10}, {12, 10}, {24, 20}}, 0, 35, 4},
        {"fundamental dominant", {{0, 40}, {12, 20}, {24, 30}}, 0, 82, 1},
        {"silence", {}, 0, 0, 4},
        // near the top: support beyond the range reads as 0
        {"top of range", {{38, 100}, {26, 10}}, 38, 94, 1},
    };
    for (const ScoreCase& c : cases) {
        std::vector<std::int32_t> a(70, 0);
        for (auto [s, v] : c.values) a[static_cast<std::size_t>(s)] = v;
        // The label itself selects the shorter count, so renaming that case means changing this
        // string too. With 40 slots and s = 38, even the octave at 50 lies outside, leaving 100 -
        // 0.6 * 10 = 94.
        const int count = std::string(c.what) == "top of range" ? 40 : 70;
        const SemitoneScore r = ScoreSemitone(a.data(), count, c.s);
        EXPECT_EQ(r.score, c.score) << c.what;
        EXPECT_EQ(r.partial, c.partial) << c.what;
    }
}

// --- PickStrongestSemitone -----------------------------------------------

struct PickCase {
    const char* what;
    // Spectrum bins per semitone. With 3, semitone s is read from bin 3 * s + 1, the middle one of
    // its group.
    int steps;
    std::vector<std::pair<int, std::uint16_t>> bins;  // (bin, value)
    int semitone;
    int partial;
};

// The two hundredth cases differ by a single unit in bin 20, which is semitone 1 + 19. At 100 it
// adds 70, so semitone 1 scores 10060 and beats 10000. At 99 it would still add 69 and win, so the
// expected 0 shows that the value was dropped before scoring.
TEST(PickStrongestSemitone, PickTable) {
    const PickCase cases[] = {
        {"silence", 1, {}, 0, 4},
        {"equal scores: the lower wins", 1, {{3, 500}, {4, 500}}, 3, 1},
        // 99 is below 10000 / 100 and no longer supports semitone 1
        {"below a hundredth counts nothing", 1, {{0, 10000}, {1, 9990}, {20, 99}}, 0, 1},
        {"a hundredth still counts", 1, {{0, 10000}, {1, 9990}, {20, 100}}, 1, 1},
        // K = 3: the profile reads bins 1, 4, 7, ...; bin 6 is not a semitone
        {"profile takes the note bins", 3, {{6, 9000}, {7, 100}}, 2, 1},
    };
    for (const PickCase& c : cases) {
        const int semitones = 30;
        std::vector<std::uint16_t> spectrum(static_cast<std::size_t>(semitones * c.steps), 0);
        for (auto [i, v] : c.bins) spectrum[static_cast<std::size_t>(i)] = v;
        // Positional fields: frames, sample rate, bits, channels, lowest note, semitone count,
        // steps per semitone, then two more, the last being the level window. The spectrum's size
        // must equal semitones times steps.
        AnalysisParams params{4096, 22050, 16, 1, 40, semitones, c.steps, 0, 10};
        PitchInputs in;
        // Just the parameters and the spectrum are supplied, so the pick has to manage without
        // wave, pyramid or sine table.
        in.params = &params;
        in.spectrum = spectrum.data();
        SemitonePick pick;
        ASSERT_TRUE(PickStrongestSemitone(in, &pick)) << c.what;
        EXPECT_EQ(pick.semitone, c.semitone) << c.what;
        EXPECT_EQ(pick.partial, c.partial) << c.what;
    }
}

TEST(PickStrongestSemitone, FailedProfileAllocation) {
    std::vector<std::uint16_t> spectrum(30, 1);
    AnalysisParams params{4096, 22050, 16, 1, 40, 30, 1, 0, 10};
    PitchInputs in;
    in.params = &params;
    in.spectrum = spectrum.data();
    SemitonePick pick;
    // A value that no pick can produce, so the last check proves that a failed call leaves the
    // caller's result untouched.
    pick.semitone = -7;
    AllocGate gate;
    // The gate counts allocations from 0, so this makes the very first one fail.
    gate.failAt = 0;
    EXPECT_FALSE(PickStrongestSemitone(in, &pick, &gate));
    EXPECT_EQ(pick.semitone, -7);
}

// --- The stages on the worked examples -----------------------------------

// Everything the estimate needs, built from a 16-bit mono block.
struct Analysed {
    AnalysisParams params;
    std::vector<std::int16_t> x;
    std::vector<std::uint16_t> spectrum;
    DecimationPyramid pyramid;
    std::int32_t table[kSineTableSize];
    PitchInputs in;

    Analysed(const AnalysisParams& p, std::vector<std::int16_t> samples, double refHz, double v)
        : params(p), x(std::move(samples)),
          spectrum(static_cast<std::size_t>(p.semitoneCount * p.stepsPerSemitone)) {
        // The three null outputs are pitch, peak and harmonic level: here the call just fills the
        // spectrum, and the tests run the estimate's stages themselves. A constructor cannot use
        // the ASSERT macros, so a failure is recorded but construction goes on.
        EXPECT_EQ(ZQ_AnalyzeWaveData2(x.data(), spectrum.data(), nullptr, nullptr, nullptr, &params,
                                      refHz, v),
                  0);
        EXPECT_TRUE(BuildDecimationPyramid(x.data(), p.frameCount, &pyramid));
        BuildSineTable(table);
        in.params = &params;
        in.spectrum = spectrum.data();
        in.pyramid = &pyramid;
        in.table = table;
        in.wave = x.data();
        in.referenceHz = refHz;
        in.samplesPerPeriod = v;
    }
};

struct StageCase {
    const char* what;
    AnalysisParams params;
    std::vector<Partial> partials;
    double refHz;
    double v;
    int semitone;
    int partial;
    // Where the climb starts: the picked note raised to its strongest partial, in cents. For the
    // first example that is (45 + 13) * 100 + 1200 = 7000; for the second, (40 + 11) * 100 + 2400
    // = 7500.
    Cents t0;
    Cents climbed;
    // The climbed value brought back down to the fundamental: 6984 - 1200 = 5784 for partial 2,
    // and 7467 - 2400 = 5067 for partial 4.
    Cents searchStart;
    Cents pitch;
};

TEST(EstimatePitch, WorkedExamplesStageByStage) {
    const StageCase cases[] = {
        {"dominant octave",
         {4096, 22050, 16, 1, 45, 30, 3, 0, -300},
         {{3000, 231, 0.3}, {9000, 462, 0.6}, {2000, 693, 0.9}},
         440.0, 4.0, 13, 2, 7000, 6984, 5784, 5784},
        {"dominant double octave",
         {4096, 22050, 16, 1, 40, 40, 1, 0, 50},
         {{2000, 150, 0.3}, {2500, 300, 0.6}, {1000, 450, 0.9}, {9000, 600, 1.2}},
         432.0, 100.0, 11, 4, 7500, 7467, 5067, 5069},
    };
    for (const StageCase& c : cases) {
        Analysed a(c.params, SumOfSines(4096, 22050, c.partials), c.refHz, c.v);
        SemitonePick pick;
        ASSERT_TRUE(PickStrongestSemitone(a.in, &pick));
        EXPECT_EQ(pick.semitone, c.semitone) << c.what;
        EXPECT_EQ(pick.partial, c.partial) << c.what;
        // The later stages start from the table's values, not from the previous stage's result, so
        // a failure points to the stage that caused it. The full estimate afterwards checks that
        // they are chained the same way.
        EXPECT_EQ(ClimbAmplitude(a.in, c.t0), c.climbed) << c.what;
        EXPECT_EQ(RefineByPeriodDifference(a.in, c.searchStart), c.pitch) << c.what;
        int pitch = 0;
        ASSERT_TRUE(EstimatePitch(a.in, &pitch, nullptr, nullptr));
        EXPECT_EQ(pitch, c.pitch) << c.what;
    }
}

// Silence picks semitone 0 with partial 4, so the climb starts two octaves up, finds nothing
// better and returns to the lowest note. The period search then finds equal differences everywhere
// and keeps its lowest candidate, 5 cents below. For note 36, ten periods take about 3371 frames,
// so that search still fits.
TEST(EstimatePitch, SilenceGivesLowestNoteMinusFive) {
    struct Case {
        int lowestNote;
        int pitch;
    } cases[] = {
        {48, 4795},
        {36, 3595},
        {69, 6895},
        // 30 is 46 Hz, -10 is 4.6 Hz: ten periods do not fit in 4096 frames,
        // so the search is not made and the climb's result stands
        {30, 3000},
        {-10, -1000},
    };
    for (const Case& c : cases) {
        for (int bits : {16, 8}) {
            // 8192 bytes hold 4096 16-bit frames and are more than enough for the 8-bit run.
            // Unsigned 8-bit samples rest at 128, not 0.
            std::vector<std::uint8_t> wave(8192, bits == 8 ? 128 : 0);
            AnalysisParams p{4096, 22050, bits, 1, c.lowestNote, 24, 2, 0, 10};
            // The levels start at -1 so that an expected 0 must have been written by the call.
            int pitch = 0, peak = -1, harmonic = -1;
            ASSERT_EQ(ZQ_AnalyzeWaveData2(wave.data(), nullptr, &pitch, &peak, &harmonic, &p, 440.0, 8.0), 0);
            EXPECT_EQ(pitch, c.pitch) << c.lowestNote << " bits " << bits;
            EXPECT_EQ(peak, 0);
            EXPECT_EQ(harmonic, 0);
        }
    }
}

// --- RefineByPeriodDifference at the block's edges -----------------------

TEST(RefineByPeriodDifference, SearchIsMadeOnlyWhenItFitsTheBlock) {
    // 5 periods of 5700 cents (220 Hz) at 22050 Hz: P = 501; the longest lag
    // (5695 cents) has m = 502. The search reads up to n/2 + m.
    const double hz = 440.0 * std::pow(2.0, (5697 - 6900) / 1200.0);
    struct Case {
        int frames;
        Cents expected;
    } cases[] = {
        {400, 5700},   // P > n / 2
        {1002, 5700},  // 501 + 502 runs past frame 1001
        {1006, 5697},  // 503 + 502 = 1005, the last frame: searched
        {4096, 5697},
    };
    for (const Case& c : cases) {
        auto x = SumOfSines(c.frames, 22050, {{10000.0, hz, 0.0}});
        AnalysisParams p{c.frames, 22050, 16, 1, 48, 24, 1, 0, 10};
        DecimationPyramid pyramid;
        ASSERT_TRUE(BuildDecimationPyramid(x.data(), c.frames, &pyramid));
        PitchInputs in;
        in.params = &p;
        in.pyramid = &pyramid;
        in.referenceHz = 440.0;
        EXPECT_EQ(RefineByPeriodDifference(in, 5700), c.expected) << c.frames;
    }
}

// --- MeasurePeakLevel ----------------------------------------------------

struct PeakCase {
    const char* what;
    int bits;
    int channels;
    // A negative value is a length in frames. A positive one divides the sample rate: 44100 / 100
    // = 441 frames, while INT_MAX gives 0 and is raised to one frame. The result is then
    // lengthened to two periods of the pitch if shorter, and cut to the block.
    int levelWindow;
    Cents pitch;
    // Channels are interleaved, so in stereo index 2001 is the second channel of frame 1000.
    std::vector<std::pair<int, int>> samples;  // (sample index, value); rest silent
    // Twice the largest magnitude in the window, capped at 65535.
    int level;
};

// Windows are centred on frame 1024: 441 frames start at 1024 - 220 = 804 and end at 1244. The
// 30000 samples sit just outside the edges, so a window one frame too wide would report 60000.
TEST(MeasurePeakLevel, WindowAndScale) {
    // n = 2048 frames at 44100 Hz; 6900 cents is 440 Hz (two periods 200
    // frames), 3300 cents 55 Hz (two periods 1603 frames).
    const PeakCase cases[] = {
        {"-512: frames 768 ... 1279", 16, 1, -512, 6900, {{768, 1000}, {1279, -1200}, {767, 30000}, {1280, 30000}}, 2400},
        {"100 at 44100 Hz: 441 frames, 804 ... 1244", 16, 1, 100, 6900, {{804, 900}, {1244, 1000}, {803, 30000}, {1245, 30000}}, 2000},
        {"two periods are longer: 223 ... 1825", 16, 1, -10, 3300, {{223, 700}, {1825, 800}, {222, 30000}, {1826, 30000}}, 1600},
        {"window beyond the block: all of it", 16, 1, -5000, 6900, {{0, 1000}, {2047, 3000}}, 6000},
        {"INT_MIN frames: all of it", 16, 1, INT_MIN, 6900, {{0, 1000}}, 2000},
        {"INT_MAX: one frame, then two periods", 16, 1, INT_MAX, 6900, {{924, 100}, {1123, 200}, {923, 30000}}, 400},
        {"-32768 saturates", 16, 1, -512, 6900, {{1000, -32768}}, 65535},
        {"32767", 16, 1, -512, 6900, {{1000, 32767}}, 65534},
        {"stereo counts both channels", 16, 2, -512, 6900, {{2001, -5000}, {2000, 10}}, 10000},
        {"8-bit: byte 0 is -32768", 8, 1, -512, 6900, {{1000, 0}}, 65535},
        {"8-bit: byte 255 is 32512", 8, 2, -512, 6900, {{2001, 255}}, 65024},
        {"8-bit silence", 8, 1, -512, 6900, {}, 0},
    };
    for (const PeakCase& c : cases) {
        const int n = 2048;
        const int bytes = n * c.channels * c.bits / 8;
        std::vector<std::uint8_t> wave(static_cast<std::size_t>(bytes), c.bits == 8 ? 128 : 0);
        for (auto [i, v] : c.samples) {
            if (c.bits == 8) {
                wave[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
            } else {
                // The index counts 16-bit samples here, whereas in the 8-bit branch it counts
                // bytes.
                StoreInt16(wave.data(), i, static_cast<std::int16_t>(v));
            }
        }
        AnalysisParams p{n, 44100, c.bits, c.channels, 48, 24, 1, 0, c.levelWindow};
        PitchInputs in;
        in.params = &p;
        in.wave = wave.data();
        in.referenceHz = 440.0;
        EXPECT_EQ(MeasurePeakLevel(in, c.pitch), c.level) << c.what;
    }
}

}  // namespace
}  // namespace tarnolim::analysis
