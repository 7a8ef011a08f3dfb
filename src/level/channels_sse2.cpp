// Channel matrices and the saturating mix in SSE2, 16 bytes at a time:
// exact integer arithmetic, so the plain form's results whatever the order.
// The frames after the last whole register run in the plain form.
#include <cstdint>

#include <emmintrin.h>

#include "level/level.hpp"

namespace tarnolim::level::sse2 {

namespace {

#define TARNOLIM_SSE2 __attribute__((target("sse2")))

// Both channels of each frame in one lane (16-bit: a 32-bit lane, 8-bit: a
// 16-bit lane): the low half is the left sample, the high half the right.
template <int Mode>
TARNOLIM_SSE2 void Matrix16(std::uint8_t* p, std::int64_t blocks) noexcept {
    for (std::int64_t b = 0; b < blocks; ++b, p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
        const __m128i r = _mm_srai_epi32(x, 16);
        __m128i both;
        if constexpr (Mode == 3) {
            both = l;
        } else if constexpr (Mode == 4) {
            both = r;
        } else {
            // Half the difference or the sum, truncated toward zero: add the
            // sign bit before the arithmetic shift.
            const __m128i d = Mode == 1 ? _mm_sub_epi32(l, r) : _mm_add_epi32(l, r);
            both = _mm_srai_epi32(_mm_add_epi32(d, _mm_srli_epi32(d, 31)), 1);
        }
        const __m128i out = _mm_or_si128(_mm_and_si128(both, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(both, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
    }
}

template <int Mode>
TARNOLIM_SSE2 void Matrix8(std::uint8_t* p, std::int64_t blocks) noexcept {
    for (std::int64_t b = 0; b < blocks; ++b, p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i l = _mm_and_si128(x, _mm_set1_epi16(0xFF));
        const __m128i r = _mm_srli_epi16(x, 8);
        __m128i both;
        if constexpr (Mode == 1) {
            // (l - r) / 2 truncated toward zero, plus 128: 1 ... 255.
            const __m128i d = _mm_sub_epi16(l, r);
            both = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1), _mm_set1_epi16(128));
        } else if constexpr (Mode == 2) {
            both = _mm_srli_epi16(_mm_add_epi16(l, r), 1);  // 0 ... 510 halved, rounded down
        } else if constexpr (Mode == 3) {
            both = l;
        } else {
            both = r;
        }
        const __m128i out = _mm_or_si128(both, _mm_slli_epi16(both, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
    }
}

template <bool Wide>
TARNOLIM_SSE2 void Mix(std::uint8_t* d, const std::uint8_t* s, std::int64_t blocks) noexcept {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    for (std::int64_t b = 0; b < blocks; ++b, d += 16, s += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i out;
        if constexpr (Wide) {
            out = _mm_adds_epi16(x, y);
        } else {
            // d + s - 128 within 0 ... 255 is the centred sum saturated to a
            // signed byte, centred again.
            out = _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(x, flip), _mm_xor_si128(y, flip)), flip);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
    }
}

}  // namespace

void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept {
    auto* p = static_cast<std::uint8_t*>(wave);
    const std::int64_t frameBytes = wide ? 4 : 2;
    const std::int64_t blocks = frames * frameBytes / 16;
    if (wide) {
        switch (mode) {
            case 1: Matrix16<1>(p, blocks); break;
            case 2: Matrix16<2>(p, blocks); break;
            case 3: Matrix16<3>(p, blocks); break;
            default: Matrix16<4>(p, blocks); break;
        }
    } else {
        switch (mode) {
            case 1: Matrix8<1>(p, blocks); break;
            case 2: Matrix8<2>(p, blocks); break;
            case 3: Matrix8<3>(p, blocks); break;
            default: Matrix8<4>(p, blocks); break;
        }
    }
    const std::int64_t done = blocks * 16 / frameBytes;
    plain::MatrixFrames(p + done * frameBytes, frames - done, mode, wide);
}

void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide) noexcept {
    const std::int64_t width = wide ? 2 : 1;
    auto* d = static_cast<std::uint8_t*>(dest) + destStart * width;
    const auto* s = static_cast<const std::uint8_t*>(source) + sourceStart * width;
    const std::int64_t blocks = count * width / 16;
    if (wide) Mix<true>(d, s, blocks);
    else      Mix<false>(d, s, blocks);
    const std::int64_t done = blocks * 16 / width;
    plain::MixSaturating(dest, source, count - done, destStart + done, sourceStart + done, wide);
}

}  // namespace tarnolim::level::sse2
