// The splice searches as they are defined: every distance a double running
// sum in ascending order, every candidate scored in full.
#include <cstdint>

#include "stretch/overlap_search.hpp"
#include "frame/samples.hpp"

namespace tarnolim::stretch::plain {

// Gives the splice searches in scalar form. SeekBestOverlap scores each start from lo to hi with
// OverlapDistance plus a penalty weighted by w, and SeekBestLeadIn compares stepped shifts with
// AbsoluteDistance. Both keep the first of equal scores, and nothing is shared between calls.
template <typename T, int C>
double OverlapDistance(const void* source, std::int64_t sourceFrames, std::int64_t j, std::int64_t ref,
                       std::int64_t n) noexcept {
    using S = SampleFormat<T>;
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t r = ref + i;
        // Only the reference may run past the source, where silence stands in for it; candidate
        // frames are read unchecked and must exist.
        const bool inside = r >= 0 && r < sourceFrames;
        int term = 0;
        for (int c = 0; c < C; ++c) {
            const int x = S::Load(source, (j + i) * C + c);
            const int y = inside ? S::Load(source, r * C + c) : S::kSilence;
            const int d = x - y;
            // Channels are added before squaring: differences of 3 and -4 give 7 * 7 = 49, not 9 +
            // 16 = 25.
            term += d < 0 ? -d : d;
        }
        // For mono, |d|^2 is d^2.
        const double t = static_cast<double>(term);
        sum += t * t;
    }
    return sum;
}

template <typename T, int C>
std::int64_t SeekBestOverlap(const void* source, std::int64_t sourceFrames, std::int64_t lo, std::int64_t hi,
                             std::int64_t ref, std::int64_t target, std::int64_t n, double w) noexcept {
    std::int64_t best = lo;
    const std::int64_t d0 = lo - target;
    // The first candidate pays for its distance from target, and lo is the result even when hi is
    // below it.
    double bestScore = OverlapDistance<T, C>(source, sourceFrames, lo, ref, n) + w * static_cast<double>(d0 < 0 ? -d0 : d0);
    for (std::int64_t j = lo + 1; j <= hi; ++j) {
        // Later candidates pay for their distance from the best so far, so the visiting order
        // affects the result. With w = 10 and best = 100, start 103 pays 30; if it wins, 104 pays
        // only 10.
        const double score = OverlapDistance<T, C>(source, sourceFrames, j, ref, n) + w * static_cast<double>(j - best);
        if (score < bestScore) {
            bestScore = score;
            best = j;
        }
    }
    return best;
}

template <typename T, int C>
double AbsoluteDistance(const void* source, std::int64_t a, std::int64_t b, std::int64_t windowFrames) noexcept {
    using S = SampleFormat<T>;
    double sum = 0.0;
    for (std::int64_t k = 0; k < windowFrames; ++k) {
        int term = 0;
        for (int c = 0; c < C; ++c) {
            const int d = S::Load(source, (a + k) * C + c) - S::Load(source, (b + k) * C + c);
            term += d < 0 ? -d : d;
        }
        sum += term;
    }
    return sum;
}

template <typename T, int C>
std::int64_t SeekBestLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,
                            std::int64_t windowFrames) noexcept {
    std::int64_t step = windowFrames / 400;
    // Windows under 400 frames divide to 0, and the loop would never advance. A window of 1000
    // gives step 2 and 500 candidates.
    if (step == 0) step = 1;
    std::int64_t best = 0;
    double bestDistance = 0.0;
    for (std::int64_t j = 0; j < windowFrames; j += step) {
        const double d = AbsoluteDistance<T, C>(source, reference, leadIn + j, windowFrames);
        // Shift 0 seeds the minimum, whatever its distance; after that a tie keeps the smaller
        // shift.
        if (j == 0 || d < bestDistance) {
            bestDistance = d;
            best = j;
        }
    }
    // The result is a shift in frames relative to leadIn, not a source position, and is 0 for an
    // empty window.
    return best;
}

#define TARNOLIM_INSTANTIATE(T, C)                                                                          \
    template double OverlapDistance<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t,            \
                                          std::int64_t) noexcept;                                           \
    template std::int64_t SeekBestOverlap<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t,      \
                                                std::int64_t, std::int64_t, std::int64_t, double) noexcept; \
    template double AbsoluteDistance<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t) noexcept; \
    template std::int64_t SeekBestLeadIn<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t) noexcept;
// The template bodies are in this file, so other files can link only to the combinations listed
// here.
TARNOLIM_INSTANTIATE(std::uint8_t, 1)
TARNOLIM_INSTANTIATE(std::uint8_t, 2)
TARNOLIM_INSTANTIATE(std::int16_t, 1)
TARNOLIM_INSTANTIATE(std::int16_t, 2)
#undef TARNOLIM_INSTANTIATE

}  // namespace tarnolim::stretch::plain
