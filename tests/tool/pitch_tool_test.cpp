// Pitch pictures and pitch correction from the tool: pictures of known
// curves checked pixel by pixel where the notes are, and the tune and plot
// commands run as programs on generated takes.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.hpp"

#include "pitch_plot.hpp"

// The pictures drawn in this process reach fontconfig, whose caches live as
// long as the process; the leak checker (when linked in) is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;
using tarnolim::tool_test::RunResult;
using tarnolim::tool_test::RunTool;
using tarnolim::tool_test::Slurp;
using tarnolim::tool::DrawPitchPicture;
using tarnolim::tool::LayoutFor;
using tarnolim::tool::PitchPicture;
using tarnolim::tool::PlotColour;
using tarnolim::tool::PlotCurve;
using tarnolim::tool::PlotLayout;

// A picture's pixels as 0xRRGGBB.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)] & 0xffffff; }
};

Pixels FromSurface(cairo_surface_t* s) {
    cairo_surface_flush(s);
    Pixels p;
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.rgb.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]);
    return p;
}

bool Near(std::uint32_t rgb, const PlotColour& c) {
    auto channel = [&](int shift, double v) {
        return std::abs(static_cast<int>((rgb >> shift) & 0xff) - static_cast<int>(std::lround(v * 255))) <= 40;
    };
    return channel(16, c.r) && channel(8, c.g) && channel(0, c.b);
}

// Rows of column x whose pixels have the colour.
std::vector<int> RowsOf(const Pixels& p, int x, const PlotColour& c) {
    std::vector<int> rows;
    for (int y = 0; y < p.height; ++y)
        if (Near(p.At(x, y), c)) rows.push_back(y);
    return rows;
}

// A sung A3 for a second, silence, then E4 a fifth up, and a corrected
// curve a quarter-tone below.
PitchPicture KnownPicture() {
    PitchPicture picture;
    picture.title = "known";
    picture.durationSeconds = 2.0;
    PlotCurve sung{"sung", tarnolim::tool::kSungColour, {}, {}, {}};
    PlotCurve corrected{"corrected", tarnolim::tool::kCorrectedColour, {}, {}, {}};
    for (int i = 0; i < 200; ++i) {
        double t = i * 0.01;
        bool voiced = t < 0.9 || t >= 1.1;
        sung.seconds.push_back(t);
        sung.cents.push_back(t < 1.0 ? 5700 : 6400);
        sung.voiced.push_back(voiced);
        corrected.seconds.push_back(t);
        corrected.cents.push_back(t < 1.0 ? 5650 : 6350);
        corrected.voiced.push_back(voiced);
    }
    picture.curves = {sung, corrected};
    picture.waveMin.assign(100, -0.5f);
    picture.waveMax.assign(100, 0.5f);
    return picture;
}

TEST(PitchPicture, StraysDoNotStretchTheNoteRange) {
    // A held A3 with one point an octave and a half up, and a lone point
    // far below: the roll still spans the octave around A3.
    PitchPicture picture = KnownPicture();
    picture.curves.resize(1);
    picture.curves[0].cents[50] = 7500;
    picture.curves[0].cents[95] = 3000;  // voiced alone among unvoiced points
    picture.curves[0].voiced[95] = 1;
    const PlotLayout l = LayoutFor(picture);
    EXPECT_EQ(LayoutFor(KnownPicture()).lowNote, l.lowNote);
    EXPECT_LE(l.highNote, 66);
}

TEST(PitchPicture, CurvesLieOnTheirNotesAndBreakWhereUnvoiced) {
    PitchPicture picture = KnownPicture();
    const PlotLayout l = LayoutFor(picture);
    // An octave at least around A3 ... E4, a semitone to spare each side.
    EXPECT_LE(l.lowNote, 56);
    EXPECT_GE(l.highNote, 65);
    EXPECT_GE(l.highNote - l.lowNote, 12);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    cairo_t* cr = cairo_create(s);
    DrawPitchPicture(cr, picture, l);
    cairo_destroy(cr);
    Pixels p = FromSurface(s);
    cairo_surface_destroy(s);
    ASSERT_EQ(p.width, 1600);
    ASSERT_EQ(p.height, 900);

    struct Probe {
        double t;
        const PlotColour* colour;
        double cents;  // NAN: nothing of that colour in the roll
    };
    const Probe probes[] = {
        {0.5, &tarnolim::tool::kSungColour, 5700},      {1.5, &tarnolim::tool::kSungColour, 6400},
        {0.5, &tarnolim::tool::kCorrectedColour, 5650}, {1.5, &tarnolim::tool::kCorrectedColour, 6350},
        {1.0, &tarnolim::tool::kSungColour, NAN},       {1.0, &tarnolim::tool::kCorrectedColour, NAN},
    };
    for (const Probe& probe : probes) {
        int x = static_cast<int>(std::lround(l.X(probe.t)));
        std::vector<int> rows = RowsOf(p, x, *probe.colour);
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int y) { return y < l.top || y > l.rollBottom; }),
                   rows.end());
        if (std::isnan(probe.cents)) {
            EXPECT_TRUE(rows.empty()) << "t " << probe.t;
            continue;
        }
        ASSERT_FALSE(rows.empty()) << "t " << probe.t << " cents " << probe.cents;
        double y = 0.5 * (rows.front() + rows.back());
        EXPECT_NEAR(y, l.Y(probe.cents), 2.0) << "t " << probe.t;
        EXPECT_LE(rows.back() - rows.front(), 5) << "a line, not a smear";
    }
    // A semitone is a readable row on a laptop screen.
    EXPECT_GE(l.Y(5700) - l.Y(5800), 20.0);
    // The waveform strip lies beneath the roll.
    int x = static_cast<int>(l.X(0.5));
    int mid = static_cast<int>(0.5 * (l.waveTop + l.waveBottom));
    EXPECT_NE(p.At(x, mid), 0xffffffu);
    EXPECT_GT(l.waveTop, l.rollBottom);
}

TEST(PitchPicture, SpectrumHeatMapSitsOnItsNotes) {
    // One bin per semitone from note 48; only note 57 (A3) is lit.
    PitchPicture picture = KnownPicture();
    picture.curves.resize(1);
    tarnolim::tool::PlotSpectrum spectrum;
    spectrum.hopSeconds = 0.01;
    spectrum.lowestNote = 48;
    spectrum.stepsPerSemitone = 1;
    spectrum.bins = 24;
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint16_t> column(24, 0);
        column[9] = 30000;
        spectrum.columns.push_back(column);
    }
    picture.spectrum = &spectrum;
    const PlotLayout l = LayoutFor(picture);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    cairo_t* cr = cairo_create(s);
    DrawPitchPicture(cr, picture, l);
    cairo_destroy(cr);
    Pixels p = FromSurface(s);
    cairo_surface_destroy(s);
    // At 1.5 s, with no curve there: the lit row is coloured, a row four
    // semitones away is not.
    int x = static_cast<int>(l.X(1.5));
    auto saturation = [&](double cents) {
        std::uint32_t c = p.At(x, static_cast<int>(l.Y(cents - 25)));  // off the grid line
        int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
        return std::max({r, g, b}) - std::min({r, g, b});
    };
    EXPECT_GT(saturation(5700), 60);
    EXPECT_LT(saturation(6100), 20);
}

// --- the commands, run as programs ---

// A held harmonic tone through one formant, mono 16-bit at 44.1 kHz,
// `cents` per second in turn (0 for a silent second).
std::vector<short> Take(const std::vector<double>& cents) {
    const int rate = 44100;
    std::vector<short> out;
    double phase = 0, y1 = 0, y2 = 0;
    const double r = std::exp(-M_PI * 100.0 / rate), a1 = 2 * r * std::cos(2 * M_PI * 900.0 / rate),
                 a2 = -r * r;
    for (double c : cents) {
        double f0 = 440.0 * std::pow(2.0, (c - 6900.0) / 1200.0);
        for (int i = 0; i < rate; ++i) {
            double v = 0;
            if (c > 0) {
                phase += 2 * M_PI * f0 / rate;
                for (int k = 1; k * f0 < 8000; ++k) v += std::sin(k * phase) / k;
            }
            double y = (1 - a1 - a2) * v + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            out.push_back(static_cast<short>(std::lround(std::clamp(6000.0 * y, -32768.0, 32767.0))));
        }
    }
    return out;
}

class PitchToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Under the leak checker, fontconfig's caches are not the tool's leaks.
        setenv("LSAN_OPTIONS", "suppressions=" TARNOLIM_LSAN_SUPPRESSIONS, 1);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(TARNOLIM_TOOL_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    void Write(const std::string& name, const std::vector<short>& samples) const {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(Path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(f);
    }
    std::vector<short> Read(const std::string& name) const {
        SF_INFO info{};
        SNDFILE* f = sf_open(Path(name).c_str(), SFM_READ, &info);
        if (!f) return {};
        std::vector<short> s(static_cast<std::size_t>(info.frames));
        sf_readf_short(f, s.data(), info.frames);
        sf_close(f);
        return s;
    }
    RunResult Run(const std::vector<std::string>& args) const {
        return RunTool(args, Path("stdout"), Path("stderr"));
    }
    // Median pitch of the voiced points between two times, by analyze --csv.
    double Median(const std::string& file, double from, double to) const {
        RunResult r = Run({"analyze", Path(file), "--csv", Path(file + ".csv"), "--summary"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream in(Path(file + ".csv"));
        std::string line;
        std::getline(in, line);
        std::vector<int> cents;
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::stringstream ss(line);
            for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
            double t = std::stod(cells[0]);
            if (cells[6] == "1" && t >= from && t <= to) cents.push_back(std::stoi(cells[1]));
        }
        fs::remove(Path(file + ".csv"));
        if (cents.empty()) return NAN;
        std::sort(cents.begin(), cents.end());
        return cents[cents.size() / 2];
    }
    fs::path dir_;
};

TEST_F(PitchToolTest, TuneLandsHeldNotesAndReportsThem) {
    // A3 sung 30 cents sharp, a silent second, C4 40 cents flat.
    Write("take.wav", Take({5730, 5730, 0, 5960, 5960}));
    RunResult r = Run({"tune", Path("take.wav"), Path("tuned.wav"), "--report", "--plot", Path("tuned.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("tuned.wav").size(), Read("take.wav").size());
    EXPECT_NEAR(Median("tuned.wav", 0.3, 1.7), 5700, 3);
    EXPECT_NEAR(Median("tuned.wav", 3.3, 4.7), 6000, 3);
    EXPECT_NE(r.out.find("A3+30"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-30.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("+40.0"), std::string::npos) << r.out;
    cairo_surface_t* png = cairo_image_surface_create_from_png(Path("tuned.png").c_str());
    EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 1600);
    cairo_surface_destroy(png);
    // The silent second is the input's, sample for sample.
    std::vector<short> in = Read("take.wav"), out = Read("tuned.wav");
    EXPECT_TRUE(std::equal(in.begin() + 2 * 44100 + 2000, in.begin() + 3 * 44100 - 2000, out.begin() + 2 * 44100 + 2000));
}

TEST_F(PitchToolTest, TuneOnSpeechPullsTowardSemitonesAndLeavesUnvoicedSoundsAlone) {
    ASSERT_EQ(Run({"clip", Path("speech.wav")}).status, 0);
    RunResult r = Run({"tune", Path("speech.wav"), Path("tuned.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Voiced points and the distance of each from its nearest semitone.
    auto curve = [&](const std::string& file, std::vector<double>& distances) {
        EXPECT_EQ(Run({"analyze", Path(file), "--csv", Path(file + ".csv"), "--summary"}).status, 0);
        std::ifstream in(Path(file + ".csv"));
        std::string line;
        std::getline(in, line);
        std::vector<char> voiced;
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::stringstream ss(line);
            for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
            voiced.push_back(cells[6] == "1");
            if (voiced.back()) {
                double c = std::stod(cells[1]);
                distances.push_back(std::fabs(c - 100 * std::round(c / 100)));
            }
        }
        std::sort(distances.begin(), distances.end());
        return voiced;
    };
    std::vector<double> before, after;
    std::vector<char> voiced = curve("speech.wav", before);
    curve("tuned.wav", after);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_LE(after[after.size() / 2], 0.6 * before[before.size() / 2]);
    // Points 30 ms or more from any voiced one are the input, sample for sample.
    std::vector<short> in = Read("speech.wav"), out = Read("tuned.wav");
    ASSERT_EQ(in.size(), out.size());
    const double hop = 22050 / 100.0;  // frames between points of the clip
    std::size_t checked = 0;
    for (std::size_t k = 3; k + 3 < voiced.size(); ++k) {
        bool clear = true;
        for (std::size_t j = k - 3; j <= k + 3; ++j) clear = clear && !voiced[j];
        if (!clear) continue;
        auto first = static_cast<std::size_t>(static_cast<double>(k) * hop);
        auto end = static_cast<std::size_t>(static_cast<double>(k + 1) * hop);
        for (std::size_t f = first; f < end && f < in.size(); ++f, ++checked)
            ASSERT_EQ(out[f], in[f]) << "frame " << f;
    }
    EXPECT_GT(checked, 22050u / 4);
}

TEST_F(PitchToolTest, TuneOptionsShapeTheCorrection) {
    // A3 30 cents sharp, then C4 40 cents flat.
    Write("take.wav", Take({5730, 5960}));
    std::ofstream(Path("edit.csv")) << "time_s,cents\n0,5760\n0.99,5760\n1.0,6010\n2,6010\n";
    std::ofstream(Path("table.txt")) << "# C ten cents sharp\n10 0 0 0 0 0\n0 0 0 0 0 0\n";
    struct Case {
        std::vector<std::string> options;
        double first, second;  // medians of the two seconds
    };
    const Case cases[] = {
        {{}, 5700, 6000},
        {{"--strength", "0.5"}, 5715, 5980},
        {{"--grid-offset", "20"}, 5720, 5920},
        {{"--reference", "442"}, 5708, 6008},  // A at 442 Hz is 7.85 cents above 440
        {{"--curve", Path("edit.csv")}, 5760, 6010},
        {{"--key", "C", "--scale", Path("table.txt")}, 5700, 6010},
        {{"--key", "D", "--mode", "major"}, 5700, 5900},  // no C in D major: B is nearer than C#
        {{"--range", "1.2:2"}, 5730, 6000},              // the first second stays as sung
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tune", Path("take.wav"), Path("out.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        fs::remove(Path("out.wav"));
        RunResult r = Run(args);
        std::string name = c.options.empty() ? "defaults" : c.options[0];
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_NEAR(Median("out.wav", 0.3, 0.9), c.first, 3) << name;
        EXPECT_NEAR(Median("out.wav", 1.3, 1.9), c.second, 3) << name;
    }
}

TEST_F(PitchToolTest, TuneRefusesBadOptions) {
    Write("take.wav", Take({5730}));
    std::ofstream(Path("short.txt")) << "0 0 0\n";
    std::ofstream(Path("bad.csv")) << "time,cents\n1,6000\n0.5,6000\n";
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"--mode", "major"}, "needs --key"},
        {{"--scale", "just"}, "needs --key"},
        {{"--key", "H"}, "not a note name"},
        {{"--strength", "1.5"}, "outside"},
        {{"--range", "2:1"}, "START:END"},
        {{"--key", "C", "--scale", Path("short.txt")}, "12 offsets"},
        {{"--curve", Path("bad.csv")}, "times must rise"},
        {{"--plot", Path("x.gif")}, ".png, .svg or .pdf"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tune", Path("take.wav"), Path("out.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = Run(args);
        EXPECT_EQ(r.status, 2) << c.options[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options[0] << ": " << r.err;
        EXPECT_FALSE(fs::exists(Path("out.wav"))) << c.options[0];
    }
}

TEST_F(PitchToolTest, PlotWritesEveryFormatAndPutsTheCurveWhereTheNotesAre) {
    // A3 for a second, then E4: the curve steps up seven semitones.
    Write("take.wav", Take({5700, 6400}));
    RunResult r = Run({"plot", Path("take.wav"), Path("pitch.png"), "--spectrum"});
    ASSERT_EQ(r.status, 0) << r.err;
    cairo_surface_t* png = cairo_image_surface_create_from_png(Path("pitch.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    Pixels p = FromSurface(png);
    cairo_surface_destroy(png);
    EXPECT_EQ(p.width, 1600);
    EXPECT_EQ(p.height, 900);
    // The layout of a picture with the same span of notes and time.
    PitchPicture same;
    same.durationSeconds = 2.0;
    PlotCurve c{"", tarnolim::tool::kSungColour, {}, {}, {}};
    for (int i = 0; i < 200; ++i) {
        c.seconds.push_back(i * 0.01);
        c.cents.push_back(i < 100 ? 5700 : 6400);
        c.voiced.push_back(1);
    }
    same.curves = {c};
    const PlotLayout l = LayoutFor(same);
    for (auto [t, cents] : {std::pair{0.5, 5700.0}, std::pair{1.5, 6400.0}}) {
        std::vector<int> rows = RowsOf(p, static_cast<int>(l.X(t)), tarnolim::tool::kSungColour);
        ASSERT_FALSE(rows.empty()) << t;
        EXPECT_NEAR(0.5 * (rows.front() + rows.back()), l.Y(cents), 3.0) << t;
    }
    for (const char* ext : {"svg", "pdf"}) {
        std::string out = Path(std::string("pitch.") + ext);
        ASSERT_EQ(Run({"plot", Path("take.wav"), out, "--size", "800x400"}).status, 0) << ext;
        std::string head = Slurp(out).substr(0, 5);
        EXPECT_EQ(head, ext == std::string("svg") ? "<?xml" : "%PDF-") << ext;
    }
    RunResult bad = Run({"plot", Path("take.wav"), Path("pitch.gif")});
    EXPECT_EQ(bad.status, 2);
    RunResult small = Run({"plot", Path("take.wav"), Path("tiny.png"), "--size", "10x10"});
    EXPECT_EQ(small.status, 2);
}

}  // namespace
