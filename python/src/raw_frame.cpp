// Version queries and pitch units.
#include "raw_checks.hpp"
#include "tarnolim.h"

namespace tarnolim::python {

// These exports take and return plain numbers, so no buffer checks are needed and the GIL stays
// held. referenceHz has no default here, so callers must pass it, with 0.0 to select 440 Hz.
void BindFrame(py::module_& m) {
    m.def("ZQ_GetDllVer", [] { return ZQ_GetDllVer(); }, "The library version: 130.");
    m.def("GetDllVer", [] { return GetDllVer(); }, "The build date stamp 20100826 (yyyymmdd).");
    // At 440 Hz, 8100 cents gives 2^(1200 / 1200) * 440 = 880 Hz.
    m.def("ZQ_Cent2Freq", [](int cents, double referenceHz) { return ZQ_Cent2Freq(cents, referenceHz); },
          py::arg("cents"), py::arg("referenceHz"),
          "Hz of a pitch in cents: 2^((cents - 6900) / 1200) * referenceHz; a referenceHz of 0.0 selects 440 Hz.");
    // A missing logarithm comes back as an ordinary int, not an exception, so callers have to test
    // for it.
    m.def("ZQ_Freq2Cent", [](double frequency, double referenceHz) { return ZQ_Freq2Cent(frequency, referenceHz); },
          py::arg("frequency"), py::arg("referenceHz"),
          "Cents of a frequency in Hz (6900 at referenceHz, 0.0 selects 440 Hz), rounded to nearest with halves "
          "upward. -2147483648 when frequency / referenceHz has no logarithm; saturates to the int range.");
    // Note n equals 100 n cents: 81 and 8100 both give 880 Hz.
    m.def("ZQ_Nnum2Freq", [](int noteNumber, double referenceHz) { return ZQ_Nnum2Freq(noteNumber, referenceHz); },
          py::arg("noteNumber"), py::arg("referenceHz"),
          "Hz of a note number: 2^((noteNumber - 69) / 12) * referenceHz; a referenceHz of 0.0 selects 440 Hz.");
    // Rounding drops the detuning: 460 Hz against 440 is about 69.77, so 70, where ZQ_Freq2Cent
    // keeps 6977.
    m.def("ZQ_Freq2Nnum", [](double frequency, double referenceHz) { return ZQ_Freq2Nnum(frequency, referenceHz); },
          py::arg("frequency"), py::arg("referenceHz"),
          "Note number of a frequency in Hz (69 at referenceHz), rounded as ZQ_Freq2Cent.");
}

}  // namespace tarnolim::python
