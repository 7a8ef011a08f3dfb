// What every processor shares: the output queue, the input window, the
// state of a run (finished, cancelled, failed), progress and the guard that
// keeps exceptions inside the library.
#pragma once

#include <tarnolim/process.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace tarnolim::process::detail {

// Runs f, turning anything thrown into a status.
template <typename F>
Status Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return Status::kOutOfMemory;
    } catch (...) {
        return Status::kFailed;
    }
}

inline std::uint8_t SilenceByte(const Format& format) {
    return format.bitsPerSample == 8 ? 128 : 0;
}

// Frames as the int the library takes; callers keep counts in range first.
inline int ToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// Frames of a duration at a rate, truncated, at least 1.
int FramesOf(double seconds, int sampleRate);

// The cores this process may run on (its affinity mask where the system has
// one, which taskset and container CPU sets narrow), at least 1.
unsigned UsableCores() noexcept;

// Calls f(i) for i in 0 ... count - 1 on up to `threads` threads (0: one per
// usable core), each taking the next index as it becomes free, so that a
// thread on a core shared with other work holds the rest up no longer than
// one call. f must not throw; the calls share nothing but what f gives them.
template <typename F>
void ParallelFor(int threads, std::size_t count, F&& f) {
    std::size_t n = threads > 0 ? static_cast<std::size_t>(threads) : UsableCores();
    n = std::min(n, count);
    if (n <= 1) {
        for (std::size_t i = 0; i < count; ++i) f(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) f(i);
    };
    std::vector<std::thread> workers;
    workers.reserve(n - 1);
    for (std::size_t t = 1; t < n; ++t) workers.emplace_back(run);
    run();
    for (std::thread& w : workers) w.join();
}

// A first-in first-out run of frames. Frames are appended at the back and
// dropped at the front; the storage is compacted when the dropped part
// outgrows the kept one, so memory follows what is held, not what passed.
class FrameQueue {
public:
    explicit FrameQueue(int bytesPerFrame = 1) : bpf_(bytesPerFrame) {}
    void SetFrameBytes(int bytesPerFrame) { bpf_ = bytesPerFrame; }

    std::int64_t Frames() const { return static_cast<std::int64_t>(bytes_.size() - head_) / bpf_; }
    std::uint8_t* At(std::int64_t frame) { return bytes_.data() + head_ + frame * bpf_; }
    const std::uint8_t* At(std::int64_t frame) const {
        return bytes_.data() + head_ + frame * bpf_;
    }
    void Append(const void* frames, std::int64_t count);
    void AppendFill(std::uint8_t byte, std::int64_t count);
    // Grows the back by count frames of `byte` and returns a pointer to them.
    std::uint8_t* Grow(std::int64_t count, std::uint8_t byte);
    void Drop(std::int64_t count);
    // Moves up to max frames to dest (which may be null to discard them).
    std::int64_t Take(void* dest, std::int64_t max);
    void Clear() {
        bytes_.clear();
        head_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
    int bpf_;
};

// The common part of every processor: argument checks, the run's state,
// progress and cancellation around the two virtual steps, and the output queue.
class BlockProcessor : public Processor {
public:
    BlockProcessor(const Format& in, const Format& out, const Control& control)
        : in_(in), out_(out), control_(control), output_(out.BytesPerFrame()) {}

    Format InputFormat() const noexcept override { return in_; }
    Format OutputFormat() const noexcept override { return out_; }
    Status Process(const void* input, std::int64_t frames) noexcept override;
    Status Finish() noexcept override;
    std::int64_t Available() const noexcept override { return output_.Frames(); }
    std::int64_t Retrieve(void* output, std::int64_t maxFrames) noexcept override;

protected:
    // Takes frames of input (at least one).
    virtual Status Consume(const std::uint8_t* input, std::int64_t frames) = 0;
    // Makes the rest of the output once the input has ended.
    virtual Status Flush() = 0;

    bool Cancelled() const {
        return control_.cancel != nullptr && control_.cancel->load(std::memory_order_relaxed);
    }
    void Emit(const void* frames, std::int64_t count) { output_.Append(frames, count); }
    std::uint8_t* EmitSpace(std::int64_t count) {
        return output_.Grow(count, SilenceByte(out_));
    }

    Format in_, out_;
    const Control control_;
    std::int64_t consumed_ = 0;  // input frames taken so far, the block in Consume() included
    bool ending_ = false;        // set before Flush(): the input has ended

private:
    FrameQueue output_;
    Status state_ = Status::kOk;
    bool finished_ = false;
};

}  // namespace tarnolim::process::detail
