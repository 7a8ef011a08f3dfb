// Test buffers with guard bytes on both sides: a write outside the extent the
// call was given shows up as a changed guard byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tarnolim::testing {

// One vector holds guard, payload and guard in a row. A test passes the pointer from data(), i16()
// or u8() to the call under test, then asks GuardsIntact(). The seeded generators supply
// repeatable input.
class GuardedBuffer {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr unsigned char kPattern = 0xA5;

    // The whole vector gets the pattern first, then the payload alone is zeroed: 600 bytes take
    // 728, with the payload at 64 to 663.
    explicit GuardedBuffer(std::size_t bytes) : storage_(bytes + 2 * kGuard, kPattern), bytes_(bytes) {
        std::memset(data(), 0, bytes_);
    }
    unsigned char* data() { return storage_.data() + kGuard; }
    const unsigned char* data() const { return storage_.data() + kGuard; }
    std::size_t size() const { return bytes_; }
    std::int16_t* i16() { return reinterpret_cast<std::int16_t*>(data()); }
    std::uint8_t* u8() { return data(); }

    bool GuardsIntact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            // Checks both guards in one pass; with a 600-byte payload, i = 0 reads bytes 0 and
            // 664.
            if (storage_[i] != kPattern || storage_[kGuard + bytes_ + i] != kPattern) return false;
        }
        return true;
    }
    // A longer source is cut at the payload's end; a shorter one leaves the remaining bytes
    // unchanged.
    void Fill(const void* src, std::size_t n) { std::memcpy(data(), src, n < bytes_ ? n : bytes_); }
    std::vector<unsigned char> Bytes() const { return {data(), data() + bytes_}; }

private:
    std::vector<unsigned char> storage_;
    std::size_t bytes_;
};

// Fixed-seed random samples.
inline std::vector<std::int16_t> RandomInt16(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<std::int16_t> v(n);
    for (auto& x : v) x = static_cast<std::int16_t>(dist(gen));
    return v;
}
inline std::vector<std::uint8_t> RandomUint8(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    // Draws int because the standard does not allow uint8_t as this distribution's type; both
    // bounds are inclusive.
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto& x : v) x = static_cast<std::uint8_t>(dist(gen));
    return v;
}

}  // namespace tarnolim::testing
