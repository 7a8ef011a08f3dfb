// Version queries and pitch-unit conversions on random ints and doubles,
// held to the header: the fixed version numbers, INT_MIN where a frequency
// ratio has no logarithm, and the reference frequency itself at A4.
#include <climits>
#include <cmath>
#include <cstdint>

#include "fuzz_input.hpp"
#include "tarnolim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    using tarnolim::fuzz::PickDouble;
    using tarnolim::fuzz::Require;
    Require(ZQ_GetDllVer() == 130 && GetDllVer() == 20100826);
    while (in.remaining_bytes() > 0) {
        const int units = in.ConsumeIntegral<int>();
        const double reference = in.ConsumeBool() ? 0.0 : PickDouble(in);
        const double frequency = PickDouble(in);
        const double hz = reference == 0.0 ? 440.0 : reference;
        const volatile double fromCents = ZQ_Cent2Freq(units, reference);
        const volatile double fromNote = ZQ_Nnum2Freq(units, reference);
        (void)fromCents;
        (void)fromNote;
        if (std::isfinite(hz)) Require(ZQ_Cent2Freq(6900, reference) == hz && ZQ_Nnum2Freq(69, reference) == hz);
        const int cents = ZQ_Freq2Cent(frequency, reference);
        const int note = ZQ_Freq2Nnum(frequency, reference);
        if (!(frequency / hz > 0.0)) Require(cents == INT_MIN && note == INT_MIN);
    }
    return 0;
}
