// tarnolim.raw: one Python function per export of libtarnolim, under the
// export's own name and with its own arguments, over numpy arrays.
#include "raw_checks.hpp"

// Builds the extension module by letting each Bind function add its own group of functions or
// classes to the one module object.
PYBIND11_MODULE(raw, m) {
    m.doc() =
        "The 33 exports of libtarnolim, one function each, under their C names and with their C arguments.\n\n"
        "Wave buffers are numpy arrays: uint8 for 8-bit samples (silence 128), int16 for 16-bit ones "
        "(silence 0), C-contiguous, stereo interleaved left first (a (n, 2) array or a flat one). bitsPerSample "
        "must be 8 or 16 and channels 1 or 2, and the dtype must match. Every call checks that the frames its "
        "arguments name lie inside the arrays and raises ValueError before the export runs otherwise; a wrong "
        "type or dtype raises TypeError. Status results become exceptions: 1 MemoryError, 2 ValueError. "
        "Arrays an export writes are changed in place. The GIL is released during every call on buffers.";
    // The record classes are registered first, so that pybind11 already knows StretchState,
    // EqSettings and EqBlock when it writes the signatures of the functions taking them.
    // Registered later, those signatures would show C++ type names.
    tarnolim::python::BindRecords(m);
    tarnolim::python::BindFrame(m);
    tarnolim::python::BindStretch(m);
    tarnolim::python::BindSpectral(m);
    tarnolim::python::BindAnalysis(m);
    tarnolim::python::BindLevel(m);
}
