// The scalar bookkeeping of the vector probe kernels (tone_probe_avx2.cpp,
// tone_probe_avx512.cpp), which does not depend on the register width: the
// windows of a batch sorted longest first, how many of them go into one
// group, the rows a group spans and the rows where a lane's weight increment
// changes. Only the loops over the registers are left to each kernel.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "analysis/probe_lanes.hpp"
#include "frame/conventions.hpp"

namespace tarnolim::analysis {

// The probes run side by side in one call of a kernel.
template <int kMaxLanes>
struct LaneGroup {
    LaneWindow lane[kMaxLanes];  // length 0: an idle lane
    int probe[kMaxLanes];        // the probe of each lane, -1 for an idle lane
};

// Where a lane's increment changes: at its start (+s), at the end of its
// rising ramp (0), at the start of its falling ramp (-s) and at its end (0,
// with the weight set to 0).
enum class RampChange : int { kStart, kFlat, kFall, kEnd };

struct RampEvent {
    int row;
    int lane;
    RampChange change;
};

// The windows of one batch of probes, and the live ones (four samples or
// more) in order, longest first, so that the lanes of a group are alike.
template <int kBatch>
struct ProbeBatch {
    LaneWindow window[kBatch];
    int order[kBatch];
    int live = 0;
    int lo = 0;  // the rows the live windows span
    int hi = 0;

    // Takes window[p] (start and length set) among the live ones.
    void Add(int p) noexcept {
        const int start = window[p].start;
        const int end = start + window[p].length;
        if (live == 0 || start < lo) lo = start;
        if (live == 0 || end > hi) hi = end;
        int at = live++;
        while (at > 0 && window[order[at - 1]].length < window[p].length) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = p;
    }
};

// The number of live windows from order[g0] on that costs least per sample
// probed, the larger number among equals. A group runs for as many rows as
// its first (longest) window, and a row costs kRowCost besides kRegisterCost
// per register in use.
template <int kMaxLanes, int kLanesPerRegister, int kRowCost, int kRegisterCost, int kBatch>
int GroupLanes(const ProbeBatch<kBatch>& batch, int g0) noexcept {
    int lanes = 1;
    std::int64_t bestCost = kRowCost + kRegisterCost;
    std::int64_t bestSum = batch.window[batch.order[g0]].length;
    std::int64_t sum = 0;
    for (int n = 1; n <= kMaxLanes && g0 + n <= batch.live; ++n) {
        sum += batch.window[batch.order[g0 + n - 1]].length;
        const std::int64_t cost =
            kRowCost + kRegisterCost * ((n + kLanesPerRegister - 1) / kLanesPerRegister);
        if (cost * bestSum <= bestCost * sum) {
            lanes = n;
            bestCost = cost;
            bestSum = sum;
        }
    }
    return lanes;
}

// The group of the live windows order[g0] ... order[g0 + lanes - 1], the
// other lanes idle.
template <int kMaxLanes, int kBatch>
void FillGroup(const ProbeBatch<kBatch>& batch, int g0, int lanes, LaneGroup<kMaxLanes>* g) noexcept {
    for (int l = 0; l < kMaxLanes; ++l) {
        g->probe[l] = l < lanes ? batch.order[g0 + l] : -1;
        g->lane[l] = l < lanes ? batch.window[batch.order[g0 + l]] : LaneWindow{};
    }
}

// Where the samples of a span of rows are converted: local when they fit in
// its localCount doubles, else heap, grown when it is too small. nullptr when
// heap cannot be had.
inline double* SpanSamples(int span, double* local, int localCount, Scratch<double>* heap) noexcept {
    if (span <= localCount) return local;
    if (heap->size() < static_cast<std::size_t>(span) &&
        !heap->Allocate(static_cast<std::size_t>(span))) {
        return nullptr;
    }
    return heap->Get();
}

// The rows the first kLanes lanes of g span, and per lane the phase step and
// first row (an idle lane: step 0 and first row INT_MAX, so that its phase
// never advances). lastStart is the row from which every lane's phase
// advances.
struct GroupRows {
    int lo = INT_MAX;
    int hi = 0;
    int lastStart = 0;
};

template <int kLanes, int kMaxLanes>
GroupRows LaneBounds(const LaneGroup<kMaxLanes>& g, double* stepOf, std::int32_t* startOf) noexcept {
    GroupRows rows;
    for (int l = 0; l < kMaxLanes; ++l) {
        stepOf[l] = 0.0;
        startOf[l] = INT_MAX;
    }
    for (int l = 0; l < kLanes; ++l) {
        const LaneWindow& a = g.lane[l];
        if (a.length == 0) continue;
        if (a.start < rows.lo) rows.lo = a.start;
        if (a.start + a.length > rows.hi) rows.hi = a.start + a.length;
        stepOf[l] = a.step;
        startOf[l] = a.start;
        if (a.start > rows.lastStart) rows.lastStart = a.start;
    }
    return rows;
}

// The changes of the first kLanes lanes of g in row order, in events (room
// for 4 * kLanes); returns their number. The lanes come longest first and
// share their middle, so the starts and the ends of the rising ramps come in
// lane order and the other two in reverse lane order, nearly: taken in that
// order, the insertion sort moves few of them. Changes on one row keep the
// order they are taken in.
template <int kLanes, int kMaxLanes>
int SortedRampEvents(const LaneGroup<kMaxLanes>& g, RampEvent* events) noexcept {
    int count = 0;
    const auto add = [&](int row, int lane, RampChange change) {
        int at = count++;
        while (at > 0 && events[at - 1].row > row) {
            events[at] = events[at - 1];
            --at;
        }
        events[at] = RampEvent{row, lane, change};
    };
    for (int l = 0; l < kLanes; ++l) {
        if (g.lane[l].length > 0) add(g.lane[l].start, l, RampChange::kStart);
    }
    for (int l = 0; l < kLanes; ++l) {
        if (g.lane[l].length > 0) add(g.lane[l].start + g.lane[l].rampUpEnd, l, RampChange::kFlat);
    }
    for (int l = kLanes - 1; l >= 0; --l) {
        if (g.lane[l].length > 0) add(g.lane[l].start + g.lane[l].rampDownStart, l, RampChange::kFall);
    }
    for (int l = kLanes - 1; l >= 0; --l) {
        if (g.lane[l].length > 0) add(g.lane[l].start + g.lane[l].length, l, RampChange::kEnd);
    }
    return count;
}

// The increment of the event's lane from its row on (+s, 0 or -s), keeping
// in *ramping the number of lanes whose increment is not 0.
inline double RampIncrement(const RampEvent& event, const LaneWindow& lane, int* ramping) noexcept {
    switch (event.change) {
        case RampChange::kStart: ++*ramping; return lane.s;
        case RampChange::kFlat: --*ramping; return 0.0;
        case RampChange::kFall: ++*ramping; return -lane.s;
        case RampChange::kEnd: --*ramping; return 0.0;
    }
    return 0.0;
}

// The window lengths of count lanes, each twice (once for re, once for im),
// an idle lane's as 1 so that its amplitude is a harmless 0.
inline void LengthPairs(const LaneWindow* lane, int count, double* lengths) noexcept {
    for (int j = 0; j < count; ++j) {
        const int length = lane[j].length;
        lengths[2 * j] = lengths[2 * j + 1] = length > 0 ? length : 1;
    }
}

}  // namespace tarnolim::analysis
