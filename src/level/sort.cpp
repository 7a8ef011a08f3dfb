// Quicksort of int keys with paired values, fast form: the same partitions
// as the plain queue-driven form wherever their outcome can show, and any
// sort where it cannot.
//
// Where equal keys end up is fixed by the partition scheme, so a segment that
// holds equal keys must be partitioned exactly as the plain form does it. A
// segment whose keys are all different has only one sorted arrangement, its
// pairs in key order, which any sort reaches. Partitioning splits by key
// value, so every segment holds exactly the entries whose keys lie in an
// interval [lo, hi] known from the pivots above it; it holds equal keys if
// and only if some key that occurs twice or more in the whole array lies in
// that interval. The keys that occur more than once are found first, from a
// sorted copy of the keys; then segments are partitioned exactly while they
// hold any of them, and radix-sorted once they hold none.
//
// Segments never overlap and the partition of one touches no other, so the
// order in which pending segments are taken changes nothing: they are taken
// depth-first here, from a short stack, instead of breadth-first.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/conventions.hpp"
#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

namespace {

inline std::uint32_t SortableBits(int key) noexcept { return static_cast<std::uint32_t>(key) ^ 0x80000000u; }

// Keys (and values, when given) of count entries sorted ascending by key,
// least significant byte first, through the temporary arrays tk and tv. A
// byte that all keys share is skipped. The sort is stable.
void RadixSort(int* keys, int* values, int count, int* tk, int* tv) noexcept {
    std::uint32_t histogram[4][256] = {};
    for (int i = 0; i < count; ++i) {
        const std::uint32_t u = SortableBits(keys[i]);
        ++histogram[0][u & 255];
        ++histogram[1][(u >> 8) & 255];
        ++histogram[2][(u >> 16) & 255];
        ++histogram[3][u >> 24];
    }
    int* sk = keys;
    int* sv = values;
    int* dk = tk;
    int* dv = tv;
    const std::uint32_t first = SortableBits(keys[0]);
    for (int pass = 0; pass < 4; ++pass) {
        const int shift = 8 * pass;
        std::uint32_t* h = histogram[pass];
        if (h[(first >> shift) & 255] == static_cast<std::uint32_t>(count)) continue;
        std::uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t c = h[b];
            h[b] = sum;
            sum += c;
        }
        for (int i = 0; i < count; ++i) {
            const std::uint32_t at = h[(SortableBits(sk[i]) >> shift) & 255]++;
            dk[at] = sk[i];
            if (sv != nullptr) dv[at] = sv[i];
        }
        int* t = sk;
        sk = dk;
        dk = t;
        t = sv;
        sv = dv;
        dv = t;
    }
    if (sk != keys) {
        std::memcpy(keys, sk, static_cast<std::size_t>(count) * sizeof(int));
        if (values != nullptr) std::memcpy(values, sv, static_cast<std::size_t>(count) * sizeof(int));
    }
}

// Pairs sorted by key where every key is different: the only sorted order.
void SortDistinct(int* keys, int* values, int count, int* tk, int* tv) noexcept {
    if (count <= 24) {
        for (int i = 1; i < count; ++i) {
            const int k = keys[i];
            const int v = values[i];
            int j = i;
            for (; j > 0 && keys[j - 1] > k; --j) {
                keys[j] = keys[j - 1];
                values[j] = values[j - 1];
            }
            keys[j] = k;
            values[j] = v;
        }
        return;
    }
    RadixSort(keys, values, count, tk, tv);
}

// The keys that occur more than once, each once, ascending.
struct RepeatedKeys {
    const int* keys;
    int count;

    // True when some repeated key lies in [lo, hi].
    bool AnyWithin(std::int64_t lo, std::int64_t hi) const noexcept {
        int a = 0;
        int b = count;  // first repeated key >= lo, by bisection
        while (a < b) {
            const int m = a + (b - a) / 2;
            if (keys[m] < lo) a = m + 1;
            else b = m;
        }
        return a < count && keys[a] <= hi;
    }
};

struct Segment {
    int start;
    int length;
    std::int64_t lo;  // every key of the segment lies in [lo, hi]
    std::int64_t hi;
};

}  // namespace

int SortKeysWithValues(int* keys, int* values, int elementCount, AllocGate* gate) noexcept {
    if (elementCount <= 1) return kOk;
    if (!HasTwoKeys(keys, 0, elementCount)) return kOk;  // nothing to allocate or move

    // The same two ints per element as the plain form's queue.
    const auto n = static_cast<std::size_t>(elementCount);
    Scratch<int> first(n, gate);
    Scratch<int> second(n, gate);
    if (!first.ok() || !second.ok()) return kOutOfMemory;  // nothing has moved yet
    int* a = first.Get();
    int* b = second.Get();

    // Repeated keys: a sorted copy, its runs of equal keys kept once each at
    // the front of a.
    std::memcpy(a, keys, n * sizeof(int));
    RadixSort(a, nullptr, elementCount, b, nullptr);
    int repeated = 0;
    for (int i = 1; i < elementCount; ++i) {
        if (a[i] == a[i - 1] && (repeated == 0 || a[repeated - 1] != a[i])) a[repeated++] = a[i];
    }
    if (repeated == 0) {
        SortDistinct(keys, values, elementCount, a, b);
        return kOk;
    }
    const RepeatedKeys ties{a, repeated};
    // A segment without repeated keys has at most elementCount - 2 * repeated
    // entries (each repeated key has two outside it): its temporary arrays
    // fit in b and in a after the repeated keys.
    int* tk = b;
    int* tv = a + repeated;

    // Depth-first with the longer part stacked: at most log2(elementCount)
    // segments wait at once.
    Segment stack[40];
    int pending = 0;
    Segment seg{0, elementCount, INT32_MIN, INT32_MAX};
    for (;;) {
        const int s = seg.start;
        const int len = seg.length;
        bool split = false;
        Segment left{}, right{};
        if (len == 2) {
            if (keys[s] > keys[s + 1]) {
                const int k = keys[s];
                keys[s] = keys[s + 1];
                keys[s + 1] = k;
                const int v = values[s];
                values[s] = values[s + 1];
                values[s + 1] = v;
            }
        } else if (!ties.AnyWithin(seg.lo, seg.hi)) {
            SortDistinct(keys + s, values + s, len, tk, tv);
        } else {
            int kept = 0;
            const int pivot = PartitionSegment(keys, values, s, len, kept);
            const int moved = len - kept;
            left = Segment{s, kept, seg.lo, pivot};
            right = Segment{s + kept, moved, static_cast<std::int64_t>(pivot) + 1, seg.hi};
            const bool takeLeft = kept >= 2 && HasTwoKeys(keys, s, kept);
            const bool takeRight = moved >= 2 && HasTwoKeys(keys, s + kept, moved);
            if (takeLeft && takeRight) {
                if (kept >= moved) {
                    stack[pending++] = left;
                    seg = right;
                } else {
                    stack[pending++] = right;
                    seg = left;
                }
                split = true;
            } else if (takeLeft || takeRight) {
                seg = takeLeft ? left : right;
                split = true;
            }
        }
        if (split) continue;
        if (pending == 0) break;
        seg = stack[--pending];
    }
    return kOk;
}

}  // namespace tarnolim::level

extern "C" TARNOLIM_API int TARNOLIM_CALL QuickSort(int* keys, int* values, int elementCount) noexcept {
    return tarnolim::level::SortKeysWithValues(keys, values, elementCount);
}
