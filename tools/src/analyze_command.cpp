// analyze: a pitch curve from ZQ_AnalyzeWaveData2 on blocks centred every
// hop, optionally pulled toward the notes of a grid by TunePitch.
#include <tarnolim.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_io.hpp"
#include "command_support.hpp"
#include "commands.hpp"
#include "progress.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// Notes searched: C2 (65 Hz) upward over four octaves, one bin per semitone.
constexpr int kLowestNote = 36;
constexpr int kSemitones = 48;
constexpr double kReferenceHz = 440.0;
constexpr double kSamplesPerPeriod = 8.0;

// A point counts as voiced when its peak level is above -40 dBFS (the level
// is twice the peak magnitude) and its first eight harmonics carry at least a
// quarter of that level: noise and silence spread their energy elsewhere.
constexpr int kMinPeakLevel = 656;
constexpr double kMinHarmonicShare = 0.25;

struct Point {
    double seconds;
    int cents;
    int peak;
    int harmonic;
    bool voiced;
    int tuned;
};

std::string NoteName(int cents) {
    static constexpr const char* kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
    int note = static_cast<int>(std::floor(cents / 100.0 + 0.5));
    int deviation = cents - note * 100;
    int pitchClass = ((note % 12) + 12) % 12;
    int octave = (note - pitchClass) / 12 - 1;
    std::string name = kNames[pitchClass] + std::to_string(octave);
    if (deviation > 0) name += '+';
    if (deviation != 0) name += std::to_string(deviation);
    return name;
}

// Offsets in cents of the twelve degrees of 5-limit just intonation from
// equal temperament: 16/15, 9/8, 6/5, 5/4, 4/3, 45/32, 3/2, 8/5, 5/3, 16/9, 15/8.
std::vector<int> JustIntonationOffsets() {
    static constexpr double kRatios[12] = {1.0,       16.0 / 15, 9.0 / 8,  6.0 / 5,
                                           5.0 / 4,   4.0 / 3,   45.0 / 32, 3.0 / 2,
                                           8.0 / 5,   5.0 / 3,   16.0 / 9, 15.0 / 8};
    std::vector<int> offsets(12);
    for (int d = 0; d < 12; ++d)
        offsets[static_cast<std::size_t>(d)] =
            static_cast<int>(std::lround(1200.0 * std::log2(kRatios[d]))) - 100 * d;
    return offsets;
}

std::string Hz(int cents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", ZQ_Cent2Freq(cents, kReferenceHz));
    return buf;
}

double Median(std::vector<int> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

void RunAnalyze(const AnalyzeOptions& options) {
    if (!options.csv.empty()) CheckOutputName(options.csv, {options.input});
    Audio in = LoadForProcessing(options.input);
    const std::string name = InputName(options.input);
    const std::int64_t frames = in.Frames();
    const double hopFrames = options.hopMs * 0.001 * in.sampleRate;
    if (hopFrames < 1.0) throw ToolError("analyze: --hop is shorter than one frame");

    // The block holds 24 periods of a note below the lowest one searched, the
    // span of the widest probe; it is centred on each point, with silence
    // beyond the ends of the file.
    const int block = static_cast<int>(24.0 * in.sampleRate /
                                       ZQ_Nnum2Freq(kLowestNote - 1, kReferenceHz)) + 2;
    const int half = block / 2;
    Audio padded = SilentLike(in, half + frames + block);
    const int bpf = in.BytesPerFrame();
    std::memcpy(padded.bytes.data() + static_cast<std::size_t>(half) * bpf, in.Data(),
                in.bytes.size());

    AnalysisParams params{};
    params.frameCount = block;
    params.sampleRate = in.sampleRate;
    params.bitsPerSample = in.bitsPerSample;
    params.channels = in.channels;
    params.lowestNote = kLowestNote;
    params.semitoneCount = kSemitones;
    params.stepsPerSemitone = 1;
    params.channelMode = 0;
    params.levelWindow = -std::max(1, static_cast<int>(hopFrames));

    std::vector<Point> points;
    Progress progress("analyze", frames);
    for (std::int64_t k = 0;; ++k) {
        std::int64_t centre = static_cast<std::int64_t>(static_cast<double>(k) * hopFrames);
        if (centre >= frames) break;
        // Block frame block / 2 is the centre: start half frames before it.
        const std::uint8_t* wave = padded.bytes.data() + (centre + half - block / 2) * bpf;
        Point p{static_cast<double>(centre) / in.sampleRate, 0, 0, 0, false, 0};
        int result = ZQ_AnalyzeWaveData2(wave, nullptr, &p.cents, &p.peak, &p.harmonic, &params,
                                         kReferenceHz, kSamplesPerPeriod);
        if (result == 1) throw ToolError("analyze: out of memory");
        if (result != 0) throw ToolError("analyze: " + name + ": the analysis refused the block");
        p.voiced = p.peak >= kMinPeakLevel && p.harmonic >= kMinHarmonicShare * p.peak;
        p.tuned = p.cents;
        points.push_back(p);
        progress.Update(centre);
    }
    progress.Done();

    if (options.tune && !points.empty()) {
        std::vector<int> curve, flags;
        for (const Point& p : points) {
            curve.push_back(p.cents);
            flags.push_back(p.voiced ? 0 : 1);
        }
        std::vector<int> degrees = JustIntonationOffsets();
        TuneParams tune{};
        tune.pointCount = static_cast<int>(points.size());
        tune.applyStart = 0;
        tune.applyLength = tune.pointCount;
        tune.gridOffset = options.gridOffset;
        tune.useDegreeTable = options.keyClass >= 0 ? 1 : 0;
        tune.keyNote = options.keyClass >= 0 ? options.keyClass + 1 : 0;
        tune.keyMode = options.minor ? 1 : 0;
        if (TunePitch(curve.data(), flags.data(), &tune, degrees.data()) != 0)
            throw ToolError("analyze: out of memory");
        for (std::size_t i = 0; i < points.size(); ++i) points[i].tuned = curve[i];
    }

    std::string table, csv;
    char line[256];
    std::snprintf(line, sizeof line, "%8s %7s %-8s %9s %6s %8s", "time_s", "cents", "note", "Hz",
                  "peak", "harmonic");
    table += line;
    if (options.tune) {
        std::snprintf(line, sizeof line, " %7s %-8s %9s", "tuned", "note", "Hz");
        table += line;
    }
    table += "\n";
    csv = "time_s,cents,note,hz,peak_level,harmonic_level,voiced";
    if (options.tune) csv += ",tuned_cents,tuned_note,tuned_hz";
    csv += "\n";
    std::vector<int> voiced;
    long long correction = 0;
    for (const Point& p : points) {
        if (p.voiced) {
            std::snprintf(line, sizeof line, "%8.3f %7d %-8s %9s %6d %8d", p.seconds, p.cents,
                          NoteName(p.cents).c_str(), Hz(p.cents).c_str(), p.peak, p.harmonic);
        } else {
            std::snprintf(line, sizeof line, "%8.3f %7s %-8s %9s %6d %8d", p.seconds, "-", "-",
                          "-", p.peak, p.harmonic);
        }
        table += line;
        if (options.tune) {
            if (p.voiced)
                std::snprintf(line, sizeof line, " %7d %-8s %9s", p.tuned,
                              NoteName(p.tuned).c_str(), Hz(p.tuned).c_str());
            else
                std::snprintf(line, sizeof line, " %7s %-8s %9s", "-", "-", "-");
            table += line;
        }
        table += "\n";
        std::snprintf(line, sizeof line, "%.4f,%d,%s,%s,%d,%d,%d", p.seconds, p.cents,
                      NoteName(p.cents).c_str(), Hz(p.cents).c_str(), p.peak, p.harmonic,
                      p.voiced ? 1 : 0);
        csv += line;
        if (options.tune) {
            std::snprintf(line, sizeof line, ",%d,%s,%s", p.tuned, NoteName(p.tuned).c_str(),
                          Hz(p.tuned).c_str());
            csv += line;
        }
        csv += "\n";
        if (p.voiced) {
            voiced.push_back(p.cents);
            correction += std::llabs(static_cast<long long>(p.tuned) - p.cents);
        }
    }

    std::string summary;
    std::snprintf(line, sizeof line, "%s: %zu points every %g ms, %zu voiced", name.c_str(),
                  points.size(), options.hopMs, voiced.size());
    summary += line;
    if (!voiced.empty()) {
        int median = static_cast<int>(std::lround(Median(voiced)));
        auto [lo, hi] = std::minmax_element(voiced.begin(), voiced.end());
        std::snprintf(line, sizeof line,
                      "; median pitch %s Hz (%s), range %s ... %s Hz (%s ... %s)",
                      Hz(median).c_str(), NoteName(median).c_str(), Hz(*lo).c_str(),
                      Hz(*hi).c_str(), NoteName(*lo).c_str(), NoteName(*hi).c_str());
        summary += line;
        if (options.tune) {
            std::snprintf(line, sizeof line, "; mean correction %.1f cents",
                          static_cast<double>(correction) / static_cast<double>(voiced.size()));
            summary += line;
        }
    }
    if (!options.summaryOnly) std::fputs(table.c_str(), stdout);
    std::printf("%s\n", summary.c_str());
    if (!options.csv.empty()) {
        WriteText(options.csv, csv, {options.input});
        std::printf("analyze: wrote %s\n", options.csv.c_str());
    }
}

}  // namespace tarnolim::tool
