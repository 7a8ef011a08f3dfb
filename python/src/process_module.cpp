// tarnolim._process: the whole-signal operations of tarnolim-process over
// flat, interleaved numpy sample arrays. The package's Python layer brings
// its callers' arrays (any shape convention, floats) to this form and back;
// this layer checks them again, runs the processor with the GIL released,
// and carries progress calls and cancellation between Python and the
// processor.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <tarnolim/process.hpp>
#include <tarnolim/tune.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "raw_checks.hpp"

namespace tarnolim::python {
namespace {

namespace tp = tarnolim::process;

// A flag another thread (or a progress callback) sets to stop a running
// operation between two blocks.
struct CancelToken {
    // Atomic because set() may run on one Python thread while CallControl::Report polls the flag
    // with the GIL released.
    std::atomic<bool> flag{false};
};

// Raise throws this and the module body registers it with pybind11 under its own Python type;
// without that registration, pybind11 would turn it into a plain RuntimeError like other
// std::exceptions.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the operation was cancelled"; }
};

// The samples of one call: a flat uint8 or int16 array and its format.
struct Input {
    tp::Format format;
    // Holds an untyped data pointer and a size counted in samples, not frames;
    // format.bitsPerSample tells which element type the pointer refers to.
    ArrayView view;
    std::int64_t frames = 0;
};

// Turns one Python argument into a checked Input. Format comes first because the bit depth selects
// the element type to check for and the channel count is a divisor below. The sample rate is only
// stored here; a rate the processor does not take comes back later as a status.
Input CheckInput(const py::object& samples, int sampleRate, int channels, int bitsPerSample) {
    Input in;
    CheckFormat(bitsPerSample, channels);
    in.format.sampleRate = sampleRate;
    in.format.channels = channels;
    in.format.bitsPerSample = bitsPerSample;
    in.view = bitsPerSample == 8 ? CheckArray<std::uint8_t>(samples, "samples", Access::kRead)
                                 : CheckArray<std::int16_t>(samples, "samples", Access::kRead);
    // Interleaved samples must divide evenly among the channels: 8 stereo samples make 4 frames,
    // while 7 would leave half a frame and are refused.
    if (in.view.size % channels != 0) Refuse("samples must hold whole frames");
    in.frames = in.view.size / channels;
    return in;
}

// Progress and cancellation of one call. The processor copies the Control,
// so its callback holds only a pointer to this object, never a Python
// reference: copies made without the GIL touch no reference counts.
class CallControl {
public:
    // Wires the control to this object: control.cancel points at stop_ and the progress callback
    // captures this. The object must therefore stay at one address and outlive the processor and
    // every copy of the control. totalFrames is what the Python callback receives as its second
    // argument; callers pass the input length, even where the output is longer or shorter.
    CallControl(py::object progress, CancelToken* token, std::int64_t totalFrames, int threads = 1)
        : progress_(std::move(progress)), token_(token), total_(totalFrames) {
        control.cancel = &stop_;
        control.threads = threads;
        // A token alone also needs the callback, since Report is where the token is polled while
        // the work runs. With neither progress nor token, control.progress is left unset and the
        // processor has nothing to call.
        if (!progress_.is_none() || token_ != nullptr) {
            control.progress = [this](std::int64_t done) { Report(done); };
        }
        // A token that was set before the call began must stop it too, without waiting for the
        // first progress report.
        if (token_ != nullptr && token_->flag.load()) stop_ = true;
    }

    // After the call, with the GIL held: the callback's own exception, or
    // Cancelled, or the status as an exception.
    void Raise(tp::Status status) {
        // Looked at before the status, because an exception in the callback stops the work through
        // stop_ and would otherwise surface as Cancelled, hiding the real cause. restore() puts
        // the exception back as Python's current error, and the new error_already_set picks it up
        // from there.
        if (error_) {
            error_->restore();
            error_.reset();
            throw py::error_already_set();
        }
        if (token_ != nullptr && token_->flag.load() && status == tp::Status::kOk) return;
        switch (status) {
        case tp::Status::kOk:
            return;
        // pybind11 has no status to translate here, so the Python error is set by hand and then
        // thrown as error_already_set, giving callers the usual MemoryError.
        case tp::Status::kOutOfMemory:
            PyErr_SetString(PyExc_MemoryError, "tarnolim: out of memory");
            throw py::error_already_set();
        case tp::Status::kCancelled:
            throw Cancelled();
        case tp::Status::kBadFormat:
            Refuse("tarnolim: the sample format must be 8- or 16-bit, mono or stereo, at 1000 Hz or more");
        case tp::Status::kTooLong:
            Refuse("tarnolim: the signal is too long for this operation");
        case tp::Status::kBadArgument:
            Refuse(std::string("tarnolim: ") + tp::StatusText(status));
        // The remaining failures are not something the caller's arguments explain, so they become
        // a RuntimeError carrying the library's own text.
        default:
            throw std::runtime_error(std::string("tarnolim: ") + tp::StatusText(status));
        }
    }

    // Handed to the create functions and the library calls. It is public so that they can take it
    // directly, but its pointers lead back into this object.
    tp::Control control;

private:
    // Runs inside the processor's work with the GIL released. It takes the GIL only around the
    // Python callback; the None test compares a pointer and the token is atomic, so a call with a
    // token but no callback never waits for the interpreter.
    void Report(std::int64_t done) {
        // After the first exception the callback is not called again, even if more reports arrive
        // before the processor notices stop_. This keeps the first exception as the one that is
        // raised.
        if (!progress_.is_none() && !error_) {
            py::gil_scoped_acquire acquire;
            // The exception must not travel up through the processor's own code, so it is caught
            // here and kept. It is stored while the GIL is held, because moving and destroying it
            // handles Python objects.
            try {
                progress_(done, total_);
            } catch (py::error_already_set& e) {
                // Stops the work; the exception is raised once the call is back.
                error_.emplace(std::move(e));
                stop_ = true;
            }
        }
        // After the callback, which may itself have set the token.
        if (token_ != nullptr && token_->flag.load()) stop_ = true;
    }

    py::object progress_;
    // Not owned, and null when the caller passed None. The Python argument keeps the token alive
    // for the length of the call.
    CancelToken* token_;
    std::int64_t total_;
    // Separate from the token's flag, so that an exception in one call's callback does not cancel
    // other operations sharing the token. It is only ever set, never reset: clearing the token
    // after a report has seen it does not revive this call.
    std::atomic<bool> stop_{false};
    // Holds a Python exception, so the CallControl must be destroyed with the GIL held. Callers
    // ensure this by declaring it outside the block that releases the GIL.
    std::optional<py::error_already_set> error_;
};

// Hands a byte vector to numpy without a copy.
py::array ToArray(std::vector<std::uint8_t>&& bytes, int bitsPerSample) {
    // The vector moves to the heap so that its buffer outlives this function. The capsule is the
    // array's base object, and numpy drops it, deleting the vector, once the last array or view on
    // the buffer is gone.
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    if (bitsPerSample == 8) {
        return py::array_t<std::uint8_t>({static_cast<py::ssize_t>(owned->size())}, owned->data(), owner);
    }
    // The vector counts bytes and numpy counts elements: 12 bytes make 6 int16 samples. The array
    // is flat, so it carries no channel count; the caller has to know it or be told separately.
    return py::array_t<std::int16_t>({static_cast<py::ssize_t>(owned->size() / 2)},
                                     reinterpret_cast<std::int16_t*>(owned->data()), owner);
}

// Shared path of the operations that turn samples into samples. create receives the format, the
// control and an empty processor pointer, and returns a status; on success the whole input is run
// through the processor, then any failure is raised and the bytes are handed to numpy.
template <typename Create>
py::array RunWhole(const Input& in, const py::object& progress, CancelToken* cancel, int threads,
                   Create&& create) {
    // Declared before the GIL is released and outside that block, so that its Python references
    // are created and destroyed with the GIL held and it outlives the processor that points into
    // it.
    CallControl call(progress, cancel, in.frames, threads);
    std::vector<std::uint8_t> output;
    tp::Status status;
    int outBits = in.format.bitsPerSample;
    {
        // Nothing in this block may touch a Python object; the progress callback takes the GIL
        // back for itself. The processor is declared after the release, so it is destroyed before
        // the GIL is taken again.
        py::gil_scoped_release release;
        std::unique_ptr<tp::Processor> processor;
        status = create(in.format, call.control, processor);
        if (status == tp::Status::kOk) {
            // The output's sample width is asked of the processor rather than assumed equal to the
            // input's, since it decides how ToArray reads the bytes.
            outBits = processor->OutputFormat().bitsPerSample;
            status = tp::RunWhole(*processor, in.view.data, in.frames, output);
        }
    }
    call.Raise(status);
    return ToArray(std::move(output), outBits);
}

// One processor fed by the caller block by block. Calls on one stream are
// serialised by its mutex, taken with the GIL released, so two Python
// threads sharing a stream wait for each other instead of racing.
class Stream {
public:
    // Reads the output format through the parameter before moving it into the member. This works
    // because members are initialised in declaration order, out_ ahead of processor_; it needs a
    // non-null processor, which OpenStream ensures by raising any failure first.
    Stream(tp::Format in, std::unique_ptr<tp::Processor> processor)
        : in_(in), out_(processor->OutputFormat()), processor_(std::move(processor)) {}

    // Checks each block against the format the stream was opened with, so a block of another
    // sample type is refused before it reaches the processor. The check needs the GIL and
    // therefore comes before Run. It returns the output that is ready after this block, which may
    // be an empty array.
    py::array Process(const py::object& block) {
        const Input input = CheckInput(block, in_.sampleRate, in_.channels, in_.bitsPerSample);
        return Run([&] { return processor_->Process(input.view.data, input.frames); });
    }
    // Ends the input and returns the output the processor was still holding back. A later call
    // that the processor answers with kFinished is refused in Run.
    py::array Finish() {
        return Run([&] { return processor_->Finish(); });
    }
    std::int64_t Latency() const { return processor_->Latency(); }
    std::int64_t OutputFrames(std::int64_t inputFrames) const { return processor_->OutputFrames(inputFrames); }
    int OutChannels() const { return out_.channels; }

private:
    // Carries out one step on the processor and then takes out everything it has available, both
    // under the same lock, so that two threads cannot split or reorder one step's output.
    template <typename Step>
    py::array Run(Step&& step) {
        std::vector<std::uint8_t> output;
        tp::Status status;
        {
            // The order of these two lines matters. Releasing the GIL first lets other Python
            // threads run while this one waits for the mutex, and since destruction goes the other
            // way, the mutex is free again before this thread waits to get the GIL back.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mutex_);
            status = step();
            if (status == tp::Status::kOk) {
                const std::int64_t n = processor_->Available();
                // Sized by the output format, not the input's: 100 frames of 16-bit stereo take
                // 400 bytes. Raw bytes are collected here and given their element type only in
                // ToArray.
                output.resize(static_cast<std::size_t>(n * out_.BytesPerFrame()));
                processor_->Retrieve(output.data(), n);
            }
        }
        // Caught ahead of Raise, whose default branch would report it as a RuntimeError, although
        // it comes from how the caller used the stream.
        if (status == tp::Status::kFinished) Refuse("tarnolim: the stream has finished; it takes no more input");
        // With no callback and no token, this temporary serves only to translate the status into
        // an exception. The other calls that run without progress use it the same way.
        CallControl(py::none(), nullptr, 0).Raise(status);
        return ToArray(std::move(output), out_.bitsPerSample);
    }

    // Keep this declaration ahead of processor_: the constructor reads the output format from the
    // same pointer that it then moves into processor_.
    tp::Format in_, out_;
    std::unique_ptr<tp::Processor> processor_;
    std::mutex mutex_;
};

// Builds the processor for one open_... function and wraps it in a Stream. The lambda passed as
// create may capture its settings by reference, since it is called here and not kept.
template <typename Create>
std::unique_ptr<Stream> OpenStream(int rate, int channels, int bits, Create&& create) {
    CheckFormat(bits, channels);
    tp::Format format;
    format.sampleRate = rate;
    format.channels = channels;
    format.bitsPerSample = bits;
    std::unique_ptr<tp::Processor> processor;
    // Left at its defaults: a stream has no progress callback or cancel token, as its caller can
    // stop between blocks simply by not feeding the next one.
    const tp::Control control;
    // Must come before the Stream is built, since a failed create may leave no processor for its
    // constructor to query.
    CallControl(py::none(), nullptr, 0).Raise(create(format, control, processor));
    return std::make_unique<Stream>(format, std::move(processor));
}

// Lays the points out as six parallel arrays, where index i in each belongs to the same point.
// CurveFromArrays does the reverse, so a field added to one has to be added to the other. An empty
// curve gives six empty arrays.
py::dict CurveToDict(const std::vector<tp::PitchPoint>& points) {
    const auto n = static_cast<py::ssize_t>(points.size());
    py::array_t<double> time(n), hz(n);
    py::array_t<std::int32_t> cents(n), peak(n), harmonic(n);
    py::array_t<bool> voiced(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        const tp::PitchPoint& p = points[static_cast<std::size_t>(i)];
        time.mutable_at(i) = p.seconds;
        cents.mutable_at(i) = p.cents;
        hz.mutable_at(i) = p.hz;
        voiced.mutable_at(i) = p.voiced;
        peak.mutable_at(i) = p.peak;
        harmonic.mutable_at(i) = p.harmonic;
    }
    py::dict d;
    d["time"] = time;
    d["cents"] = cents;
    d["hz"] = hz;
    d["voiced"] = voiced;
    d["peak"] = peak;
    d["harmonic"] = harmonic;
    return d;
}

// Rebuilds the points from the arrays CurveToDict makes. The element types must match the ones
// used there, such as int32 for cents and bool for voiced, because the loop casts the untyped data
// pointers to them.
std::vector<tp::PitchPoint> CurveFromArrays(const py::object& time, const py::object& cents, const py::object& hz,
                                            const py::object& voiced, const py::object& peak,
                                            const py::object& harmonic) {
    const ArrayView t = CheckArray<double>(time, "time", Access::kRead);
    const ArrayView c = CheckArray<std::int32_t>(cents, "cents", Access::kRead);
    const ArrayView h = CheckArray<double>(hz, "hz", Access::kRead);
    const ArrayView p = CheckArray<std::int32_t>(peak, "peak", Access::kRead);
    const ArrayView g = CheckArray<std::int32_t>(harmonic, "harmonic", Access::kRead);
    const ArrayView v = CheckArray<bool>(voiced, "voiced", Access::kRead);
    const std::int64_t n = t.size;
    // The loop indexes all six arrays by the length of time, so a shorter one would be read past
    // its end.
    if (c.size != n || h.size != n || p.size != n || g.size != n || v.size != n) {
        Refuse("the curve's arrays must all have the same length");
    }
    std::vector<tp::PitchPoint> points(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        tp::PitchPoint& q = points[static_cast<std::size_t>(i)];
        q.seconds = static_cast<const double*>(t.data)[i];
        q.cents = static_cast<const std::int32_t*>(c.data)[i];
        q.hz = static_cast<const double*>(h.data)[i];
        q.voiced = static_cast<const bool*>(v.data)[i];
        q.peak = static_cast<const std::int32_t*>(p.data)[i];
        q.harmonic = static_cast<const std::int32_t*>(g.data)[i];
    }
    return points;
}

}  // namespace
}  // namespace tarnolim::python

using namespace tarnolim::python;

PYBIND11_MODULE(_process, m) {
    m.doc() = "Whole-signal operations of tarnolim-process over flat interleaved uint8/int16 arrays.";

    // Ties the C++ exception thrown by CallControl::Raise to a Python type derived from Exception,
    // so that callers can tell a requested stop from a failure.
    py::register_exception<Cancelled>(m, "Cancelled", PyExc_Exception)
        .attr("__doc__") = "The operation was stopped through its Cancel token.";

    // Operations take this as a plain pointer, for which pybind11 turns None into null. Calling
    // clear() has no effect on an operation that has already seen the token set, as CallControl
    // remembers the stop.
    py::class_<CancelToken>(m, "Cancel",
                            "A cancellation token: pass it as cancel= to an operation and call set() from any "
                            "thread (or from the progress callback) to stop it between two blocks of work; the "
                            "operation then raises tarnolim.Cancelled.")
        .def(py::init<>())
        .def("set", [](CancelToken& t) { t.flag = true; }, "Asks every operation holding this token to stop.")
        .def("clear", [](CancelToken& t) { t.flag = false; }, "Makes the token usable again.")
        .def("is_set", [](const CancelToken& t) { return t.flag.load(); }, "True once set() was called.");

    using Format = tp::Format;
    using Control = tp::Control;
    using ProcessorPtr = std::unique_ptr<tp::Processor>;

    // The operations below follow one pattern: check the array, fill in the library's settings,
    // and let RunWhole create and run the processor. The lambda captures the settings by
    // reference, which holds because RunWhole uses it before returning.
    m.def("stretch",
          [](const py::object& samples, int rate, int channels, int bits, double factor, bool streaming, int splice,
             int crossfade, const py::object& progress, CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              tp::StretchSettings s;
              s.factor = factor;
              s.streaming = streaming;
              // Splice and crossfade arrive as the integer values of the library's enumerators, so
              // renumbering either enum would change what the Python layer's numbers select.
              s.splice = static_cast<tp::Splice>(splice);
              s.crossfade = static_cast<tp::Crossfade>(crossfade);
              return RunWhole(in, progress, cancel, threads, [&](const Format& f, const Control& c, ProcessorPtr& p) {
                  return tp::CreateStretch(f, s, c, p);
              });
          });

    m.def("pitch_shift",
          [](const py::object& samples, int rate, int channels, int bits, double semitones, bool varispeed,
             bool glide, double glideTo, const py::object& progress, CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              tp::PitchSettings s;
              s.semitones = semitones;
              s.varispeed = varispeed;
              s.glide = glide;
              s.glideTo = glideTo;
              // A glide is spread over the whole signal, so the length must be known before the
              // first frame is processed. Here the array gives it; open_pitch_shift has to ask its
              // caller.
              s.inputFrames = in.frames;
              return RunWhole(in, progress, cancel, threads, [&](const Format& f, const Control& c, ProcessorPtr& p) {
                  return tp::CreatePitchShift(f, s, c, p);
              });
          });

    m.def("formant_shift",
          [](const py::object& samples, int rate, int channels, int bits, double ratio, const py::object& progress,
             CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              tp::FormantSettings s;
              s.ratio = ratio;
              return RunWhole(in, progress, cancel, threads, [&](const Format& f, const Control& c, ProcessorPtr& p) {
                  return tp::CreateFormantShift(f, s, c, p);
              });
          });

    m.def("equalize",
          [](const py::object& samples, int rate, int channels, int bits,
             const std::vector<std::pair<double, double>>& bands, double sharpness, double volume, double balance,
             const py::object& progress, CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              tp::EqualizerSettings s;
              // Each band comes from Python as a pair, frequency in Hz first and then its level in
              // dB; swapping them would still compile, as both are doubles.
              for (const auto& [hz, db] : bands) s.bands.push_back({hz, db});
              s.sharpness = sharpness;
              s.volume = volume;
              s.balance = balance;
              return RunWhole(in, progress, cancel, threads, [&](const Format& f, const Control& c, ProcessorPtr& p) {
                  return tp::CreateEqualizer(f, s, c, p);
              });
          });

    m.def("gain",
          [](const py::object& samples, int rate, int channels, int bits, double db, const py::object& progress,
             CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              tp::GainSettings s;
              s.db = db;
              return RunWhole(in, progress, cancel, threads, [&](const Format& f, const Control& c, ProcessorPtr& p) {
                  return tp::CreateGain(f, s, c, p);
              });
          });

    m.def("count_clipped", [](const py::object& samples, int rate, int channels, int bits, double db) {
        const Input in = CheckInput(samples, rate, channels, bits);
        // Declared after the input, so the GIL is back before the input is destroyed. The count
        // itself is converted to a Python object only after the lambda has returned, again with
        // the GIL held.
        py::gil_scoped_release release;
        return tp::CountClipped(in.format, in.view.data, in.frames, db);
    });

    m.def("fade",
          [](const py::object& samples, int rate, int channels, int bits, std::int64_t inFrames,
             std::int64_t outFrames, const py::object& progress, CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              tp::FadeSettings s;
              s.inFrames = inFrames;
              s.outFrames = outFrames;
              return RunWhole(in, progress, cancel, threads, [&](const Format& f, const Control& c, ProcessorPtr& p) {
                  return tp::CreateFade(f, s, c, p);
              });
          });

    // The result may have another channel count than the input, and the flat array does not say
    // so; the caller has to work it out from the mode.
    m.def("channels",
          [](const py::object& samples, int rate, int channels, int bits, int mode, const py::object& progress,
             CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              return RunWhole(in, progress, cancel, threads, [&](const Format& f, const Control& c, ProcessorPtr& p) {
                  return tp::CreateChannels(f, static_cast<tp::ChannelMode>(mode), c, p);
              });
          });

    // Brings two signals, possibly of different widths and channel counts but at one shared rate,
    // to a common format and adds them. The result is as long as the longer one, and its channel
    // count is returned with it because the array is flat.
    m.def("mix", [](const py::object& a, int aChannels, int aBits, const py::object& b, int bChannels, int bBits,
                    int rate) {
        const Input first = CheckInput(a, rate, aChannels, aBits);
        const Input second = CheckInput(b, rate, bChannels, bBits);
        tp::Format mixed;
        tp::Status status = tp::MixFormat(first.format, second.format, mixed);
        std::vector<std::uint8_t> out;
        {
            py::gil_scoped_release release;
            const std::int64_t frames = std::max(first.frames, second.frames);
            const std::int64_t bpf = mixed.BytesPerFrame();
            if (status == tp::Status::kOk) {
                // The whole output starts as silence, which is 128 for unsigned 8-bit samples and
                // 0 for 16-bit ones. With 100 frames in the first signal and 250 in the second,
                // frames 100 to 249 stay silent after the first conversion, and the second is then
                // mixed over all 250.
                out.assign(static_cast<std::size_t>(frames * bpf), mixed.bitsPerSample == 8 ? 128 : 0);
                status = tp::ConvertFrames(first.format, first.view.data, mixed, out.data(), first.frames);
            }
            if (status == tp::Status::kOk) {
                std::vector<std::uint8_t> added(static_cast<std::size_t>(second.frames * bpf));
                status = tp::ConvertFrames(second.format, second.view.data, mixed, added.data(), second.frames);
                if (status == tp::Status::kOk) status = tp::MixFrames(mixed, out.data(), added.data(), second.frames);
            }
        }
        // Raised only here, with the GIL held. A failed MixFormat skips all the steps above, so
        // the unset mixed format is never used for a conversion.
        CallControl(py::none(), nullptr, 0).Raise(status);
        return py::make_tuple(ToArray(std::move(out), mixed.bitsPerSample), mixed.channels);
    });

    m.def("levels", [](const py::object& samples, int channels, int bits) {
        const Input in = CheckInput(samples, 44100, channels, bits);  // any rate is measured
        tp::Levels levels;
        tp::Status status;
        {
            py::gil_scoped_release release;
            status = tp::MeasureLevels(in.format, in.view.data, in.frames, levels);
        }
        CallControl(py::none(), nullptr, 0).Raise(status);
        py::dict d;
        d["frames"] = levels.frames;
        d["peak_left"] = levels.peakLeft;
        d["peak_right"] = levels.peakRight;
        d["max_left"] = levels.maxLeft;
        d["min_left"] = levels.minLeft;
        d["max_right"] = levels.maxRight;
        d["min_right"] = levels.minRight;
        return d;
    });

    m.def("analyze",
          [](const py::object& samples, int rate, int channels, int bits, double hopMs, int lowestNote,
             int semitones, double referenceHz, const py::object& progress, CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              tp::AnalysisSettings s;
              s.hopMs = hopMs;
              s.lowestNote = lowestNote;
              s.semitones = semitones;
              s.referenceHz = referenceHz;
              // Follows the same scoping as RunWhole, which does not fit here because the result
              // is a list of points and not samples: the control lives outside the block without
              // the GIL and the points are turned into arrays after it.
              CallControl call(progress, cancel, in.frames, threads);
              std::vector<tp::PitchPoint> points;
              tp::Status status;
              {
                  py::gil_scoped_release release;
                  status = tp::AnalyseCurve(in.format, in.view.data, in.frames, s, call.control, points);
              }
              call.Raise(status);
              return CurveToDict(points);
          });

    m.def("tune",
          [](const py::object& time, const py::object& cents, const py::object& hz, const py::object& voiced,
             const py::object& peak, const py::object& harmonic, int gridOffset, int keyClass, bool minor) {
              // The curve is copied out of the arrays first, so that the tuning itself can run
              // with the GIL released on plain C++ data.
              const std::vector<tp::PitchPoint> curve = CurveFromArrays(time, cents, hz, voiced, peak, harmonic);
              tp::TuneSettings s;
              s.gridOffset = gridOffset;
              s.keyClass = keyClass;
              s.minor = minor;
              std::vector<int> tuned;
              tp::Status status;
              {
                  py::gil_scoped_release release;
                  status = tp::TuneCurve(curve, s, tuned);
              }
              CallControl(py::none(), nullptr, 0).Raise(status);
              py::array_t<std::int32_t> out(static_cast<py::ssize_t>(tuned.size()));
              std::copy(tuned.begin(), tuned.end(), out.mutable_data());
              return out;
          });

    m.def("correct",
          [](const py::object& samples, int rate, int channels, int bits, double referenceHz, int gridOffset,
             int keyClass, int scaleMode, const std::vector<int>& degrees, double strength, double rangeStart,
             double rangeEnd, const std::vector<std::pair<double, double>>& targetCurve, double hopMs,
             const py::object& progress, CancelToken* cancel, int threads) {
              const Input in = CheckInput(samples, rate, channels, bits);
              tp::CorrectionSettings s;
              s.referenceHz = referenceHz;
              s.gridOffset = gridOffset;
              s.keyClass = keyClass;
              s.mode = static_cast<tp::ScaleMode>(scaleMode);
              // std::copy takes its length from the source alone, so the count has to be checked
              // before writing into the settings' table.
              if (degrees.size() != 12) Refuse("degrees takes 12 values, in cents");
              std::copy(degrees.begin(), degrees.end(), s.degrees.begin());
              s.strength = strength;
              s.rangeStart = rangeStart;
              s.rangeEnd = rangeEnd;
              s.targetCurve = targetCurve;
              s.analysis.hopMs = hopMs;
              // The same reference goes to the correction and to the analysis inside it, so that
              // the cents measured and the cents aimed at share one zero.
              s.analysis.referenceHz = referenceHz;
              CallControl call(progress, cancel, in.frames, threads);
              std::vector<std::uint8_t> output;
              tp::CorrectionResult result;
              // Checked before any work; on failure the block below skips CorrectPitch and the
              // status goes straight to the error handling.
              tp::Status status = tp::CheckSettings(s);
              {
                  py::gil_scoped_release release;
                  if (status == tp::Status::kOk) {
                      status = tp::CorrectPitch(in.format, in.view.data, in.frames, s, call.control, output, &result);
                  }
              }
              // Replaces the general text that Raise would give for this status with one that
              // lists the allowed ranges. Keep the two in step when the library's limits change.
              if (status == tp::Status::kBadArgument) {
                  Refuse("tarnolim: correction settings out of range (reference_hz 400 ... 480, grid_offset -100 "
                         "... 100, strength 0 ... 1, a scale needs a key, target_curve in rising time)");
              }
              call.Raise(status);
              // The plan starts as the sung curve's six arrays and gains the correction's own
              // entries, so one dict describes both what was heard and what was done.
              py::dict plan = CurveToDict(result.sung);
              plan["hop_seconds"] = result.hopSeconds;
              // Given a pointer without a base object, pybind11 copies the data, so these arrays
              // stay valid after result is gone. The audio avoids such a copy by going through
              // ToArray.
              plan["corrected_cents"] = py::array_t<double>(static_cast<py::ssize_t>(result.correctedCents.size()),
                                                            result.correctedCents.data());
              plan["offset_cents"] = py::array_t<double>(static_cast<py::ssize_t>(result.offsetCents.size()),
                                                         result.offsetCents.data());
              py::list notes;
              for (const tp::CorrectedNote& n : result.notes) {
                  py::dict note;
                  note["start"] = n.start;
                  note["end"] = n.end;
                  note["sung_cents"] = n.sungCents;
                  note["target_cents"] = n.targetCents;
                  note["correction_cents"] = n.correctionCents;
                  notes.append(note);
              }
              plan["notes"] = notes;
              return py::make_tuple(ToArray(std::move(output), in.format.bitsPerSample), plan);
          });

    // Has no constructor in Python: a Stream comes only from the open_... functions, which check
    // the format and create the processor first. The output channel count is exposed because the
    // returned blocks are flat.
    py::class_<Stream>(m, "Stream")
        .def("process", &Stream::Process)
        .def("finish", &Stream::Finish)
        .def_property_readonly("latency", &Stream::Latency)
        .def("output_frames", &Stream::OutputFrames)
        .def_property_readonly("output_channels", &Stream::OutChannels);

    m.def("open_stretch", [](int rate, int channels, int bits, double factor, bool streaming, int splice,
                             int crossfade) {
        tp::StretchSettings s;
        s.factor = factor;
        s.streaming = streaming;
        s.splice = static_cast<tp::Splice>(splice);
        s.crossfade = static_cast<tp::Crossfade>(crossfade);
        return OpenStream(rate, channels, bits, [&](const Format& f, const Control& c, ProcessorPtr& p) {
            return tp::CreateStretch(f, s, c, p);
        });
    });
    m.def("open_pitch_shift", [](int rate, int channels, int bits, double semitones, bool varispeed, bool glide,
                                 double glideTo, std::int64_t inputFrames) {
        tp::PitchSettings s;
        s.semitones = semitones;
        s.varispeed = varispeed;
        s.glide = glide;
        s.glideTo = glideTo;
        // The caller states the length in advance, since the frames arrive only later. Varispeed,
        // for one, refuses at its end a stream that was fed a different number of frames than a
        // non-negative length promised.
        s.inputFrames = inputFrames;
        return OpenStream(rate, channels, bits, [&](const Format& f, const Control& c, ProcessorPtr& p) {
            return tp::CreatePitchShift(f, s, c, p);
        });
    });
    m.def("open_formant_shift", [](int rate, int channels, int bits, double ratio) {
        tp::FormantSettings s;
        s.ratio = ratio;
        return OpenStream(rate, channels, bits, [&](const Format& f, const Control& c, ProcessorPtr& p) {
            return tp::CreateFormantShift(f, s, c, p);
        });
    });
    m.def("open_equalize", [](int rate, int channels, int bits, const std::vector<std::pair<double, double>>& bands,
                              double sharpness, double volume, double balance) {
        tp::EqualizerSettings s;
        for (const auto& [hz, db] : bands) s.bands.push_back({hz, db});
        s.sharpness = sharpness;
        s.volume = volume;
        s.balance = balance;
        return OpenStream(rate, channels, bits, [&](const Format& f, const Control& c, ProcessorPtr& p) {
            return tp::CreateEqualizer(f, s, c, p);
        });
    });
    m.def("open_gain", [](int rate, int channels, int bits, double db) {
        tp::GainSettings s;
        s.db = db;
        return OpenStream(rate, channels, bits, [&](const Format& f, const Control& c, ProcessorPtr& p) {
            return tp::CreateGain(f, s, c, p);
        });
    });
    m.def("open_fade", [](int rate, int channels, int bits, std::int64_t inFrames, std::int64_t outFrames) {
        tp::FadeSettings s;
        s.inFrames = inFrames;
        s.outFrames = outFrames;
        return OpenStream(rate, channels, bits, [&](const Format& f, const Control& c, ProcessorPtr& p) {
            return tp::CreateFade(f, s, c, p);
        });
    });
    m.def("open_channels", [](int rate, int channels, int bits, int mode) {
        return OpenStream(rate, channels, bits, [&](const Format& f, const Control& c, ProcessorPtr& p) {
            return tp::CreateChannels(f, static_cast<tp::ChannelMode>(mode), c, p);
        });
    });

    // Copied into a vector so that pybind11's STL conversion returns a Python list, the form in
    // which correct takes its degrees.
    m.def("just_intonation", [] {
        const tp::DegreeTable t = tp::JustIntonation();
        return std::vector<int>(t.begin(), t.end());
    });
    m.def("note_name", [](int cents) { return tp::NoteName(cents); });
    m.def("pitch_class_of_name", [](const std::string& name) { return tp::PitchClassOfName(name); });
}
