// The note spectrum of a whole take: ZQ_AnalyzeWaveData2 on the blocks the
// pitch analyzer uses (24 periods of the note below the lowest searched,
// centred on each point, silence beyond the ends), spectrum only.
#include <tarnolim.h>
#include <tarnolim/tune.hpp>

#include <algorithm>
#include <climits>
#include <cstring>

#include "block.hpp"

namespace tarnolim::process {

// Copies the take between stretches of silence, then steps a fixed-size block through the copy one
// hop at a time and stores one column of bins per hop. Argument errors return before spectrum is
// touched, while a cancel or an analyzer failure leaves the columns made so far in it.
Status AnalyseNoteSpectrum(const Format& format, const void* input, std::int64_t frames,
                           const AnalysisSettings& settings, int stepsPerSemitone,
                           const Control& control, NoteSpectrum& spectrum) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (frames < 0 || (frames > 0 && input == nullptr) || stepsPerSemitone < 1 ||
        stepsPerSemitone > 20 || !(settings.hopMs >= 1.0 && settings.hopMs <= 1000.0) ||
        settings.semitones < 1 || settings.lowestNote < 1 ||
        settings.lowestNote + settings.semitones > 128 || !(settings.referenceHz > 0.0))
        return Status::kBadArgument;
    if (frames > INT_MAX / 8) return Status::kTooLong;
    const double hopFrames = settings.hopMs * 0.001 * format.sampleRate;
    // A hop under one frame could give neighbouring columns the same centre: 1 ms at 800 Hz would
    // be 0.8 frames.
    if (hopFrames < 1.0) return Status::kBadArgument;
    return detail::Guarded([&] {
        // The check above keeps lowestNote at 1 or more, so the note below it is never negative.
        // If that note lies at 100 Hz, a rate of 44100 Hz gives 24 * 44100 / 100 + 2 = 10586
        // frames.
        const int block = static_cast<int>(24.0 * format.sampleRate /
                                           ZQ_Nnum2Freq(settings.lowestNote - 1, settings.referenceHz)) + 2;
        const int half = block / 2;
        const int bpf = format.BytesPerFrame();
        // The last centre is at most frames - 1, so its block ends by padded frame frames - 1 +
        // block, inside the frames + block + 1 held here.
        std::vector<std::uint8_t> padded(static_cast<std::size_t>((frames + block + 1) * bpf),
                                         detail::SilenceByte(format));
        if (frames > 0)
            std::memcpy(padded.data() + static_cast<std::size_t>(half) * bpf, input,
                        static_cast<std::size_t>(frames * bpf));
        AnalysisParams params{};
        params.frameCount = block;
        params.sampleRate = format.sampleRate;
        params.bitsPerSample = format.bitsPerSample;
        params.channels = format.channels;
        params.lowestNote = settings.lowestNote;
        params.semitoneCount = settings.semitones;
        params.stepsPerSemitone = stepsPerSemitone;
        params.channelMode = 0;
        params.levelWindow = -1;
        spectrum = NoteSpectrum{};
        spectrum.hopSeconds = settings.hopMs * 0.001;
        spectrum.lowestNote = settings.lowestNote;
        spectrum.stepsPerSemitone = stepsPerSemitone;
        spectrum.bins = settings.semitones * stepsPerSemitone;
        // Each centre is computed from k afresh, so a fractional hop gathers no rounding drift:
        // 220.5 frames gives centres 0, 220, 441. An empty take leaves at once with kOk and no
        // columns.
        for (std::int64_t k = 0;; ++k) {
            auto centre = static_cast<std::int64_t>(static_cast<double>(k) * hopFrames);
            if (centre >= frames) break;
            if (control.cancel && control.cancel->load(std::memory_order_relaxed))
                return Status::kCancelled;
            std::vector<std::uint16_t> column(static_cast<std::size_t>(spectrum.bins));
            // Padded frame half + centre is input frame centre: the block starts half before it.
            int result = ZQ_AnalyzeWaveData2(padded.data() + static_cast<std::size_t>(centre) * bpf,
                                             column.data(), nullptr, nullptr, nullptr, &params,
                                             settings.referenceHz, 8.0);
            if (result == 1) return Status::kOutOfMemory;
            if (result != 0) return Status::kFailed;
            spectrum.columns.push_back(std::move(column));
            // Called at columns 0, 64, 128 and so on with a position in input frames, which stays
            // below the full length.
            if (control.progress && k % 64 == 0) control.progress(centre);
        }
        return Status::kOk;
    });
}

}  // namespace tarnolim::process
