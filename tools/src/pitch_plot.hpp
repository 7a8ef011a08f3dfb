// Pictures of pitch: curves over a piano roll, drawn with cairo into PNG,
// SVG or PDF (chosen by the file's extension).
//
// The roll has one row per semitone, black keys shaded, a line through the
// middle of every row (the note's exact pitch) and the note names on the
// left; time runs along the bottom. Each curve is drawn through its voiced
// points and left blank where they are not. The waveform lies in a strip
// beneath the roll, on the same time axis; a note spectrum, when given, is a
// heat map over the roll.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnolim::tool {

struct PlotColour {
    double r, g, b;
};

struct PlotCurve {
    std::string label;
    PlotColour colour;
    std::vector<double> seconds;
    std::vector<double> cents;   // 6900 is A4
    std::vector<char> voiced;    // drawn only where set
};

// A note spectrum: one column of bins per point, stepsPerSemitone bins per
// semitone from lowestNote - (steps / 2) / steps upward.
struct PlotSpectrum {
    double hopSeconds = 0.01;
    int lowestNote = 36;
    int stepsPerSemitone = 1;
    int bins = 0;
    std::vector<std::vector<std::uint16_t>> columns;
};

struct PitchPicture {
    std::string title;
    double durationSeconds = 0.0;
    std::vector<PlotCurve> curves;
    // Waveform envelope: min and max of the signal (-1 ... 1) per time slice,
    // slices evenly spread over the duration.
    std::vector<float> waveMin, waveMax;
    const PlotSpectrum* spectrum = nullptr;
    int width = 1600, height = 900;
};

// Where things land in a picture of a given size and note range.
struct PlotLayout {
    int width = 0, height = 0;
    double left = 0, right = 0, top = 0, rollBottom = 0, waveTop = 0, waveBottom = 0;
    double seconds = 1.0;
    int lowNote = 0, highNote = 0;  // the roll shows lowNote - 0.5 ... highNote + 0.5

    double X(double t) const { return left + (right - left) * t / seconds; }
    double Y(double cents) const {
        double lo = lowNote - 0.5, hi = highNote + 0.5;
        return top + (rollBottom - top) * (hi - cents / 100.0) / (hi - lo);
    }
};

// The layout for a picture: the note range covers the voiced points (but
// for strays far from their neighbours) with a semitone to spare, an octave
// at least, centred on the curves.
PlotLayout LayoutFor(const PitchPicture& picture);

// Draws the picture into a cairo surface of its size (to the caller's cairo_t).
void DrawPitchPicture(void* cairoContext, const PitchPicture& picture, const PlotLayout& layout);

// Writes the picture to path: .png, .svg or .pdf. Throws ToolError.
void WritePitchPicture(const std::string& path, const PitchPicture& picture);

// True for a name whose extension WritePitchPicture knows.
bool IsPictureName(const std::string& path);

// Fills picture.waveMin and waveMax from a take, one slice per pixel column.
void SetWaveform(PitchPicture& picture, const void* samples, std::int64_t frames, int channels,
                 int bitsPerSample);

// A curve of pitch points (seconds, cents, voiced), for the picture.
template <typename Points>
PlotCurve CurveOf(const std::string& label, PlotColour colour, const Points& points) {
    PlotCurve c{label, colour, {}, {}, {}};
    for (const auto& p : points) {
        c.seconds.push_back(p.seconds);
        c.cents.push_back(p.cents);
        c.voiced.push_back(p.voiced ? 1 : 0);
    }
    return c;
}

// The colours of the sung and the corrected curve.
inline constexpr PlotColour kSungColour{0.90, 0.42, 0.05};
inline constexpr PlotColour kCorrectedColour{0.10, 0.42, 0.85};

}  // namespace tarnolim::tool
