/*
 * Draws pitch curves over a piano roll, with an optional heat map and waveform strip, as PNG, SVG
 * or PDF. WritePitchPicture derives a PlotLayout, opens a cairo surface chosen by extension, lets
 * DrawPitchPicture paint it and renames the finished part file into place. The layers take their
 * pixel positions from the layout's X and Y, which keeps them aligned. Painting runs from back to
 * front, so the order of the steps decides what stays visible. SetWaveform sizes the envelope from
 * the picture's width, so the width must be set before it is called.
 */
#include "pitch_plot.hpp"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tool_error.hpp"

namespace tarnolim::tool {
namespace {

// Indexed by note % 12, as is kBlackKey: note 69 gives 9, an A.
constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr bool kBlackKey[] = {false, true, false, true, false, false,
                              true,  false, true, false, true, false};
constexpr const char* kFont = "Sans";

// Lower-cased text after the last dot, so Voice.PNG gives png. A dot in a directory name does not
// count: takes.v2/voice gives an empty string.
std::string Extension(const std::string& path) {
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void SetColour(cairo_t* cr, const PlotColour& c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Dark blue through purple and orange to pale yellow, for the heat map.
PlotColour HeatColour(double v) {
    static constexpr PlotColour kStops[] = {
        {0.98, 0.98, 0.98}, {0.55, 0.62, 0.85}, {0.45, 0.20, 0.62}, {0.87, 0.30, 0.25},
        {0.99, 0.70, 0.20}, {0.99, 0.95, 0.60}};
    v = std::clamp(v, 0.0, 1.0) * 5.0;
    // Capped at 4 so that kStops[i + 1] exists even for v = 1, which then gives i = 4, f = 1 and
    // the last stop. An input of 0.5 scales to 2.5, halfway between the third and fourth stops.
    int i = std::min(4, static_cast<int>(v));
    double f = v - i;
    const PlotColour& a = kStops[i];
    const PlotColour& b = kStops[i + 1];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// Builds an image of one pixel per column and bin, then lets cairo stretch it over the area those
// bins cover in the roll.
void DrawSpectrum(cairo_t* cr, const PlotSpectrum& s, const PlotLayout& l) {
    if (s.columns.empty() || s.bins <= 0) return;
    // Levels on a log scale: 48 dB below the strongest bin is blank.
    std::uint16_t peak = 1;
    for (const auto& col : s.columns)
        for (std::uint16_t v : col) peak = std::max(peak, v);
    const int w = static_cast<int>(s.columns.size()), h = s.bins;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // Cairo asks for a flush before its pixels are touched directly, and for
    // cairo_surface_mark_dirty afterwards; without them it may work from stale contents.
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int x = 0; x < w; ++x) {
        for (int b = 0; b < h; ++b) {
            // A column shorter than bins counts as silent above its end.
            std::uint16_t v = b < static_cast<int>(s.columns[static_cast<std::size_t>(x)].size())
                                  ? s.columns[static_cast<std::size_t>(x)][static_cast<std::size_t>(b)]
                                  : 0;
            double db = v > 0 ? 20.0 * std::log10(static_cast<double>(v) / peak) : -200.0;
            // A bin at half the peak is about -6 dB and gets level 0.875; one at -24 dB gets 0.5;
            // -48 dB and below gets 0.
            double level = std::clamp(1.0 + db / 48.0, 0.0, 1.0);
            PlotColour c = HeatColour(level);
            // Opaque from level 0.625 up, which is 18 dB below the peak, and fading to nothing
            // beneath it, so weak bins let the key shading through.
            double alpha = std::min(1.0, level * 1.6);
            // Premultiplied ARGB, native-endian 32-bit words; row 0 is the highest bin.
            auto* px = reinterpret_cast<std::uint32_t*>(data + (h - 1 - b) * stride) + x;
            auto ch = [&](double value) { return static_cast<std::uint32_t>(std::lround(value * alpha * 255.0)); };
            *px = (static_cast<std::uint32_t>(std::lround(alpha * 255.0)) << 24) | (ch(c.r) << 16) |
                  (ch(c.g) << 8) | ch(c.b);
        }
    }
    cairo_surface_mark_dirty(image);
    // Bin b is centred on note lowestNote + (b - steps / 2) / steps.
    const double k = s.stepsPerSemitone;
    // The division is between integers: with 3 steps it gives 1, so bin 0 lies a third of a
    // semitone below lowestNote and bin 1 exactly on it.
    const double firstNote = s.lowestNote + (0 - s.stepsPerSemitone / 2) / k;
    const double topNote = firstNote + (h - 1) / k;
    // Half a bin is added at either end because the notes above are bin centres while the image is
    // placed by its edges. The columns get the same treatment: column 0 is centred on time 0 and
    // starts half a hop earlier.
    double y0 = l.Y(100.0 * (topNote + 0.5 / k)), y1 = l.Y(100.0 * (firstNote - 0.5 / k));
    double x0 = l.X(-0.5 * s.hopSeconds), x1 = l.X((w - 0.5) * s.hopSeconds);
    cairo_save(cr);
    cairo_rectangle(cr, l.left, l.top, l.right - l.left, l.rollBottom - l.top);
    // The spectrum may reach beyond the notes and times shown, so it is cut to the roll.
    cairo_clip(cr);
    cairo_translate(cr, x0, y0);
    cairo_scale(cr, (x1 - x0) / w, (y1 - y0) / h);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr, 0.85);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

// Places the visible ink, not the pen position: alignX 0, 0.5 or 1 puts its left edge, middle or
// right edge at x, and y is its vertical middle. The bearings are subtracted because cairo
// measures the ink box from the pen.
void DrawText(cairo_t* cr, const std::string& text, double x, double y, double alignX) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    cairo_move_to(cr, x - alignX * e.width - e.x_bearing, y - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, text.c_str());
}

// Seconds between time labels: 1, 2 or 5 times a power of ten, about 120 px apart.
double TimeStep(double seconds, double pixels) {
    double raw = seconds * 120.0 / std::max(1.0, pixels);
    // The power of ten at or below raw. For 30 s over 1512 pixels raw is about 2.38 and p is 1, so
    // the loop passes 1 and 2 and settles on 5 s. The seconds must be positive for the logarithm,
    // which LayoutFor sees to.
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    // Reached only if rounding leaves 10 * p just under raw.
    return 10.0 * p;
}

}  // namespace

PlotLayout LayoutFor(const PitchPicture& picture) {
    PlotLayout l;
    l.width = picture.width;
    l.height = picture.height;
    // X divides by this, so a picture without a duration is given one second.
    l.seconds = picture.durationSeconds > 0 ? picture.durationSeconds : 1.0;
    l.left = 64;
    l.right = picture.width - 24;
    l.top = 56;
    // The strips are stacked up from the bottom edge. At a height of 900 the waveform runs from
    // 730 to 856 and the roll from 56 to 718.
    const double waveHeight = std::round(picture.height * 0.14);
    l.waveBottom = picture.height - 44;
    l.waveTop = l.waveBottom - waveHeight;
    l.rollBottom = l.waveTop - 12;

    // The range of the voiced points that agree with their neighbours (the
    // median of the voiced points within five either side, to 250 cents, and
    // at least two of them): a
    // stray point of the analysis an octave off would squeeze the whole
    // curve into a few rows. Strays are still drawn, at the edge if need be.
    double lo = INFINITY, hi = -INFINITY;
    for (const PlotCurve& c : picture.curves) {
        auto usable = [&](std::size_t i) { return c.voiced[i] && std::isfinite(c.cents[i]); };
        std::vector<double> near;
        for (std::size_t i = 0; i < c.cents.size(); ++i) {
            if (!usable(i)) continue;
            near.clear();
            // The index is unsigned, so the start is tested before subtracting; i - 5 would wrap
            // around for the first five points.
            for (std::size_t j = i >= 5 ? i - 5 : 0; j <= std::min(c.cents.size() - 1, i + 5); ++j)
                if (usable(j)) near.push_back(c.cents[j]);
            // The point itself is in the list, so fewer than three entries means fewer than two
            // voiced neighbours.
            if (near.size() < 3) continue;  // an island of one or two points
            // Only the middle element has to be in place, so a full sort is not needed; with an
            // even count this is the upper of the two middle values.
            std::nth_element(near.begin(), near.begin() + static_cast<long>(near.size() / 2), near.end());
            if (std::fabs(c.cents[i] - near[near.size() / 2]) > 250.0) continue;
            lo = std::min(lo, c.cents[i]);
            hi = std::max(hi, c.cents[i]);
        }
    }
    // Still infinite when no point passed the tests above, even if some were voiced.
    if (!std::isfinite(lo)) {
        lo = 5700;  // A3 ... A4 when nothing is voiced
        hi = 6900;
    }
    // Rounded to the nearest note, then one semitone to spare. A range of 5720 to 6080 cents gives
    // 56 and 62, which the loop below widens alternately, low end first, to 53 and 65.
    int low = static_cast<int>(std::floor(lo / 100.0 + 0.5)) - 1;
    int high = static_cast<int>(std::floor(hi / 100.0 + 0.5)) + 1;
    while (high - low < 12) {
        --low;
        if (high - low < 12) ++high;
    }
    // The low end stops at 126 to leave room for a higher note within 127. Notes are never
    // negative, which the note % 12 lookups rely on.
    l.lowNote = std::clamp(low, 0, 126);
    l.highNote = std::clamp(high, l.lowNote + 1, 127);
    return l;
}

// The context is a cairo_t passed as void*, so the header needs no cairo include. Later steps
// paint over earlier ones.
void DrawPitchPicture(void* context, const PitchPicture& picture, const PlotLayout& l) {
    auto* cr = static_cast<cairo_t*>(context);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    // Piano-roll rows: black keys shaded, a line through each note's pitch,
    // stronger on every C.
    const double rows = l.highNote - l.lowNote + 1;
    // Y spans half a semitone beyond both end notes, so this is exactly 100 cents in pixels and
    // each shaded row is centred on its note.
    const double rowHeight = (l.rollBottom - l.top) / rows;
    for (int note = l.lowNote; note <= l.highNote; ++note) {
        double y = l.Y(100.0 * note);
        if (kBlackKey[note % 12]) {
            cairo_set_source_rgb(cr, 0.925, 0.935, 0.95);
            cairo_rectangle(cr, l.left, y - rowHeight / 2, l.right - l.left, rowHeight);
            cairo_fill(cr);
        }
    }
    // Drawn over the key shading but under the note lines, which stay readable on top of the heat
    // map.
    if (picture.spectrum) DrawSpectrum(cr, *picture.spectrum, l);
    for (int note = l.lowNote; note <= l.highNote; ++note) {
        // The half pixel centres a line one unit wide on a pixel row; on a whole coordinate it
        // would smear over two.
        double y = std::round(l.Y(100.0 * note)) + 0.5;
        bool c = note % 12 == 0;
        cairo_set_source_rgb(cr, c ? 0.55 : 0.80, c ? 0.58 : 0.82, c ? 0.64 : 0.86);
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, l.left, y);
        cairo_line_to(cr, l.right, y);
        cairo_stroke(cr);
        // Names where the rows are tall enough to read, else on the naturals or the Cs.
        bool label = rowHeight >= 13 || (rowHeight >= 7 && !kBlackKey[note % 12]) || c;
        if (label) {
            cairo_set_font_size(cr, std::clamp(rowHeight * 0.8, 10.0, 14.0));
            cairo_set_source_rgb(cr, c ? 0.1 : 0.3, c ? 0.1 : 0.3, c ? 0.1 : 0.35);
            // Octaves are numbered so that note 60 is C4 and 69 is A4.
            std::string name = kNames[note % 12] + std::to_string(note / 12 - 1);
            DrawText(cr, name, l.left - 8, y, 1.0);
        }
    }

    // Time axis, with light vertical lines through roll and waveform.
    cairo_set_font_size(cr, 13);
    double step = TimeStep(l.seconds, l.right - l.left);
    // Times are multiplied out rather than summed, so errors do not build up, and the small
    // allowance keeps a label that falls exactly on the end.
    for (int i = 0; i * step <= l.seconds + 1e-9; ++i) {
        double t = i * step;
        double x = std::round(l.X(t)) + 0.5;
        cairo_set_source_rgba(cr, 0.4, 0.45, 0.5, 0.25);
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, x, l.top);
        cairo_line_to(cr, x, l.waveBottom);
        cairo_stroke(cr);
        char text[32];
        std::snprintf(text, sizeof text, step < 1.0 ? "%.1f" : "%.0f", t);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.3);
        DrawText(cr, text, x, l.waveBottom + 14, 0.5);
    }
    DrawText(cr, "seconds", l.right, l.waveBottom + 32, 1.0);

    // Waveform beneath.
    if (!picture.waveMin.empty()) {
        double mid = 0.5 * (l.waveTop + l.waveBottom), half = 0.5 * (l.waveBottom - l.waveTop);
        std::size_t n = picture.waveMin.size();
        cairo_set_source_rgb(cr, 0.48, 0.55, 0.65);
        // The outline runs forward along the maxima and back along the minima to form one filled
        // shape. Values sit at the middle of their slices, and waveMax must be as long as waveMin.
        cairo_move_to(cr, l.X(0), mid - half * picture.waveMax[0]);
        for (std::size_t i = 0; i < n; ++i)
            cairo_line_to(cr, l.X(l.seconds * (i + 0.5) / n), mid - half * picture.waveMax[i]);
        for (std::size_t i = n; i-- > 0;)
            cairo_line_to(cr, l.X(l.seconds * (i + 0.5) / n), mid - half * picture.waveMin[i]);
        cairo_close_path(cr);
        cairo_fill(cr);
    }

    // Curves: voiced points joined, a gap wherever a point is unvoiced.
    cairo_save(cr);
    cairo_rectangle(cr, l.left, l.top, l.right - l.left, l.rollBottom - l.top);
    cairo_clip(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Round caps are what make a segment of no length visible: cairo draws nothing for it with
    // butt caps.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const PlotCurve& c : picture.curves) {
        SetColour(cr, c.colour);
        cairo_set_line_width(cr, 2.5);
        bool open = false;
        for (std::size_t i = 0; i < c.cents.size(); ++i) {
            if (!c.voiced[i] || !std::isfinite(c.cents[i])) {
                // Stroking also clears the path, so the next voiced point starts a new line
                // instead of being joined across the gap.
                if (open) cairo_stroke(cr);
                open = false;
                continue;
            }
            double x = l.X(c.seconds[i]), y = l.Y(c.cents[i]);
            if (open) {
                cairo_line_to(cr, x, y);
            } else {
                cairo_move_to(cr, x, y);
                cairo_line_to(cr, x, y);  // a lone voiced point still shows as a dot
                open = true;
            }
        }
        // A curve that ends on a voiced point still has its last run pending.
        if (open) cairo_stroke(cr);
    }
    cairo_restore(cr);

    // Frames, title and legend.
    cairo_set_source_rgb(cr, 0.35, 0.38, 0.42);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, l.left + 0.5, l.top + 0.5, l.right - l.left - 1, l.rollBottom - l.top - 1);
    cairo_stroke(cr);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
    DrawText(cr, picture.title, l.left, 26, 0.0);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    double x = l.right;
    // Laid out from the right edge, last curve first, so the legend reads in the order of the
    // curves.
    for (std::size_t i = picture.curves.size(); i-- > 0;) {
        const PlotCurve& c = picture.curves[i];
        cairo_text_extents_t e;
        cairo_text_extents(cr, c.label.c_str(), &e);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.2);
        DrawText(cr, c.label, x, 26, 1.0);
        // With a label advancing 60 pixels from x = 1576, the colour sample runs from 1484 to 1508
        // and the next label ends at 1460.
        x -= e.x_advance + 8;
        SetColour(cr, c.colour);
        cairo_set_line_width(cr, 3.0);
        cairo_move_to(cr, x - 24, 26);
        cairo_line_to(cr, x, 26);
        cairo_stroke(cr);
        x -= 24 + 24;
    }
}

// Stores the extremes over all channels for each slice. Samples are interleaved, and a depth other
// than 8 is read as 16-bit.
void SetWaveform(PitchPicture& picture, const void* samples, std::int64_t frames, int channels,
                 int bitsPerSample) {
    PlotLayout l = LayoutFor(picture);
    const auto slices = static_cast<std::int64_t>(std::max(1.0, l.right - l.left));
    picture.waveMin.assign(static_cast<std::size_t>(slices), 0.0f);
    picture.waveMax.assign(static_cast<std::size_t>(slices), 0.0f);
    // The envelope stays at zero, which draws as a flat line.
    if (frames <= 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(samples);
    for (std::int64_t s = 0; s < slices; ++s) {
        // With fewer frames than slices the bounds can coincide, so a slice takes at least one
        // frame: with 756 frames in 1512 slices, slices 0 and 1 both show frame 0.
        std::int64_t a = s * frames / slices, b = std::max(a + 1, (s + 1) * frames / slices);
        // Starting from zero makes the shape always touch the centre line, even where the signal
        // stays on one side of it.
        float lo = 0.0f, hi = 0.0f;
        for (std::int64_t f = a; f < std::min(b, frames); ++f) {
            for (int c = 0; c < channels; ++c) {
                std::int64_t i = f * channels + c;
                float v;
                if (bitsPerSample == 8) {
                    // 8-bit samples are unsigned with silence at 128, so 0 becomes -1.
                    v = static_cast<float>(bytes[i] - 128) / 128.0f;
                } else {
                    std::int16_t q;
                    // Copied because the buffer carries no promise of 16-bit alignment; the bytes
                    // are taken in the machine's own order.
                    std::memcpy(&q, bytes + 2 * i, 2);
                    v = static_cast<float>(q) / 32768.0f;
                }
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        picture.waveMin[static_cast<std::size_t>(s)] = lo;
        picture.waveMax[static_cast<std::size_t>(s)] = hi;
    }
}

bool IsPictureName(const std::string& path) {
    std::string ext = Extension(path);
    return ext == "png" || ext == "svg" || ext == "pdf";
}

void WritePitchPicture(const std::string& path, const PitchPicture& picture) {
    const std::string ext = Extension(path);
    PlotLayout layout = LayoutFor(picture);
    // Written beside the destination and renamed into place once complete.
    const std::string part = path + ".part";
    // A PNG is painted in memory and saved at the end, while SVG and PDF surfaces write to the
    // part file themselves.
    cairo_surface_t* surface = nullptr;
    if (ext == "png")
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    else if (ext == "svg")
        surface = cairo_svg_surface_create(part.c_str(), picture.width, picture.height);
    else if (ext == "pdf")
        surface = cairo_pdf_surface_create(part.c_str(), picture.width, picture.height);
    else
        throw ToolError(path + ": a picture is .png, .svg or .pdf");
    // Releases the surface on every way out, including the throws below. Cairo reports failed
    // creation through an error surface rather than a null pointer, so the status can be asked
    // straight away.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> hold(surface, cairo_surface_destroy);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        throw ToolError(path + ": cannot write: " + cairo_status_to_string(cairo_surface_status(surface)));
    cairo_t* cr = cairo_create(surface);
    DrawPitchPicture(cr, picture, layout);
    // Drawing errors stick to the context, so they are read before it is destroyed.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS && ext == "png")
        status = cairo_surface_write_to_png(surface, part.c_str());
    else
        cairo_surface_finish(surface);
    // Finishing an SVG or PDF writes out what is left, and a failure there shows up only in the
    // surface's status.
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    // The rename is tried only after success, so a failed drawing does not replace an existing
    // picture, and the part file is removed on either failure.
    if (status != CAIRO_STATUS_SUCCESS || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        throw ToolError(path + ": cannot write" +
                        (status != CAIRO_STATUS_SUCCESS ? std::string(": ") + cairo_status_to_string(status) : ""));
    }
}

}  // namespace tarnolim::tool
