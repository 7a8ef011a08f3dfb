/*
 * Carries a run from input blocks to queued output: the virtual Consume and Flush steps fill a
 * processor's queue, and the caller empties it between calls. Process and Finish share one state,
 * so a failure or cancellation met while running is what later calls to either return. RunWhole
 * drives that sequence over a whole buffer, draining after each block so that output does not pile
 * up in the queue.
 */
#include "block.hpp"

#include <cmath>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tarnolim::process {

const char* StatusText(Status status) noexcept {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kOutOfMemory: return "out of memory";
        case Status::kBadArgument: return "argument out of range";
        case Status::kBadFormat: return "unsupported sample format";
        case Status::kTooLong: return "signal too long for this operation";
        case Status::kCancelled: return "cancelled";
        case Status::kFinished: return "input given after its end";
        case Status::kFailed: return "processing failed";
    }
    return "unknown status";
}

bool IsValid(const Format& format) noexcept {
    return (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
           (format.channels == 1 || format.channels == 2) && format.sampleRate >= 1000;
}

// Output is appended to what the vector already holds, and on failure the blocks drained so far
// stay in it. Zero frames, even with a null input, still run Finish.
Status RunWhole(Processor& processor, const void* input, std::int64_t frames,
                std::vector<std::uint8_t>& output, std::int64_t blockFrames) noexcept {
    if (frames < 0 || blockFrames < 1 || (frames > 0 && input == nullptr))
        return Status::kBadArgument;
    return detail::Guarded([&] {
        const auto* in = static_cast<const std::uint8_t*>(input);
        const std::int64_t inBpf = processor.InputFormat().BytesPerFrame();
        const std::int64_t outBpf = processor.OutputFormat().BytesPerFrame();
        auto drain = [&] {
            std::int64_t n = processor.Available();
            if (n <= 0) return;
            std::size_t at = output.size();
            output.resize(at + static_cast<std::size_t>(n * outBpf));
            processor.Retrieve(output.data() + at, n);
        };
        // The last block may be short: 10 frames in blocks of 4 go in as 4, 4 and 2.
        for (std::int64_t done = 0; done < frames; done += blockFrames) {
            std::int64_t n = std::min(blockFrames, frames - done);
            if (Status s = processor.Process(in + done * inBpf, n); s != Status::kOk) return s;
            drain();
        }
        // Finish can queue more frames, hence the second drain.
        if (Status s = processor.Finish(); s != Status::kOk) return s;
        drain();
        return Status::kOk;
    });
}

namespace detail {

unsigned UsableCores() noexcept {
#if defined(__linux__)
    // The call fails where the system's mask is larger than cpu_set_t; the count below then
    // serves, and as that may be 0 it is raised to 1.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

int FramesOf(double seconds, int sampleRate) {
    // At 1000 Hz, 0.0105 s gives 10 frames, and 0.0004 s gives 0, raised to 1.
    double f = std::floor(seconds * sampleRate);
    return f < 1.0 ? 1 : static_cast<int>(f);
}

// The source must not lie in this queue, since inserting may move the storage.
void FrameQueue::Append(const void* frames, std::int64_t count) {
    if (count <= 0) return;
    const auto* p = static_cast<const std::uint8_t*>(frames);
    bytes_.insert(bytes_.end(), p, p + count * bpf_);
}

void FrameQueue::AppendFill(std::uint8_t byte, std::int64_t count) {
    if (count > 0) bytes_.insert(bytes_.end(), static_cast<std::size_t>(count * bpf_), byte);
}

// An offset is kept because growing may reallocate; the returned pointer holds only until the
// queue next changes.
std::uint8_t* FrameQueue::Grow(std::int64_t count, std::uint8_t byte) {
    std::size_t at = bytes_.size();
    AppendFill(byte, count);
    return bytes_.data() + at;
}

void FrameQueue::Drop(std::int64_t count) {
    count = std::clamp<std::int64_t>(count, 0, Frames());
    head_ += static_cast<std::size_t>(count * bpf_);
    // Bytes move only when fewer are kept than dropped, which bounds the copying: with 100000
    // stored and 70000 dropped, 30000 move to the front.
    if (head_ == bytes_.size()) {
        Clear();
    } else if (head_ > bytes_.size() - head_ && head_ > 65536) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

std::int64_t FrameQueue::Take(void* dest, std::int64_t max) {
    std::int64_t n = std::clamp<std::int64_t>(max, 0, Frames());
    // The copy must precede Drop, which may shift or clear these bytes.
    if (n > 0 && dest != nullptr) std::memcpy(dest, At(0), static_cast<std::size_t>(n * bpf_));
    Drop(n);
    return n;
}

Status BlockProcessor::Process(const void* input, std::int64_t frames) noexcept {
    if (state_ != Status::kOk) return state_;
    if (finished_) return Status::kFinished;
    // A bad argument is returned but not stored, so the run can go on.
    if (frames < 0 || (frames > 0 && input == nullptr)) return Status::kBadArgument;
    if (frames == 0) return Status::kOk;
    if (Cancelled()) return state_ = Status::kCancelled;
    consumed_ += frames;
    Status s = Guarded([&] { return Consume(static_cast<const std::uint8_t*>(input), frames); });
    if (s == Status::kOk && Cancelled()) s = Status::kCancelled;
    if (s != Status::kOk) return state_ = s;
    if (control_.progress) {
        s = Guarded([&] {
            control_.progress(consumed_);
            return Status::kOk;
        });
        // A throwing callback ends the run, though its block has been consumed.
        if (s != Status::kOk) state_ = s;
    }
    return s;
}

Status BlockProcessor::Finish() noexcept {
    if (state_ != Status::kOk) return state_;
    // A repeated call after success does not flush again.
    if (finished_) return Status::kOk;
    finished_ = true;
    ending_ = true;
    if (Cancelled()) return state_ = Status::kCancelled;
    Status s = Guarded([&] { return Flush(); });
    if (s == Status::kOk && Cancelled()) s = Status::kCancelled;
    if (s != Status::kOk) state_ = s;
    return s;
}

std::int64_t BlockProcessor::Retrieve(void* output, std::int64_t maxFrames) noexcept {
    // Null is refused here because Take would discard the frames. The state is not consulted, so
    // output queued before a failure can still be fetched.
    if (maxFrames <= 0 || output == nullptr) return 0;
    return output_.Take(output, maxFrames);
}

}  // namespace detail
}  // namespace tarnolim::process
