// Pitch units: note n sounds at X * 2^((n - 69) / 12), cent value t at
// X * 2^((t - 6900) / 1200), X the reference frequency.
#include "frame/pitch_units.hpp"

#include <climits>
#include <cmath>

#include "frame/conventions.hpp"
#include "tarnolim.h"

namespace tarnolim::frame {

double UnitsToFrequency(int units, long long origin, double perOctave, double referenceHz) noexcept {
    const double r = EffectiveReference(referenceHz);
    // Formed in 64 bits: equal to the int difference wherever that fits, and
    // exact (instead of wrapped) where it would not.
    const long long d = static_cast<long long>(units) - origin;
    const double e = static_cast<double>(d) / perOctave;
    return std::pow(2.0, e) * r;
}

int FrequencyToUnits(double frequency, double perOctave, double origin, double referenceHz) noexcept {
    const double r = EffectiveReference(referenceHz);
    const double q = frequency / r;
    if (!(q > 0.0)) return INT_MIN;  // zero, negative or NaN: no logarithm
    const double a = std::log(q) * perOctave;
    const double v = a / kLn2Single + origin;
    return RoundHalfUpToInt(v);
}

}  // namespace tarnolim::frame

using tarnolim::frame::FrequencyToUnits;
using tarnolim::frame::UnitsToFrequency;

extern "C" TARNOLIM_API double TARNOLIM_CALL ZQ_Cent2Freq(int cents, double referenceHz) noexcept {
    return UnitsToFrequency(cents, 6900, 1200.0, referenceHz);
}

extern "C" TARNOLIM_API int TARNOLIM_CALL ZQ_Freq2Cent(double frequency, double referenceHz) noexcept {
    return FrequencyToUnits(frequency, 1200.0, 6900.0, referenceHz);
}

extern "C" TARNOLIM_API double TARNOLIM_CALL ZQ_Nnum2Freq(int noteNumber, double referenceHz) noexcept {
    return UnitsToFrequency(noteNumber, 69, 12.0, referenceHz);
}

extern "C" TARNOLIM_API int TARNOLIM_CALL ZQ_Freq2Nnum(double frequency, double referenceHz) noexcept {
    return FrequencyToUnits(frequency, 12.0, 69.0, referenceHz);
}
