// FFTCore in its literal loop order: bit reversal, then stage by stage,
// group by group, one cos/sin pair per group at an accumulated angle, the
// butterflies of a group strided across the array. The fast forms in
// fft.cpp and fft_sse2.cpp give these bits; tests compare them.
#include <cmath>
#include <cstddef>

#include "spectral/fft.hpp"

namespace tarnolim::spectral::plain {

void BitReverse(double* realPart, double* imagPart, std::ptrdiff_t n) noexcept {
    std::ptrdiff_t j = 0;
    for (std::ptrdiff_t i = 0; i < n - 1; ++i) {
        if (i < j) {
            const double tr = realPart[i];
            realPart[i] = realPart[j];
            realPart[j] = tr;
            const double ti = imagPart[i];
            imagPart[i] = imagPart[j];
            imagPart[j] = ti;
        }
        std::ptrdiff_t k = n / 2;
        while (j >= k) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

int FFTCore(double* realPart, double* imagPart, int count, int direction) noexcept {
    if (!IsTransformLength(count)) return 0;
    const std::ptrdiff_t n = count;
    BitReverse(realPart, imagPart, n);
    int stages = 1;
    for (int h = count / 2; h > 1; h /= 2) ++stages;
    for (int s = 1; s <= stages; ++s) {
        const std::ptrdiff_t span = std::ptrdiff_t{1} << s;
        const std::ptrdiff_t half = span / 2;
        const double step = -static_cast<double>(direction) * kPi / static_cast<double>(half);
        double theta = 0.0;
        for (std::ptrdiff_t g = 0; g < half; ++g) {
            const double wr = std::cos(theta);
            const double wi = std::sin(theta);
            for (std::ptrdiff_t i = g; i < n; i += span) {
                const std::ptrdiff_t p = i + half;
                const double tr = realPart[p] * wr - imagPart[p] * wi;
                const double ti = imagPart[p] * wr + realPart[p] * wi;
                realPart[p] = realPart[i] - tr;
                imagPart[p] = imagPart[i] - ti;
                realPart[i] = realPart[i] + tr;
                imagPart[i] = imagPart[i] + ti;
            }
            // Accumulated, not g * step: the angle sequence is part of the result.
            theta += step;
        }
    }
    if (direction == 1) {
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            realPart[i] = realPart[i] / static_cast<double>(n);
            imagPart[i] = imagPart[i] / static_cast<double>(n);
        }
    }
    return 0;
}

}  // namespace tarnolim::spectral::plain
