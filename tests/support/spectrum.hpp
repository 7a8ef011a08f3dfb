// Textbook spectral measurements for the sound-quality tests, independent of
// the code under test: a radix-2 FFT, a Blackman-Harris window and the
// harmonic-to-rest ratio of a tone.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace tarnolim::testing {

inline void Fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> z = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, z *= w) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * z;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Power spectra of 16384-point Blackman-Harris windows, half overlapped,
// over x with `skip` samples kept off each end, summed bin by bin.
inline std::vector<double> BlackmanHarrisPower(const std::vector<double>& x, std::size_t skip) {
    const std::size_t n = 16384;
    std::vector<double> power(n / 2 + 1, 0.0);
    for (std::size_t at = skip; at + n + skip <= x.size(); at += n / 2) {
        std::vector<std::complex<double>> a(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = 2.0 * M_PI * static_cast<double>(i) / n;
            const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) -
                             0.01168 * std::cos(3 * t);
            a[i] = x[at + i] * w;
        }
        Fft(a);
        for (std::size_t k = 0; k <= n / 2; ++k) power[k] += std::norm(a[k]);
    }
    return power;
}

// Harmonic energy over all other energy, in dB: the Blackman-Harris power
// over the steady middle (0.5 s kept off each end); the harmonics' energy is
// that within +-4 bins of k * f for the f within +-2 cents of f0 that holds
// the most.
inline double HarmonicToRestDb(const std::vector<double>& x, int rate, double f0) {
    const std::size_t n = 16384;
    const std::vector<double> power = BlackmanHarrisPower(x, static_cast<std::size_t>(rate / 2));
    double total = 0.0;
    for (double p : power) total += p;
    double best = 0.0;
    for (double cents = -2.0; cents <= 2.0; cents += 0.1) {
        const double f = f0 * std::exp2(cents / 1200.0);
        double e = 0.0;
        for (int k = 1; k * f < rate / 2.0; ++k) {
            const long c = std::lround(k * f * n / rate);
            for (long b = std::max(0L, c - 4); b <= std::min<long>(n / 2, c + 4); ++b)
                e += power[static_cast<std::size_t>(b)];
        }
        best = std::max(best, e);
    }
    return 10.0 * std::log10(best / (total - best));
}

}  // namespace tarnolim::testing
