// Levels, gains, channels, mixing, the equaliser and the sort.
#include <climits>

#include "raw_checks.hpp"
#include "tarnolim.h"

namespace tarnolim::python {

// Registers the Python functions that measure, scale, mix, equalise and sort caller-owned arrays.
// A call on arrays first turns them into checked views, then compares the frames or elements its
// arguments name with those views, and then hands raw pointers to the C export with the GIL
// released. Where the arguments would make the export refuse or change nothing, the range check is
// skipped and the export itself answers. Status results become exceptions once the GIL is held
// again. No state is kept here: filter histories live in the caller's EqBlock, which SetEqPrm has
// to fill before Equalize can filter anything.
void BindLevel(py::module_& m) {
    m.def("GetWVol",
          [](const py::object& wave, int bitsPerSample, int channels, int blockIndex, int blockFrames) {
              const WaveView w = CheckWave(wave, "wave", bitsPerSample, channels, Access::kRead);
              // The product is formed in 64 bits because two valid ints can exceed int: block
              // 50000 of 50000 frames starts at 2500000000, above INT_MAX (2147483647). In int
              // arithmetic it could wrap to a start that looks valid and pass the check below.
              const std::int64_t start = static_cast<std::int64_t>(blockIndex) * blockFrames;
              // A start outside 0 ... INT_MAX is the export's to refuse (2).
              if (start >= 0 && start <= INT_MAX) CheckFrames(w, "wave", start, blockFrames, "reads");
              int left = 0, right = 0, status;
              {
                  // The inner braces end the release before the status is examined: building the
                  // tuple and raising exceptions need the GIL, while the export works on plain
                  // memory and lets other Python threads run.
                  py::gil_scoped_release release;
                  status = GetWVol(w.data, bitsPerSample, channels, blockIndex, blockFrames, &left, &right);
              }
              // Status 2 is caught before RaiseForStatus so that the error names the cause.
              // RaiseForStatus then deals with the remaining codes.
              if (status == 2) Refuse("GetWVol: the block starts before frame 0 or beyond the int range");
              RaiseForStatus(status, "GetWVol");
              return py::make_tuple(left, right);
          },
          py::arg("wave"), py::arg("bitsPerSample"), py::arg("channels"), py::arg("blockIndex"),
          py::arg("blockFrames"),
          "Returns (peakLeft, peakRight), the peak |sample| of each channel over frames blockIndex * blockFrames "
          "... + blockFrames - 1 on the 16-bit scale, 0 ... 32768 (8-bit: |byte - 128| * 256); mono reports the "
          "same peak twice, blockFrames <= 0 reports 0. ValueError for a block starting before frame 0.");

    m.def("RangeWaveData",
          [](const py::object& wave, int bitsPerSample, int channels, int startFrame, int frameCount) {
              const WaveView w = CheckWave(wave, "wave", bitsPerSample, channels, Access::kRead);
              // A negative start is passed on unchecked, because the export refuses it only for a
              // non-empty range. Refusing it here would also reject an empty range, which has a
              // defined result.
              if (startFrame >= 0) CheckFrames(w, "wave", startFrame, frameCount, "reads");
              int maxL = 0, minL = 0, maxR = 0, minR = 0, status;
              {
                  py::gil_scoped_release release;
                  status = RangeWaveData(w.data, bitsPerSample, channels, startFrame, frameCount, &maxL, &minL,
                                         &maxR, &minR);
              }
              if (status == 2) Refuse("RangeWaveData: the range starts before frame 0");
              RaiseForStatus(status, "RangeWaveData");
              return py::make_tuple(maxL, minL, maxR, minR);
          },
          py::arg("wave"), py::arg("bitsPerSample"), py::arg("channels"), py::arg("startFrame"),
          py::arg("frameCount"),
          "Returns (maxLeft, minLeft, maxRight, minRight) over frameCount frames from startFrame, on the 16-bit "
          "scale (8-bit: (byte - 128) * 256); mono reports the left values for the right. An empty range reports "
          "-32768 and 32767 (8-bit: -8421376 and 8355584). ValueError for a non-empty range starting before "
          "frame 0.");

    m.def("ChWaveVolume",
          [](const py::object& wave, int bitsPerSample, int channels, int startFrame, int endFrame,
             double startGain, double endGain, int halfRamp) {
              const WaveView w = CheckWave(wave, "wave", bitsPerSample, channels, Access::kWrite);
              // With both gains exactly 1.0 the call counts as touching no frames, so a range
              // beyond the array is accepted. A NaN gain compares unequal to 1.0 and therefore
              // still gets the range check.
              if (!(startGain == 1.0 && endGain == 1.0) && startFrame >= 0) {
                  // The end is exclusive, so 100 to 300 checks 200 frames. Widening endFrame
                  // before the subtraction matters for extreme arguments: -2147483648 minus a
                  // start of 1 does not fit an int.
                  CheckFrames(w, "wave", startFrame, static_cast<std::int64_t>(endFrame) - startFrame, "rewrites");
              }
              int status;
              {
                  py::gil_scoped_release release;
                  status = ChWaveVolume(w.data, bitsPerSample, channels, startFrame, endFrame, startGain, endGain,
                                        halfRamp);
              }
              if (status == 2) Refuse("ChWaveVolume: the range starts before frame 0");
              RaiseForStatus(status, "ChWaveVolume");
          },
          py::arg("wave"), py::arg("bitsPerSample"), py::arg("channels"), py::arg("startFrame"),
          py::arg("endFrame"), py::arg("startGain"), py::arg("endGain"), py::arg("halfRamp"),
          "Multiplies frames startFrame ... endFrame - 1 in place by a linear gain (factors, not dB) from startGain "
          "toward endGain: halfRamp 0 spreads the change over the range (the last frame one step short of "
          "endGain); halfRamp != 0 holds startGain to the middle frame and then rises, or falls to endGain at the "
          "middle and holds. Products truncate toward zero and saturate. ValueError for a non-empty range "
          "starting before frame 0.");

    m.def("Matrix",
          [](const py::object& wave, int byteCount, int bitsPerSample, int channels, int mode) {
              const WaveView w = CheckWave(wave, "wave", bitsPerSample, channels, Access::kWrite);
              // These are the conditions under which Matrix rewrites something. For mono, another
              // mode or a byteCount of 0 or less, the array may be shorter than byteCount says,
              // since nothing in it is touched.
              if (channels == 2 && mode >= 1 && mode <= 4 && byteCount > 0) {
                  // The division drops a partial frame at the end: 4099 bytes of 16-bit stereo, at
                  // 4 bytes a frame, are 1024 frames and 3 bytes left as they were.
                  CheckFrames(w, "wave", 0, byteCount / w.bytesPerFrame, "rewrites");
              }
              // No status follows, so the release can last to the end of the lambda. Being
              // declared after the view, it is destroyed first, and the GIL is held again before
              // the view goes away.
              py::gil_scoped_release release;
              Matrix(w.data, byteCount, bitsPerSample, channels, mode);
          },
          py::arg("wave"), py::arg("byteCount"), py::arg("bitsPerSample"), py::arg("channels"), py::arg("mode"),
          "Rewrites the whole stereo frames of byteCount bytes of wave in place, both channels receiving: mode 1 "
          "(L - R) / 2, 2 (L + R) / 2, 3 L, 4 R. Mono buffers and other modes are left untouched.");

    m.def("Mono2Ste",
          [](const py::object& source, const py::object& dest, int bitsPerSample, int frameCount) {
              const WaveView src = CheckWave(source, "source", bitsPerSample, 1, Access::kRead);
              const WaveView dst = CheckWave(dest, "dest", bitsPerSample, 2, Access::kWrite);
              // Output frames are twice as large as input frames, so the buffers cannot share
              // memory. With 16-bit samples, dest frame 0 covers bytes 0 to 3 and would overwrite
              // source sample 1 in bytes 2 and 3 before a forward pass reads it.
              CheckSeparate(src, "source", dst, "dest");
              // Both checks use the same frame count but different frame sizes: 1000 frames of
              // 16-bit sound need 2000 bytes in source and 4000 in dest.
              CheckFrames(src, "source", 0, frameCount, "reads");
              CheckFrames(dst, "dest", 0, frameCount, "writes");
              py::gil_scoped_release release;
              Mono2Ste(src.data, dst.data, bitsPerSample, frameCount);
          },
          py::arg("source"), py::arg("dest"), py::arg("bitsPerSample"), py::arg("frameCount"),
          "Writes each of frameCount mono samples of source to both channels of frame i of dest (frameCount stereo "
          "frames, a separate buffer).");

    m.def("AddWaveData",
          [](const py::object& dest, const py::object& source, int frameCount, int destIndex, int sourceIndex,
             int bitsPerSample, int channels) {
              const WaveView dst = CheckWave(dest, "dest", bitsPerSample, channels, Access::kWrite);
              const WaveView src = CheckWave(source, "source", bitsPerSample, channels, Access::kRead);
              // Both indexes must be non-negative before either range is checked. Otherwise the
              // call goes straight to the export, whose status 2 becomes the message about a
              // negative index below.
              if (destIndex >= 0 && sourceIndex >= 0) {
                  CheckFrames(dst, "dest", destIndex, frameCount, "adds into");
                  CheckFrames(src, "source", sourceIndex, frameCount, "reads");
              }
              int status;
              {
                  py::gil_scoped_release release;
                  status = AddWaveData(dst.data, src.data, frameCount, destIndex, sourceIndex, bitsPerSample,
                                       channels);
              }
              if (status == 2) Refuse("AddWaveData: an index is negative");
              RaiseForStatus(status, "AddWaveData");
          },
          py::arg("dest"), py::arg("source"), py::arg("frameCount"), py::arg("destIndex"), py::arg("sourceIndex"),
          py::arg("bitsPerSample"), py::arg("channels"),
          "Adds frameCount frames of source from frame sourceIndex into dest from frame destIndex, in place, "
          "saturating (16-bit d + s, 8-bit d + s - 128). ValueError for a negative index.");

    m.def("SetEqPrm",
          [](const EqSettings& settings, EqBlock& eqBlock) {
              const EqSettings local = settings;
              // This export reports no status and handles two small records instead of a wave, so
              // it runs with the GIL held. It has to be repeated after a change to the settings,
              // because the EqBlock holds computed coefficients and no link to the EqSettings.
              SetEqPrm(&local, &eqBlock);
          },
          py::arg("settings"), py::arg("eqBlock"),
          "Computes the ten peaking filters of eqBlock (an EqBlock) from settings (an EqSettings) and clears both "
          "channels' histories. A band whose centre is not below sampleRate / 2 is stored off (gainDb 0).");

    m.def("Equalize",
          [](EqBlock& eqBlock, const py::object& wave, const py::object& workBuffer, int byteCount,
             int bitsPerSample, int channels, double volume, double balance) {
              const WaveView w = CheckWave(wave, "wave", bitsPerSample, channels, Access::kWrite);
              const ArrayView work = CheckArray<double>(workBuffer, "workBuffer", Access::kWrite);
              CheckSeparate(w, "wave", work, "workBuffer");
              // Counts whole frames only: 1003 bytes of 16-bit stereo give 1003 / 2 = 501, then
              // 501 / 2 = 250 frames. CheckWave must come first, because it limits channels to 1
              // or 2 and bitsPerSample to 8 or 16, which keeps both divisors from being zero.
              const std::int64_t frames = (byteCount / channels) / (bitsPerSample / 8);
              CheckFrames(w, "wave", 0, frames, "rewrites");
              // The scratch need is one double per frame, whatever the channel count: 250 stereo
              // frames take 250 values, not 500.
              CheckElements(work, "workBuffer", 0, frames, "uses");
              int status;
              {
                  py::gil_scoped_release release;
                  status = Equalize(&eqBlock, w.data, static_cast<double*>(work.data), byteCount, bitsPerSample,
                                    channels, volume, balance);
              }
              RaiseForStatus(status, "Equalize");
          },
          py::arg("eqBlock"), py::arg("wave"), py::arg("workBuffer"), py::arg("byteCount"),
          py::arg("bitsPerSample"), py::arg("channels"), py::arg("volume"), py::arg("balance"),
          "Runs the whole frames of byteCount bytes of wave in place through the bands of eqBlock whose gainDb is "
          "not 0, then multiplies by volume (a linear factor; balance -1 ... 1, above 0 lowers the left channel), "
          "truncating and saturating. workBuffer: float64 scratch of at least one value per frame. The filter "
          "histories in eqBlock carry across calls.");

    m.def("QuickSort",
          [](const py::object& keys, const py::object& values, int elementCount) {
              const ArrayView k = CheckArray<std::int32_t>(keys, "keys", Access::kWrite);
              const ArrayView v = CheckArray<std::int32_t>(values, "values", Access::kWrite);
              // The sort moves entries in both arrays in step, so overlapping memory would let a
              // moved value overwrite a key that is still to be compared.
              CheckSeparate(k, "keys", v, "values");
              CheckElements(k, "keys", 0, elementCount, "sorts");
              // The two arrays may differ in length as long as both hold elementCount entries;
              // anything after those entries stays outside the sort.
              CheckElements(v, "values", 0, elementCount, "moves");
              int status;
              {
                  py::gil_scoped_release release;
                  status = QuickSort(static_cast<int*>(k.data), static_cast<int*>(v.data), elementCount);
              }
              RaiseForStatus(status, "QuickSort");
          },
          py::arg("keys"), py::arg("values"), py::arg("elementCount"),
          "Sorts elementCount int32 keys ascending in place and applies the same moves to values (not stable). "
          "MemoryError when the scratch of two ints per element cannot be had (both arrays untouched).");
}

}  // namespace tarnolim::python
