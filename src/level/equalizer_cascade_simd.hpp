// The band cascade in vector lanes (see equalizer_cascade.cpp for the
// schedule), written once over a register type V of V::kLanes doubles and
// compiled twice, by equalizer_cascade_sse2.cpp (two bands to a register)
// and equalizer_cascade_avx2.cpp (four). Each lane evaluates FilterBand's
// expression with the same IEEE operations in the same order. Everything
// here has internal linkage, so each file's copy is compiled for its own
// instruction set only.
#pragma once

// The including file brings <cstdint> in before it switches the instruction set.

namespace tarnolim::level {
namespace {

// N bands that are on, in kRegisters registers of V::kLanes lanes.
template <typename V, int N>
struct Lanes {
    using D = typename V::D;
    static constexpr int L = V::kLanes;
    static constexpr int kRegisters = (N + L - 1) / L;
    static constexpr int kLag = kCascadeSkew * (N - 1);
    D b0[kRegisters], b1[kRegisters], b2[kRegisters], a1[kRegisters], a2[kRegisters], inv[kRegisters];
    D x1[kRegisters], x2[kRegisters], x3[kRegisters], y1[kRegisters], y2[kRegisters], y3[kRegisters];

    void Load(const CascadeLanes& lanes, int channel) noexcept {
        for (int j = 0; j < kRegisters; ++j) {
            b0[j] = V::Load(lanes.b0 + L * j);
            b1[j] = V::Load(lanes.b1 + L * j);
            b2[j] = V::Load(lanes.b2 + L * j);
            a1[j] = V::Load(lanes.a1 + L * j);
            a2[j] = V::Load(lanes.a2 + L * j);
            inv[j] = V::Load(lanes.inv + L * j);
            double h[6][L] = {};
            for (int l = 0; l < L && L * j + l < N; ++l) {
                for (int m = 0; m < 6; ++m) h[m][l] = lanes.bands[L * j + l]->history[channel][m];
            }
            x1[j] = V::Load(h[0]);
            x2[j] = V::Load(h[1]);
            x3[j] = V::Load(h[2]);
            y1[j] = V::Load(h[3]);
            y2[j] = V::Load(h[4]);
            y3[j] = V::Load(h[5]);
        }
    }

    void Store(const CascadeLanes& lanes, int channel) const noexcept {
        for (int j = 0; j < kRegisters; ++j) {
            double h[6][L];
            V::Store(h[0], x1[j]);
            V::Store(h[1], x2[j]);
            V::Store(h[2], x3[j]);
            V::Store(h[3], y1[j]);
            V::Store(h[4], y2[j]);
            V::Store(h[5], y3[j]);
            for (int l = 0; l < L && L * j + l < N; ++l) {
                for (int m = 0; m < 6; ++m) lanes.bands[L * j + l]->history[channel][m] = h[m][l];
            }
        }
    }

    // Step i: band 0 takes frame i, band k the y[n-2] of band k - 1, and the
    // last band's output is frame i - kLag. x[n-3] and y[n-3] are left alone
    // here; the caller sets them before the final step.
    [[gnu::always_inline]] void Step(double* work, std::int64_t i) noexcept {
        D prev = V::Broadcast(work + i);
        D y[kRegisters];
        for (int j = 0; j < kRegisters; ++j) {
            const D x = V::ShiftIn(prev, y2[j]);  // (last lane of prev, y2[j]'s lanes but its last)
            prev = y2[j];
            D t = V::Add(V::Mul(b1[j], x1[j]), V::Mul(b0[j], x));
            t = V::Add(t, V::Mul(b2[j], x2[j]));
            t = V::Sub(t, V::Mul(a1[j], y1[j]));
            t = V::Sub(t, V::Mul(a2[j], y2[j]));
            y[j] = V::Mul(t, inv[j]);
            x2[j] = x1[j];
            x1[j] = x;
        }
        for (int j = 0; j < kRegisters; ++j) {
            y2[j] = y1[j];
            y1[j] = y[j];
        }
        V::template StoreLane<(N - 1) % L>(work + i - kLag, y[kRegisters - 1]);
    }
};

// Frames kLag ... frames - 1 of the schedule; frames >= kLag. Kept out of
// line: each band count's loop then gets the registers to itself.
template <typename V, int N>
[[gnu::noinline]] void RunLanes(const CascadeLanes& lanes, int channel, double* work, std::int64_t frames) noexcept {
    Lanes<V, N> s;
    s.Load(lanes, channel);
    const std::int64_t last = frames - 1;
    if (last >= Lanes<V, N>::kLag) {
        for (std::int64_t i = Lanes<V, N>::kLag; i < last; ++i) s.Step(work, i);
        for (int j = 0; j < Lanes<V, N>::kRegisters; ++j) {
            s.x3[j] = s.x2[j];
            s.y3[j] = s.y2[j];
        }
        s.Step(work, last);
    }
    s.Store(lanes, channel);
}

template <typename V>
void FilterCascadeWith(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept {
    if (frames <= 0) return;  // the histories stay as they are
    CascadeLanes lanes;
    CollectCascadeLanes(block, lanes);
    const int n = lanes.count;
    if (n == 0) return;
    if (frames < kCascadeSkew * (n - 1)) {
        plain::FilterCascade(block, channel, work, frames);
        return;
    }
    CascadePrologue(lanes, channel, work);
    switch (n) {
        case 1: RunLanes<V, 1>(lanes, channel, work, frames); break;
        case 2: RunLanes<V, 2>(lanes, channel, work, frames); break;
        case 3: RunLanes<V, 3>(lanes, channel, work, frames); break;
        case 4: RunLanes<V, 4>(lanes, channel, work, frames); break;
        case 5: RunLanes<V, 5>(lanes, channel, work, frames); break;
        case 6: RunLanes<V, 6>(lanes, channel, work, frames); break;
        case 7: RunLanes<V, 7>(lanes, channel, work, frames); break;
        case 8: RunLanes<V, 8>(lanes, channel, work, frames); break;
        case 9: RunLanes<V, 9>(lanes, channel, work, frames); break;
        default: RunLanes<V, 10>(lanes, channel, work, frames); break;
    }
    CascadeEpilogue(lanes, channel, work, frames);
}

}  // namespace
}  // namespace tarnolim::level
