// Version queries and pitch-unit conversions on random ints and doubles.
#include <cstdint>

#include "fuzz_input.hpp"
#include "tarnolim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    using tarnolim::fuzz::PickDouble;
    volatile double sink = 0.0;
    volatile int isink = 0;
    isink = ZQ_GetDllVer() + GetDllVer();
    while (in.remaining_bytes() > 0) {
        const int units = in.ConsumeIntegral<int>();
        const double reference = in.ConsumeBool() ? 0.0 : PickDouble(in);
        const double frequency = PickDouble(in);
        sink = ZQ_Cent2Freq(units, reference);
        sink = ZQ_Nnum2Freq(units, reference);
        isink = ZQ_Freq2Cent(frequency, reference);
        isink = ZQ_Freq2Nnum(frequency, reference);
    }
    (void)sink;
    (void)isink;
    return 0;
}
