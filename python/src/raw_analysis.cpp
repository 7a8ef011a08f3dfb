// Pitch analysis, pitch detection and pitch correction.
#include <optional>
#include <tuple>

#include "raw_checks.hpp"
#include "tarnolim.h"

namespace tarnolim::python {
namespace {

// The record values ZQ_AnalyzeWaveData2 accepts; it refuses every other
// with result 2, reading nothing.
bool AcceptedByAnalysis(const AnalysisParams& p) noexcept {
    // Accepted records have both spectrum factors above zero, so the element count built from them
    // further down is positive and CheckElements does not take its early return for counts of zero
    // or less.
    return p.frameCount > 0 && p.sampleRate > 0 && (p.bitsPerSample == 8 || p.bitsPerSample == 16) &&
           (p.channels == 1 || p.channels == 2) && p.semitoneCount > 0 && p.stepsPerSemitone >= 1 &&
           p.stepsPerSemitone <= 20 && p.channelMode >= 0 && p.channelMode <= 3;
}

}  // namespace

// The three bindings follow one order: check the buffers while the GIL is held, since the checks
// inspect Python objects, release it around the native call alone, then turn the result into a
// Python value or exception. The views stay in scope until after the call, which keeps the arrays
// referenced while other threads may run.
void BindAnalysis(py::module_& m) {
    m.def("ZQ_AnalyzeWaveData2",
          [](const py::object& wave, const py::object& spectrum, const AnalysisParams& params, double referenceHz,
             double samplesPerPeriod, bool levels) -> py::object {
              // params refers to a record that Python code can still change once the GIL is
              // released. The copy makes the checks and the export see the same values, so the
              // sizes checked are the sizes used.
              const AnalysisParams local = params;
              if (!AcceptedByAnalysis(local)) {
                  // Passed on so that the export gives its own answer (2).
                  const int status = ZQ_AnalyzeWaveData2(nullptr, nullptr, nullptr, nullptr, nullptr, &local,
                                                         referenceHz, samplesPerPeriod);
                  // Refuse throws, so the generic handling below gets only results other than 2,
                  // and a refused record gets a message that lists the allowed ranges.
                  if (status == 2) {
                      Refuse("ZQ_AnalyzeWaveData2: invalid parameters (frameCount and sampleRate > 0, "
                             "bitsPerSample 8 or 16, channels 1 or 2, semitoneCount > 0, stepsPerSemitone 1 ... "
                             "20, channelMode 0 ... 3)");
                  }
                  RaiseForStatus(status, "ZQ_AnalyzeWaveData2");
              }
              // The record's format also fixes the dtype: 8 bits requires uint8 and 16 bits
              // requires int16, with no conversion of other arrays.
              const WaveView w = CheckWave(wave, "wave", local.bitsPerSample, local.channels, Access::kRead);
              // The whole block must be present, although the result describes its middle. A
              // 16-bit stereo array of 2048 elements holds 1024 frames, so a frameCount of 1025 is
              // refused because 0 > 1024 - 1025.
              CheckFrames(w, "wave", 0, local.frameCount, "reads");
              std::uint16_t* bins = nullptr;
              // Declared outside the branch because bins is a bare pointer; the view must outlive
              // the call to keep the array referenced. With None, bins stays null.
              ArrayView bins_view;
              if (!spectrum.is_none()) {
                  bins_view = CheckArray<std::uint16_t>(spectrum, "spectrum", Access::kWrite);
                  // One factor is widened before multiplying, so the product cannot overflow int:
                  // 200000000 semitones at 20 steps gives 4000000000, which is above 2147483647.
                  CheckElements(bins_view, "spectrum", 0,
                                static_cast<std::int64_t>(local.semitoneCount) * local.stepsPerSemitone, "writes");
                  bins = static_cast<std::uint16_t*>(bins_view.data);
              }
              int pitch = 0, peak = 0, harmonic = 0;
              int status;
              {
                  // The inner braces end the release before RaiseForStatus and make_tuple, both of
                  // which need the GIL.
                  py::gil_scoped_release release;
                  // A null pointer for each level output is how levels=False reaches the export;
                  // the three zero-initialised locals then stay unused.
                  status = ZQ_AnalyzeWaveData2(w.data, bins, levels ? &pitch : nullptr, levels ? &peak : nullptr,
                                               levels ? &harmonic : nullptr, &local, referenceHz,
                                               samplesPerPeriod);
              }
              // Must come before the return, or a failed call would hand back a tuple that looks
              // like a result.
              RaiseForStatus(status, "ZQ_AnalyzeWaveData2");
              if (!levels) return py::none();
              return py::make_tuple(pitch, peak, harmonic);
          },
          py::arg("wave"), py::arg("spectrum"), py::arg("params"), py::arg("referenceHz") = 440.0,
          py::arg("samplesPerPeriod") = 8.0, py::arg("levels") = true,
          "Analyses the middle of one block of params.frameCount frames (an AnalysisParams record gives the "
          "format; wave is read only). Returns (pitchCents, peakLevel, harmonicLevel): the pitch in cents (6900 at "
          "referenceHz; <= 0 selects 440 Hz), twice the largest sample magnitude around the middle frame and the "
          "summed amplitude of harmonics 1 ... 8, both 0 ... 65535 on the 16-bit scale. levels=False leaves "
          "them out (None is returned) and skips the pitch estimate. spectrum: None, or a uint16 array of at least "
          "semitoneCount * stepsPerSemitone values receiving the note spectrum (bin i at note lowestNote + (i - "
          "K/2)/K, K = stepsPerSemitone, capped at 65535). samplesPerPeriod is clamped to 4 ... 100. ValueError for "
          "parameters the export refuses, MemoryError when scratch memory runs out.");

    m.def("GetWavePitch",
          [](const py::object& wave, int position, int period, int reserved, int bitsPerSample, int channels,
             int frameCount) {
              const WaveView w = CheckWave(wave, "wave", bitsPerSample, channels, Access::kRead);
              // Every frame read lies in 0 ... frameCount - 1.
              CheckFrames(w, "wave", 0, frameCount, "reads up to");
              // Declared after w, so it is destroyed first: the GIL is held again when w drops its
              // array reference and when pybind11 converts the returned int.
              py::gil_scoped_release release;
              return GetWavePitch(w.data, position, period, reserved, bitsPerSample, channels, frameCount);
          },
          py::arg("wave"), py::arg("position"), py::arg("period"), py::arg("reserved"), py::arg("bitsPerSample"),
          py::arg("channels"), py::arg("frameCount"),
          "Distance in frames from position to the highest frame among position + trunc(0.95 period) ... position "
          "+ trunc(1.05 period), both bounds lowered to frameCount - 1 (earliest of equal frames; stereo frames "
          "count the sum of both samples, 8-bit data its raw bytes). Returns period when the window is empty. "
          "reserved is ignored.");

    m.def("TunePitch",
          [](const py::object& curve, const py::object& flags, const TuneParams& params,
             const py::object& degreeOffsets) {
              // Copied for the same reason as above: pointCount must not change between the size
              // checks and the call.
              const TuneParams local = params;
              const ArrayView c = CheckArray<std::int32_t>(curve, "curve", Access::kWrite);
              const ArrayView f = CheckArray<std::int32_t>(flags, "flags", Access::kRead);
              // The test covers the full arrays, not just the first pointCount elements. Adjacent
              // int32 slices [0:100] and [100:200] of one array pass, as byte 400 is not below
              // 400; [0:101] with [100:200] is refused.
              CheckSeparate(c, "curve", f, "flags");
              CheckElements(c, "curve", 0, local.pointCount, "rewrites");
              CheckElements(f, "flags", 0, local.pointCount, "reads");
              const std::int32_t* degrees = nullptr;
              ArrayView d;
              if (!degreeOffsets.is_none()) {
                  d = CheckArray<std::int32_t>(degreeOffsets, "degreeOffsets", Access::kRead);
                  // Twelve entries are required whenever a table is given, whatever
                  // params.useDegreeTable says.
                  CheckElements(d, "degreeOffsets", 0, 12, "reads");
                  // Only the written curve has to be separate; flags and degreeOffsets are both
                  // read, so they may share memory.
                  CheckSeparate(c, "curve", d, "degreeOffsets");
                  degrees = static_cast<const std::int32_t*>(d.data);
              }
              int status;
              {
                  py::gil_scoped_release release;
                  status = TunePitch(static_cast<int*>(c.data), static_cast<const int*>(f.data), &local, degrees);
              }
              // The curve is changed in place, so success returns None and only a failure is
              // reported here.
              RaiseForStatus(status, "TunePitch");
          },
          py::arg("curve"), py::arg("flags"), py::arg("params"), py::arg("degreeOffsets") = py::none(),
          "Pulls the pitch curve (cents; an int32 array of at least params.pointCount values, in place) in the "
          "apply range toward the nearest grid note (gridOffset + 100 k, halves up), decided on the curve smoothed "
          "over +-15 points and applied as corrections smoothed over +-10 points. flags (int32, pointCount values): "
          "0 ordinary, 1 no pitch (never changed, never averaged), others corrected but not averaged. "
          "degreeOffsets: None or 12 int32 cents per degree above the tonic, used when params.useDegreeTable > 0 "
          "and keyNote >= 1. MemoryError when scratch memory runs out (the curve is untouched).");
}

}  // namespace tarnolim::python
