// End-to-end runs of the tarnolim tool: files generated here with libsndfile,
// the tool run as a separate program, its outputs read back and checked
// against plain references computed here.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using tarnolim::tool_test::Quote;
using tarnolim::tool_test::RunResult;
using tarnolim::tool_test::RunTool;
using tarnolim::tool_test::Slurp;

// The cells of one CSV line, empty ones included (also a last empty one).
std::vector<std::string> SplitCsv(const std::string& line) {
    // Starting with one empty cell makes the count the number of commas plus one: "1,,2," gives
    // "1", "", "2", "", and an empty line gives a single empty cell. Quotes have no meaning here,
    // so a comma inside a quoted cell would split it.
    std::vector<std::string> cells(1);
    for (char c : line) {
        if (c == ',')
            cells.emplace_back();
        else
            cells.back() += c;
    }
    return cells;
}

// Sound as the tests see it: samples on the 16-bit scale, interleaved.
struct Sound {
    // A default Sound, as ReadSound returns it on failure, has no samples and one channel, so
    // Frames() is 0. Frames() divides by channels, which therefore must not be set to 0.
    int rate = 0;
    int channels = 1;
    // libsndfile's container and encoding bits in one value, for instance SF_FORMAT_WAV |
    // SF_FORMAT_PCM_16; SF_FORMAT_TYPEMASK and SF_FORMAT_SUBMASK take them apart again.
    int format = 0;
    std::vector<int> samples;
    std::int64_t Frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
};

// Returns void because gtest's ASSERT macros leave the function with a plain return. A failed
// assertion here ends this helper and marks the test as failed, but the calling test goes on. The
// container comes from sound.format and not from the name, so callers must keep the two in step.
void WriteSound(const fs::path& path, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Counts single samples, not frames, as sf_write_double and sf_write_int expect: 2000 stereo
    // frames are 4000 here.
    const auto count = static_cast<sf_count_t>(sound.samples.size());
    // Float encodings take real numbers with full scale at 1.0, so 16384 on the 16-bit scale is
    // written as 0.5 and -32768 as -1.0.
    if ((sound.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        std::vector<double> real(sound.samples.begin(), sound.samples.end());
        for (double& v : real) v /= 32768.0;
        ASSERT_EQ(sf_write_double(f, real.data(), count), count);
    } else {
        // sf_write_int takes 32-bit full scale: the 16-bit value in the top half.
        std::vector<int> wide(sound.samples.begin(), sound.samples.end());
        // The samples must lie in the 16-bit range for this product to fit an int: -32768 * 65536
        // is exactly the lowest 32-bit value. A narrower encoding keeps the top bits, so 8960 (35
        // * 256) is stored as 35 in 8 bits.
        for (int& v : wide) v *= 65536;
        ASSERT_EQ(sf_write_int(f, wide.data(), count), count);
    }
    sf_close(f);
}

// An unreadable file marks the test as failed and gives an empty Sound, so the caller runs on;
// tests that index into the samples compare the sizes first for this reason. Reading as short puts
// integer encodings on the 16-bit scale, an 8-bit 35 coming back as 8960.
Sound ReadSound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Sound sound;
    if (!f) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return sound;
    }
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.format = info.format;
    // sf_readf_short counts in frames and stores one value per channel for each, so the buffer
    // needs frames times channels.
    std::vector<short> s(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(f, s.data(), info.frames);
    sf_close(f);
    sound.samples.assign(s.begin(), s.end());
    return sound;
}

// A voiced tone: harmonics k = 1, 2, ... of f0 with the given amplitudes.
Sound Tone(int rate, double seconds, double f0, const std::vector<double>& amplitudes,
           int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    // The sum of the amplitudes must stay within 16 bits, since nothing clamps here and WriteSound
    // relies on that range. Neither the length nor the samples are rounded, both are truncated:
    // 0.5 s at 11025 Hz gives 5512 frames, not 5513.
    Sound sound;
    sound.rate = rate;
    sound.channels = channels;
    sound.format = format;
    auto frames = static_cast<std::int64_t>(seconds * rate);
    for (std::int64_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (std::size_t k = 0; k < amplitudes.size(); ++k)
            v += amplitudes[k] * std::sin(2.0 * M_PI * f0 * static_cast<double>(k + 1) *
                                          static_cast<double>(i) / rate);
        // Channel c carries the tone divided by c + 1: a value of 9000.7 becomes 9000 on the left,
        // 4500 on the right and 3000 in a third channel. The differing levels let a test notice
        // swapped or merged channels.
        for (int c = 0; c < channels; ++c) sound.samples.push_back(static_cast<int>(v) / (c + 1));
    }
    return sound;
}

// Six harmonics that fall off in strength. They add up to 15200 at most, below half of the 16-bit
// range whatever their phases.
const std::vector<double> kVoice = {6000, 4000, 2500, 1500, 800, 400};

// Gives each test an empty directory of its own under the build's work directory, and wraps the
// runs of the tool, whose arguments are paths inside it. Nothing removes the directory after a
// test, so its files stay until the same test runs again.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Parameterised tests have slashes in their names, as in "Errors/ErrorTest", which would
        // otherwise turn into nested directories.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::path(TARNOLIM_TOOL_WORK_DIR) / name;
        // Leftovers of an earlier run must go first: Entries() would list them, and a file already
        // there changes what the tool does, as the clip command's refusal of an existing output
        // shows.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    RunResult Run(const std::vector<std::string>& args) const {
        // The captured output goes beside the test's directory, not into it. Inside, the two files
        // would appear in Entries(), and the comparison of the directory before and after a
        // failing run would not hold.
        return RunTool(args, dir_.parent_path() / (dir_.filename().string() + ".stdout"),
                       dir_.parent_path() / (dir_.filename().string() + ".stderr"));
    }

    // For runs that should succeed. A nonzero status is recorded with the tool's error text, but
    // the test continues, so later checks on the missing output may fail as well.
    RunResult RunOk(const std::vector<std::string>& args) const {
        RunResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }

    // Sorted because a directory iterator gives its entries in no particular order, and the lists
    // are compared as a whole. Subdirectories are named but not entered.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Median pitch in cents of the voiced points, as the tool's analyze reports it.
    double MedianPitch(const std::string& file) {
        // The curve is read from a CSV next to the sound, named after it ("in.wav.csv"), so two
        // sounds do not share one. It is removed again below to leave the directory as it was.
        std::string csv = Path(file + ".csv");
        RunResult r = RunOk({"analyze", Path(file), "--csv", csv, "--summary"});
        std::ifstream in(csv);
        std::string line;
        // Drops the header line, whose first cells are not numbers and would make std::stoi throw
        // if they were taken as data.
        std::getline(in, line);
        std::vector<int> cents;
        while (std::getline(in, line)) {
            std::vector<std::string> cells = SplitCsv(line);
            // Cell 6 is the voiced flag and cell 1 the pitch in cents. The flag is tested first
            // because unvoiced points have an empty pitch cell, which std::stoi cannot parse.
            if (cells.size() >= 7 && cells[6] == "1") cents.push_back(std::stoi(cells[1]));
        }
        fs::remove(csv);
        // With no voiced point there is no middle element to take, so the test is marked as failed
        // and 0 stands in for the pitch.
        if (cents.empty()) {
            ADD_FAILURE() << file << ": no voiced points\n" << r.out;
            return 0.0;
        }
        std::sort(cents.begin(), cents.end());
        // For an even count this is the upper of the two middle values: of four points, the third.
        // The median keeps a few stray points, such as octave errors, from moving the result as a
        // mean would.
        return cents[cents.size() / 2];
    }

    fs::path dir_;
};

// The scale has 100 cents to a semitone and A at 440 Hz on 6900, so cents / 100 is the MIDI note:
// 220 Hz gives 5700 and 196 Hz very nearly 5500. The frequency must be above zero.
double CentsOf(double hz) { return 1200.0 * std::log2(hz / 440.0) + 6900.0; }
// The inverse of CentsOf for whole cents: 5700 gives 220 Hz, and 6430 about 335.4 Hz.
double FreqOfCents(int cents) { return 440.0 * std::pow(2.0, (cents - 6900) / 1200.0); }

// ---------------------------------------------------------------------------
// Reading and writing formats

struct FormatCase {
    // Also becomes the last part of the gtest name, so it must be unique among the cases and hold
    // just letters, digits and underscores.
    const char* name;
    int inputFormat;
    // The extension of this name is what selects the container the tool writes.
    const char* output;
    // Compared with the encoding bits of the output alone; the container bits are masked away.
    int expectedOutputSub;
    bool notice;
};

// gtest finds this by its name and uses it to print the parameter; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTest : public ToolTest, public ::testing::WithParamInterface<FormatCase> {};

// 8- and 16-bit data are processed as they are, other formats as 16-bit
// with a notice; a gain of 0 dB passes the samples through unchanged.
TEST_P(FormatTest, GainOfZeroKeepsSamplesAtTheirWidth) {
    const FormatCase& c = GetParam();
    Sound in = Tone(8000, 0.25, 300.0, {9000, 3000}, 2, c.inputFormat);
    // Values every format holds exactly: multiples of 256 for the 8-bit ones.
    for (int& s : in.samples) s = s / 256 * 256;
    // The extension follows the container bits, because WriteSound writes that container whatever
    // the file is called.
    std::string ext = (c.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF   ? ".aiff"
                      : (c.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? ".flac"
                                                                              : ".wav";
    WriteSound(Path("in" + ext), in);
    RunResult r = RunOk({"gain", Path("in" + ext), Path(c.output), "--db", "0"});
    // Compares two truths, so it fails both when an expected notice is missing and when one
    // appears for data that needs no conversion.
    EXPECT_EQ(r.err.find("converted to 16-bit") != std::string::npos, c.notice) << r.err;
    Sound out = ReadSound(Path(c.output));
    EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, c.expectedOutputSub);
    EXPECT_EQ(out.rate, 8000);
    EXPECT_EQ(out.channels, 2);
    // Exact equality can be asked of all widths because a multiple of 256 needs no rounding: 8960
    // is 35 in 8 bits and 8960 * 256 in 24 bits, and both read back as 8960.
    EXPECT_EQ(out.samples, in.samples);
}

// The AIFF case ends in a different encoding on purpose: AIFF holds signed 8-bit samples, while
// WAV holds 8-bit samples unsigned, so the same values come out as PCM_U8. The lambda at the end
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(
        FormatCase{"wav_u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "out.wav", SF_FORMAT_PCM_U8, false},
        FormatCase{"aiff_s8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, "out.wav", SF_FORMAT_PCM_U8,
                   false},
        FormatCase{"wav_16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.aiff", SF_FORMAT_PCM_16,
                   false},
        FormatCase{"flac_16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", SF_FORMAT_PCM_16,
                   false},
        // Wider encodings are processed as 16-bit and written back in their own.
        FormatCase{"wav_24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", SF_FORMAT_PCM_24, true},
        FormatCase{"wav_float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", SF_FORMAT_FLOAT,
                   true},
        FormatCase{"wav_24_to_flac", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.flac", SF_FORMAT_PCM_24,
                   true},
        // A container that cannot hold the encoding takes 16 bits.
        FormatCase{"wav_float_to_flac", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", SF_FORMAT_PCM_16,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, InfoReportsFormatLengthAndPeaksPerChannel) {
    Sound in = Tone(11025, 0.5, 200.0, {12000, 5000}, 2);
    // Odd indices are the right channel in interleaved stereo, so this is frame 50. The left
    // channel's extremes, gathered below, are not touched by it.
    in.samples[101] = -32768;  // a right-channel extreme
    WriteSound(Path("in.wav"), in);
    // Each starts at the opposite end of the range, so the first sample replaces both. The loop
    // steps by two and thus sees the left channel alone.
    int maxL = -32768, minL = 32767;
    for (std::size_t i = 0; i < in.samples.size(); i += 2) {
        maxL = std::max(maxL, in.samples[i]);
        minL = std::min(minL, in.samples[i]);
    }
    RunResult r = RunOk({"info", Path("in.wav")});
    EXPECT_NE(r.out.find("rate:      11025 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channels:  2 (stereo)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames:    5512"), std::string::npos) << r.out;
    // The peak is a magnitude. That of -32768 is 32768, one more than a signed 16-bit value can
    // hold, so this fails if the tool takes the absolute value in 16 bits.
    EXPECT_NE(r.out.find("right 32768"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("left " + std::to_string(minL) + " ... " + std::to_string(maxL)),
              std::string::npos)
        << r.out;
}

TEST_F(ToolTest, TheEmbeddedClipIsTheInputNamedAtClip) {
    RunResult r = RunOk({"info", "@clip"});
    EXPECT_NE(r.out.find("embedded speech clip"), std::string::npos);
    EXPECT_NE(r.out.find("channels:  1 (mono)"), std::string::npos);
    EXPECT_NE(r.out.find("processed: 16-bit\n"), std::string::npos);
    RunOk({"clip", Path("clip.wav")});
    Sound clip = ReadSound(Path("clip.wav"));
    EXPECT_EQ(clip.channels, 1);
    // The clip's exact length is not fixed here, just that it lies between two and six seconds at
    // whatever rate it has.
    EXPECT_GT(clip.Frames(), 2 * clip.rate);
    EXPECT_LT(clip.Frames(), 6 * clip.rate);
}

// ---------------------------------------------------------------------------
// Level, mixing and channels against plain references

TEST_F(ToolTest, GainAndFadeScaleByTheirGains) {
    Sound in = Tone(8000, 0.5, 250.0, {20000, 8000});
    WriteSound(Path("in.wav"), in);
    EXPECT_EQ(RunOk({"gain", Path("in.wav"), Path("g.wav"), "--db", "-6", "--quiet"}).err, "");
    RunOk({"fade", Path("in.wav"), Path("f.wav"), "--in", "0.1", "--out", "0.05"});
    // A gain that saturates says so.
    EXPECT_NE(RunOk({"gain", Path("in.wav"), Path("loud.wav"), "--db", "12"}).err.find("clip"),
              std::string::npos);
    Sound g = ReadSound(Path("g.wav"));
    Sound f = ReadSound(Path("f.wav"));
    ASSERT_EQ(g.samples.size(), in.samples.size());
    ASSERT_EQ(f.samples.size(), in.samples.size());
    // About 0.5012, so a sample of 20000 must come out as 10023: the expected value below is cut
    // toward zero, not rounded.
    const double gain = std::pow(10.0, -6.0 / 20.0);
    // The fades in samples at 8000 Hz: 0.1 s is 800 and 0.05 s is 400, out of 4000 in all.
    const int n = static_cast<int>(in.samples.size()), fadeIn = 800, fadeOut = 400;
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(g.samples[i], static_cast<int>(in.samples[i] * gain)) << i;
        double w = 1.0;
        // The ramp begins at 0 and reaches a half at sample 400; sample 800 is the first at full
        // level.
        if (i < fadeIn) w = i * (1.0 / fadeIn);
        // This may overwrite w instead of multiplying it because the two fades do not overlap
        // here. The fade out starts at exactly 1 on sample 3600 and ends at 1/400 on the last
        // sample, not at 0.
        if (i >= n - fadeOut) w = 1.0 - (i - (n - fadeOut)) * (1.0 / fadeOut);
        // The ramps carry their gain as running sums: allow the one step of
        // truncation that can make.
        ASSERT_NEAR(f.samples[i], in.samples[i] * w, 1.01) << i;
    }
    EXPECT_EQ(f.samples[0], 0);
}

TEST_F(ToolTest, MixSaturatesAndChannelsRewriteBothSides) {
    // The first input has 2400 stereo frames and the second 1600 mono ones, so the mix has to
    // cover both a shorter B and the spreading of one channel over two.
    Sound a = Tone(8000, 0.3, 200.0, {25000}, 2);
    Sound b = Tone(8000, 0.2, 300.0, {20000});
    WriteSound(Path("a.wav"), a);
    WriteSound(Path("b.wav"), b);
    RunOk({"mix", Path("a.wav"), Path("b.wav"), Path("m.wav")});
    Sound m = ReadSound(Path("m.wav"));
    ASSERT_EQ(m.channels, 2);
    ASSERT_EQ(m.Frames(), a.Frames());
    for (std::int64_t i = 0; i < m.Frames(); ++i)
        for (int c = 0; c < 2; ++c) {
            // Past the end of the mono input nothing is added, so the last 800 frames must equal
            // the first input.
            int add = i < b.Frames() ? b.samples[i] : 0;
            // The sum is formed in int and then limited: 25000 + 20000 must give 32767, where
            // 16-bit arithmetic would wrap round to a negative value.
            ASSERT_EQ(m.samples[2 * i + c], std::clamp(a.samples[2 * i + c] + add, -32768, 32767));
        }

    // An 8-bit mono B joins a 16-bit stereo A widened, in both channels.
    Sound b8 = Tone(8000, 0.2, 300.0, {20000}, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    // Brings the reference to what an 8-bit file can hold: 20000 becomes 19968, which is 78 * 256.
    // Widening the stored 78 then has to give 19968 again for the exact comparison below.
    for (int& v : b8.samples) v = v / 256 * 256;
    WriteSound(Path("b8.wav"), b8);
    RunResult r8 = RunOk({"mix", Path("a.wav"), Path("b8.wav"), Path("m8.wav")});
    EXPECT_NE(r8.err.find("is 8-bit; mixed as 16-bit"), std::string::npos) << r8.err;
    Sound m8 = ReadSound(Path("m8.wav"));
    ASSERT_EQ(m8.samples.size(), a.samples.size());
    EXPECT_EQ(m8.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    for (std::int64_t i = 0; i < m8.Frames(); ++i)
        for (int c = 0; c < 2; ++c) {
            int add = i < b8.Frames() ? b8.samples[i] : 0;
            ASSERT_EQ(m8.samples[2 * i + c], std::clamp(a.samples[2 * i + c] + add, -32768, 32767));
        }

    struct Case {
        const char* mode;
        // A plain function pointer, which lambdas without captures convert to. Both sides of the
        // output must equal its result. The right channel is half the left, so the modes can be
        // told apart: for 25000 and 12500, diff gives 6250, mean 18750, left 25000 and right
        // 12500.
        int (*expect)(int l, int r);
    } cases[] = {
        {"diff", [](int l, int r) { return (l - r) / 2; }},
        {"mean", [](int l, int r) { return (l + r) / 2; }},
        {"left", [](int l, int) { return l; }},
        {"right", [](int, int r) { return r; }},
    };
    for (const Case& c : cases) {
        // Named after the mode, so that no case can read the output of another.
        std::string out = Path(std::string(c.mode) + ".wav");
        RunOk({"channels", Path("a.wav"), out, "--mode", c.mode});
        Sound s = ReadSound(out);
        ASSERT_EQ(s.samples.size(), a.samples.size()) << c.mode;
        for (std::size_t i = 0; i < s.samples.size(); i += 2) {
            int want = c.expect(a.samples[i], a.samples[i + 1]);
            ASSERT_EQ(s.samples[i], want) << c.mode << " frame " << i / 2;
            ASSERT_EQ(s.samples[i + 1], want) << c.mode << " frame " << i / 2;
        }
    }
    // From mono to stereo the frame count stays and the sample count doubles, with the one channel
    // repeated on both sides.
    RunOk({"channels", Path("b.wav"), Path("st.wav"), "--mode", "stereo"});
    Sound st = ReadSound(Path("st.wav"));
    ASSERT_EQ(st.Frames(), b.Frames());
    for (std::int64_t i = 0; i < st.Frames(); ++i) {
        ASSERT_EQ(st.samples[2 * i], b.samples[i]);
        ASSERT_EQ(st.samples[2 * i + 1], b.samples[i]);
    }
}

TEST_F(ToolTest, EqualiserBoostsItsBandAndAppliesVolumeAndBalance) {
    // The level leaves room for the boost below: 8000 raised by 6 dB is about 15960, well inside
    // 16 bits, so no clipping can disturb the measured peak.
    Sound in = Tone(16000, 0.5, 1000.0, {8000}, 2);
    WriteSound(Path("in.wav"), in);
    // No band: only the volume and balance stage, truncating toward zero.
    RunOk({"eq", Path("in.wav"), Path("vb.wav"), "--volume", "0.5", "--balance", "0.5"});
    Sound vb = ReadSound(Path("vb.wav"));
    ASSERT_EQ(vb.samples.size(), in.samples.size());
    for (std::size_t i = 0; i < in.samples.size(); i += 2) {
        // A balance of 0.5 turns down the left side by half and leaves the right at the volume
        // alone. With the left at 8000 and the right at 4000, both come out at 2000.
        ASSERT_EQ(vb.samples[i], static_cast<int>(in.samples[i] * (0.5 * (1.0 - 0.5)))) << i;
        ASSERT_EQ(vb.samples[i + 1], static_cast<int>(in.samples[i + 1] * 0.5)) << i;
    }
    // +6 dB at the tone's frequency doubles it once the filter has settled.
    RunOk({"eq", Path("in.wav"), Path("boost.wav"), "--band", "1000:6"});
    Sound boost = ReadSound(Path("boost.wav"));
    int peakIn = 0, peakOut = 0;
    // Index 4000 is frame 2000 in interleaved stereo, so the first 0.125 s, where the filter is
    // still settling, is left out. Stepping by two measures the left channel alone.
    for (std::size_t i = 4000; i < in.samples.size(); i += 2) {
        peakIn = std::max(peakIn, std::abs(in.samples[i]));
        peakOut = std::max(peakOut, std::abs(boost.samples[i]));
    }
    // The expected factor is about 1.995, and the peak may differ from it by 2 percent of the
    // input's peak, roughly 160 steps.
    EXPECT_NEAR(peakOut, peakIn * std::pow(10.0, 6.0 / 20.0), peakIn * 0.02);
}

// ---------------------------------------------------------------------------
// Errors: status 2, a message naming the problem, and no output left behind

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "@x" stands for the path of x in the test's directory
    // A part of the expected error text, searched for anywhere in the tool's standard error.
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorTest : public ToolTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTest, FailsWithStatusTwoAndLeavesNoOutput) {
    const ErrorCase& c = GetParam();
    WriteSound(Path("in.wav"), Tone(8000, 0.5, 200.0, {8000}));
    WriteSound(Path("in3.wav"), Tone(8000, 0.1, 200.0, {8000}, 3));
    // The name promises audio and the content does not, so this input has to be refused by what it
    // holds and not by its extension.
    std::ofstream(Path("text.wav")) << "not audio at all\n";
    // An existing output must survive a failed run untouched.
    std::ofstream(Path("keep.wav")) << "previous output\n";
    // Taken after all the inputs are written, so a difference after the run can come just from the
    // tool.
    std::vector<std::string> before = Entries();
    // Kept for the cases that name the input itself as the output: a refusal that came after
    // opening the file for writing would already have emptied it.
    std::string inBytes = Slurp(Path("in.wav"));

    std::vector<std::string> args;
    // "@in.wav" becomes the path of in.wav, and "@" alone becomes the directory itself, which the
    // directory_input case depends on. Arguments without the sign, such as option names and
    // numbers, pass unchanged.
    for (const std::string& a : c.args)
        args.push_back(a[0] == '@' ? Path(a.substr(1)).string() : a);
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // Searching backwards from position 0 can match at the very start alone, so this tests that
    // the message begins with the prefix.
    EXPECT_EQ(r.err.rfind("tarnolim: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Entries(), before);  // no output, no temporary file
    EXPECT_EQ(Slurp(Path("in.wav")), inBytes);
    EXPECT_EQ(Slurp(Path("keep.wav")), "previous output\n");
}

// The cases that name keep.wav as their output fail on a property of the sound: its rate, length
// or channel count. The 4000 Hz band sits exactly on half of the 8000 Hz rate, so the limit itself
// is refused, and the 2 s fade exceeds a 0.5 s file. Checks of that kind must come before an
// existing output is replaced.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorTest,
    ::testing::Values(
        ErrorCase{"missing_input", {"gain", "@nothing.wav", "@out.wav", "--db", "1"},
                  "nothing.wav: cannot open"},
        ErrorCase{"not_audio", {"gain", "@text.wav", "@out.wav", "--db", "1"},
                  "text.wav: not a readable audio file"},
        ErrorCase{"three_channels", {"gain", "@in3.wav", "@out.wav", "--db", "1"},
                  "3 channels"},
        ErrorCase{"directory_input", {"info", "@"}, "is a directory"},
        ErrorCase{"output_is_input", {"gain", "@in.wav", "@in.wav", "--db", "1"},
                  "is an input of this run"},
        ErrorCase{"unknown_extension", {"gain", "@in.wav", "@out.xyz", "--db", "1"},
                  "cannot write .xyz files; the formats written are .wav"},
        ErrorCase{"no_extension", {"gain", "@in.wav", "@out", "--db", "1"},
                  "cannot tell the output format from the name; the formats written are .wav"},
        ErrorCase{"mp3_output", {"gain", "@in.wav", "@out.mp3", "--db", "1"}, "cannot write .mp3 files"},
        ErrorCase{"missing_directory", {"gain", "@in.wav", "@none/out.wav", "--db", "1"},
                  "cannot create the output"},
        ErrorCase{"factor_zero", {"stretch", "@in.wav", "@out.wav", "--factor", "0"}, "--factor"},
        ErrorCase{"factor_nan", {"stretch", "@in.wav", "@out.wav", "--factor", "nan"},
                  "not a number"},
        ErrorCase{"missing_factor", {"stretch", "@in.wav", "@out.wav"},
                  "--factor, --tempo or --duration is required"},
        ErrorCase{"factor_and_tempo", {"stretch", "@in.wav", "@out.wav", "--factor", "2", "--tempo", "2"},
                  "excludes"},
        ErrorCase{"missing_semitones", {"pitch", "@in.wav", "@out.wav"}, "--semitones or --cents is required"},
        ErrorCase{"unknown_option", {"gain", "@in.wav", "@out.wav", "--db", "1", "--loud"},
                  "--loud"},
        ErrorCase{"glide_without_varispeed",
                  {"pitch", "@in.wav", "@out.wav", "-s", "2", "--glide-to", "4"},
                  "--glide-to requires --varispeed"},
        ErrorCase{"band_syntax", {"eq", "@in.wav", "@out.wav", "--band", "1000"}, "HZ:DB"},
        ErrorCase{"band_above_nyquist", {"eq", "@in.wav", "@keep.wav", "--band", "4000:3"},
                  "below half the sample rate"},
        ErrorCase{"fade_too_long", {"fade", "@in.wav", "@keep.wav", "--in", "2"},
                  "longer than"},
        ErrorCase{"matrix_on_mono", {"channels", "@in.wav", "@keep.wav", "--mode", "diff"},
                  "needs a stereo file"},
        ErrorCase{"mix_missing_second", {"mix", "@in.wav", "@nothing.wav", "@out.wav"},
                  "nothing.wav: cannot open"},
        ErrorCase{"csv_output_is_input", {"analyze", "@in.wav", "--csv", "@in.wav"},
                  "is an input of this run"},
        // A lone name is refused, never taken as the output for the embedded
        // clip: a forgotten OUT must not replace a file or make one.
        ErrorCase{"lone_name_exists", {"gain", "@keep.wav", "--db", "1"}, "keep.wav: no output file given"},
        ErrorCase{"lone_name_new", {"stretch", "@voce.wav", "--factor", "1.25"}, "voce.wav: no output file given"},
        ErrorCase{"clip_over_a_file", {"clip", "@keep.wav"}, "keep.wav: exists"},
        ErrorCase{"info_without_input", {"info"}, "IN is required"},
        ErrorCase{"no_paths", {"stretch", "--factor", "1.2"}, "OUT is required"},
        ErrorCase{"unknown_command", {"strech", "@in.wav", "@out.wav"},
                  "'strech' is not a command; the commands are info, stretch"},
        ErrorCase{"no_command", {}, "no command given"},
        ErrorCase{"fade_nothing", {"fade", "@in.wav", "@out.wav"}, "fade: nothing to do"},
        ErrorCase{"eq_nothing", {"eq", "@in.wav", "@out.wav"}, "eq: nothing to do"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Time and pitch, measured by the tool's own analysis

TEST_F(ToolTest, PitchShiftsMoveThePitchByTheirInterval) {
    Sound in = Tone(22050, 1.5, 196.0, kVoice);
    WriteSound(Path("in.wav"), in);
    // Shifts are judged against the measured pitch of the input and not the nominal 196 Hz, so a
    // constant bias of the analysis cancels out.
    const double base = MedianPitch("in.wav");
    EXPECT_NEAR(base, CentsOf(196.0), 10.0);

    // A plain shift keeps the 33075 frames of the input. Varispeed plays the sound faster or
    // slower, so the length is divided by 2^(semitones / 12): an octave up leaves 16537.5 frames,
    // rounded to 16538, and seven semitones down gives about one and a half times the input.
    struct Case {
        std::vector<std::string> args;
        double cents;
        std::int64_t frames;
    } cases[] = {
        {{"-s", "3"}, 300.0, in.Frames()},
        {{"-s", "-5"}, -500.0, in.Frames()},
        {{"-s", "12", "--varispeed"}, 1200.0, std::llround(in.Frames() / 2.0)},
        {{"-s", "-7", "--varispeed"}, -700.0,
         std::llround(in.Frames() / std::pow(2.0, -7.0 / 12.0))},
    };
    // Numbers the outputs, so a failure message that names one also tells which case it was.
    int k = 0;
    for (const Case& c : cases) {
        std::string out = "out" + std::to_string(k++);
        out += ".wav";
        std::vector<std::string> args = {"pitch", Path("in.wav"), Path(out)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOk(args);
        Sound s = ReadSound(Path(out));
        EXPECT_EQ(s.Frames(), c.frames) << out;
        EXPECT_NEAR(MedianPitch(out) - base, c.cents, 15.0) << out;
    }

    // 8-bit stereo stays 8-bit stereo and moves as far.
    WriteSound(Path("in8.wav"), Tone(22050, 1.5, 196.0, kVoice, 2,
                                     SF_FORMAT_WAV | SF_FORMAT_PCM_U8));
    const double base8 = MedianPitch("in8.wav");
    RunOk({"pitch", Path("in8.wav"), Path("out8.wav"), "-s", "4"});
    Sound s8 = ReadSound(Path("out8.wav"));
    // The 8-bit input was made with the same rate and duration as the first, so the first one's
    // frame count serves for it too.
    EXPECT_EQ(s8.Frames(), in.Frames());
    EXPECT_EQ(s8.channels, 2);
    EXPECT_EQ(s8.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_U8);
    EXPECT_NEAR(MedianPitch("out8.wav") - base8, 400.0, 15.0);

    // A glide from 0 to +12 semitones: the file plays at a mean rate of 1.5.
    RunOk({"pitch", Path("in.wav"), Path("glide.wav"), "-s", "0", "--varispeed",
           "--glide-to", "12"});
    // The playing rate runs from 1 to 2, and 33075 frames at a mean of 1.5 take 22050.
    EXPECT_EQ(ReadSound(Path("glide.wav")).Frames(), std::llround(2.0 * in.Frames() / 3.0));
}

// The pitch shift of a long file holds a bounded part of it at a time,
// several chunks on as many threads at most, and stays under 100 MB at any
// length: the peak of the tool's process as the kernel counts it, minutes
// of stereo at 44.1 kHz and at 96 kHz (where fewer chunks fit at once).
TEST_F(ToolTest, PitchShiftOfALongFileStaysUnder100MB) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory counts in the peak";
#else
    struct Case {
        int rate;
        // Must be whole, because the file is written in blocks of one second and the loop cuts off
        // a fraction.
        double seconds;
    } cases[] = {{44100, 120.0}, {96000, 45.0}};
    for (const Case& c : cases) {
        // Written a second at a time, so that this process stays small: the
        // tool's process starts as a copy of it, and the peak counts that.
        const std::string name = "long" + std::to_string(c.rate) + ".wav";
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(Path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        const Sound second = Tone(c.rate, 1.0, 150.0, kVoice, 2);  // whole periods
        // Holds one second of both channels. 150 Hz fits a second exactly 150 times, so repeating
        // the block joins without a jump that would sound as a click.
        std::vector<short> block(second.samples.begin(), second.samples.end());
        for (int k = 0; k < static_cast<int>(c.seconds); ++k)
            ASSERT_EQ(sf_writef_short(f, block.data(), c.rate), c.rate);
        // The file must be closed before the tool reads it, since closing is what flushes the data
        // and completes the length in the header.
        sf_close(f);
        RunOk({"pitch", Path(name), Path("out.wav"), "-s", "3"});
        rusage usage{};
        // Reports on the child processes that have ended and been waited for, and its peak is the
        // largest of them so far. The second case therefore cannot read lower than the first, and
        // runs from earlier tests in this process count as well. Linux gives ru_maxrss in
        // kilobytes, so the limit is 102400.
        ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
        EXPECT_LT(usage.ru_maxrss, 100 * 1024) << c.rate << " Hz: peak " << usage.ru_maxrss << " kB";
        // Opening the output is enough to learn its frame count from the header, so the samples,
        // 5292000 frames in the first case, are not loaded into this process.
        SF_INFO written{};
        SNDFILE* out = sf_open(Path("out.wav").c_str(), SFM_READ, &written);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        sf_close(out);
        EXPECT_EQ(written.frames, static_cast<sf_count_t>(c.seconds) * c.rate);
        // The input is about 21 MB in the first case and 17 MB in the second.
        fs::remove(Path(name));
    }
#endif
}

TEST_F(ToolTest, StretchesChangeTheLengthAndKeepThePitch) {
    // 16-bit mono, and 8-bit stereo, which stays 8-bit.
    const Sound inputs[] = {Tone(16000, 1.5, 220.0, kVoice),
                            Tone(16000, 1.5, 220.0, kVoice, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_U8)};
    struct Case {
        std::vector<std::string> args;
        double factor;
    } cases[] = {
        {{"--factor", "1.25"}, 1.25},
        {{"--factor", "0.8"}, 0.8},
        {{"--factor", "1.5", "--stream"}, 1.5},
        {{"--factor", "0.7", "--stream", "--splice", "zero", "--fade", "linear"}, 0.7},
        {{"--factor", "1.3", "--stream", "--splice", "none", "--fade", "mean"}, 1.3},
    };
    // Inputs and outputs share this counter: in0 is followed by out0 to out4, then in5 by out5 to
    // out9, so nothing is overwritten.
    int k = 0;
    for (const Sound& in : inputs) {
        std::string name = "in" + std::to_string(k);
        name += ".wav";
        WriteSound(Path(name), in);
        const double base = MedianPitch(name);
        for (const Case& c : cases) {
            std::string out = "out" + std::to_string(k++);
            out += ".wav";
            std::vector<std::string> args = {"stretch", Path(name), Path(out)};
            args.insert(args.end(), c.args.begin(), c.args.end());
            RunOk(args);
            Sound s = ReadSound(Path(out));
            // The length must be exact to the frame in both modes: 24000 frames by 1.25 are 30000,
            // and by 0.7 they are 16800.
            EXPECT_EQ(s.Frames(), std::llround(in.Frames() * c.factor)) << out;
            EXPECT_EQ(s.channels, in.channels) << out;
            EXPECT_EQ(s.format & SF_FORMAT_SUBMASK, in.format & SF_FORMAT_SUBMASK) << out;
            EXPECT_NEAR(MedianPitch(out), base, 10.0) << out;
        }
    }
}

TEST_F(ToolTest, FormantShiftKeepsLengthAndPitch) {
    Sound in = Tone(22050, 1.0, 150.0, kVoice, 2);
    WriteSound(Path("in.wav"), in);
    const double base = MedianPitch("in.wav");
    // The ratio is kept as text so that the same string serves as the option's value and in the
    // output's name.
    for (const char* ratio : {"0.8", "1.3"}) {
        std::string out = std::string("out") + ratio + ".wav";
        RunOk({"formant", Path("in.wav"), Path(out), "--ratio", ratio});
        Sound s = ReadSound(Path(out));
        EXPECT_EQ(s.Frames(), in.Frames());
        EXPECT_EQ(s.channels, 2);
        // Moving the formants must not move the pitch. If the sound were simply resampled by 1.3,
        // the pitch would rise by about 454 cents, far outside the 10 allowed.
        EXPECT_NEAR(MedianPitch(out), base, 10.0) << ratio;
    }
}

TEST_F(ToolTest, AnalyzeWritesOnePointPerHopAndTunesTowardNotes) {
    // 1 s at 40 cents above A3 (220 Hz), 0.6 s of white noise, 0.6 s of silence.
    Sound in = Tone(16000, 1.0, 220.0 * std::pow(2.0, 40.0 / 1200.0), kVoice);
    // A fixed seed makes the noise the same on each run, so the count of voiced points in it
    // cannot vary by chance.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 9600; ++i) {
        // A linear congruential step whose overflow is intended: unsigned arithmetic wraps modulo
        // 2^32.
        seed = seed * 1664525u + 1013904223u;
        // Uses the upper 16 bits, as the low bits of such a generator repeat after short periods.
        // The remainder lies in 0 to 16000, so the noise spans -8000 to 8000.
        in.samples.push_back(static_cast<int>(seed >> 16) % 16001 - 8000);
    }
    // The 9600 zeros are the 0.6 s of silence. The sound now has 16000 + 9600 + 9600 = 35200
    // frames, on which the row count below rests.
    in.samples.resize(in.samples.size() + 9600, 0);
    WriteSound(Path("in.wav"), in);
    RunResult r = RunOk({"analyze", Path("in.wav"), "--hop", "20", "--tune", "--csv",
                         Path("curve.csv")});
    std::ifstream csv(Path("curve.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time_s,cents,note,hz,peak_level,harmonic_level,voiced,tuned_cents,"
                    "tuned_note,tuned_hz");
    int rows = 0, voicedInTone = 0, noiseVoiced = 0, silentVoiced = 0;
    while (std::getline(csv, line)) {
        std::vector<std::string> cells = SplitCsv(line);
        // With --tune a row has ten cells, the three tuned ones after the voiced flag. An exact
        // count makes the indices up to 9 below valid, and shows that empty cells at the end are
        // written out.
        ASSERT_EQ(cells.size(), 10u) << line;
        double t = std::stod(cells[0]);
        bool voiced = cells[6] == "1";
        // The times tested lie well inside the tone, which ends at 1.0 s. The noise window (1.3 to
        // 1.5 s) and the silence (after 1.9 s) likewise keep clear of the changes at 1.0 and 1.6
        // s, where a point may take in sound from both sides.
        if (t > 0.2 && t < 0.65) {
            EXPECT_TRUE(voiced) << line;
            EXPECT_NEAR(std::stoi(cells[1]), 5740, 10) << line;
            EXPECT_NEAR(std::stoi(cells[7]), 5700, 2) << line;  // pulled onto A3
            voicedInTone += voiced;
        }
        if (t > 1.3 && t < 1.5) noiseVoiced += voiced;
        if (t > 1.9) silentVoiced += voiced;
        if (!voiced) {
            // No pitch for an unvoiced point: its pitch fields are empty.
            for (std::size_t c : {1u, 2u, 3u, 7u, 8u, 9u}) EXPECT_EQ(cells[c], "") << line;
            EXPECT_FALSE(cells[4].empty()) << line;  // the levels are still given
        }
        ++rows;
    }
    // A hop of 20 ms is 320 frames at 16 kHz, and the division rounds up: 35200 frames give 110
    // points, the last at frame 34880.
    EXPECT_EQ(rows, (in.Frames() + 319) / 320);  // a point every 20 ms from 0
    // Guards the checks inside the loop, which would pass without having tested anything if no row
    // fell into the window. At this hop about 22 rows do.
    EXPECT_GT(voicedInTone, 15);
    EXPECT_EQ(noiseVoiced, 0);
    EXPECT_EQ(silentVoiced, 0);
    EXPECT_NE(r.out.find("mean correction"), std::string::npos) << r.out;
}

TEST_F(ToolTest, AnalyzeTuneWithAKeyBendsTargetsToJustIntonation) {
    // 30 cents above E4. In C major the just third lies 14 cents below equal
    // temperament and A (the reference) 16 cents below; A keeps its place, so
    // the target is 6400 - 14 + 16 = 6402. In A minor (on C major's table)
    // the same holds; in E major E is the tonic and A its just fourth
    // (-2), which A keeps: the target is 6400 + 0 + 2.
    Sound in = Tone(16000, 1.0, FreqOfCents(6430), kVoice);
    WriteSound(Path("in.wav"), in);
    // The same sound is analysed under each set of options. The empty set stands for plain equal
    // temperament, where 6430 goes to the nearest semitone, 6400; the allowance of 2 cents below
    // is as large as the difference to 6402.
    struct Case {
        std::vector<std::string> key;
        int target;
    } cases[] = {
        {{}, 6400},
        {{"--key", "C"}, 6402},
        {{"--key", "A", "--mode", "minor"}, 6402},
        {{"--key", "E"}, 6402},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"analyze", Path("in.wav"), "--tune", "--csv",
                                         Path("curve.csv")};
        args.insert(args.end(), c.key.begin(), c.key.end());
        RunOk(args);
        std::ifstream csv(Path("curve.csv"));
        std::string line;
        std::getline(csv, line);
        int checked = 0;
        while (std::getline(csv, line)) {
            std::vector<std::string> cells = SplitCsv(line);
            double t = std::stod(cells[0]);
            // Looks at the middle of the one-second tone alone, away from its start and end.
            if (t < 0.35 || t > 0.65) continue;
            EXPECT_NEAR(std::stoi(cells[7]), c.target, 2) << line;
            ++checked;
        }
        // Without this count, a file with no rows in the window would pass.
        EXPECT_GT(checked, 20);
        // A later run that wrote nothing would otherwise be judged by this case's rows, since
        // RunOk lets the test go on after a failure.
        fs::remove(Path("curve.csv"));
    }
}

// ---------------------------------------------------------------------------
// What a person sees: help and the progress bar

TEST_F(ToolTest, HelpShowsTheUsageOfEveryCommand) {
    // Pairs each command with the operands its usage line must show. The dots in "IN..." mark
    // commands that take several inputs, and mix names its two inputs apart.
    const std::vector<std::pair<std::string, std::string>> usages = {
        {"info", "IN..."}, {"stretch", "IN OUT"}, {"pitch", "IN OUT"},
        {"formant", "IN OUT"}, {"eq", "IN OUT"}, {"gain", "IN OUT"},
        {"fade", "IN OUT"}, {"mix", "A B OUT"}, {"channels", "IN OUT"},
        {"analyze", "IN..."}, {"clip", "OUT"}};
    for (const auto& [command, operands] : usages) {
        RunResult r = RunOk({command, "--help"});
        // The newline is part of the match, so extra operands at the end of the usage line would
        // be noticed.
        EXPECT_NE(r.out.find("Usage: tarnolim " + command + " [OPTIONS] " + operands + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Example:\n  tarnolim " + command + " "), std::string::npos)
            << r.out;
    }
}

// On a terminal the bar is drawn on stderr; it must be gone before the
// result line, which would otherwise start after "99%".
TEST_F(ToolTest, ProgressBarIsClearedBeforeTheResultLine) {
    WriteSound(Path("long.wav"), Tone(44100, 30.0, 200.0, kVoice));
    // This line is itself an argument of the shell line below, so the paths are quoted here and
    // the whole is quoted once more there.
    std::string tool = Quote(TARNOLIM_TOOL_PATH) + " formant " + Quote(Path("long.wav")) + " " +
                       Quote(Path("out.wav")) + " --ratio 1.2";
    fs::path screen = Path("screen.txt");
    // RunTool sends standard error to a file, where no bar would be drawn, so script is used to
    // run the tool on a pseudo-terminal. Its own record goes to /dev/null and what the terminal
    // shows is caught from its standard output. With -e it passes on the tool's exit status, so
    // the check for 0 covers the tool too.
    std::string cmd = "script -qec " + Quote(tool) + " /dev/null >" + Quote(screen) + " </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string text = Slurp(screen);
    // The bar must have been drawn at all, or the check on the result line would prove nothing.
    ASSERT_NE(text.find("formant ["), std::string::npos) << "no bar drawn: " << text;
    std::string::size_type at = text.find("formant: wrote");
    ASSERT_NE(at, std::string::npos) << text;
    // Finds the last carriage return or line feed before the result. Clearing the bar has to end
    // in one of them directly before "formant: wrote"; text such as "99%" in between would make
    // the position found lie further back.
    std::string::size_type lineStart = text.find_last_of("\r\n", at);
    // Must come before the comparison: npos + 1 wraps to 0 and would match a result at the very
    // start of the text.
    ASSERT_NE(lineStart, std::string::npos) << text;
    EXPECT_EQ(lineStart + 1, at) << text;
}

TEST_F(ToolTest, AnalyzeFindsVoiceInTheEmbeddedClip) {
    // The name reaches the tool as it stands; the replacement of a leading "@" by a path belongs
    // to ErrorTest alone.
    RunResult r = RunOk({"analyze", "@clip", "--summary"});
    EXPECT_NE(r.out.find("median pitch"), std::string::npos) << r.out;
}

}  // namespace
