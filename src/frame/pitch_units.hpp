// Conversions between hertz, cents and note numbers.
#pragma once

namespace tarnolim::frame {

// ln 2 rounded to single precision. Dividing by it instead of the double ln 2
// moves a quotient about 2.7e-9 of its size toward zero, which decides the
// rounding of values that lie that close to a half.
inline constexpr double kLn2Single = static_cast<double>(0.693147182464599609375f);

// 440 Hz when referenceHz compares equal to zero (either sign), else as given.
inline double EffectiveReference(double referenceHz) noexcept {
    return referenceHz == 0.0 ? 440.0 : referenceHz;
}

// referenceHz * 2^((units - origin) / perOctave), the difference exact.
double UnitsToFrequency(int units, long long origin, double perOctave, double referenceHz) noexcept;

// ln(frequency / reference) * perOctave / ln2f + origin, rounded half up;
// INT_MIN where the ratio has no logarithm, saturated beyond the int range.
int FrequencyToUnits(double frequency, double perOctave, double origin, double referenceHz) noexcept;

}  // namespace tarnolim::frame
