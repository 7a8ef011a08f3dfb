// tarnolim-process: whole-signal and block-wise operations on PCM audio,
// built on the routines of libtarnolim.
//
// Every operation is a processor created with its settings: feed it blocks
// of interleaved frames of any size with Process(), take what it has made
// with Retrieve(), and call Finish() once the input has ended to flush the
// tail. Memory stays bounded by the operation's own span (a block, a chunk
// of grains, a fade), not by the length of the signal, as long as the caller
// retrieves the output as it goes. Nothing here throws: every call returns a Status.
//
// Samples are in the library's layout: 8-bit unsigned (silence 128) or
// 16-bit signed native-endian, mono or interleaved stereo (left first).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnolim::process {

// ---------------------------------------------------------------------------
// Results, formats, control
// ---------------------------------------------------------------------------

enum class Status {
    kOk = 0,
    kOutOfMemory,  // an allocation failed; the processor is unusable
    kBadArgument,  // a setting or argument is out of range; nothing changed
    kBadFormat,    // the sample format is not 8/16-bit mono/stereo at >= 1000 Hz
    kTooLong,      // a position would leave the range the library's routines take
    kCancelled,    // the caller's cancel flag was set; the processor is unusable
    kFinished,     // input offered after Finish()
    kFailed,       // a library routine refused its input, or a callback threw
};

// A short lower-case text for a status: "out of memory", "cancelled", ...
const char* StatusText(Status status) noexcept;

struct Format {
    int sampleRate = 44100;  // Hz
    int channels = 1;        // 1 mono, 2 interleaved stereo
    int bitsPerSample = 16;  // 8 unsigned or 16 signed

    int BytesPerFrame() const noexcept { return channels * (bitsPerSample / 8); }
};

// True for 8 or 16 bits, 1 or 2 channels and a rate of 1000 Hz or more (the
// operations' grains, segments and blocks are tens of milliseconds long).
bool IsValid(const Format& format) noexcept;

// Owned by the caller and read by the processor for its whole life.
struct Control {
    // Called now and then with the input frames taken so far.
    std::function<void(std::int64_t inputFramesDone)> progress;
    // Read between blocks of work; once it is true, calls return kCancelled.
    const std::atomic<bool>* cancel = nullptr;
    // Threads for work that splits into independent parts (today analysis
    // points, formant blocks and the grain pitch shift's 4 s chunks, as many
    // at once as fit in about 64 MB): 1 works on the calling thread only, 0
    // uses every core the process may run on (its CPU affinity).
    // Results do not depend on it.
    int threads = 1;
};

// ---------------------------------------------------------------------------
// The block interface shared by every operation on samples
// ---------------------------------------------------------------------------

class Processor {
public:
    virtual ~Processor() = default;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    virtual Format InputFormat() const noexcept = 0;
    virtual Format OutputFormat() const noexcept = 0;

    // Takes all `frames` frames of input (copied; the pointer is not kept).
    // frames 0 is allowed; frames < 0 is kBadArgument.
    virtual Status Process(const void* input, std::int64_t frames) noexcept = 0;
    // The input has ended: the rest of the output becomes available.
    virtual Status Finish() noexcept = 0;

    // Output frames ready to be retrieved.
    virtual std::int64_t Available() const noexcept = 0;
    // Moves up to maxFrames ready frames into output; returns how many.
    virtual std::int64_t Retrieve(void* output, std::int64_t maxFrames) noexcept = 0;

    // Input frames the processor may hold before their output is available:
    // after Process() of n frames, at least OutputFrames(n - Latency()) frames
    // have been made available (before Finish()).
    virtual std::int64_t Latency() const noexcept = 0;
    // Exact number of frames retrieved in all, after Finish(), for an input
    // of inputFrames frames.
    virtual std::int64_t OutputFrames(std::int64_t inputFrames) const noexcept = 0;

protected:
    Processor() = default;
};

// Runs a whole signal through a processor in blocks of blockFrames, appending
// its output to `output`. A loop over Process / Retrieve / Finish.
Status RunWhole(Processor& processor, const void* input, std::int64_t frames,
                std::vector<std::uint8_t>& output, std::int64_t blockFrames = 65536) noexcept;

// ---------------------------------------------------------------------------
// Time stretch: the duration changes by a factor, the pitch stays
// ---------------------------------------------------------------------------

enum class Splice { kNone = 0, kZeroCrossing = 1, kSimilarity = 2 };
// kMatched picks the shape that fits the splice: after an alignment the two
// sides are in phase and a linear fade keeps their level (an equal-power one
// swells by up to 41 % at every splice); without one they are unrelated and
// an equal-power fade keeps theirs.
enum class Crossfade { kPower = 0, kLinear = 1, kMean = 2, kMatched = 3 };

struct StretchSettings {
    double factor = 1.0;  // output duration / input duration, 0.25 ... 4
    // false: waveform-similarity overlap-add segments of up to 60 ms, each
    // placed where it best continues the last. true: the streaming form,
    // blocks of ten segments of 10 ... 50 ms (shorter as the factor departs
    // from 1, longer where the source has a long pitch period), with the
    // splice alignment and crossfade shape below.
    bool streaming = false;
    Splice splice = Splice::kSimilarity;
    Crossfade crossfade = Crossfade::kMatched;
};

// Output length: round(inputFrames * factor), at least 1.
Status CreateStretch(const Format& format, const StretchSettings& settings,
                     const Control& control, std::unique_ptr<Processor>& processor) noexcept;

// ---------------------------------------------------------------------------
// Pitch shift
// ---------------------------------------------------------------------------

struct PitchSettings {
    double semitones = 0.0;  // -24 ... 24
    // false: the duration stays; 60 ms grains are resampled and laid 40 ms
    // apart under crossfades, each starting where the source best continues
    // the previous grain (long signals in chunks of 4 s joined in phase).
    // true: plain resampling (pitch and duration change together, like a
    // tape played faster) of a copy of the signal low-passed below the new
    // Nyquist frequency (along a glide, in semitone steps that follow the
    // rate) and oversampled 16 times, so that nothing aliases; output frame
    // k is the signal's instant k (k g + r0), g = (r1 - r0) / 2N.
    bool varispeed = false;
    // With varispeed: the shift glides linearly from semitones at the start
    // to glideTo at the end. A glide needs the input's length up front.
    bool glide = false;
    double glideTo = 0.0;
    std::int64_t inputFrames = -1;  // the input's length; needed for a glide
};

// Output length: the input's with grains; with varispeed as long as the input
// takes at the mean rate.
Status CreatePitchShift(const Format& format, const PitchSettings& settings,
                        const Control& control, std::unique_ptr<Processor>& processor) noexcept;

// ---------------------------------------------------------------------------
// Formant shift: the formants move by a ratio, the harmonics stay
// ---------------------------------------------------------------------------

struct FormantSettings {
    double ratio = 1.0;  // 0.25 ... 4; above 1 moves the formants up
};

// Sine-windowed blocks of at least 80 ms (a power of two) overlapping by three
// quarters. Output length: the input's.
Status CreateFormantShift(const Format& format, const FormantSettings& settings,
                          const Control& control, std::unique_ptr<Processor>& processor) noexcept;

// ---------------------------------------------------------------------------
// Equaliser, gain, fade, channels
// ---------------------------------------------------------------------------

struct EqualizerBand {
    double centreHz = 1000.0;  // above 0, below half the sample rate
    double gainDb = 0.0;       // -48 ... 24
};

struct EqualizerSettings {
    std::vector<EqualizerBand> bands;  // up to 10 peaking filters
    double sharpness = 4.0;            // Q = sharpness / 4, 0.1 ... 100
    double volume = 1.0;               // linear factor after the filters, 0 ... 16
    double balance = 0.0;              // -1 ... 1; above 0 lowers the left channel
};

Status CreateEqualizer(const Format& format, const EqualizerSettings& settings,
                       const Control& control, std::unique_ptr<Processor>& processor) noexcept;

struct GainSettings {
    double db = 0.0;  // -96 ... 48
};

Status CreateGain(const Format& format, const GainSettings& settings, const Control& control,
                  std::unique_ptr<Processor>& processor) noexcept;

// Peaks and ranges of each channel on the 16-bit scale (8-bit data as
// (byte - 128) * 256); for mono, right repeats left.
struct Levels {
    std::int64_t frames = 0;  // frames measured
    int peakLeft = 0, peakRight = 0;
    int maxLeft = 0, minLeft = 0, maxRight = 0, minRight = 0;
};

// Adds a block to levels: call it on the blocks of a signal in turn. Any
// rate is measured.
Status MeasureLevels(const Format& format, const void* block, std::int64_t frames,
                     Levels& levels) noexcept;

// Samples of a block that a gain would drive past full scale (they saturate).
std::int64_t CountClipped(const Format& format, const void* block, std::int64_t frames,
                          double db) noexcept;

struct FadeSettings {
    // Linear ramps: the fade-in starts from silence, the fade-out ends one
    // step above it on the last frame. The fade-out frames are held back
    // until Finish(), so memory grows with outFrames.
    std::int64_t inFrames = 0;
    std::int64_t outFrames = 0;
};

// Finish() returns kBadArgument when the input was shorter than a fade.
Status CreateFade(const Format& format, const FadeSettings& settings, const Control& control,
                  std::unique_ptr<Processor>& processor) noexcept;

enum class ChannelMode {
    kDiff = 1,   // stereo: (L - R) / 2 into both channels
    kMean = 2,   // stereo: (L + R) / 2 into both channels
    kLeft = 3,   // stereo: L into both
    kRight = 4,  // stereo: R into both
    kStereo = 5  // mono to stereo
};

// kStereo needs a mono input, the other modes a stereo one (else kBadFormat).
Status CreateChannels(const Format& format, ChannelMode mode, const Control& control,
                      std::unique_ptr<Processor>& processor) noexcept;

// ---------------------------------------------------------------------------
// Mixing two signals
// ---------------------------------------------------------------------------

// The format both signals are mixed in: the rate they share, the wider
// sample size and the larger channel count. kBadFormat for different rates.
Status MixFormat(const Format& a, const Format& b, Format& mixed) noexcept;

// Brings frames of `from` to `to` (8-bit to 16-bit on the 16-bit scale, mono
// into both channels); to must be MixFormat(from, to). dest must not overlap source.
Status ConvertFrames(const Format& from, const void* source, const Format& to, void* dest,
                     std::int64_t frames) noexcept;

// Adds frames of source (in `format`) to dest (in `format`), saturating.
Status MixFrames(const Format& format, void* dest, const void* source,
                 std::int64_t frames) noexcept;

// ---------------------------------------------------------------------------
// Pitch-curve analysis
// ---------------------------------------------------------------------------

struct PitchPoint {
    double seconds = 0.0;  // time of the point's centre
    int cents = 0;         // pitch (6900 is A4 at the reference); meaningful when voiced
    double hz = 0.0;       // the same pitch in Hz
    bool voiced = false;   // a clear pitch inside the searched range
    int peak = 0;          // peak level, 0 ... 65535 (twice the peak magnitude)
    int harmonic = 0;      // level carried by the first eight harmonics
};

struct AnalysisSettings {
    double hopMs = 10.0;          // time between points, 1 ... 1000 ms
    int lowestNote = 36;          // C2; notes searched upward from it
    int semitones = 48;           // four octaves: C2 ... B5
    double referenceHz = 440.0;   // A4
};

class PitchAnalyzer {
public:
    virtual ~PitchAnalyzer() = default;
    PitchAnalyzer(const PitchAnalyzer&) = delete;
    PitchAnalyzer& operator=(const PitchAnalyzer&) = delete;

    virtual Status Process(const void* input, std::int64_t frames) noexcept = 0;
    virtual Status Finish() noexcept = 0;
    virtual std::size_t Available() const noexcept = 0;
    virtual std::size_t Retrieve(PitchPoint* points, std::size_t maxPoints) noexcept = 0;
    // Input frames held before the point at an instant is available.
    virtual std::int64_t Latency() const noexcept = 0;
    // Points made in all for an input of inputFrames frames.
    virtual std::int64_t PointCount(std::int64_t inputFrames) const noexcept = 0;

protected:
    PitchAnalyzer() = default;
};

// One point every hop, from the first frame on; blocks of 24 periods of the
// note below the lowest searched, centred on each point, silence beyond the
// ends. A point is checked against its neighbours within 50 ms on either
// side (a pitch that leaps from theirs is measured again near them, a
// harmonic-looking point without neighbours near its pitch is not voiced),
// so it comes out once they are analysed too: Latency() includes them.
Status CreatePitchAnalyzer(const Format& format, const AnalysisSettings& settings,
                           const Control& control,
                           std::unique_ptr<PitchAnalyzer>& analyzer) noexcept;

// The whole curve of a signal: a loop over the analyzer in blocks of blockFrames.
Status AnalyzeWhole(const Format& format, const AnalysisSettings& settings,
                    const Control& control, const void* input, std::int64_t frames,
                    std::vector<PitchPoint>& points, std::int64_t blockFrames = 65536) noexcept;

struct TuneSettings {
    int gridOffset = 0;  // targets at gridOffset + 100 k cents, -100 ... 100
    int keyClass = -1;   // 0 (C) ... 11 (B): bend targets to just intonation in that key
    bool minor = false;  // with keyClass: minor key
};

// Pulls the voiced points of a curve toward the nearest notes of the grid;
// unvoiced points are left as they are. Writes one value per point.
Status TuneCurve(const std::vector<PitchPoint>& curve, const TuneSettings& settings,
                 std::vector<int>& tunedCents) noexcept;

// ---------------------------------------------------------------------------
// Notes
// ---------------------------------------------------------------------------

// "A4", "C#3+12", "E2-30": the nearest note of a pitch in cents and the
// deviation from it.
std::string NoteName(int cents) noexcept;
// The frequency of a pitch in cents (6900 is A4 at referenceHz).
double CentsToHz(int cents, double referenceHz = 440.0) noexcept;
// Pitch class 0 (C) ... 11 (B) of a name as "C", "c#", "Db"; -1 otherwise.
int PitchClassOfName(const std::string& name) noexcept;

}  // namespace tarnolim::process
