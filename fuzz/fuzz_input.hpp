// Helpers shared by the fuzz targets: values drawn from the input with a bias
// toward the formats and limits that matter, and buffers that hold a call to
// its contract.
//
// A Region is a heap block laid out as [guard | payload | guard], the payload
// possibly starting at an odd address. Everything a call may not touch (the
// guards, and any stretch of the payload the contract keeps out of reach) is
// filled with a pattern and poisoned for AddressSanitizer, so a read or write
// there stops the run at once; after the call, Check() also compares every
// byte outside the documented output with what was there before. A result
// that breaks a documented promise stops the run through Require().
#pragma once

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "support/failing_allocator.hpp"

namespace tarnolim::fuzz {

// Stops the run when a documented promise does not hold.
inline void Require(bool holds) {
    if (!holds) __builtin_trap();
}

// 8 or 16 most of the time, any int otherwise.
inline int PickBits(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return 8;
        case 1: return 16;
        case 2: return in.ConsumeIntegralInRange(-40, 40);
        default: return in.ConsumeIntegral<int>();
    }
}

// 1 or 2 most of the time, any int otherwise.
inline int PickChannels(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return 1;
        case 1: return 2;
        case 2: return in.ConsumeIntegralInRange(-3, 5);
        default: return in.ConsumeIntegral<int>();
    }
}

// Any bit pattern: NaN, infinities, denormals and ordinary values alike;
// sometimes a plain value of moderate size.
inline double PickDouble(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange(-4.0, 4.0);
    const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A heap block of exactly n bytes (no spare capacity for an overrun to hide
// in), filled from the input and zero-padded.
inline std::vector<std::uint8_t> TakeBytes(FuzzedDataProvider& in, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    const std::vector<std::uint8_t> got = in.ConsumeBytes<std::uint8_t>(n);
    if (!got.empty()) std::memcpy(v.data(), got.data(), got.size());
    return v;
}

// Bytes taken straight from the kernel, past the heap allocator: a Region
// stays usable when the sanitizer's allocation limit, set low to make the
// library's scratch allocations fail, refuses large heap blocks.
class MappedBytes {
public:
    MappedBytes() = default;
    explicit MappedBytes(std::size_t n) : size_(n) {
        if (n == 0) return;
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        Require(p != MAP_FAILED);
        data_ = static_cast<std::uint8_t*>(p);
    }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    MappedBytes& operator=(MappedBytes&& other) noexcept {
        Release();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
        return *this;
    }
    ~MappedBytes() { Release(); }
    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }

private:
    void Release() {
        if (data_ != nullptr) {
            ASAN_UNPOISON_MEMORY_REGION(data_, size_);
            munmap(data_, size_);
        }
    }
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

class Region {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kPattern = 0xA5;

    // bytes of payload, starting skew (0 ... 7) bytes past an 8-byte boundary.
    Region(std::size_t bytes, std::size_t skew) : storage_(bytes + 2 * kGuard + 8), skew_(skew & 7), bytes_(bytes) {
        std::memset(storage_.data(), kPattern, storage_.size());
        PoisonGuards();
    }
    // The payload filled from the input.
    Region(FuzzedDataProvider& in, std::size_t bytes, std::size_t skew) : Region(bytes, skew) {
        const std::vector<std::uint8_t> got = in.ConsumeBytes<std::uint8_t>(std::min<std::size_t>(bytes, 1 << 16));
        if (!got.empty()) std::memcpy(data(), got.data(), got.size());
        if (got.size() < bytes) std::memset(data() + got.size(), 0, bytes - got.size());
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    std::uint8_t* data() { return storage_.data() + kGuard + skew_; }
    std::size_t size() const { return bytes_; }

    // Bytes [from, to) of the payload are out of the call's reach: they take
    // the pattern and are poisoned until Check().
    void Fence(std::size_t from, std::size_t to) {
        if (to > bytes_) to = bytes_;
        if (from >= to) return;
        std::memset(data() + from, kPattern, to - from);
        ASAN_POISON_MEMORY_REGION(data() + from, to - from);
        fences_.push_back({from, to});
    }
    // Remembers the payload, so that Check() can tell which bytes changed.
    void Snapshot() {
        ASAN_UNPOISON_MEMORY_REGION(data(), bytes_);
        if (before_.size() != bytes_) before_ = MappedBytes(bytes_);
        if (bytes_ > 0) std::memcpy(before_.data(), data(), bytes_);
        snapshot_ = true;
        for (const auto& f : fences_) ASAN_POISON_MEMORY_REGION(data() + f.from, f.to - f.from);
    }

    // The guards and fences still hold the pattern, and no payload byte
    // outside [from, to) differs from the snapshot (when one was taken).
    void Check(std::size_t from = 0, std::size_t to = 0) {
        ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size());
        for (std::size_t i = 0; i < kGuard + skew_; ++i) Require(storage_[i] == kPattern);
        for (std::size_t i = kGuard + skew_ + bytes_; i < storage_.size(); ++i) Require(storage_[i] == kPattern);
        for (const auto& f : fences_)
            for (std::size_t i = f.from; i < f.to; ++i) Require(data()[i] == kPattern);
        fences_.clear();
        if (snapshot_) {
            for (std::size_t i = 0; i < bytes_; ++i)
                if (i < from || i >= to) Require(data()[i] == before_[i]);
        }
        PoisonGuards();
    }
    // Nothing in the payload changed.
    void CheckUnchanged() { Check(0, 0); }

private:
    struct Span {
        std::size_t from, to;
    };
    void PoisonGuards() {
        ASAN_POISON_MEMORY_REGION(storage_.data(), kGuard + skew_);
        ASAN_POISON_MEMORY_REGION(data() + bytes_, storage_.size() - (kGuard + skew_ + bytes_));
    }
    MappedBytes storage_;
    std::size_t skew_;
    std::size_t bytes_;
    std::vector<Span> fences_;
    MappedBytes before_;
    bool snapshot_ = false;
};

// Before a call that may allocate: most of the time nothing fails, else the
// k-th nothrow allocation fails (and, sometimes, every one after it).
inline void ArmAllocationFailure(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 3) != 0) {
        FailNothrowAllocations(1 << 30, false);
        return;
    }
    FailNothrowAllocations(in.ConsumeIntegralInRange(0, 6), in.ConsumeBool());
}

// A status from a call that may run out of memory: expected, or 1 when (and
// only when) an allocation was made to fail.
inline void RequireStatus(int rc, int expected) {
    Require(rc == expected || (rc == 1 && expected == 0 && AllocationFailed()));
    AllowAllocations();
}

// An odd start for buffers of bytes, which any address suits; 0 for buffers of
// 16-bit values, which the exports' contracts ask to be aligned.
inline std::size_t PickSkew(FuzzedDataProvider& in) { return in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange(1, 7); }

}  // namespace tarnolim::fuzz
