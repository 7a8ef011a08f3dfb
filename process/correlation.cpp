// Candidates four at a time in a vector, sixteen per pass, so that one read
// of a reference value serves sixteen sums held in registers; every lane adds
// its products in the plain loop's order. The AVX2 form is the same body
// compiled for that target, chosen per call.
#include "correlation.hpp"

#include <cstring>

namespace tarnolim::process::detail {
namespace {

typedef double Lanes __attribute__((vector_size(32)));

__attribute__((always_inline)) inline void CrossSumsBody(const double* ref, const double* levels,
                                                         int length, std::size_t count,
                                                         double* cross) {
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        Lanes a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
        const double* l = levels + j;
        for (int i = 0; i < length; ++i, ++l) {
            const Lanes r = {ref[i], ref[i], ref[i], ref[i]};
            Lanes v0, v1, v2, v3;
            std::memcpy(&v0, l, sizeof v0);
            std::memcpy(&v1, l + 4, sizeof v1);
            std::memcpy(&v2, l + 8, sizeof v2);
            std::memcpy(&v3, l + 12, sizeof v3);
            a0 += r * v0;
            a1 += r * v1;
            a2 += r * v2;
            a3 += r * v3;
        }
        std::memcpy(cross + j, &a0, sizeof a0);
        std::memcpy(cross + j + 4, &a1, sizeof a1);
        std::memcpy(cross + j + 8, &a2, sizeof a2);
        std::memcpy(cross + j + 12, &a3, sizeof a3);
    }
    for (; j < count; ++j) {
        double sum = 0.0;
        for (int i = 0; i < length; ++i) sum += ref[i] * levels[j + static_cast<std::size_t>(i)];
        cross[j] = sum;
    }
}

void CrossSumsPlain(const double* ref, const double* levels, int length, std::size_t count,
                    double* cross) {
    CrossSumsBody(ref, levels, length, count, cross);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void CrossSumsAvx2(const double* ref, const double* levels,
                                                   int length, std::size_t count, double* cross) {
    CrossSumsBody(ref, levels, length, count, cross);
}
#endif

}  // namespace

void CrossSums(const double* ref, const double* levels, int length, std::size_t count,
               double* cross) {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return CrossSumsAvx2(ref, levels, length, count, cross);
#endif
    CrossSumsPlain(ref, levels, length, count, cross);
}

}  // namespace tarnolim::process::detail
