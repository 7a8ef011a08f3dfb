// The vector forms of Matrix and AddWaveData, written once over a register
// type V and compiled three times, by channels_sse2.cpp on 128-bit,
// channels_avx2.cpp on 256-bit and channels_avx512.cpp on 512-bit registers
// (V::kBytes at a time). Exact
// integer arithmetic, so the plain form's results whatever the order; the
// frames after the last whole register run in the plain form. Everything
// here has internal linkage, so each file's copy is compiled for its own
// instruction set only.
#pragma once

// The including file brings <cstdint> in before it switches the instruction set.

namespace tarnolim::level {
namespace {

// Both channels of each frame in one lane (16-bit: a 32-bit lane, 8-bit: a
// 16-bit lane): the low half is the left sample, the high half the right.
template <typename V, int Mode>
void Matrix16(unsigned char* p, std::int64_t blocks) noexcept {
    using R = typename V::R;
    for (std::int64_t b = 0; b < blocks; ++b, p += V::kBytes) {
        const R x = V::Load(p);
        const R l = V::Srai32(V::Slli32(x, 16), 16);
        const R r = V::Srai32(x, 16);
        R both;
        if constexpr (Mode == 3) {
            both = l;
        } else if constexpr (Mode == 4) {
            both = r;
        } else {
            // Half the difference or the sum, truncated toward zero: add the
            // sign bit before the arithmetic shift.
            const R d = Mode == 1 ? V::Sub32(l, r) : V::Add32(l, r);
            both = V::Srai32(V::Add32(d, V::Srli32(d, 31)), 1);
        }
        V::Store(p, V::Or(V::And(both, V::Set32(0xFFFF)), V::Slli32(both, 16)));
    }
}

template <typename V, int Mode>
void Matrix8(unsigned char* p, std::int64_t blocks) noexcept {
    using R = typename V::R;
    for (std::int64_t b = 0; b < blocks; ++b, p += V::kBytes) {
        const R x = V::Load(p);
        const R l = V::And(x, V::Set16(0xFF));
        const R r = V::Srli16(x, 8);
        R both;
        if constexpr (Mode == 1) {
            // (l - r) / 2 truncated toward zero, plus 128: 1 ... 255.
            const R d = V::Sub16(l, r);
            both = V::Add16(V::Srai16(V::Add16(d, V::Srli16(d, 15)), 1), V::Set16(128));
        } else if constexpr (Mode == 2) {
            both = V::Srli16(V::Add16(l, r), 1);  // 0 ... 510 halved, rounded down
        } else if constexpr (Mode == 3) {
            both = l;
        } else {
            both = r;
        }
        V::Store(p, V::Or(both, V::Slli16(both, 8)));
    }
}

template <typename V, bool Wide>
void Mix(unsigned char* d, const unsigned char* s, std::int64_t blocks) noexcept {
    using R = typename V::R;
    const R flip = V::Set8(static_cast<char>(0x80));
    for (std::int64_t b = 0; b < blocks; ++b, d += V::kBytes, s += V::kBytes) {
        const R x = V::Load(d);
        const R y = V::Load(s);
        R out;
        if constexpr (Wide) {
            out = V::Adds16(x, y);
        } else {
            // d + s - 128 within 0 ... 255 is the centred sum saturated to a
            // signed byte, centred again.
            out = V::Xor(V::Adds8(V::Xor(x, flip), V::Xor(y, flip)), flip);
        }
        V::Store(d, out);
    }
}

template <typename V>
void MatrixFramesWith(void* wave, std::int64_t frames, int mode, bool wide) noexcept {
    auto* p = static_cast<unsigned char*>(wave);
    const std::int64_t frameBytes = wide ? 4 : 2;
    const std::int64_t blocks = frames * frameBytes / V::kBytes;
    if (wide) {
        switch (mode) {
            case 1: Matrix16<V, 1>(p, blocks); break;
            case 2: Matrix16<V, 2>(p, blocks); break;
            case 3: Matrix16<V, 3>(p, blocks); break;
            default: Matrix16<V, 4>(p, blocks); break;
        }
    } else {
        switch (mode) {
            case 1: Matrix8<V, 1>(p, blocks); break;
            case 2: Matrix8<V, 2>(p, blocks); break;
            case 3: Matrix8<V, 3>(p, blocks); break;
            default: Matrix8<V, 4>(p, blocks); break;
        }
    }
    const std::int64_t done = blocks * V::kBytes / frameBytes;
    plain::MatrixFrames(p + done * frameBytes, frames - done, mode, wide);
}

template <typename V>
void MixSaturatingWith(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                       std::int64_t sourceStart, bool wide) noexcept {
    const std::int64_t width = wide ? 2 : 1;
    auto* d = static_cast<unsigned char*>(dest) + destStart * width;
    const auto* s = static_cast<const unsigned char*>(source) + sourceStart * width;
    const std::int64_t blocks = count * width / V::kBytes;
    if (wide) Mix<V, true>(d, s, blocks);
    else      Mix<V, false>(d, s, blocks);
    const std::int64_t done = blocks * V::kBytes / width;
    plain::MixSaturating(dest, source, count - done, destStart + done, sourceStart + done, wide);
}

}  // namespace
}  // namespace tarnolim::level
