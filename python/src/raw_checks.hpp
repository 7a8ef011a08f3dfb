// Checks between Python objects and the exports: every buffer an export
// reads or writes is a C-contiguous, aligned numpy array of the export's
// element type, large enough for the frames the call's arguments name, and
// writable where the export writes. A call that would reach outside its
// arrays is refused with ValueError before the export runs; a wrong type or
// dtype is a TypeError.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace tarnolim::python {

namespace py = pybind11;

enum class Access { kRead, kWrite };

[[noreturn]] inline void Refuse(const std::string& message) { throw py::value_error(message); }
[[noreturn]] inline void RefuseType(const std::string& message) { throw py::type_error(message); }

template <typename T>
constexpr const char* DtypeName() noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
    else if constexpr (std::is_same_v<T, bool>) return "bool";
    else return "float64";
}

// A checked view of one numpy array; the array stays referenced for as long
// as the view lives, so releasing the GIL around a call keeps it alive.
struct ArrayView {
    py::array array;
    void* data = nullptr;
    std::int64_t size = 0;   // elements
    std::int64_t bytes = 0;
};

template <typename T>
ArrayView CheckArray(const py::object& object, const char* name, Access access) {
    if (!py::isinstance<py::array>(object)) {
        RefuseType(std::string(name) + " must be a numpy array of " + DtypeName<T>() + ", not " +
                   std::string(py::str(py::type::handle_of(object).attr("__name__"))));
    }
    ArrayView view;
    view.array = py::reinterpret_borrow<py::array>(object);
    if (!view.array.dtype().equal(py::dtype::of<T>())) {
        RefuseType(std::string(name) + " must have dtype " + DtypeName<T>() + ", not " +
                   std::string(py::str(view.array.dtype())));
    }
    if (!(view.array.flags() & py::array::c_style)) {
        Refuse(std::string(name) + " must be C-contiguous (numpy.ascontiguousarray makes a copy that is)");
    }
    if (reinterpret_cast<std::uintptr_t>(view.array.data()) % alignof(T) != 0) {
        Refuse(std::string(name) + " must be aligned to its element size");
    }
    if (access == Access::kWrite && !view.array.writeable()) {
        Refuse(std::string(name) + " is read-only, but the call writes it");
    }
    view.size = static_cast<std::int64_t>(view.array.size());
    view.bytes = view.size * static_cast<std::int64_t>(sizeof(T));
    view.data = access == Access::kWrite ? view.array.mutable_data() : const_cast<void*>(view.array.data());
    return view;
}

// The format pair as Python callers must give it: 8 or 16 bits, 1 or 2
// channels. The exports read other values as one of these; a binding that
// passed them on would hide a mistake.
inline void CheckFormat(int bitsPerSample, int channels) {
    if (bitsPerSample != 8 && bitsPerSample != 16) {
        Refuse("bitsPerSample must be 8 or 16, not " + std::to_string(bitsPerSample));
    }
    if (channels != 1 && channels != 2) {
        Refuse("channels must be 1 (mono) or 2 (interleaved stereo), not " + std::to_string(channels));
    }
}

// A wave buffer: uint8 samples for 8-bit, int16 for 16-bit, interleaved.
struct WaveView : ArrayView {
    int channels = 1;
    int bytesPerFrame = 1;
    std::int64_t frames = 0;  // whole frames
};

inline WaveView CheckWave(const py::object& object, const char* name, int bitsPerSample, int channels,
                          Access access) {
    CheckFormat(bitsPerSample, channels);
    WaveView wave;
    static_cast<ArrayView&>(wave) = bitsPerSample == 8 ? CheckArray<std::uint8_t>(object, name, access)
                                                       : CheckArray<std::int16_t>(object, name, access);
    wave.channels = channels;
    wave.bytesPerFrame = channels * bitsPerSample / 8;
    wave.frames = wave.size / channels;
    return wave;
}

// Frames first ... first + count - 1 must lie in the buffer (nothing to
// check when count <= 0).
inline void CheckFrames(const WaveView& wave, const char* name, std::int64_t first, std::int64_t count,
                        const char* verb) {
    if (count <= 0) return;
    if (first < 0 || first > wave.frames - count) {
        Refuse(std::string(name) + " holds " + std::to_string(wave.frames) + " frames, but the call " + verb +
               " frames " + std::to_string(first) + " ... " + std::to_string(first + count - 1));
    }
}

// Elements first ... first + count - 1 of a plain array.
inline void CheckElements(const ArrayView& array, const char* name, std::int64_t first, std::int64_t count,
                          const char* verb) {
    if (count <= 0) return;
    if (first < 0 || first > array.size - count) {
        Refuse(std::string(name) + " holds " + std::to_string(array.size) + " elements, but the call " + verb +
               " elements " + std::to_string(first) + " ... " + std::to_string(first + count - 1));
    }
}

// Buffers the export requires to be separate must share no byte.
inline void CheckSeparate(const ArrayView& a, const char* aName, const ArrayView& b, const char* bName) {
    const auto a0 = reinterpret_cast<std::uintptr_t>(a.data);
    const auto b0 = reinterpret_cast<std::uintptr_t>(b.data);
    if (a.bytes > 0 && b.bytes > 0 && a0 < b0 + static_cast<std::uintptr_t>(b.bytes) &&
        b0 < a0 + static_cast<std::uintptr_t>(a.bytes)) {
        Refuse(std::string(aName) + " and " + bName + " must not overlap");
    }
}

// Status results: 0 success, 1 out of memory, 2 invalid argument.
inline void RaiseForStatus(int status, const char* exportName) {
    if (status == 0) return;
    if (status == 1) {
        PyErr_SetString(PyExc_MemoryError,
                        (std::string(exportName) + ": scratch memory could not be allocated").c_str());
        throw py::error_already_set();
    }
    Refuse(std::string(exportName) + ": invalid argument (result " + std::to_string(status) + ")");
}

// Saturating conversion toward zero of a double to the int range, as the
// exports form their positions.
inline std::int64_t TruncToIntRange(double x) noexcept {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int64_t>(x);
}

void BindRecords(py::module_& m);
void BindFrame(py::module_& m);
void BindStretch(py::module_& m);
void BindSpectral(py::module_& m);
void BindAnalysis(py::module_& m);
void BindLevel(py::module_& m);

}  // namespace tarnolim::python
