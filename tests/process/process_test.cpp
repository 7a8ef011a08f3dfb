// The processing library: every operation gives the same output whatever the
// block sizes it is fed, states the output length it then delivers, refuses
// bad settings with a status, and stops on the caller's cancel flag.
#include <gtest/gtest.h>
#include <tarnolim/process.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tp = tarnolim::process;

namespace {

// A voiced-like test signal: a 220 Hz tone with harmonics and a little
// seeded noise, 16-bit or 8-bit, mono or stereo (the right channel a fifth up).
std::vector<std::uint8_t> Signal(const tp::Format& f, std::int64_t frames, double hz = 220.0) {
    // The seed is fixed, so two calls with the same arguments return the same bytes; the tests
    // rely on that when they compare one run with another.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames * f.BytesPerFrame()));
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < f.channels; ++c) {
            // With the default pitch the left channel is at 220 Hz and the right at 330 Hz, so an
            // operation that swapped or merged the channels would not pass for one that kept them
            // apart.
            double w = 2.0 * M_PI * hz * (c == 0 ? 1.0 : 1.5) * static_cast<double>(i) / f.sampleRate;
            // The partials and the noise add up to at most 0.5 + 0.2 + 0.1 + 0.02 = 0.82 of full
            // scale, so the casts below cannot overflow: 16-bit samples stay within about 26869 of
            // zero, 8-bit ones within 24 ... 232.
            double v = 0.5 * std::sin(w) + 0.2 * std::sin(2 * w) + 0.1 * std::sin(3 * w) + noise(rng);
            // An index in samples, not bytes: the right channel of stereo frame 3 is sample 7,
            // which is byte 7 in 8-bit data and bytes 14 and 15 in 16-bit data.
            std::int64_t s = i * f.channels + c;
            if (f.bitsPerSample == 8) {
                bytes[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(128 + std::lround(v * 127));
            } else {
                auto x = static_cast<std::int16_t>(std::lround(v * 32767));
                std::memcpy(bytes.data() + 2 * s, &x, 2);
            }
        }
    }
    return bytes;
}

using Factory = std::function<tp::Status(const tp::Format&, const tp::Control&,
                                         std::unique_ptr<tp::Processor>&)>;

// An operation under test with its settings bound in. It holds a factory rather than a processor
// because a finished processor takes no more input, so each run needs a fresh one. The name goes
// into the test's name and must be unique and made of letters, digits and underscores.
struct Op {
    std::string name;
    Factory make;
};

// The table that EveryOperation runs over; an entry added here is put through each of its tests in
// all the formats of Cases(). Settings must therefore be valid at the lowest rate there, 8000 Hz.
std::vector<Op> Ops() {
    using P = std::unique_ptr<tp::Processor>;
    return {
        {"stretch_slow", [](auto& f, auto& c, P& p) { return tp::CreateStretch(f, {1.3}, c, p); }},
        {"stretch_fast", [](auto& f, auto& c, P& p) { return tp::CreateStretch(f, {0.7}, c, p); }},
        {"stretch_stream", [](auto& f, auto& c, P& p) {
             tp::StretchSettings s{1.25, true, tp::Splice::kSimilarity, tp::Crossfade::kPower};
             return tp::CreateStretch(f, s, c, p);
         }},
        {"stretch_stream_zero_linear", [](auto& f, auto& c, P& p) {
             tp::StretchSettings s{0.8, true, tp::Splice::kZeroCrossing, tp::Crossfade::kLinear};
             return tp::CreateStretch(f, s, c, p);
         }},
        {"pitch_up", [](auto& f, auto& c, P& p) {
             tp::PitchSettings s;
             s.semitones = 3;
             return tp::CreatePitchShift(f, s, c, p);
         }},
        {"pitch_down", [](auto& f, auto& c, P& p) {
             tp::PitchSettings s;
             s.semitones = -7;
             return tp::CreatePitchShift(f, s, c, p);
         }},
        {"varispeed", [](auto& f, auto& c, P& p) {
             tp::PitchSettings s;
             s.semitones = 5;
             s.varispeed = true;
             return tp::CreatePitchShift(f, s, c, p);
         }},
        {"formant", [](auto& f, auto& c, P& p) { return tp::CreateFormantShift(f, {1.2}, c, p); }},
        {"eq", [](auto& f, auto& c, P& p) {
             tp::EqualizerSettings s;
             // Bands must lie below half the sample rate or the factory refuses them: 3000 Hz
             // still fits under the 4000 Hz of the 8000 Hz format.
             s.bands = {{120.0, -6.0}, {3000.0, 4.0}};
             s.volume = 0.9;
             s.balance = 0.3;
             return tp::CreateEqualizer(f, s, c, p);
         }},
        {"gain", [](auto& f, auto& c, P& p) { return tp::CreateGain(f, {-6.0}, c, p); }},
        {"fade", [](auto& f, auto& c, P& p) {
             // Fades of 0.1 s and 0.25 s in frames, 1600 and 4000 at 16 kHz. A test that expects
             // Finish() to succeed must feed at least the longer one, as an input shorter than a
             // fade is refused at the end.
             return tp::CreateFade(f, {f.sampleRate / 10, f.sampleRate / 4}, c, p);
         }},
    };
}

struct Case {
    Op op;
    tp::Format format;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.op.name << " at " << c.format.sampleRate << " Hz, " << c.format.channels << " ch, "
        << c.format.bitsPerSample << " bit";
}

// Builds names such as eq_16bit_2ch_22050. The test framework accepts only letters, digits and
// underscores and wants no two names alike, which is why the name is not taken from PrintTo with
// its spaces and commas.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    const tp::Format& f = info.param.format;
    return info.param.op.name + "_" + std::to_string(f.bitsPerSample) + "bit_" +
           std::to_string(f.channels) + "ch_" + std::to_string(f.sampleRate);
}

// Crosses the operations with four formats, in which both sample widths meet both channel counts,
// each at a rate of its own.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Op& op : Ops())
        for (tp::Format f : {tp::Format{16000, 1, 16}, tp::Format{22050, 2, 16}, tp::Format{11025, 1, 8},
                             tp::Format{8000, 2, 8}})
            cases.push_back({op, f});
    return cases;
}

class EveryOperation : public testing::TestWithParam<Case> {};

// Feeds the signal in blocks whose sizes cycle through `sizes`, retrieving
// in pieces of `take` frames after every block.
std::vector<std::uint8_t> RunBlocks(tp::Processor& p, const std::vector<std::uint8_t>& in,
                                    std::vector<std::int64_t> sizes, std::int64_t take) {
    // Input and output frames are measured separately, since an operation's output format need not
    // be its input format.
    const int inBpf = p.InputFormat().BytesPerFrame();
    const int outBpf = p.OutputFormat().BytesPerFrame();
    const std::int64_t frames = static_cast<std::int64_t>(in.size()) / inBpf;
    std::vector<std::uint8_t> out, piece(static_cast<std::size_t>(take * outBpf));
    // Retrieve() returns the number of frames it wrote and 0 once nothing is ready, which ends the
    // loop. The last piece is usually short, so only n frames of it are appended and not the whole
    // buffer.
    auto drain = [&] {
        while (std::int64_t n = p.Retrieve(piece.data(), take))
            out.insert(out.end(), piece.begin(), piece.begin() + n * outBpf);
    };
    std::size_t k = 0;
    for (std::int64_t done = 0; done < frames;) {
        // The sizes must not be empty and must be positive, or the loop would not advance. The
        // minimum trims the last block: 24017 frames in blocks of 4096 go in as five whole ones
        // and one of 3537.
        std::int64_t n = std::min(sizes[k++ % sizes.size()], frames - done);
        EXPECT_EQ(p.Process(in.data() + done * inBpf, n), tp::Status::kOk);
        done += n;
        drain();
    }
    // The end of the input releases what the processor still held back, so a second drain is
    // needed before the output is complete and Available() can be 0.
    EXPECT_EQ(p.Finish(), tp::Status::kOk);
    drain();
    EXPECT_EQ(p.Available(), 0);
    return out;
}

TEST_P(EveryOperation, BlockSizesDoNotChangeTheOutput) {
    const Case& c = GetParam();
    // One and a half seconds and 17 frames, for example 24017 at 16 kHz, so that the length is no
    // multiple of the larger block sizes used below.
    const std::int64_t frames = c.format.sampleRate * 3 / 2 + 17;
    std::vector<std::uint8_t> in = Signal(c.format, frames);
    std::unique_ptr<tp::Processor> whole;
    ASSERT_EQ(c.op.make(c.format, {}, whole), tp::Status::kOk);
    std::vector<std::uint8_t> reference;
    // The reference takes the whole signal as one block; its length is checked against what the
    // processor states before the other runs are compared with it.
    ASSERT_EQ(tp::RunWhole(*whole, in.data(), frames, reference, frames), tp::Status::kOk);
    EXPECT_EQ(static_cast<std::int64_t>(reference.size()),
              whole->OutputFrames(frames) * whole->OutputFormat().BytesPerFrame());

    // Very small blocks mixed with a larger one, equal blocks, and an uneven pair. Retrieving 333
    // frames at a time also keeps the output pieces out of step with the input blocks.
    for (auto sizes : std::vector<std::vector<std::int64_t>>{{1, 2, 3, 500}, {4096}, {999, 7}}) {
        std::unique_ptr<tp::Processor> p;
        ASSERT_EQ(c.op.make(c.format, {}, p), tp::Status::kOk);
        std::vector<std::uint8_t> out = RunBlocks(*p, in, sizes, 333);
        ASSERT_EQ(out.size(), reference.size());
        EXPECT_TRUE(out == reference) << "blocks starting with " << sizes[0];
    }
}

TEST_P(EveryOperation, ThreadsDoNotChangeTheOutput) {
    const Case& c = GetParam();
    const std::int64_t frames = c.format.sampleRate + 5;
    std::vector<std::uint8_t> in = Signal(c.format, frames);
    std::vector<std::vector<std::uint8_t>> outs;
    // The single-threaded run comes first and is the reference for the other two. Blocks of 20000
    // frames split only the 22050 Hz signal, whose 22055 frames go in as 20000 and 2055.
    for (int threads : {1, 3, 0}) {
        tp::Control control;
        control.threads = threads;
        std::unique_ptr<tp::Processor> p;
        ASSERT_EQ(c.op.make(c.format, control, p), tp::Status::kOk);
        outs.emplace_back();
        ASSERT_EQ(tp::RunWhole(*p, in.data(), frames, outs.back(), 20000), tp::Status::kOk);
    }
    EXPECT_TRUE(outs[0] == outs[1]);
    EXPECT_TRUE(outs[0] == outs[2]);
}

// The stated latency is a promise to streaming callers: output keeps up
// with the input but for that many frames.
TEST_P(EveryOperation, OutputKeepsUpWithTheInputButForTheLatency) {
    const Case& c = GetParam();
    const std::int64_t frames = c.format.sampleRate * 2;
    std::vector<std::uint8_t> in = Signal(c.format, frames);
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(c.op.make(c.format, {}, p), tp::Status::kOk);
    const int inBpf = c.format.BytesPerFrame();
    // Room for eight times the input's frames, well above the longest output of the operations
    // listed in Ops(), because Available() is passed to Retrieve() unchecked.
    std::vector<std::uint8_t> sink(static_cast<std::size_t>(frames * 8 * p->OutputFormat().BytesPerFrame()));
    std::int64_t made = 0;
    for (std::int64_t done = 0; done < frames;) {
        std::int64_t n = std::min<std::int64_t>(777, frames - done);
        ASSERT_EQ(p->Process(in.data() + done * inBpf, n), tp::Status::kOk);
        done += n;
        // Each call writes at the start of the sink again; only the count of frames matters here,
        // not their content.
        made += p->Retrieve(sink.data(), p->Available());
        // Until more than the latency has gone in, nothing is promised. After that the frames made
        // must reach the stated output length of the input less the latency: with a latency of
        // 1000, 7770 frames in must have given at least OutputFrames(6770).
        if (done > p->Latency()) {
            EXPECT_GE(made, p->OutputFrames(done - p->Latency())) << "after " << done << " frames";
        }
    }
}

TEST_P(EveryOperation, CancelStopsTheRun) {
    const Case& c = GetParam();
    // The flag and the counter are declared before the processor, so they outlive it; the control
    // holds a pointer to the one and a callback that refers to the other.
    std::atomic<bool> cancel{false};
    tp::Control control;
    control.cancel = &cancel;
    std::int64_t reported = 0;
    control.progress = [&](std::int64_t done) { reported = done; };
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(c.op.make(c.format, control, p), tp::Status::kOk);
    std::vector<std::uint8_t> in = Signal(c.format, 4000);
    EXPECT_EQ(p->Process(in.data(), 4000), tp::Status::kOk);
    EXPECT_EQ(reported, 4000);
    // Raised between two calls, so the next Process() must notice it by itself, and Finish() must
    // report the cancellation too rather than a normal end.
    cancel = true;
    EXPECT_EQ(p->Process(in.data(), 4000), tp::Status::kCancelled);
    EXPECT_EQ(p->Finish(), tp::Status::kCancelled);
}

TEST_P(EveryOperation, RefusesInputAfterTheEndAndNegativeCounts) {
    const Case& c = GetParam();
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(c.op.make(c.format, {}, p), tp::Status::kOk);
    const std::int64_t frames = c.format.sampleRate / 2;
    std::vector<std::uint8_t> in = Signal(c.format, frames);
    // The order matters: the refused negative count and the empty block, for which a null pointer
    // is allowed, must leave the processor usable, which the successful calls after them show.
    EXPECT_EQ(p->Process(in.data(), -1), tp::Status::kBadArgument);
    EXPECT_EQ(p->Process(nullptr, 0), tp::Status::kOk);
    EXPECT_EQ(p->Process(in.data(), frames), tp::Status::kOk);
    EXPECT_EQ(p->Finish(), tp::Status::kOk);
    // Once Finish() has succeeded the stream is closed, and further frames get a status of their
    // own, not kBadArgument.
    EXPECT_EQ(p->Process(in.data(), 10), tp::Status::kFinished);
}

INSTANTIATE_TEST_SUITE_P(Process, EveryOperation, testing::ValuesIn(Cases()), CaseName);

TEST(Status, EveryStatusHasItsOwnText) {
    std::set<std::string> texts;
    // Walks the values from 0 to kFailed, so it relies on kFailed being the last status and on no
    // gaps between them; a status added after it would go untested. The set merges equal texts, so
    // two statuses sharing one would make it smaller than the count expected below.
    for (int s = 0; s <= static_cast<int>(tp::Status::kFailed); ++s)
        texts.insert(tp::StatusText(static_cast<tp::Status>(s)));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(tp::Status::kFailed) + 1);
    EXPECT_STREQ(tp::StatusText(tp::Status::kOutOfMemory), "out of memory");
}

TEST(Factories, RefuseBadFormatsAndSettings) {
    std::unique_ptr<tp::Processor> p;
    const tp::Format good{44100, 2, 16};
    // Each format breaks a single rule: three channels, 24 bits, and a rate of 999 Hz, one below
    // the 1000 Hz that RandomRuns uses with success.
    for (tp::Format bad : {tp::Format{44100, 3, 16}, tp::Format{44100, 1, 24}, tp::Format{999, 1, 16}})
        EXPECT_EQ(tp::CreateGain(bad, {0.0}, {}, p), tp::Status::kBadFormat);
    // Just outside the range that RandomRuns draws from, 0.25 to 4. The NaN on the next line needs
    // its own check, because it compares false with both ends and would slip through a test for
    // too small or too large.
    EXPECT_EQ(tp::CreateStretch(good, {0.2}, {}, p), tp::Status::kBadArgument);
    EXPECT_EQ(tp::CreateStretch(good, {NAN}, {}, p), tp::Status::kBadArgument);
    EXPECT_EQ(tp::CreateFormantShift(good, {5.0}, {}, p), tp::Status::kBadArgument);
    tp::PitchSettings pitch;
    // One semitone past the 24 that RandomRuns uses as its extreme.
    pitch.semitones = 25;
    EXPECT_EQ(tp::CreatePitchShift(good, pitch, {}, p), tp::Status::kBadArgument);
    tp::EqualizerSettings eq;
    // Eleven bands are one too many; RandomRuns uses up to ten.
    eq.bands.assign(11, {});
    EXPECT_EQ(tp::CreateEqualizer(good, eq, {}, p), tp::Status::kBadArgument);
    // Exactly half of 44100 Hz, so the limit itself is already refused.
    eq.bands = {{22050.0, 3.0}};
    EXPECT_EQ(tp::CreateEqualizer(good, eq, {}, p), tp::Status::kBadArgument);
    // Making stereo needs a mono input and taking the difference needs a stereo one. A mismatch
    // counts as a bad format, not as a bad argument.
    EXPECT_EQ(tp::CreateChannels(good, tp::ChannelMode::kStereo, {}, p), tp::Status::kBadFormat);
    EXPECT_EQ(tp::CreateChannels({44100, 1, 16}, tp::ChannelMode::kDiff, {}, p), tp::Status::kBadFormat);
    // A refused call must not leave a processor behind; p has been null since the start of the
    // test.
    EXPECT_EQ(p, nullptr);
}

// A long signal is shifted in chunks of a few seconds joined by short
// crossfades: the joins sit at fixed places of the signal, so block sizes
// still change nothing, and a steady tone keeps its level across them.
TEST(GrainPitch, LongSignalsGoInChunksThatJoinSmoothly) {
    // Eleven seconds and 123 frames, long enough to span several chunks and so to contain joins.
    const tp::Format f{8000, 1, 16};
    const std::int64_t frames = 8000 * 11 + 123;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        // A pure tone without noise, so that changes of level in the output come from the
        // processing and not from the signal.
        auto v = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 220.0 * i / 8000.0)));
        std::memcpy(in.data() + 2 * i, &v, 2);
    }
    tp::PitchSettings s;
    s.semitones = 3;
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> whole;
    ASSERT_EQ(tp::RunWhole(*p, in.data(), frames, whole, frames), tp::Status::kOk);
    // Shifting the pitch this way keeps the duration, so input and output have the same number of
    // bytes.
    ASSERT_EQ(whole.size(), in.size());
    // The first processor is finished and takes no more input, so a new one replaces it for the
    // run in blocks.
    ASSERT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
    EXPECT_TRUE(RunBlocks(*p, in, {4000, 999, 1}, 640) == whole);

    // RMS over 10 ms windows, away from the ends, stays within 10 % of its mean.
    std::vector<double> rms;
    // The windows are 80 frames long and leave out a second at either end. Three semitones above
    // 220 Hz is about 262 Hz, or 2.6 periods in a window, so the RMS of a perfectly steady tone
    // already varies by some 2 %; the 10 % allowed leaves room for that but not for a dip at a
    // join.
    for (std::int64_t w = 8000; w + 80 < frames - 8000; w += 80) {
        double sum = 0.0;
        for (std::int64_t i = w; i < w + 80; ++i) {
            std::int16_t v;
            std::memcpy(&v, whole.data() + 2 * i, 2);
            sum += static_cast<double>(v) * v;
        }
        rms.push_back(std::sqrt(sum / 80));
    }
    double mean = 0.0;
    for (double r : rms) mean += r / static_cast<double>(rms.size());
    for (std::size_t i = 0; i < rms.size(); ++i)
        EXPECT_NEAR(rms[i], mean, 0.1 * mean) << "window at " << 1.0 + 0.01 * static_cast<double>(i) << " s";
}

// Chunks are shifted side by side, one per thread: batches of every size
// (a full one, a short last one) give what one thread gives, and the output
// keeps up with the input but for the latency stated for that thread count.
TEST(GrainPitch, ChunksOnThreadsChangeNothing) {
    const tp::Format f{8000, 2, 16};
    const std::int64_t frames = 8000 * 19 + 77;  // four chunks and a part
    std::vector<std::uint8_t> in = Signal(f, frames, 180.0);
    tp::PitchSettings s;
    s.semitones = -2;
    std::vector<std::uint8_t> reference;
    // One thread must stay first in the list: its output becomes the reference that the later
    // counts are compared with.
    for (int threads : {1, 3, 2, 0}) {
        tp::Control control;
        control.threads = threads;
        std::unique_ptr<tp::Processor> p;
        ASSERT_EQ(tp::CreatePitchShift(f, s, control, p), tp::Status::kOk);
        std::vector<std::uint8_t> out = RunBlocks(*p, in, {7000, 999, 1}, 640);
        ASSERT_EQ(out.size(), in.size());
        if (threads == 1) reference = out;
        else EXPECT_TRUE(out == reference) << threads << " threads";

        // A second pass for the latency, with a fresh processor made from the same control, since
        // the latency depends on the thread count. It stops without Finish(), because the promise
        // concerns output delivered while input is still arriving.
        ASSERT_EQ(tp::CreatePitchShift(f, s, control, p), tp::Status::kOk);
        std::vector<std::uint8_t> sink(in.size());
        std::int64_t made = 0;
        for (std::int64_t done = 0; done < frames;) {
            const std::int64_t n = std::min<std::int64_t>(5000, frames - done);
            // A stereo 16-bit frame takes 4 bytes.
            ASSERT_EQ(p->Process(in.data() + done * 4, n), tp::Status::kOk);
            done += n;
            made += p->Retrieve(sink.data(), p->Available());
            if (done > p->Latency()) {
                EXPECT_GE(made, p->OutputFrames(done - p->Latency()))
                    << threads << " threads, after " << done << " frames";
            }
        }
    }
}

// A glide spreads over the whole output, so it needs the input's length up
// front, and an input of another length is refused at the end.
TEST(Varispeed, GlideNeedsTheInputLengthAndIgnoresBlockSizes) {
    const tp::Format f{11025, 2, 16};
    const std::int64_t frames = 20000;
    std::vector<std::uint8_t> in = Signal(f, frames);
    tp::PitchSettings s;
    s.semitones = -3;
    s.varispeed = true;
    s.glide = true;
    s.glideTo = 7;
    std::unique_ptr<tp::Processor> p;
    // The glide is set but the input length is not, so the factory itself refuses the settings
    // before a frame is fed.
    EXPECT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kBadArgument);
    s.inputFrames = frames;
    ASSERT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> reference;
    ASSERT_EQ(tp::RunWhole(*p, in.data(), frames, reference, frames), tp::Status::kOk);
    // Varispeed changes the duration along with the pitch, so the expected length comes from
    // OutputFrames() and not from the input's size.
    EXPECT_EQ(static_cast<std::int64_t>(reference.size()), p->OutputFrames(frames) * 4);
    ASSERT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
    EXPECT_TRUE(RunBlocks(*p, in, {1, 100, 4097}, 50) == reference);

    ASSERT_EQ(tp::CreatePitchShift(f, s, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> out;
    // One frame fewer than the 20000 announced. This shows only when the input ends, so the error
    // comes from the run and not from the factory.
    EXPECT_EQ(tp::RunWhole(*p, in.data(), frames - 1, out), tp::Status::kBadArgument);
}

TEST(Fade, ShorterInputThanTheFadeIsRefusedAtTheEnd) {
    const tp::Format f{8000, 1, 16};
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(tp::CreateFade(f, {0, 5000}, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> in = Signal(f, 4000);
    // The block itself is accepted, as more input might still follow. Nothing comes out, though:
    // the fade-out covers the last 5000 frames, and with 4000 in, each of them could still belong
    // to it. Only Finish() can tell that the input was too short.
    EXPECT_EQ(p->Process(in.data(), 4000), tp::Status::kOk);
    EXPECT_EQ(p->Available(), 0);
    EXPECT_EQ(p->Finish(), tp::Status::kBadArgument);
}

TEST(Fade, RampsStartFromSilenceAndEndOneStepAboveIt) {
    const tp::Format f{8000, 1, 16};
    // A constant level of 10000 makes each output sample a direct reading of the gain: 5000 stands
    // for a gain of one half.
    std::vector<std::uint8_t> in(2 * 1000);
    for (int i = 0; i < 1000; ++i) {
        std::int16_t v = 10000;
        std::memcpy(in.data() + 2 * i, &v, 2);
    }
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(tp::CreateFade(f, {100, 100}, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> out;
    // Blocks of 37 frames cut through both ramps, and 27 of them make 999 frames, so the last
    // frame arrives in a block by itself.
    ASSERT_EQ(tp::RunWhole(*p, in.data(), 1000, out, 37), tp::Status::kOk);
    auto at = [&](int i) {
        std::int16_t v;
        std::memcpy(&v, out.data() + 2 * i, 2);
        return v;
    };
    EXPECT_EQ(at(0), 0);
    // Half way up the fade-in of 100 frames, 50 / 100 * 10000. Frame 999 is the last of the
    // fade-out, where one step of 1 / 100 is left and gives 100.
    EXPECT_EQ(at(50), 5000);
    EXPECT_EQ(at(500), 10000);
    EXPECT_NEAR(at(999), 100, 1);  // the gain is a running sum of steps
}

// One stereo frame and the values expected on each side. Both outputs are listed because these
// modes keep the stereo format and write to both channels.
struct ChannelCase {
    tp::ChannelMode mode;
    int left, right;      // input
    int outLeft, outRight;
};

class ChannelMatrix : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelMatrix, BothChannelsReceiveTheMode) {
    const ChannelCase& c = GetParam();
    std::int16_t in[2] = {static_cast<std::int16_t>(c.left), static_cast<std::int16_t>(c.right)};
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(tp::CreateChannels({44100, 2, 16}, c.mode, {}, p), tp::Status::kOk);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(tp::RunWhole(*p, in, 1, out), tp::Status::kOk);
    ASSERT_EQ(out.size(), 4u);
    std::int16_t o[2];
    std::memcpy(o, out.data(), 4);
    EXPECT_EQ(o[0], c.outLeft);
    EXPECT_EQ(o[1], c.outRight);
}

// The odd right value shows the rounding: the difference is (1000 + 3001) / 2 = 2000.5, which
// becomes 2000, and the mean is (1000 - 3001) / 2 = -1000.5, which becomes -1000. Both are cut
// toward zero; rounding down would give -1001 for the mean.
INSTANTIATE_TEST_SUITE_P(Process, ChannelMatrix,
                         testing::Values(ChannelCase{tp::ChannelMode::kDiff, 1000, -3001, 2000, 2000},
                                         ChannelCase{tp::ChannelMode::kMean, 1000, -3001, -1000, -1000},
                                         ChannelCase{tp::ChannelMode::kLeft, 7, 9, 7, 7},
                                         ChannelCase{tp::ChannelMode::kRight, 7, 9, 9, 9}));

TEST(Channels, MonoBecomesStereo) {
    // The lowest, middle and highest 8-bit values must come out twice each and unchanged. Three
    // frames in blocks of two also leave a short last block.
    std::uint8_t in[3] = {0, 128, 255};
    std::unique_ptr<tp::Processor> p;
    ASSERT_EQ(tp::CreateChannels({8000, 1, 8}, tp::ChannelMode::kStereo, {}, p), tp::Status::kOk);
    EXPECT_EQ(p->OutputFormat().channels, 2);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(tp::RunWhole(*p, in, 3, out, 2), tp::Status::kOk);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 128, 128, 255, 255}));
}

TEST(Mix, EightBitMonoJoinsSixteenBitStereoOnTheSixteenBitScale) {
    tp::Format mixed;
    ASSERT_EQ(tp::MixFormat({8000, 1, 8}, {8000, 2, 16}, mixed), tp::Status::kOk);
    // The mix takes the larger channel count and the larger sample width of the two. The rates
    // must be equal, as nothing is resampled: 8000 against 8001 Hz is refused.
    EXPECT_EQ(mixed.channels, 2);
    EXPECT_EQ(mixed.bitsPerSample, 16);
    EXPECT_EQ(tp::MixFormat({8000, 1, 8}, {8001, 1, 8}, mixed), tp::Status::kBadFormat);

    std::uint8_t a[2] = {255, 0};
    std::int16_t wide[4];
    ASSERT_EQ(tp::ConvertFrames({8000, 1, 8}, a, {8000, 2, 16}, wide, 2), tp::Status::kOk);
    // 8-bit samples are centred on 128 and scaled by 256: (255 - 128) * 256 = 32512 and (0 - 128)
    // * 256 = -32768. The mono sample goes to both channels, hence the equal pair.
    EXPECT_EQ(wide[0], 32512);
    EXPECT_EQ(wide[1], 32512);
    EXPECT_EQ(wide[2], -32768);
    std::int16_t b[4] = {1000, -1000, -5, 5};
    // The sum is written over the first buffer. The four samples cover both limits and both free
    // cases: 33512 is held at 32767, 32512 - 1000 fits, -32773 is held at -32768, and -32768 + 5
    // fits.
    ASSERT_EQ(tp::MixFrames({8000, 2, 16}, wide, b, 2), tp::Status::kOk);
    EXPECT_EQ(wide[0], 32767);  // saturated
    EXPECT_EQ(wide[1], 31512);
    EXPECT_EQ(wide[2], -32768);
    EXPECT_EQ(wide[3], -32763);
}

TEST(Gain, CountsTheSamplesThatSaturate) {
    // Two pairs around the limits at a doubling, which lie unevenly about zero: 16383 * 2 = 32766
    // is still within 32767, while -16385 * 2 = -32770 is past -32768.
    std::int16_t in[4] = {16384, 16383, -16384, -16385};
    // +6.0206 dB doubles: 16384 * 2 = 32768 clips, -16384 * 2 fits, -16385 clips.
    EXPECT_EQ(tp::CountClipped({8000, 1, 16}, in, 4, 20.0 * std::log10(2.0)), 2);
    EXPECT_EQ(tp::CountClipped({8000, 1, 16}, in, 4, 0.0), 0);
}

// The analysis curve of a steady tone sits on its pitch, point by point,
// whatever the block sizes and threads.
TEST(Analysis, SteadyToneGivesItsPitchAtEveryHop) {
    const tp::Format f{16000, 1, 16};
    const std::int64_t frames = 16000;
    std::vector<std::uint8_t> in = Signal(f, frames, 220.0);
    tp::AnalysisSettings settings;
    settings.hopMs = 20.0;
    std::vector<std::vector<tp::PitchPoint>> runs;
    for (std::int64_t block : {frames, std::int64_t{1000}, std::int64_t{3}}) {
        std::unique_ptr<tp::PitchAnalyzer> a;
        tp::Control control;
        // Only the run in blocks of 1000 uses several threads; the runs are all compared with the
        // first one below, so a difference in either respect would show.
        control.threads = block == 1000 ? 4 : 1;  // threads change nothing either
        ASSERT_EQ(tp::CreatePitchAnalyzer(f, settings, control, a), tp::Status::kOk);
        std::vector<tp::PitchPoint> points;
        auto drain = [&] {
            // Points are fetched up to eight at a time until none is left, after each block and
            // again after Finish(), which releases the points still waiting for input.
            tp::PitchPoint buf[8];
            while (std::size_t n = a->Retrieve(buf, 8)) points.insert(points.end(), buf, buf + n);
        };
        for (std::int64_t done = 0; done < frames; done += block) {
            ASSERT_EQ(a->Process(in.data() + 2 * done, std::min(block, frames - done)), tp::Status::kOk);
            drain();
        }
        ASSERT_EQ(a->Finish(), tp::Status::kOk);
        drain();
        EXPECT_EQ(static_cast<std::int64_t>(points.size()), a->PointCount(frames));
        runs.push_back(points);
    }
    std::vector<tp::PitchPoint> whole;
    ASSERT_EQ(tp::AnalyzeWhole(f, settings, {}, in.data(), frames, whole), tp::Status::kOk);
    runs.push_back(whole);
    // One second at a hop of 20 ms gives the points 0, 0.02 ... 0.98 s.
    ASSERT_EQ(runs[0].size(), 50u);
    int voiced = 0;
    for (std::size_t i = 0; i < runs[0].size(); ++i) {
        const tp::PitchPoint& p = runs[0][i];
        EXPECT_DOUBLE_EQ(p.seconds, 0.02 * static_cast<double>(i));
        for (const auto& other : runs) {
            EXPECT_EQ(other[i].cents, p.cents);
            EXPECT_EQ(other[i].peak, p.peak);
        }
        // Only points 6 to 44, from 0.12 to 0.88 s, are held to the pitch, since the stretch
        // analysed around a point near either end reaches past the signal. The 3 Hz allowed is
        // about 23 cents at 220 Hz.
        if (p.voiced && i > 5 && i < 45) {
            ++voiced;
            EXPECT_NEAR(p.hz, 220.0, 3.0) << "point " << i;
        }
    }
    // Without a minimum the test would pass on a curve with no voiced point, as the pitch check
    // would then never run. 30 of the 39 points looked at must be voiced.
    EXPECT_GE(voiced, 30);
}

TEST(Tune, PullsVoicedPointsTowardTheGridAndLeavesTheRest) {
    // A flat curve 30 cents above A4, which is 6900, with one unvoiced point at index 5. That
    // point must keep its value exactly, while point 20 must end up closer to 6900 than it began;
    // how close is left open.
    std::vector<tp::PitchPoint> curve(40);
    for (std::size_t i = 0; i < curve.size(); ++i) {
        curve[i].cents = 6930;
        curve[i].voiced = i != 5;
    }
    std::vector<int> tuned;
    ASSERT_EQ(tp::TuneCurve(curve, {}, tuned), tp::Status::kOk);
    ASSERT_EQ(tuned.size(), curve.size());
    EXPECT_EQ(tuned[5], 6930);
    EXPECT_LT(std::abs(tuned[20] - 6900), 30);
    EXPECT_EQ(tp::TuneCurve(curve, {101, -1, false}, tuned), tp::Status::kBadArgument);
}

struct NoteCase {
    int cents;
    const char* name;
};

class Notes : public testing::TestWithParam<NoteCase> {};

// Notes are 100 cents apart with C-1 at 0, and the deviation is left out of the name when it is
// zero.
TEST_P(Notes, NameTheNearestNoteAndTheDeviation) {
    EXPECT_EQ(tp::NoteName(GetParam().cents), GetParam().name);
}

// 6949 and 6950 sit on either side of the half-way point, which goes to the upper note: A4+49,
// then A#4-50. Below zero the octave has to round down: -100 is the note before C-1 and so B-2,
// where division toward zero would name octave -1. In B-2-49 the -2 is the octave and the -49 the
// deviation.
INSTANTIATE_TEST_SUITE_P(Process, Notes,
                         testing::Values(NoteCase{6900, "A4"}, NoteCase{6912, "A4+12"},
                                         NoteCase{6950, "A#4-50"}, NoteCase{6949, "A4+49"},
                                         NoteCase{6000, "C4"}, NoteCase{5999, "C4-1"},
                                         NoteCase{0, "C-1"}, NoteCase{-100, "B-2"},
                                         NoteCase{-149, "B-2-49"}));

TEST(Notes, PitchClassesOfSharpAndFlatNames) {
    EXPECT_EQ(tp::PitchClassOfName("C"), 0);
    EXPECT_EQ(tp::PitchClassOfName("c#"), 1);
    EXPECT_EQ(tp::PitchClassOfName("Db"), 1);
    // The first letter is the note whatever its case and the second a flat, so this is B flat, 10.
    // The refused names include Cb and E#, which are not mapped to B and F, and A4, as an octave
    // is not part of a pitch class.
    EXPECT_EQ(tp::PitchClassOfName("bb"), 10);
    EXPECT_EQ(tp::PitchClassOfName("B"), 11);
    for (const char* bad : {"", "H", "Cb", "E#", "c##", "A4"}) EXPECT_EQ(tp::PitchClassOfName(bad), -1) << bad;
}

}  // namespace

namespace {

// Seeded random runs over every processor: formats at the edges of what is
// valid, settings across their ranges, signals from silence to full-scale
// noise and from no frames to a few seconds, fed in blocks of random sizes.
// Each run must succeed, deliver exactly the length it states and, run again
// in one block, the same bytes.
TEST(RandomRuns, EveryProcessorKeepsItsPromises) {
    // This one generator supplies formats, signals, settings and block sizes in turn. Adding or
    // removing a draw anywhere changes the runs that follow it.
    std::mt19937 rng(20261224);
    auto pick = [&](auto... values) {
        using T = std::common_type_t<decltype(values)...>;
        T all[] = {static_cast<T>(values)...};
        // The distribution is made anew for each draw and so carries nothing over. The state of
        // rng alone decides what comes next, which is what lets the settings be replayed below by
        // restoring it.
        return all[std::uniform_int_distribution<std::size_t>(0, sizeof...(values) - 1)(rng)];
    };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (int run = 0; run < 150; ++run) {
        tp::Format f{pick(1000, 1001, 8000, 44100, 96000), pick(1, 2), pick(8, 16)};
        // At most 96000 * 2 + 11 = 192011 frames. The 0, 1 and 2 check that inputs shorter than an
        // operation's own working lengths still succeed.
        const std::int64_t frames = pick(0, 1, 2, 37, 1000, f.sampleRate / 3, f.sampleRate * 2 + 11);
        std::vector<std::uint8_t> in(static_cast<std::size_t>(frames * f.BytesPerFrame()));
        const int kind = pick(0, 1, 2);  // silence, full-scale noise, tone
        in = kind == 2 ? Signal(f, frames, real(60.0, 900.0)) : in;
        // Silence is 128 in unsigned 8-bit data and 0 in 16-bit data. Noise fills the bytes
        // directly, so its 16-bit samples range over the full scale, both extremes included.
        if (kind == 0) std::fill(in.begin(), in.end(), f.bitsPerSample == 8 ? 128 : 0);
        if (kind == 1) for (auto& b : in) b = static_cast<std::uint8_t>(rng());

        const int op = static_cast<int>(rng() % 8);
        // Draws the settings and creates the processor in one go, so calling it twice gives two
        // different processors unless rng is put back in between. The number drawn above picks the
        // operation; 7 falls to the default, the fade.
        auto make = [&](std::unique_ptr<tp::Processor>& p) {
            switch (op) {
                case 0: return tp::CreateStretch(f, {real(0.25, 4.0), false}, {}, p);
                case 1: {
                    tp::StretchSettings s{pick(0.25, 0.5, 1.0, 2.0, 4.0), true,
                                          static_cast<tp::Splice>(rng() % 3),
                                          static_cast<tp::Crossfade>(rng() % 4)};
                    return tp::CreateStretch(f, s, {}, p);
                }
                case 2: {
                    tp::PitchSettings s;
                    // The extremes, no shift at all, and a shift so small that it is nearly none.
                    s.semitones = pick(-24.0, -0.01, 0.0, 7.0, 24.0);
                    return tp::CreatePitchShift(f, s, {}, p);
                }
                case 3: {
                    tp::PitchSettings s;
                    s.semitones = pick(-24.0, 0.0, 24.0, 3.3);
                    s.varispeed = true;
                    s.glide = rng() % 2 == 0;
                    s.glideTo = pick(-24.0, 0.0, 24.0, 3.3);
                    // Set whether or not the glide was drawn, since a glide is refused without the
                    // input's length.
                    s.inputFrames = frames;
                    return tp::CreatePitchShift(f, s, {}, p);
                }
                case 4: return tp::CreateFormantShift(f, {pick(0.25, 0.8, 1.0, 4.0)}, {}, p);
                case 5: {
                    tp::EqualizerSettings s;
                    // From none to ten bands, the most accepted, each at no more than 0.49 of the
                    // rate and so below the refused half: 490 Hz at a rate of 1000 Hz.
                    for (int b = 0, n = static_cast<int>(rng() % 11); b < n; ++b)
                        s.bands.push_back({real(1.0, f.sampleRate * 0.49), real(-48.0, 24.0)});
                    s.sharpness = pick(0.1, 4.0, 100.0);
                    s.volume = pick(0.0, 1.0, 16.0);
                    s.balance = pick(-1.0, 0.0, 1.0);
                    return tp::CreateEqualizer(f, s, {}, p);
                }
                case 6: return tp::CreateGain(f, {pick(-96.0, 0.0, 48.0)}, {}, p);
                default: {
                    // Each fade is drawn from 0 up to and including the full length. Neither is
                    // longer than the input, but together they may be, so overlapping fades must
                    // succeed as well.
                    std::int64_t a = frames > 0 ? static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(frames + 1)) : 0;
                    std::int64_t b = frames > 0 ? static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(frames + 1)) : 0;
                    return tp::CreateFade(f, {a, b}, {}, p);
                }
            }
        };
        SCOPED_TRACE("run " + std::to_string(run) + ": op " + std::to_string(op) + ", " +
                     std::to_string(frames) + " frames at " + std::to_string(f.sampleRate) + " Hz, " +
                     std::to_string(f.channels) + " ch, " + std::to_string(f.bitsPerSample) + " bit");
        // The settings are drawn in make(): both runs draw the same ones.
        const std::mt19937 settings = rng;
        std::unique_ptr<tp::Processor> p;
        ASSERT_EQ(make(p), tp::Status::kOk);
        // Kept to check later that the second call of make() drew exactly as much as the first;
        // otherwise the two outputs would come from different settings.
        const std::mt19937 after = rng;
        std::vector<std::int64_t> sizes;
        // The added 1 keeps each block size and the retrieval size above zero, without which the
        // loops in RunBlocks would not get through the data.
        for (int i = 0; i < 5; ++i) sizes.push_back(1 + static_cast<std::int64_t>(rng() % 5000));
        std::vector<std::uint8_t> blocks = RunBlocks(*p, in, sizes, 1 + static_cast<std::int64_t>(rng() % 3000));
        EXPECT_EQ(static_cast<std::int64_t>(blocks.size()),
                  p->OutputFrames(frames) * p->OutputFormat().BytesPerFrame());
        std::unique_ptr<tp::Processor> again;
        // Remembers the place after the block sizes were drawn. It is restored once the second
        // processor is made, so the next run goes on from there instead of drawing the same
        // numbers again.
        const std::mt19937 blocksDrawn = rng;
        rng = settings;
        ASSERT_EQ(make(again), tp::Status::kOk);
        EXPECT_TRUE(rng == after);
        rng = blocksDrawn;
        std::vector<std::uint8_t> whole;
        // An empty input would make the block size 0, so it is raised to 1.
        ASSERT_EQ(tp::RunWhole(*again, in.data(), frames, whole, std::max<std::int64_t>(frames, 1)),
                  tp::Status::kOk);
        EXPECT_TRUE(whole == blocks);
    }
}

}  // namespace
