// FFT of 16-bit blocks, windows and formant shift.
#include "raw_checks.hpp"
#include "tarnolim.h"

namespace tarnolim::python {
namespace {

// Registers the functions that work on blocks as spectra or prepare blocks for that. Each checks
// dtypes, overlap and lengths under the GIL, runs the export without it, and turns a status, where
// there is one, into an exception. The test here decides whether a transform length deserves a
// range check: a power of two has one bit set, so 8 & 7 is 0 and passes, while 12 & 11 is 8 and
// fails. The minimum of 2 also keeps zero and negative counts out.
bool IsPowerOfTwo(int count) noexcept { return count >= 2 && (count & (count - 1)) == 0; }

}  // namespace

void BindSpectral(py::module_& m) {
    m.def("FFTWave",
          [](const py::object& samples, const py::object& magnitude, const py::object& phase, int count) {
              const ArrayView s = CheckArray<std::int16_t>(samples, "samples", Access::kRead);
              const ArrayView mag = CheckArray<double>(magnitude, "magnitude", Access::kWrite);
              const ArrayView ph = CheckArray<double>(phase, "phase", Access::kWrite);
              // FFTWave writes two arrays while it takes input from a third, so all three pairs
              // are tested. With shared memory one result would destroy the other or the samples.
              CheckSeparate(mag, "magnitude", ph, "phase");
              CheckSeparate(s, "samples", mag, "magnitude");
              CheckSeparate(s, "samples", ph, "phase");
              // A count that is not a power of two is the export's to refuse.
              if (IsPowerOfTwo(count)) {
                  CheckElements(s, "samples", 0, count, "reads");
                  // A real block has a half spectrum of count / 2 + 1 bins, both ends included:
                  // 1024 samples need 513 values in each output array, not 512.
                  CheckElements(mag, "magnitude", 0, count / 2 + 1, "writes");
                  CheckElements(ph, "phase", 0, count / 2 + 1, "writes");
              }
              int status;
              {
                  py::gil_scoped_release release;
                  status = FFTWave(static_cast<const std::int16_t*>(s.data), static_cast<double*>(mag.data),
                                   static_cast<double*>(ph.data), count);
              }
              // A count such as 1000 skipped the length checks, so its error comes from this
              // status and speaks of the count, not of array sizes that would not have helped.
              RaiseForStatus(status, "FFTWave");
          },
          py::arg("samples"), py::arg("magnitude"), py::arg("phase"), py::arg("count"),
          "Forward FFT of count int16 values (a power of two, at least 2; no format pair) to the half spectrum: "
          "magnitude[k] and phase[k] (radians, -pi ... pi) of X[k] = (1/count) sum x[n] e^(-2 pi i n k / count), "
          "k = 0 ... count/2, written to two float64 arrays of at least count/2 + 1 values. Not windowed. "
          "ValueError for another count, MemoryError when scratch memory runs out.");

    m.def("InvFFTWave",
          [](const py::object& samples, const py::object& magnitude, const py::object& phase, int count) {
              const ArrayView s = CheckArray<std::int16_t>(samples, "samples", Access::kWrite);
              const ArrayView mag = CheckArray<double>(magnitude, "magnitude", Access::kRead);
              const ArrayView ph = CheckArray<double>(phase, "phase", Access::kRead);
              // Only the output is compared with the two inputs. Magnitude and phase are both just
              // read, so they may overlap each other.
              CheckSeparate(s, "samples", mag, "magnitude");
              CheckSeparate(s, "samples", ph, "phase");
              if (IsPowerOfTwo(count)) {
                  CheckElements(s, "samples", 0, count, "writes");
                  // The inputs need only the half spectrum, 513 values for 1024 samples, since the
                  // mirrored half is derived from it.
                  CheckElements(mag, "magnitude", 0, count / 2 + 1, "reads");
                  CheckElements(ph, "phase", 0, count / 2 + 1, "reads");
              }
              int status;
              {
                  py::gil_scoped_release release;
                  status = InvFFTWave(static_cast<std::int16_t*>(s.data), static_cast<const double*>(mag.data),
                                      static_cast<const double*>(ph.data), count);
              }
              RaiseForStatus(status, "InvFFTWave");
          },
          py::arg("samples"), py::arg("magnitude"), py::arg("phase"), py::arg("count"),
          "Inverse of FFTWave: count/2 + 1 magnitudes and phases (float64), completed by their Hermitian mirror, "
          "back to count int16 values written to samples, each truncated toward zero and saturated (a non-finite "
          "one gives 0). ValueError for a count that is not a power of two of at least 2.");

    m.def("WndFunc",
          [](const py::object& wave, int frameCount, int bitsPerSample, int channels, int windowType) {
              const WaveView w = CheckWave(wave, "wave", bitsPerSample, channels, Access::kWrite);
              // Window types outside 0 to 3 leave the wave alone, so frameCount is not held
              // against the array for them.
              if (windowType >= 0 && windowType <= 3) CheckFrames(w, "wave", 0, frameCount, "writes");
              py::gil_scoped_release release;
              WndFunc(w.data, frameCount, bitsPerSample, channels, windowType);
          },
          py::arg("wave"), py::arg("frameCount"), py::arg("bitsPerSample"), py::arg("channels"),
          py::arg("windowType"),
          "Multiplies frameCount frames of wave in place by a periodic window: 0 Hann, 1 Hamming, 2 triangle, 3 "
          "square root of Hann (another type changes nothing). 8-bit samples are scaled about 128, 16-bit about 0, "
          "truncating toward zero.");

    m.def("ShiftWaveFormant",
          [](const py::object& wave, int frameCount, int bitsPerSample, int channels, int reserved, double ratio) {
              const WaveView w = CheckWave(wave, "wave", bitsPerSample, channels, Access::kWrite);
              // Unlike in FFTWave, the range is checked for any frameCount. A count of 1000 on a
              // 500-frame array is therefore reported as too long before the export can refuse it
              // for not being a power of two.
              CheckFrames(w, "wave", 0, frameCount, "rewrites");
              int status;
              {
                  py::gil_scoped_release release;
                  status = ShiftWaveFormant(w.data, frameCount, bitsPerSample, channels, reserved, ratio);
              }
              RaiseForStatus(status, "ShiftWaveFormant");
          },
          py::arg("wave"), py::arg("frameCount"), py::arg("bitsPerSample"), py::arg("channels"),
          py::arg("reserved"), py::arg("ratio"),
          "Moves the formants of frameCount frames of wave (a power of two, at least 2) by ratio (above 1 up, below "
          "1 down) in place while the harmonics stay; each channel is one spectrum of frameCount points. reserved "
          "is ignored; ratio 1.0 changes nothing. ValueError for another frameCount or a ratio that is not "
          "positive and finite, MemoryError when scratch memory runs out.");
}

}  // namespace tarnolim::python
