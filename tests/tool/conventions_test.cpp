// The conventions of the tool's outputs and command line: where outputs go
// (symbolic links, devices, pipes, standard output, long names), what a
// hostile or damaged input gets, the signals a caller ignored, and the
// option forms people bring from other audio tools.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using tarnolim::tool_test::Quote;
using tarnolim::tool_test::RunShell;
using tarnolim::tool_test::Slurp;
using Result = tarnolim::tool_test::RunResult;

// A 16-bit mono tone with a few harmonics.
void WriteTone(const fs::path& path, int rate, double seconds, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        s[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 440 * t));
    }
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
}

sf_count_t FramesOf(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

class Conventions : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(TARNOLIM_TOOL_WORK_DIR) / (std::string("Conventions.") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteTone(Path("in.wav"), 8000, 1.0);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Tool() const { return Quote(TARNOLIM_TOOL_PATH); }

    // Runs a shell line (the tool is $T) in the work directory.
    Result Shell(const std::string& line) const {
        const std::string out = Path(".stdout"), err = Path(".stderr");
        Result r = RunShell("cd " + Quote(dir_.string()) + " && T=" + Tool() + " && { " + line + " ; }", out, err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    Result Run(const std::vector<std::string>& args) const {
        std::string line = "\"$T\"";
        for (const std::string& a : args) line += " " + Quote(a);
        return Shell(line);
    }

    fs::path dir_;
};

// The embedded clip is an input only when asked for by name.
TEST_F(Conventions, TheClipIsUsedOnlyByName) {
    Result r = Run({"stretch", "@clip", "slow.wav", "--factor", "1.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(FramesOf(Path("slow.wav")), 0);
    r = Run({"info", "@clip"});
    EXPECT_NE(r.out.find("embedded speech clip"), std::string::npos) << r.out;
}

// A symbolic link is followed: the file it names gets the output, the link stays.
TEST_F(Conventions, AnOutputThroughASymbolicLinkKeepsTheLink) {
    WriteTone(Path("old.wav"), 8000, 0.1);
    fs::create_symlink("old.wav", Path("link.wav"));
    Result r = Run({"gain", "in.wav", "link.wav", "--db", "-6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
    EXPECT_EQ(FramesOf(Path("old.wav")), 8000);
    fs::create_symlink("nowhere.wav", Path("dangling.wav"));
    r = Run({"gain", "in.wav", "dangling.wav", "--db", "-6"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("dangling.wav: is a symbolic link to nothing"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("nowhere.wav")));
}

// Devices and pipes are written through, never renamed over.
TEST_F(Conventions, SpecialFilesAreWrittenThrough) {
    Result r = Run({"analyze", "in.wav", "--csv", "/dev/stdout", "--summary"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("time_s,cents,note,hz", 0), 0u) << r.out;
    ASSERT_EQ(mkfifo(Path("pipe.au").c_str(), 0600), 0);
    r = Shell("cat pipe.au > got.au & \"$T\" gain in.wav pipe.au --db 0; wait");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(Path("pipe.au").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(FramesOf(Path("got.au")), 8000);
    r = Run({"gain", "in.wav", "/dev/null", "--db", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// "-" is standard input and output: audio streams as .au, CSV and JSON as text.
TEST_F(Conventions, DashIsStandardInputAndOutput) {
    Result r = Shell("\"$T\" gain in.wav - --db 0 | \"$T\" stretch - out.wav --factor 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(static_cast<double>(FramesOf(Path("out.wav"))), 16000.0, 2.0);
    r = Run({"analyze", "in.wav", "--csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("time_s,cents,note,hz", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("points every"), std::string::npos) << "the summary belongs on stderr";
    EXPECT_NE(r.err.find("points every"), std::string::npos) << r.err;
}

// Status lines go to stderr so that stdout holds results alone; --quiet
// leaves them out.
TEST_F(Conventions, StatusLinesAreOnStderrAndQuietSilencesThem) {
    Result r = Run({"gain", "in.wav", "g.wav", "--db", "-3"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("gain: wrote"), std::string::npos) << r.err;
    r = Run({"--quiet", "gain", "in.wav", "h.wav", "--db", "-3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

// A header that claims an absurd rate is refused at once, naming the file.
TEST_F(Conventions, AbsurdSampleRatesAreRefused) {
    std::string bytes = Slurp(Path("in.wav")).substr(0, 244);
    const std::uint32_t rate = 2000000000u, byteRate = 4000000000u;
    std::memcpy(&bytes[24], &rate, 4);
    std::memcpy(&bytes[28], &byteRate, 4);
    const std::uint32_t data = 200, riff = 236;
    std::memcpy(&bytes[40], &data, 4);
    std::memcpy(&bytes[4], &riff, 4);
    std::ofstream(Path("fast.wav"), std::ios::binary) << bytes;
    const std::vector<std::vector<std::string>> runs = {{"formant", "fast.wav", "out.wav", "--ratio", "1.2"},
                                                        {"stretch", "fast.wav", "out.wav", "--factor", "1.2"},
                                                        {"analyze", "fast.wav"},
                                                        {"info", "fast.wav"}};
    for (const auto& args : runs) {
        Result r = Run(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("fast.wav: sample rate 2000000000 Hz is above 768000 Hz"), std::string::npos)
            << args[0] << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("out.wav")));
}

// A file whose data is shorter than its header says, or ends inside a
// frame, is processed with a notice.
TEST_F(Conventions, ShortDataIsNoticed) {
    const std::string bytes = Slurp(Path("in.wav"));
    std::ofstream(Path("short.wav"), std::ios::binary) << bytes.substr(0, bytes.size() - 1000);
    std::ofstream(Path("mid.wav"), std::ios::binary) << bytes.substr(0, bytes.size() - 1);
    Result r = Run({"gain", "short.wav", "a.wav", "--db", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("short.wav: the file holds 15000 of the 16000 bytes of audio its header announces"),
              std::string::npos)
        << r.err;
    r = Run({"gain", "mid.wav", "b.wav", "--db", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ends in the middle of a frame"), std::string::npos) << r.err;
    EXPECT_EQ(FramesOf(Path("b.wav")), 7999);
}

// A name as long as the file system allows works: the temporary name is
// short of its own.
TEST_F(Conventions, LongOutputNamesWork) {
    const std::string name = std::string(250, 'n') + ".wav";
    Result r = Run({"gain", "in.wav", name, "--db", "-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FramesOf(Path(name)), 8000);
}

// A signal the caller ignored (nohup, a script's background job) stays
// ignored while the output is written.
TEST_F(Conventions, IgnoredSignalsStayIgnored) {
    WriteTone(Path("long.wav"), 44100, 120.0);
    Result r = Shell("trap '' HUP INT; \"$T\" formant long.wav out.wav --ratio 1.1 & pid=$!; "
                     "sleep 0.3; kill -HUP $pid 2>/dev/null; kill -INT $pid 2>/dev/null; wait $pid");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FramesOf(Path("out.wav")), 44100 * 120);
}

// An unknown option is named, with the closest one the command has.
TEST_F(Conventions, UnknownOptionsAreNamedWithASuggestion) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"stretch", "in.wav", "o.wav", "--ratio", "1.25"}, "stretch: unknown option '--ratio'; did you mean '--factor'?"},
        {{"stretch", "in.wav", "o.wav", "--factr", "1.25"}, "did you mean '--factor'?"},
        {{"pitch", "in.wav", "o.wav", "--semitone", "2"}, "did you mean '--semitones'?"},
        {{"formant", "in.wav", "o.wav", "--rato=1.2"}, "unknown option '--rato'; did you mean '--ratio'?"},
        {{"gain", "in.wav", "o.wav", "-z", "3"}, "gain: unknown option '-z'"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[3];
        EXPECT_EQ(r.err.rfind("tarnolim: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("o.wav")));
    // Negative numbers are values, not options.
    EXPECT_EQ(Run({"pitch", "in.wav", "neg.wav", "--semitones", "-5"}).status, 0);
}

// The forms other tools use: --tempo (the inverse of --factor), --duration,
// --cents, several inputs for info and analyze, JSON.
TEST_F(Conventions, OtherToolsFormsAreAccepted) {
    ASSERT_EQ(Run({"stretch", "in.wav", "tempo.wav", "--tempo", "2"}).status, 0);
    EXPECT_NEAR(static_cast<double>(FramesOf(Path("tempo.wav"))), 4000.0, 2.0);
    ASSERT_EQ(Run({"stretch", "in.wav", "dur.wav", "--duration", "1.5"}).status, 0);
    EXPECT_NEAR(static_cast<double>(FramesOf(Path("dur.wav"))), 12000.0, 2.0);
    ASSERT_EQ(Run({"pitch", "in.wav", "c.wav", "--cents", "700"}).status, 0);
    ASSERT_EQ(Run({"pitch", "in.wav", "s.wav", "--semitones", "7"}).status, 0);
    EXPECT_EQ(Slurp(Path("c.wav")), Slurp(Path("s.wav")));
    Result r = Run({"info", "in.wav", "c.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("file:      in.wav"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file:      c.wav"), std::string::npos) << r.out;
    r = Run({"analyze", "in.wav", "c.wav", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("[\n{\"file\": \"in.wav\"", 0), 0u) << r.out.substr(0, 80);
    EXPECT_NE(r.out.find("{\"file\": \"c.wav\", \"hop_ms\": 10, \"points\": ["), std::string::npos);
    EXPECT_NE(r.out.find("\"voiced\": true"), std::string::npos);
}

TEST_F(Conventions, VersionNamesTheToolThenTheLibrary) {
    Result r = Run({"--version"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tarnolim 1.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nlibrary: version 130, build date 20100826"), std::string::npos) << r.out;
}

}  // namespace
