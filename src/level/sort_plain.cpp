// Quicksort of int keys with paired values, in its plain form: without
// recursion, the segments waiting to be partitioned sit in a first-in
// first-out queue, so they are handled breadth-first. The partition scheme
// fixes where equal keys, and so their values, end up; callers rely on that
// order, and the fast form in sort.cpp gives it exactly.
#include <cstddef>

#include "frame/conventions.hpp"
#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

bool HasTwoKeys(const int* keys, int first, int count) noexcept {
    for (int i = first + 1; i < first + count; ++i) {
        if (keys[i] != keys[first]) return true;
    }
    return false;
}

int PartitionSegment(int* keys, int* values, int s, int len, int& kept) noexcept {
    // A segment holds two different keys, so some entry lies below its
    // largest key; the first such entry, in index order, becomes the pivot.
    // A pass whose pivot is the largest key moves nothing, and so would every
    // further pass with an entry equal to it: those are skipped, which
    // changes no result.
    int moved = 0;
    int pivot = 0;
    for (int t = 0; moved == 0;) {
        pivot = keys[s + t];
        int p = s;
        int e = s + len - 1;
        kept = 0;
        for (int step = 0; step < len; ++step) {
            if (keys[p] <= pivot) {
                ++kept;
                ++p;
            } else {
                // The entry brought in from e is examined next.
                const int k = keys[p];
                keys[p] = keys[e];
                keys[e] = k;
                const int v = values[p];
                values[p] = values[e];
                values[e] = v;
                --e;
                ++moved;
            }
        }
        while (moved == 0 && keys[s + t] == pivot) ++t;
    }
    return pivot;
}

namespace plain {

namespace {

// Circular queue of pending segments. Queued segments never overlap and hold
// two elements at least, so at most elementCount / 2 wait at once and the
// elementCount slots never overflow.
struct SegmentQueue {
    int* starts;
    int* lengths;
    int capacity;
    int head = 0;
    int tail = 0;
    int pending = 0;

    void Push(int start, int length) noexcept {
        starts[tail] = start;
        lengths[tail] = length;
        tail = tail + 1 == capacity ? 0 : tail + 1;
        ++pending;
    }
    void Pop(int& start, int& length) noexcept {
        start = starts[head];
        length = lengths[head];
        head = head + 1 == capacity ? 0 : head + 1;
        --pending;
    }
};

}  // namespace

int SortKeysWithValues(int* keys, int* values, int elementCount, AllocGate* gate) noexcept {
    if (elementCount <= 1) return kOk;
    if (!HasTwoKeys(keys, 0, elementCount)) return kOk;  // nothing to allocate or move

    const auto n = static_cast<std::size_t>(elementCount);
    Scratch<int> starts(n, gate);
    Scratch<int> lengths(n, gate);
    if (!starts.ok() || !lengths.ok()) return kOutOfMemory;  // nothing has moved yet

    SegmentQueue queue{starts.Get(), lengths.Get(), elementCount};
    queue.Push(0, elementCount);
    while (queue.pending > 0) {
        int s;
        int len;
        queue.Pop(s, len);
        if (len == 2) {
            if (keys[s] > keys[s + 1]) {
                const int k = keys[s];
                keys[s] = keys[s + 1];
                keys[s + 1] = k;
                const int v = values[s];
                values[s] = values[s + 1];
                values[s + 1] = v;
            }
            continue;
        }
        int kept = 0;
        PartitionSegment(keys, values, s, len, kept);
        const int moved = len - kept;
        if (kept >= 2 && HasTwoKeys(keys, s, kept)) queue.Push(s, kept);
        if (moved >= 2 && HasTwoKeys(keys, s + kept, moved)) queue.Push(s + kept, moved);
    }
    return kOk;
}

}  // namespace plain
}  // namespace tarnolim::level
