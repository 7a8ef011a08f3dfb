// TunePitch: the target note of every point is decided on a smoothed copy of
// the curve (so vibrato and jitter do not flip it), and the corrections are
// smoothed again before they are added, so the curve glides between notes.
#include "analysis/pitch_correction.hpp"

#include <cstddef>
#include <cstdint>

namespace tarnolim::analysis {

namespace {

// Remainder in 0 ... 11.
std::int64_t Mod12(std::int64_t v) noexcept {
    const std::int64_t r = v % 12;
    return r < 0 ? r + 12 : r;
}

// Largest integer not above a / 100.
std::int64_t FloorDiv100(std::int64_t a) noexcept {
    std::int64_t q = a / 100;
    if (a % 100 != 0 && a < 0) --q;
    return q;
}

}  // namespace

void SmoothFlagged(const int* values, const int* flags, int count, int halfWidth,
                   int* out) noexcept {
    for (int t = 0; t < count; ++t) {
        const std::int64_t from = t - halfWidth < 0 ? 0 : t - halfWidth;
        const std::int64_t to = static_cast<std::int64_t>(t) + halfWidth >= count
                                    ? count - 1
                                    : static_cast<std::int64_t>(t) + halfWidth;
        double weights = 0.0;
        double total = 0.0;
        for (std::int64_t e = from; e <= to; ++e) {
            if (flags[e] != 0) continue;
            const std::int64_t distance = e < t ? t - e : e - t;
            const double w = 1.0 - static_cast<double>(distance) / halfWidth;
            weights += w;
            total += w * values[e];
        }
        out[t] = weights > 0.0 ? RoundHalfUpToInt(total / weights) : 0;
    }
}

int TuneCurve(int* curve, const int* flags, const TuneParams* params, const int* degreeOffsets,
              AllocGate* gate) noexcept {
    const TuneParams p = *params;
    if (p.pointCount <= 0) return kOk;
    const std::size_t count = static_cast<std::size_t>(p.pointCount);
    Scratch<int> smoothed(count, gate);
    Scratch<int> corrections(count, gate);
    Scratch<int> smoothedCorrections(count, gate);
    if (!smoothed.ok() || !corrections.ok() || !smoothedCorrections.ok()) return kOutOfMemory;

    SmoothFlagged(curve, flags, p.pointCount, 15, smoothed.Get());

    // A table that is switched on but not passed is treated as off.
    const bool useTable = p.useDegreeTable > 0 && p.keyNote >= 1 && degreeOffsets != nullptr;
    const std::int64_t key = p.keyNote;
    const std::int64_t tonic = p.keyMode == 1 ? Mod12(key + 2) : key - 1;
    for (int l = 0; l < p.pointCount; ++l) {
        if (flags[l] == 1) continue;  // keeps the correction 0
        const std::int64_t q = smoothed[l];
        const std::int64_t k = FloorDiv100(q - p.gridOffset + 50);
        std::int64_t g = p.gridOffset + 100 * k;
        if (useTable) {
            // Pitch class 9 (note 69, the reference) keeps its place; the
            // table moves the other classes relative to it.
            g = g + degreeOffsets[Mod12(k - tonic + 12)] - degreeOffsets[Mod12(21 - tonic)];
        }
        corrections[l] = SaturateToInt(g - q);
    }

    SmoothFlagged(corrections.Get(), flags, p.pointCount, 10, smoothedCorrections.Get());

    // The apply range is cut to the curve.
    std::int64_t from = p.applyStart;
    std::int64_t to = static_cast<std::int64_t>(p.applyStart) + p.applyLength;
    if (from < 0) from = 0;
    if (to > p.pointCount) to = p.pointCount;
    for (std::int64_t r = from; r < to; ++r) {
        if (flags[r] == 1) continue;
        curve[r] = SaturateToInt(static_cast<std::int64_t>(curve[r]) + smoothedCorrections[r]);
    }
    return kOk;
}

}  // namespace tarnolim::analysis

extern "C" TARNOLIM_API int TARNOLIM_CALL TunePitch(int* curve, const int* flags,
                                                    const TuneParams* params,
                                                    const int* degreeOffsets) noexcept {
    return tarnolim::analysis::TuneCurve(curve, flags, params, degreeOffsets, nullptr);
}
