// The tone probe and its sine table in their literal form: one probe at a
// time, one libm sin per table entry. The fast forms in tone_probe.cpp and
// tone_probe_avx2.cpp give these bits exactly; tests compare them.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "analysis/tone_probe.hpp"

namespace tarnolim::analysis::plain {

void PairwiseMeans(const std::int16_t* x, int count, std::int16_t* out) noexcept {
    for (int i = 0; i < count; ++i) {
        const std::int32_t a = x[2 * static_cast<std::ptrdiff_t>(i)];
        const std::int32_t b = x[2 * static_cast<std::ptrdiff_t>(i) + 1];
        out[i] = static_cast<std::int16_t>((a + b) / 2);
    }
}

void BuildSineTable(std::int32_t* table) noexcept {
    for (int i = 0; i <= 1024; ++i) {
        const double v = 4096.0 * std::sin(i * (2.0 * 3.141592653589793) * (1.0 / 4096.0));
        table[i] = TruncToInt(v);
        table[2048 - i] = TruncToInt(v);
    }
    for (int i = 0; i < 2048; ++i) table[2048 + i] = -table[i];
}

double ProbeAmplitude(const std::int16_t* x, int m, double frequency, double rate,
                      const std::int32_t* table) noexcept {
    // 23.76 periods, rounded half up; saturates for vanishing frequencies and
    // is 0 for NaN, both of which the clamping below turns into a safe window.
    int length = TruncToInt(23.76 * rate / frequency + 0.5);
    if (length < 0) length = 0;
    int start = m / 2 - length / 2;
    if (start < 0) start = 0;
    if (static_cast<std::int64_t>(start) + length > m) length = m - start;
    // The ramp increment 1 / (length / 4) needs length / 4 >= 1.
    if (length < 4) return 0.0;

    const int q1 = start + TruncToInt(length * 0.25 + 0.5);
    const int q3 = start + TruncToInt(length * 3.0 * 0.25 + 0.5);
    const double s = 1.0 / (length / 4);
    const double step = frequency / rate * 4096.0;

    // Running sums in sample order: the phase is accumulated, not computed as
    // i * step, and both sums are plain left-to-right additions. The phase
    // stays below about 23.76 * 4096 + 4096, so its truncation always fits.
    double w = 0.0;
    double phase = 0.0;
    double re = 0.0;
    double im = 0.0;
    const int end = start + length;
    for (int i = start; i < end; ++i) {
        if (i < q1) w += s;
        if (i >= q3) w -= s;
        const int k = static_cast<int>(phase);
        const std::int32_t sample = x[i];
        const std::int32_t cp = table[(k + 1024) & 4095] * sample;
        const std::int32_t sp = table[k & 4095] * sample;
        re = re + w * cp;
        im = im + w * sp;
        phase = phase + step;
    }
    return 2.0 * std::sqrt(re * re + im * im) / (static_cast<double>(length) * 4096.0) * 4.0 / 3.0;
}

}  // namespace tarnolim::analysis::plain
