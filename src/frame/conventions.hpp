// Conversions, saturation and scratch memory shared by every subsystem.
//
// Every double that becomes an int or a sample goes through one of these
// helpers, so that no out-of-range or non-finite value is ever converted
// (undefined behaviour in C++) and every subsystem truncates the same way.
#pragma once

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <numbers>

namespace tarnolim {

// Status results of the exports that report errors.
inline constexpr int kOk = 0;
inline constexpr int kOutOfMemory = 1;
inline constexpr int kInvalidArgument = 2;

// pi as the nearest double, and its half and double, which are exact.
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = kPi / 2;
inline constexpr double kTwoPi = 2 * kPi;
static_assert(kPi == std::numbers::pi && kHalfPi == 1.5707963267948966 && kTwoPi == 6.283185307179586);

// Truncation toward zero with saturation: NaN gives 0, values beyond the int
// range give INT_MIN / INT_MAX. Inside the range this is exactly (int)v.
inline int TruncToInt(double v) noexcept {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0) return INT_MAX;
    if (v <= -2147483649.0) return INT_MIN;
    return static_cast<int>(v);
}

// Truncation toward zero into 64 bits, saturating like TruncToInt.
inline std::int64_t TruncToInt64(double v) noexcept {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// The largest integer not above v, saturated to the int range; NaN gives 0.
inline int FloorToInt(double v) noexcept { return TruncToInt(std::floor(v)); }

// Rounds to nearest with halves upward: the largest integer not above v + 0.5,
// the sum formed in double precision.
inline int RoundHalfUpToInt(double v) noexcept { return FloorToInt(v + 0.5); }

// Limits an integer to [lo, hi].
template <typename T>
inline T Clamp(T v, T lo, T hi) noexcept {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Saturates a 64-bit integer to the int range.
inline int SaturateToInt(std::int64_t v) noexcept {
    return static_cast<int>(Clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

inline std::int16_t SaturateToInt16(std::int64_t v) noexcept {
    return static_cast<std::int16_t>(Clamp<std::int64_t>(v, -32768, 32767));
}

inline std::uint8_t SaturateToUint8(std::int64_t v) noexcept {
    return static_cast<std::uint8_t>(Clamp<std::int64_t>(v, 0, 255));
}

// A double truncated toward zero and limited to the 16-bit range. NaN stores
// silence; +-infinity saturates.
inline std::int16_t TruncToInt16(double v) noexcept {
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<std::int16_t>(static_cast<int>(v));
}

// A double truncated toward zero and limited to 0 ... 255 (a raw byte).
// NaN stores the silence byte 128.
inline std::uint8_t TruncToUint8(double v) noexcept {
    if (!(v == v)) return 128;
    if (v >= 255.0) return 255;
    if (v <= 0.0) return 0;
    return static_cast<std::uint8_t>(static_cast<int>(v));
}

// 8-bit sample on the 16-bit scale: (byte - 128) * 256.
inline int ByteTo16BitScale(std::uint8_t b) noexcept { return (static_cast<int>(b) - 128) * 256; }

// Stored sample access. Wave buffers are raw memory owned by the caller; they
// are read and written sample by sample through these (no alignment assumed).
inline std::int16_t LoadInt16(const void* base, std::ptrdiff_t index) noexcept {
    std::int16_t v;
    const unsigned char* p = static_cast<const unsigned char*>(base) + index * 2;
    __builtin_memcpy(&v, p, 2);
    return v;
}
inline void StoreInt16(void* base, std::ptrdiff_t index, std::int16_t v) noexcept {
    unsigned char* p = static_cast<unsigned char*>(base) + index * 2;
    __builtin_memcpy(p, &v, 2);
}
inline std::uint8_t LoadUint8(const void* base, std::ptrdiff_t index) noexcept {
    return static_cast<const std::uint8_t*>(base)[index];
}
inline void StoreUint8(void* base, std::ptrdiff_t index, std::uint8_t v) noexcept {
    static_cast<std::uint8_t*>(base)[index] = v;
}

// Lets tests fail chosen allocations of one call. A call that allocates takes
// an optional gate; the exports pass none, so every allocation is attempted.
// The gate lives on the caller's stack: nothing global.
struct AllocGate {
    int failAt = -1;  // index of the allocation to fail, -1 for none
    int count = 0;    // allocations attempted so far
    bool Permit() noexcept { return count++ != failAt; }
};

// Whether count elements of elementSize bytes can be asked of the heap at
// all. An array new of more bytes than the address space holds throws even in
// its nothrow form, so such a count must be refused before it is made (on
// 32-bit targets 2^29 doubles already are).
inline bool ScratchFits(std::size_t count, std::size_t elementSize) noexcept {
    return count <= static_cast<std::size_t>(PTRDIFF_MAX) / elementSize;
}

// Zero-filled scratch array released on every path. A failed allocation (or
// one refused by the gate) leaves Get() null; callers test ok() first.
template <typename T>
class Scratch {
public:
    Scratch() noexcept = default;
    explicit Scratch(std::size_t count, AllocGate* gate = nullptr) noexcept { Allocate(count, gate); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Scratch(Scratch&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Scratch& operator=(Scratch&& other) noexcept {
        if (this != &other) {
            Reset();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    ~Scratch() { Reset(); }

    // Allocates count zero-filled elements (at least one, so an empty array
    // is still a valid pointer). Returns false on failure.
    bool Allocate(std::size_t count, AllocGate* gate = nullptr) noexcept {
        Reset();
        if (gate != nullptr && !gate->Permit()) return false;
        if (!ScratchFits(count, sizeof(T))) return false;
        data_ = new (std::nothrow) T[count == 0 ? 1 : count]();
        size_ = data_ != nullptr ? count : 0;
        return data_ != nullptr;
    }
    void Reset() noexcept {
        delete[] data_;
        data_ = nullptr;
        size_ = 0;
    }
    bool ok() const noexcept { return data_ != nullptr; }
    T* Get() noexcept { return data_; }
    const T* Get() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tarnolim
