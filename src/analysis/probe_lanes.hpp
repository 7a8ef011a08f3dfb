// The window of one tone probe, as the vector probe kernels set it up for
// each lane: the same arithmetic as ProbeAmplitude, kept in one place.
#pragma once

#include <cmath>
#include <cstdint>

#include "frame/conventions.hpp"

namespace tarnolim::analysis {

struct LaneWindow {
    int start = 0;
    int length = 0;          // 0 for a lane without a probe
    int rampUpEnd = 0;       // first offset without +s
    int rampDownStart = 0;   // first offset with -s
    double s = 0.0;
    double step = 0.0;
};

// False when the window holds fewer than four samples (the probe is then 0).
inline bool SetUpLaneWindow(int m, double frequency, double rate, LaneWindow* lane) noexcept {
    int length = TruncToInt(23.76 * rate / frequency + 0.5);
    if (length < 0) length = 0;
    int start = m / 2 - length / 2;
    if (start < 0) start = 0;
    if (static_cast<std::int64_t>(start) + length > m) length = m - start;
    if (length < 4) return false;
    lane->start = start;
    lane->length = length;
    lane->rampUpEnd = TruncToInt(length * 0.25 + 0.5);
    lane->rampDownStart = TruncToInt(length * 3.0 * 0.25 + 0.5);
    lane->s = 1.0 / (length / 4);
    lane->step = frequency / rate * 4096.0;
    return true;
}

// The weight increment of a lane at offset t (+s on the rising ramp, 0 on
// the flat top and after the window, -s on the falling ramp) and the offset
// where it next changes (limit when it no longer does).
inline double LaneIncrement(const LaneWindow& a, int t, int limit, int* change) noexcept {
    if (t >= a.length) {
        *change = limit;
        return 0.0;
    }
    if (t < a.rampUpEnd) {
        *change = a.rampUpEnd;
        return a.s;
    }
    if (t < a.rampDownStart) {
        *change = a.rampDownStart;
        return 0.0;
    }
    *change = a.length;
    return -a.s;
}

// The final scaling of the single probe.
inline double LaneAmplitude(double re, double im, int length) noexcept {
    return 2.0 * std::sqrt(re * re + im * im) / (static_cast<double>(length) * 4096.0) * 4.0 / 3.0;
}

}  // namespace tarnolim::analysis
