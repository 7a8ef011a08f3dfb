// Choice of search form: the vector forms wherever their integer sums are
// provably the plain double sums, the widest the processor offers.
#include "stretch/overlap_search.hpp"

#include <cstdint>


namespace tarnolim::stretch {

template <typename T, int C>
std::int64_t SeekBestOverlap(const void* source, std::int64_t sourceFrames, std::int64_t lo, std::int64_t hi,
                             std::int64_t ref, std::int64_t target, std::int64_t n, double w, SearchIsa isa) noexcept {
    // Reference frames outside the source count as silence: only the plain
    // form reads them so.
    const bool vector = n >= 1 && ref >= 0 && ref + n <= sourceFrames && OverlapSumIsExact<T, C>(n);
    if (!vector) return plain::SeekBestOverlap<T, C>(source, sourceFrames, lo, hi, ref, target, n, w);
    if (isa == SearchIsa::kAvx512) return avx512::SeekBestOverlap<T, C>(source, sourceFrames, lo, hi, ref, target, n, w);
    if (isa == SearchIsa::kAvx2) return avx2::SeekBestOverlap<T, C>(source, sourceFrames, lo, hi, ref, target, n, w);
    return sse2::SeekBestOverlap<T, C>(source, sourceFrames, lo, hi, ref, target, n, w);
}

// A window of an int frame count sums to at most 2^31 * 2 * 65535 < 2^53:
// the integer sums of the vector forms always equal the double sums.
template <typename T, int C>
std::int64_t SeekBestLeadIn(const void* source, std::int64_t reference, std::int64_t leadIn,
                            std::int64_t windowFrames, SearchIsa isa) noexcept {
    if (windowFrames < 1) return 0;
    if (isa == SearchIsa::kAvx512) return avx512::SeekBestLeadIn<T, C>(source, reference, leadIn, windowFrames);
    if (isa == SearchIsa::kAvx2) return avx2::SeekBestLeadIn<T, C>(source, reference, leadIn, windowFrames);
    return sse2::SeekBestLeadIn<T, C>(source, reference, leadIn, windowFrames);
}

#define TARNOLIM_INSTANTIATE(T, C)                                                                          \
    template std::int64_t SeekBestOverlap<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t,      \
                                                std::int64_t, std::int64_t, std::int64_t, double, SearchIsa) noexcept; \
    template std::int64_t SeekBestLeadIn<T, C>(const void*, std::int64_t, std::int64_t, std::int64_t, SearchIsa) noexcept;
TARNOLIM_INSTANTIATE(std::uint8_t, 1)
TARNOLIM_INSTANTIATE(std::uint8_t, 2)
TARNOLIM_INSTANTIATE(std::int16_t, 1)
TARNOLIM_INSTANTIATE(std::int16_t, 2)
#undef TARNOLIM_INSTANTIATE

}  // namespace tarnolim::stretch
