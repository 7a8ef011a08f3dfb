// The caller-owned records as small Python classes: each wraps the C record
// itself, so a call passes it to the export without copying field by field.
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <vector>

#include "raw_checks.hpp"
#include "tarnolim.h"

namespace tarnolim::python {
namespace {

// Exposes the C records to Python, so that the object a script holds is the very memory an export
// receives by pointer. Records made only of 32-bit ints go through one template, which derives
// constructor, fields, repr, comparison and copy from a table of names and a table of member
// pointers. The equaliser records hold doubles and are bound by hand, with lists standing for
// their arrays. The name tables must follow the records' memory order, because the repr reads a
// record as a flat row of ints and pairs it with the names by position.
template <typename Record, std::size_t N>
std::array<std::int32_t, N> IntFields(const Record& r) {
    std::array<std::int32_t, N> out{};
    // Stops the build when a record gains a field or padding that the tables do not cover.
    // StretchState has 8 fields, so 32 bytes; a ninth int would make 36 and fail here until both
    // tables and N are extended.
    static_assert(sizeof(Record) == N * sizeof(std::int32_t));
    std::memcpy(out.data(), &r, sizeof(Record));
    return out;
}

// Pairs value i with names[i], so a TimeMapPair holding 0 and 5 prints as TimeMapPair(gPos=0,
// nPos=5). Both sequences must have N entries in the same order; a swapped name would mislabel the
// output without any error.
template <std::size_t N>
std::string FieldsRepr(const char* name, const char* const* names, const std::array<std::int32_t, N>& v) {
    std::string s = std::string(name) + "(";
    for (std::size_t i = 0; i < N; ++i) {
        if (i) s += ", ";
        s += std::string(names[i]) + "=" + std::to_string(v[i]);
    }
    return s + ")";
}

// An int-only record: keyword constructor, read-write fields, repr, ==.
template <typename Record, std::size_t N>
void BindIntRecord(py::module_& m, const char* name, const char* doc, const char* const (&names)[N],
                   std::int32_t Record::*const (&fields)[N]) {
    // The tables are static: the functions keep pointers to them.
    const char* const* fieldNames = names;
    std::int32_t Record::*const* members = fields;
    py::class_<Record> cls(m, name, doc);
    // Taking py::kwargs alone makes the constructor keyword-only, so positional values are
    // rejected. The lambda captures plain pointers to the tables and gets their length from N.
    cls.def(py::init([fieldNames, members](py::kwargs kwargs) {
                // The empty braces zero the record, which is what gives the fields a caller leaves
                // out their value of 0.
                Record r{};
                for (auto item : kwargs) {
                    const std::string key = py::str(item.first);
                    bool found = false;
                    for (std::size_t i = 0; i < N; ++i) {
                        if (key == fieldNames[i]) {
                            // The cast throws for a value that is not an integer or does not fit
                            // 32 bits, so nothing is silently wrapped. No object has been handed
                            // to Python at that point.
                            r.*members[i] = item.second.cast<std::int32_t>();
                            found = true;
                        }
                    }
                    // A misspelt name is refused; ignoring it would leave the intended field at 0
                    // with no sign of the mistake.
                    if (!found) RefuseType(std::string("unknown field ") + key);
                }
                return r;
            }),
            "All fields 0 unless given by keyword.");
    for (std::size_t i = 0; i < N; ++i) cls.def_readwrite(names[i], fields[i]);
    // The name is kept as a bare pointer, so callers must pass text that lives as long as the
    // module, as the string literals in BindRecords do.
    cls.def("__repr__", [name, fieldNames](const Record& r) {
        return FieldsRepr<N>(name, fieldNames, IntFields<Record, N>(r));
    });
    // Comparing bytes equals comparing fields because the record is nothing but 32-bit ints
    // without padding, as IntFields asserts. A floating-point field would break this: 0.0 and -0.0
    // are equal but differ in their bytes.
    cls.def("__eq__", [](const Record& a, const Record& b) { return std::memcmp(&a, &b, sizeof(Record)) == 0; });
    cls.def("copy", [](const Record& r) { return r; }, "A separate record with the same fields.");
}

template <std::size_t N>
std::vector<double> Row(const double (&values)[N]) {
    return std::vector<double>(values, values + N);
}

template <std::size_t N>
void SetRow(double (&values)[N], const std::vector<double>& row, const char* name) {
    // The length is tested before anything is written, so a refused list leaves the old values
    // whole. Without the test, a list of 9 for a row of 10 would be read past its end.
    if (row.size() != N) Refuse(std::string(name) + " takes exactly " + std::to_string(N) + " values");
    for (std::size_t i = 0; i < N; ++i) values[i] = row[i];
}

}  // namespace

void BindRecords(py::module_& m) {
    // Entry i here and entry i of stretchFields must name the same member, and the order must be
    // that of the record itself: the constructor relies on the first rule, the repr on the second.
    static const char* const stretchNames[] = {"sampleRate",  "bitsPerSample", "channels",   "readPos",
                                               "basePos",     "carryFrames",   "carryIndex", "spliceOffset"};
    static std::int32_t StretchState::*const stretchFields[] = {
        &StretchState::sampleRate,  &StretchState::bitsPerSample, &StretchState::channels,
        &StretchState::readPos,     &StretchState::basePos,       &StretchState::carryFrames,
        &StretchState::carryIndex,  &StretchState::spliceOffset};
    BindIntRecord<StretchState, 8>(
        m, "StretchState",
        "State of one streaming time stretch (TimeStretch_ps). Set the first five fields, the last three to 0, "
        "before the first call; positions are in bytes. The call keeps carryFrames, carryIndex and spliceOffset.",
        stretchNames, stretchFields);

    static const char* const pairNames[] = {"gPos", "nPos"};
    static std::int32_t TimeMapPair::*const pairFields[] = {&TimeMapPair::gPos, &TimeMapPair::nPos};
    BindIntRecord<TimeMapPair, 2>(m, "TimeMapPair", "One corresponding point of the g and n time lines.", pairNames,
                                  pairFields);

    static const char* const analysisNames[] = {"frameCount", "sampleRate",       "bitsPerSample",
                                                "channels",   "lowestNote",       "semitoneCount",
                                                "stepsPerSemitone", "channelMode", "levelWindow"};
    static std::int32_t AnalysisParams::*const analysisFields[] = {
        &AnalysisParams::frameCount,       &AnalysisParams::sampleRate,  &AnalysisParams::bitsPerSample,
        &AnalysisParams::channels,         &AnalysisParams::lowestNote,  &AnalysisParams::semitoneCount,
        &AnalysisParams::stepsPerSemitone, &AnalysisParams::channelMode, &AnalysisParams::levelWindow};
    BindIntRecord<AnalysisParams, 9>(
        m, "AnalysisParams",
        "Parameters of ZQ_AnalyzeWaveData2: frameCount > 0, sampleRate (Hz) > 0, bitsPerSample 8|16, channels 1|2, "
        "lowestNote (note number of the first semitone), semitoneCount > 0, stepsPerSemitone 1 ... 20, "
        "channelMode 0 mean, 1 half difference, 2 left, 3 right, levelWindow > 0: 1/levelWindow s, <= 0: "
        "-levelWindow frames.",
        analysisNames, analysisFields);

    static const char* const tuneNames[] = {"pointCount", "applyStart", "applyLength", "gridOffset",
                                            "useDegreeTable", "keyNote", "keyMode"};
    static std::int32_t TuneParams::*const tuneFields[] = {
        &TuneParams::pointCount, &TuneParams::applyStart,     &TuneParams::applyLength, &TuneParams::gridOffset,
        &TuneParams::useDegreeTable, &TuneParams::keyNote, &TuneParams::keyMode};
    BindIntRecord<TuneParams, 7>(
        m, "TuneParams",
        "Parameters of TunePitch: pointCount (points in the curve and flags), applyStart, applyLength (<= 0 "
        "corrects nothing), gridOffset (targets at gridOffset + 100 k cents), useDegreeTable (> 0 enables the "
        "table with keyNote >= 1), keyNote 1 ... 12 (pitch class + 1), keyMode (1: tonic three semitones above "
        "keyNote).",
        tuneNames, tuneFields);

    // The list properties hand out copies. Changing one element of settings.gainDb in Python
    // alters a temporary list; the whole list of ten has to be assigned to reach the record.
    py::class_<EqSettings>(m, "EqSettings",
                           "Band settings read by SetEqPrm: sampleRate (Hz), sharpness P (Q = P / 4), "
                           "centreHz and gainDb, ten values each (gain 0 dB leaves a band out).")
        .def(py::init([](double sampleRate, double sharpness, const std::vector<double>& centreHz,
                         const std::vector<double>& gainDb) {
                 EqSettings s{};
                 s.sampleRate = sampleRate;
                 s.sharpness = sharpness;
                 // A list of the wrong length raises here, before the constructor returns, so no
                 // half-filled EqSettings ever reaches Python.
                 SetRow(s.centreHz, centreHz, "centreHz");
                 SetRow(s.gainDb, gainDb, "gainDb");
                 return s;
             }),
             py::arg("sampleRate") = 44100.0, py::arg("sharpness") = 4.0,
             py::arg("centreHz") = std::vector<double>(10, 1000.0), py::arg("gainDb") = std::vector<double>(10, 0.0))
        .def_readwrite("sampleRate", &EqSettings::sampleRate)
        .def_readwrite("sharpness", &EqSettings::sharpness)
        .def_property("centreHz", [](const EqSettings& s) { return Row(s.centreHz); },
                      [](EqSettings& s, const std::vector<double>& v) { SetRow(s.centreHz, v, "centreHz"); })
        .def_property("gainDb", [](const EqSettings& s) { return Row(s.gainDb); },
                      [](EqSettings& s, const std::vector<double>& v) { SetRow(s.gainDb, v, "gainDb"); });

    // There is no constructor, so Python gets these objects from EqBlock.bands. They are
    // snapshots: later Equalize calls do not show up in a band fetched earlier.
    py::class_<EqBand>(m, "EqBand", "One peaking filter of the equaliser with the history of two channels (a copy).")
        .def_readonly("gainDb", &EqBand::gainDb)
        .def_readonly("b0", &EqBand::b0)
        .def_readonly("b1", &EqBand::b1)
        .def_readonly("b2", &EqBand::b2)
        .def_readonly("a0", &EqBand::a0)
        .def_readonly("a1", &EqBand::a1)
        .def_readonly("a2", &EqBand::a2)
        .def_property_readonly("history", [](const EqBand& b) {
            return std::vector<std::vector<double>>{Row(b.history[0]), Row(b.history[1])};
        });

    py::class_<EqBlock>(m, "EqBlock",
                        "The equaliser block: written whole by SetEqPrm, its filter histories kept by Equalize "
                        "from one call to the next.")
        .def(py::init([]() { return EqBlock{}; }), "A block of zeros: every band off.")
        .def_property_readonly("bands", [](const EqBlock& b) {
            return std::vector<EqBand>(b.bands, b.bands + 10);
        }, "The ten bands, copied.")
        .def("values", [](const EqBlock& b) {
            // The array must be exactly as large as the record copied into it: 190 doubles are
            // 1520 bytes. If the record changes size, this number has to change with it, or the
            // memcpy overruns the array or leaves its tail unset.
            py::array_t<double> out(190);
            std::memcpy(out.mutable_data(), &b, sizeof(EqBlock));
            return out;
        }, "The block's 190 doubles in record order, copied.")
        .def("copy", [](const EqBlock& b) { return b; }, "A separate block with the same values.");
}

}  // namespace tarnolim::python
