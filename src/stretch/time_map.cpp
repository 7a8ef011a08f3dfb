// Time maps: positions carried between two time lines (g and n) that a table
// of corresponding points ties together piecewise linearly.
#include <cstdint>

#include "frame/conventions.hpp"
#include "tarnolim.h"

namespace tarnolim::stretch {
namespace {

enum class Column { kG, kN };

inline std::int32_t Searched(const TimeMapPair& p, Column c) noexcept { return c == Column::kG ? p.gPos : p.nPos; }
inline std::int32_t Other(const TimeMapPair& p, Column c) noexcept { return c == Column::kG ? p.nPos : p.gPos; }

// Finds the segment i whose next point lies above v in the searched column and
// interpolates the other column there. Returns false where the table gives no
// answer: no such segment within pairCount pairs, or a segment that does not
// rise (which would divide by zero). V is int or double: the comparisons are
// made in the input's own type.
template <typename V>
bool Interpolate(const TimeMapPair* timeMap, int pairCount, Column column, V v, double* r) noexcept {
    int i = 0;
    while (i + 1 < pairCount && !(Searched(timeMap[i + 1], column) > v)) ++i;
    if (i + 1 >= pairCount) return false;
    const double s0 = Searched(timeMap[i], column);
    const double s1 = Searched(timeMap[i + 1], column);
    if (!(s1 > s0)) return false;
    const double o0 = Other(timeMap[i], column);
    const double o1 = Other(timeMap[i + 1], column);
    // Differences of table values are formed in double precision: exact for
    // every pair of ints, where an int difference could overflow.
    *r = o0 + (static_cast<double>(v) - s0) / (s1 - s0) * (o1 - o0);
    return true;
}

// The 1e-10 keeps whole results from falling one short through rounding.
inline int Finish(double r) noexcept { return TruncToInt(r + 1e-10); }

inline bool Usable(const TimeMapPair* timeMap, int pairCount) noexcept {
    return timeMap != nullptr && pairCount >= 2;
}

inline std::int32_t End(const TimeMapPair* timeMap, int pairCount) noexcept { return timeMap[pairCount - 1].gPos; }

// Plain positions on both sides (g2n, n2g).
int ConvertPosition(const TimeMapPair* timeMap, int pairCount, Column column, int position) noexcept {
    if (!Usable(timeMap, pairCount)) return 0;
    if (position < 0) return 0;
    const std::int32_t e = End(timeMap, pairCount);
    if (position >= e) return e;
    double r;
    if (!Interpolate(timeMap, pairCount, column, position, &r)) return 0;
    return Finish(r);
}

// Milliseconds against a table that counts in units of 10 ms.
int ConvertMilliseconds(const TimeMapPair* timeMap, int pairCount, Column column, int position) noexcept {
    if (!Usable(timeMap, pairCount)) return 0;
    const double v = position / 10.0;
    if (v < 0) return 0;
    const std::int32_t e = End(timeMap, pairCount);
    if (v >= e) return SaturateToInt(static_cast<std::int64_t>(e) * 10);
    double r;
    if (!Interpolate(timeMap, pairCount, column, v, &r)) return 0;
    return Finish(r * 10);
}

}  // namespace
}  // namespace tarnolim::stretch

using tarnolim::SaturateToInt;
using tarnolim::stretch::Column;

extern "C" TARNOLIM_API int TARNOLIM_CALL tscnvd_g2n(const TimeMapPair* timeMap, int pairCount,
                                                     int position) noexcept {
    return tarnolim::stretch::ConvertPosition(timeMap, pairCount, Column::kG, position);
}

extern "C" TARNOLIM_API int TARNOLIM_CALL tscnvd_n2g(const TimeMapPair* timeMap, int pairCount,
                                                     int position) noexcept {
    return tarnolim::stretch::ConvertPosition(timeMap, pairCount, Column::kN, position);
}

extern "C" TARNOLIM_API int TARNOLIM_CALL tscnvd_g2nms(const TimeMapPair* timeMap, int pairCount,
                                                       int position) noexcept {
    return tarnolim::stretch::ConvertMilliseconds(timeMap, pairCount, Column::kG, position);
}

extern "C" TARNOLIM_API int TARNOLIM_CALL tscnvd_n2gms(const TimeMapPair* timeMap, int pairCount,
                                                       int position) noexcept {
    return tarnolim::stretch::ConvertMilliseconds(timeMap, pairCount, Column::kN, position);
}

extern "C" TARNOLIM_API int TARNOLIM_CALL tscnvd_b2x(const TimeMapPair* timeMap, int pairCount, int percent,
                                                     int position) noexcept {
    using namespace tarnolim::stretch;
    if (!Usable(timeMap, pairCount)) return 0;
    if (position < 0) return 0;
    const std::int32_t e = End(timeMap, pairCount);
    // (e * percent) / 100 in integers, formed in 64 bits so it cannot wrap.
    if (position >= e) return SaturateToInt(static_cast<std::int64_t>(e) * percent / 100);
    double r;
    if (!Interpolate(timeMap, pairCount, Column::kG, position, &r)) return 0;
    return Finish(r * percent / 100.0);
}

extern "C" TARNOLIM_API int TARNOLIM_CALL tscnvd_x2b(const TimeMapPair* timeMap, int pairCount, int percent,
                                                     int position) noexcept {
    using namespace tarnolim::stretch;
    if (!Usable(timeMap, pairCount) || percent == 0) return 0;
    const double v = position * 100.0 / percent;
    if (v < 0) return 0;
    const std::int32_t e = End(timeMap, pairCount);
    if (v >= e) return e;
    double r;
    if (!Interpolate(timeMap, pairCount, Column::kN, v, &r)) return 0;
    return Finish(r);
}
