// The equaliser's conversions, four frames at a time, written once over a
// register type V and compiled twice, by equalizer_samples_sse2.cpp and
// equalizer_samples_avx2.cpp: one channel of the wave buffer widened to
// doubles, and the filtered doubles multiplied by the volume factor,
// truncated and saturated back into it with the plain form's operations
// (NaN masked to silence, limits applied in double before truncation, which
// truncation then leaves as they are). A stereo store rewrites the other
// channel's samples with the values they hold. The integer work is on
// 128-bit registers in both forms; V holds the four doubles (V::Widen,
// V::Narrow). Everything here has internal linkage, so each file's copy is
// compiled for its own instruction set only.
#pragma once

// The including file brings <cstdint> in before it switches the instruction set.

namespace tarnolim::level {
namespace {

// Four samples as int32, one per 32-bit lane.
inline __m128i LoadFour(const std::uint8_t* p, bool wide, int channels, int c) noexcept {
    if (wide) {
        if (channels == 1) {
            const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        }
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return c == 0 ? _mm_srai_epi32(_mm_slli_epi32(x, 16), 16) : _mm_srai_epi32(x, 16);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i words;
    if (channels == 1) {
        std::int32_t four;
        __builtin_memcpy(&four, p, 4);
        words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
    } else {
        const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        words = c == 0 ? _mm_and_si128(x, _mm_set1_epi32(0xFFFF)) : _mm_srli_epi32(x, 16);
        return _mm_sub_epi32(words, _mm_set1_epi32(128));
    }
    return _mm_sub_epi32(_mm_unpacklo_epi16(words, zero), _mm_set1_epi32(128));
}

// Four truncated values v (within the format's centred range) into frames
// of channel c at p.
inline void StoreFour(std::uint8_t* p, __m128i v, bool wide, int channels, int c) noexcept {
    if (wide) {
        if (channels == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(v, v));
        } else {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i mine = c == 0 ? _mm_and_si128(v, _mm_set1_epi32(0xFFFF)) : _mm_slli_epi32(v, 16);
            const __m128i other = _mm_and_si128(x, _mm_set1_epi32(c == 0 ? static_cast<int>(0xFFFF0000u) : 0xFFFF));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(mine, other));
        }
    } else {
        const __m128i bytes = _mm_add_epi32(v, _mm_set1_epi32(128));  // 0 ... 255 in each lane
        if (channels == 1) {
            const __m128i w = _mm_packs_epi32(bytes, bytes);
            const std::int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
            __builtin_memcpy(p, &four, 4);
        } else {
            // Four frames of two bytes: this channel's byte in each 16-bit pair.
            const __m128i pairs = _mm_packs_epi32(bytes, bytes);  // four 16-bit lanes, 0 ... 255
            const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            const __m128i mine = c == 0 ? pairs : _mm_slli_epi16(pairs, 8);
            const __m128i other = _mm_and_si128(x, _mm_set1_epi16(c == 0 ? static_cast<short>(0xFF00) : 0x00FF));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_or_si128(mine, other));
        }
    }
}

template <typename V>
void LoadChannelWith(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames) noexcept {
    const auto* base = static_cast<const std::uint8_t*>(wave);
    const std::int64_t frameBytes = (wide ? 2 : 1) * channels;
    // Whole groups of four frames that lie inside the buffer.
    const std::int64_t groups = frames / 4;
    for (std::int64_t g = 0; g < groups; ++g) V::Widen(LoadFour(base + g * 4 * frameBytes, wide, channels, c), work + 4 * g);
    plain::LoadChannel(base + groups * 4 * frameBytes, wide, channels, c, work + 4 * groups, frames - 4 * groups);
}

template <typename V>
void StoreChannelWith(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                      double factor) noexcept {
    auto* base = static_cast<std::uint8_t*>(wave);
    const std::int64_t frameBytes = (wide ? 2 : 1) * channels;
    const std::int64_t groups = frames / 4;
    const double lo = wide ? -32768.0 : -128.0, hi = wide ? 32767.0 : 127.0;
    for (std::int64_t g = 0; g < groups; ++g) {
        const __m128i v = V::Narrow(work + 4 * g, scale, factor, lo, hi);
        StoreFour(base + g * 4 * frameBytes, v, wide, channels, c);
    }
    plain::StoreChannel(base + groups * 4 * frameBytes, wide, channels, c, work + 4 * groups, frames - 4 * groups,
                        scale, factor);
}

}  // namespace
}  // namespace tarnolim::level
