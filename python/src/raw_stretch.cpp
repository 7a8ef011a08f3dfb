// Time stretch, pitch shift, their streaming forms and the time maps.
#include <algorithm>
#include <cmath>
#include <vector>

#include "raw_checks.hpp"
#include "tarnolim.h"

namespace tarnolim::python {
namespace {

// The frames of a PitchShift call: the same read positions the export forms,
// x = sourceStart + k (k g + rateStart), frames trunc(x) and trunc(x) + 1.
void CheckPitchShift(const WaveView& source, const WaveView& dest, int sourceStart, int sourceEnd,
                     int destStart, int destEnd, double rateStart, double rateEnd) {
    // Widened before subtracting, because destEnd - destStart can exceed int when the signs
    // differ. An empty or reversed range then ends the check, as there is no output frame to
    // verify.
    const std::int64_t n = static_cast<std::int64_t>(destEnd) - destStart;
    if (n <= 0) return;
    // A plain copy reads no frame after the last one, so it gets a looser test than interpolation.
    // Copying all 1000 frames of a 1000-frame source passes here; the loop below would refuse it,
    // because output frame 999 sits at x = 999 and would want frame 1000.
    if (rateStart == 1.0 && rateEnd == 1.0 && static_cast<std::int64_t>(sourceEnd) - sourceStart == n) {
        CheckFrames(source, "source", sourceStart, n, "reads");
        CheckFrames(dest, "dest", destStart, n, "writes");
        return;
    }
    if (!std::isfinite(rateStart) || !std::isfinite(rateEnd)) return;  // writes nothing
    CheckFrames(dest, "dest", destStart, n, "writes");
    // Half the rate change per frame, so that k * (k * g + rateStart) sums a gliding rate. From
    // rate 1 to 2 over 100 frames g is 0.005, and k = 100 gives 100 * 1.5 = 150 source frames, the
    // mean rate times the length.
    const double g = (rateEnd - rateStart) * 0.5 / static_cast<double>(n);
    // Index of the final source frame. Positions must stay below it so that the following frame
    // exists: with 1000 frames, x = 998.7 uses 998 and 999 and is the last kind of position
    // allowed.
    const double last = static_cast<double>(source.frames - 1);
    // Testing the two ends would not be enough, since the position is a parabola when the rate
    // glides. From rate 1 to -1 over 100 frames it climbs to 25 at k = 50 and is back at 0.99 for
    // k = 99.
    for (std::int64_t k = 0; k < n; ++k) {
        const double kd = static_cast<double>(k);
        // Truncation goes toward zero, so an x of -0.4 still means frame 0; that is why the lower
        // bound tested below is -1 and not 0. The negated comparisons there also turn down a NaN.
        const double x = sourceStart + kd * (kd * g + rateStart);
        // Frames trunc(x) and trunc(x) + 1 must both exist.
        if (!(x > -1.0) || !(x < last)) {
            Refuse("source holds " + std::to_string(source.frames) + " frames, but output frame " +
                   std::to_string(destStart + k) + " reads source position " + std::to_string(x) +
                   " and the frame after it");
        }
    }
}

// Every frame one TimeStretch_ps call may touch. The splice alignment moves
// each lead-in by an offset that depends on the samples (zero crossings:
// -(w - 1) ... w - 1, similarity: 0 ... w - 1, w = segmentFrames / 3), so
// the source must hold the frames of every offset the alignment could pick.
void CheckStreamStretch(const WaveView& source, const WaveView& dest, const StretchState& state,
                        double sourceSpan, double outputSpan, int spliceMode) {
    if (!std::isfinite(sourceSpan) || !std::isfinite(outputSpan)) return;  // refused by the export
    const std::int64_t bytesPerFrame = source.bytesPerFrame;
    // The halving is an integer division, done before the multiplication. At 44100 Hz and an
    // outputSpan of 0.5 this gives 22050 * 0.5 = 11025 frames, and seg below becomes trunc(1102.5)
    // = 1102.
    const std::int64_t blockFrames = TruncToIntRange(outputSpan * (state.sampleRate / 2));
    // Converts the byte distance between the two positions to frames: readPos 8000 and basePos
    // 4000 at 4 bytes a frame start at frame 1000. CheckWave has already accepted the format
    // behind bytesPerFrame.
    const std::int64_t origin = (static_cast<std::int64_t>(state.readPos) - state.basePos) / bytesPerFrame;
    const std::int64_t seg = TruncToIntRange(state.sampleRate * outputSpan / 20);
    // The rest needs a segment of at least one frame: seg is a divisor below and also the step of
    // the loop, which would never advance with 0.
    if (seg < 1) return;
    // Equal spans mean a straight copy of the block, so neither the carry nor the splice offsets
    // widen the range.
    if (sourceSpan == outputSpan) {
        CheckFrames(source, "source", origin, blockFrames, "reads");
        CheckFrames(dest, "dest", 0, blockFrames, "writes");
        return;
    }
    if (state.carryFrames < 0 || state.carryIndex < 0) return;
    // Splits a segment into a copied part and a fade. For seg = 1102 copy is 734, fade 368 and
    // window 367. Taking fade as the remainder keeps copy + fade equal to seg, which is why it can
    // be a frame longer than window.
    const std::int64_t copy = 2 * seg / 3;
    const std::int64_t fade = seg - copy;
    const std::int64_t window = seg / 3;
    // Only the low part of spliceMode affects which frames are read; the rest selects the fade
    // curve. Mode 6 is alignment 2 with curve 1.
    const int alignment = spliceMode % 4;

    // The output frames: the carry, then segments from frame carryFrames on
    // until one ends at or past the block.
    const std::int64_t carry = state.carryFrames;
    std::int64_t lastEnd = carry + seg;
    // Rounds up to whole segments. With no carry, 11025 block frames and seg 1102, (11025 + 1101)
    // / 1102 is 11, so the last segment ends at 12122, beyond the block. If the carry already
    // fills the block, one segment is still counted, as in the loop below.
    if (carry < blockFrames) lastEnd = carry + (blockFrames - carry + seg - 1) / seg * seg;
    CheckFrames(dest, "dest", state.carryIndex, carry, "moves the carried");
    CheckFrames(dest, "dest (block and segment behind it)", 0, lastEnd, "writes");

    // The offsets a later splice may take. With window 367, zero crossings give -366 to 366 and
    // the similarity search 0 to 366; without alignment both limits stay 0.
    std::int64_t dLo = 0, dHi = 0;
    if (alignment == 1 && window >= 1) {
        dLo = -(window - 1);
        dHi = window - 1;
    } else if (alignment == 2 && window >= 1) {
        dHi = window - 1;
    }
    // Turns an output distance into a source distance at the stretch ratio: with spans 1.0 and
    // 0.5, output frame 1102 maps to source frame 2204. It is applied to the distance from the
    // carry's start each time, so truncation errors do not add up.
    auto map = [&](std::int64_t o) {
        return TruncToIntRange(static_cast<double>(o) * sourceSpan / outputSpan);
    };
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    // The first segment starts at the offset the previous call stored in the state, which is known
    // exactly. Only the splices of this call are uncertain, so the wide limits take over after the
    // first pass.
    std::int64_t vLo = state.spliceOffset, vHi = state.spliceOffset;
    for (std::int64_t o = carry;; o += seg) {
        const std::int64_t a = origin + map(o);
        const std::int64_t b = o + seg;
        const std::int64_t f = origin + map(b);
        // The lowest read is either the segment's own start or the lead-in that precedes the next
        // segment. In the example with zero crossings, f = 2204, fade = 368 and dLo = -366 give
        // 1470 for the lead-in, so the start at 0 wins.
        lo = std::min({lo, a + vLo, f - fade + dLo});
        // The same two candidates at the upper end, as inclusive indexes: the segment ends at 1101
        // and the lead-in at 2204 + 366 - 1 = 2569, so the source needs 2570 frames for this pass.
        hi = std::max({hi, a + vHi + seg - 1, f + dHi - 1});
        // The zero-crossing scan looks one frame beyond a window on both sides of the splice,
        // which can lie past the frames that are copied or faded.
        if (alignment == 1) hi = std::max({hi, a + vHi + copy + window, f - fade + window});
        // The similarity search compares window frames at offsets up to window - 1, so the last
        // one it looks at lies (window - 1) + (window - 1) after the lead-in's start.
        if (alignment == 2) hi = std::max(hi, f - fade + 2 * window - 2);
        vLo = dLo;
        vHi = dHi;
        // The exit is tested after the bounds are taken, so at least one segment is covered even
        // when the carry is as long as the block.
        if (b >= blockFrames) break;
    }
    // Refusing after the loop lets the message give the full range needed, so the caller can size
    // the source in one go. hi is inclusive and therefore must be less than the frame count.
    if (lo < 0 || hi >= source.frames) {
        Refuse("source holds " + std::to_string(source.frames) + " frames, but this block may read frames " +
               std::to_string(lo) + " ... " + std::to_string(hi) + " (origin " + std::to_string(origin) +
               ", with any offset the splice alignment could choose)");
    }
}

// A time-map table: an int32 array of shape (n, 2) (or 2n values), or a
// sequence of TimeMapPair records or (gPos, nPos) pairs. None passes a null
// table, which the conversions answer with 0.
struct TimeMap {
    std::vector<TimeMapPair> pairs;
    // Keeps None apart from an empty table. None with pairCount 5 reaches the export as a null
    // table, while an empty list with pairCount 5 is refused by TablePointer.
    bool null = false;
};

TimeMap ReadTimeMap(const py::object& table) {
    TimeMap map;
    if (table.is_none()) {
        map.null = true;
        return map;
    }
    // Arrays are recognised before the general loop because they are iterable too, and going
    // through the loop would bypass the dtype check.
    if (py::isinstance<py::array>(table)) {
        const ArrayView view = CheckArray<std::int32_t>(table, "timeMap", Access::kRead);
        if (view.size % 2 != 0) Refuse("timeMap must hold pairs: an int32 array of shape (n, 2)");
        const auto* v = static_cast<const std::int32_t*>(view.data);
        // Values are taken two at a time in row order, so a flat 0, 0, 100, 200 becomes (0, 0) and
        // (100, 200). An odd length was refused above because v[i + 1] would lie past the end for
        // the last pair.
        for (std::int64_t i = 0; i < view.size; i += 2) map.pairs.push_back({v[i], v[i + 1]});
        return map;
    }
    for (auto item : table) {
        if (py::isinstance<TimeMapPair>(item)) {
            map.pairs.push_back(item.cast<TimeMapPair>());
        } else {
            // The cast throws unless the item is a sequence of exactly two values that fit 32-bit
            // ints, so a malformed entry stops the call instead of shifting the columns.
            const auto pair = item.cast<std::pair<std::int32_t, std::int32_t>>();
            map.pairs.push_back({pair.first, pair.second});
        }
    }
    return map;
}

// Returns a pointer into the vector of map, valid only while that object lives. The callers
// therefore keep the table in a local variable until the export has returned.
const TimeMapPair* TablePointer(const TimeMap& map, int pairCount) {
    if (map.null) return nullptr;
    // The size is cast to a signed type so that a negative pairCount stays negative; against an
    // unsigned size, -1 would count as huge and be refused here. A pairCount below the table's
    // size is fine and uses its leading pairs.
    if (pairCount > static_cast<std::int64_t>(map.pairs.size())) {
        Refuse("timeMap holds " + std::to_string(map.pairs.size()) + " pairs, but pairCount is " +
               std::to_string(pairCount));
    }
    return map.pairs.empty() ? nullptr : map.pairs.data();
}

using MapFunction = int (*)(const TimeMapPair*, int, int) noexcept;
using ScaledMapFunction = int (*)(const TimeMapPair*, int, int, int) noexcept;

// One wrapper serves the four unscaled conversions: f is captured by value, and ReadTimeMap gives
// the export a private copy of the table. The work is brief and runs with the GIL held.
void BindTimeMap(py::module_& m, const char* name, MapFunction f, const char* doc) {
    m.def(name, [f](const py::object& timeMap, int pairCount, int position) {
        const TimeMap map = ReadTimeMap(timeMap);
        return f(TablePointer(map, pairCount), pairCount, position);
    }, py::arg("timeMap"), py::arg("pairCount"), py::arg("position"), doc);
}

void BindScaledTimeMap(py::module_& m, const char* name, ScaledMapFunction f, const char* doc) {
    m.def(name, [f](const py::object& timeMap, int pairCount, int percent, int position) {
        const TimeMap map = ReadTimeMap(timeMap);
        return f(TablePointer(map, pairCount), pairCount, percent, position);
    }, py::arg("timeMap"), py::arg("pairCount"), py::arg("percent"), py::arg("position"), doc);
}

}  // namespace

void BindStretch(py::module_& m) {
    m.def("TimeStretch",
          [](const py::object& source, int sourceFrames, const py::object& dest, int bitsPerSample, int channels,
             int segmentFrames, int prevEnd, int target, int destIndex) {
              const WaveView src = CheckWave(source, "source", bitsPerSample, channels, Access::kRead);
              const WaveView dst = CheckWave(dest, "dest", bitsPerSample, channels, Access::kWrite);
              CheckSeparate(src, "source", dst, "dest");
              // Every read lies in frames 0 ... sourceFrames - 1; dest must
              // hold a whole segment from destIndex.
              CheckFrames(src, "source", 0, sourceFrames, "reads");
              // The segment may turn out shorter than this near the end of source, but where it
              // starts depends on the samples. The length is thus unknown beforehand, and the full
              // segment is required.
              CheckFrames(dst, "dest", destIndex, segmentFrames, "may write");
              int nextEnd = 0;
              {
                  py::gil_scoped_release release;
                  TimeStretch(src.data, sourceFrames, dst.data, bitsPerSample, channels, segmentFrames, prevEnd,
                              target, destIndex, &nextEnd);
              }
              return nextEnd;
          },
          py::arg("source"), py::arg("sourceFrames"), py::arg("dest"), py::arg("bitsPerSample"),
          py::arg("channels"), py::arg("segmentFrames"), py::arg("prevEnd"), py::arg("target"),
          py::arg("destIndex"),
          "Writes one segment of a waveform-similarity overlap-add stretch into dest at frame destIndex and returns "
          "nextEnd, the source frame after the segment (-1 when target < 0, which fades out to silence).\n\n"
          "source: sourceFrames frames (or more), read only. dest: a separate buffer of at least destIndex + "
          "segmentFrames frames. Positions in frames. With n = segmentFrames / 3 the segment starts at prevEnd "
          "when it lies within target +- n, else where its first n frames best match those from prevEnd; the "
          "first n frames crossfade linearly from prevEnd. Writes min(segmentFrames, sourceFrames - prevEnd, "
          "sourceFrames - start) frames.");

    m.def("PitchShift",
          [](const py::object& source, const py::object& dest, int bitsPerSample, int channels, int sourceStart,
             int sourceEnd, int destStart, int destEnd, double rateStart, double rateEnd) {
              const WaveView src = CheckWave(source, "source", bitsPerSample, channels, Access::kRead);
              const WaveView dst = CheckWave(dest, "dest", bitsPerSample, channels, Access::kWrite);
              CheckSeparate(src, "source", dst, "dest");
              CheckPitchShift(src, dst, sourceStart, sourceEnd, destStart, destEnd, rateStart, rateEnd);
              py::gil_scoped_release release;
              PitchShift(src.data, dst.data, bitsPerSample, channels, sourceStart, sourceEnd, destStart, destEnd,
                         rateStart, rateEnd);
          },
          py::arg("source"), py::arg("dest"), py::arg("bitsPerSample"), py::arg("channels"),
          py::arg("sourceStart"), py::arg("sourceEnd"), py::arg("destStart"), py::arg("destEnd"),
          py::arg("rateStart"), py::arg("rateEnd"),
          "Resamples source from frame sourceStart into dest frames destStart ... destEnd - 1 by linear "
          "interpolation at a rate (source frames per output frame) gliding linearly from rateStart to rateEnd. "
          "Output frame k reads x = sourceStart + k (k g + rateStart), g = (rateEnd - rateStart) / 2N, and frames "
          "trunc(x) and trunc(x) + 1, which must both lie in source. Rates of exactly 1.0 with sourceEnd - "
          "sourceStart == N copy. Writes nothing when a rate is not finite. source and dest are separate.");

    m.def("TimeStretch_ps",
          [](const py::object& source, const py::object& dest, StretchState& state, double sourceSpan,
             double outputSpan, int spliceMode) {
              // The checks and the call work on one copy of the state, so a
              // thread changing it meanwhile cannot move the call's frames.
              StretchState local = state;
              const WaveView src = CheckWave(source, "source", local.bitsPerSample, local.channels, Access::kRead);
              const WaveView dst = CheckWave(dest, "dest", local.bitsPerSample, local.channels, Access::kWrite);
              CheckSeparate(src, "source", dst, "dest");
              CheckStreamStretch(src, dst, local, sourceSpan, outputSpan, spliceMode);
              {
                  py::gil_scoped_release release;
                  TimeStretch_ps(src.data, dst.data, &local, sourceSpan, outputSpan, spliceMode);
              }
              // Written back only after the export has finished and the GIL is held again. A call
              // refused by a check leaves the caller's state as it was, so it can be repeated with
              // a larger buffer.
              state = local;
          },
          py::arg("source"), py::arg("dest"), py::arg("state"), py::arg("sourceSpan"), py::arg("outputSpan"),
          py::arg("spliceMode"),
          "Writes one block of blockFrames = trunc(outputSpan * (sampleRate // 2)) frames of a streaming stretch "
          "into dest, reading sourceSpan / outputSpan source frames per output frame from source frame (readPos - "
          "basePos) / bytesPerFrame, in segments of trunc(sampleRate * outputSpan / 20) frames. state (a "
          "StretchState) gives the format and keeps carryFrames, carryIndex and spliceOffset; the caller advances "
          "readPos (bytes) between calls. dest is the stream's own buffer of blockFrames + segmentFrames frames, "
          "passed to every call. spliceMode % 4: 1 zero crossings, 2 similarity search, else none; spliceMode >> "
          "2: 0 equal power, 1 linear, else their mean. source must hold every frame the block may read, with any "
          "offset the alignment could choose (up to segmentFrames / 3 - 1 frames either way).");

    m.def("PitchShift_ps",
          [](const py::object& source, const py::object& dest, int sourceBytes, int destBytes, int bitsPerSample,
             int channels) {
              const WaveView src = CheckWave(source, "source", bitsPerSample, channels, Access::kRead);
              const WaveView dst = CheckWave(dest, "dest", bitsPerSample, channels, Access::kWrite);
              CheckSeparate(src, "source", dst, "dest");
              const std::int64_t bpf = src.bytesPerFrame;
              // Equal sizes are compared in bytes, not frames, because the copy includes a
              // trailing partial frame that a frame count would miss.
              if (sourceBytes == destBytes) {
                  if (destBytes > src.bytes || destBytes > dst.bytes) {
                      Refuse("the call copies " + std::to_string(destBytes) + " bytes, but source holds " +
                             std::to_string(src.bytes) + " and dest " + std::to_string(dst.bytes));
                  }
              } else {
                  const std::int64_t m = sourceBytes / bpf;
                  const std::int64_t n = destBytes / bpf;
                  if (n > 0 && sourceBytes >= 0) {
                      CheckFrames(dst, "dest", 0, n, "writes");
                      // The last output frame reads the furthest: frame q, and
                      // q + 1 where its weight is not zero.
                      const std::int64_t p = (n - 1) * m;
                      // With M = 100 and N = 200, p is 199 * 100 = 19900, so q is 99 with a
                      // remainder of 100 and 101 source frames are needed, one more than the
                      // block. With M = 200 and N = 100, p is 19800, q is 198 without remainder,
                      // and 199 frames suffice.
                      CheckFrames(src, "source", 0, p / n + (p % n != 0 ? 2 : 1), "reads");
                  }
              }
              py::gil_scoped_release release;
              PitchShift_ps(src.data, dst.data, sourceBytes, destBytes, bitsPerSample, channels);
          },
          py::arg("source"), py::arg("dest"), py::arg("sourceBytes"), py::arg("destBytes"),
          py::arg("bitsPerSample"), py::arg("channels"),
          "Resamples a block of sourceBytes into destBytes (separate buffers) by integer linear interpolation: "
          "with M and N the frame counts, output frame i reads frames iM / N and, where its weight is not zero, "
          "the one after (so a source shorter than the destination reads one frame after the block, which source "
          "must hold). Equal byte counts copy.");

    m.def("PitchShift_ff",
          [](const py::object& source, const py::object& dest, int sourceIndex, int destIndex, int hopFrames,
             int rampFrames, int bitsPerSample, int channels) {
              const WaveView src = CheckWave(source, "source", bitsPerSample, channels, Access::kRead);
              const WaveView dst = CheckWave(dest, "dest", bitsPerSample, channels, Access::kWrite);
              CheckSeparate(src, "source", dst, "dest");
              if (rampFrames >= 1) {
                  // The hop and the ramp together make the extent in both buffers: 768 and 256
                  // touch 1024 frames. Calls whose destIndex differs by hopFrames thus overlap by
                  // rampFrames, and dest needs meaningful contents, such as silence, before the
                  // first one.
                  const std::int64_t frames = static_cast<std::int64_t>(hopFrames) + rampFrames;
                  CheckFrames(src, "source", sourceIndex, frames, "reads");
                  CheckFrames(dst, "dest", destIndex, frames, "adds into");
              }
              py::gil_scoped_release release;
              PitchShift_ff(src.data, dst.data, sourceIndex, destIndex, hopFrames, rampFrames, bitsPerSample,
                            channels);
          },
          py::arg("source"), py::arg("dest"), py::arg("sourceIndex"), py::arg("destIndex"), py::arg("hopFrames"),
          py::arg("rampFrames"), py::arg("bitsPerSample"), py::arg("channels"),
          "Adds source frames sourceIndex ... + hopFrames + rampFrames - 1 into dest from frame destIndex (a "
          "separate buffer) under a trapezoidal gain: up by 1 / rampFrames per frame over the first rampFrames "
          "frames, down from frame hopFrames on. The sums saturate. rampFrames < 1 adds nothing.");

    static const char* const mapNote =
        " The table (timeMap: an int32 array of shape (n, 2), or TimeMapPair records, or (gPos, nPos) pairs; "
        "pairCount of them are read, both columns ascending) ends both time lines at the gPos E of its last "
        "pair; positions at or beyond E give E, negative ones 0; otherwise linear interpolation, truncated. A "
        "table of fewer than 2 pairs, or one that does not rise where it is read, gives 0.";
    // The joined text is a temporary string. That is enough, because pybind11 copies the
    // documentation while the function is being defined.
    BindTimeMap(m, "tscnvd_g2n", tscnvd_g2n, (std::string("g position to n position.") + mapNote).c_str());
    BindTimeMap(m, "tscnvd_n2g", tscnvd_n2g, (std::string("n position to g position.") + mapNote).c_str());
    BindTimeMap(m, "tscnvd_g2nms", tscnvd_g2nms,
                (std::string("g time to n time in milliseconds; the table counts in units of 10 ms.") + mapNote)
                    .c_str());
    BindTimeMap(m, "tscnvd_n2gms", tscnvd_n2gms,
                (std::string("n time to g time in milliseconds; the table counts in units of 10 ms.") + mapNote)
                    .c_str());
    BindScaledTimeMap(m, "tscnvd_b2x", tscnvd_b2x,
                      (std::string("g position to n position scaled by percent / 100.") + mapNote).c_str());
    // The scaling is undone before the lookup: position 300 at percent 150 searches the table for
    // 200.
    BindScaledTimeMap(m, "tscnvd_x2b", tscnvd_x2b,
                      (std::string("Scaled n position back to the g time line (position * 100 / percent is looked "
                                   "up; percent 0 gives 0).") + mapNote).c_str());
}

}  // namespace tarnolim::python
