/*
 * Reads audio through libsndfile as 8- or 16-bit frames and writes audio or text to a file, device
 * or stream. On the way in, the reader picks the source, fixes the sample format once and then
 * converts block by block. On the way out, names are checked first, then an output object opens a
 * temporary file beside the target, and a commit renames it into place; destruction without a
 * commit deletes it. Devices, pipes and standard output are written directly and have nothing to
 * rename. A process-wide path and flag let a signal handler delete the temporary file, which
 * limits the design to one replaced output at a time.
 */
#include "audio_io.hpp"

#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tool_error.hpp"

namespace tarnolim::tool {

extern const std::uint8_t kSpeechClip[];
extern const std::size_t kSpeechClipSize;

namespace {

// Frames moved through libsndfile per call.
constexpr sf_count_t kChunkFrames = 16384;

struct SndfileCloser {
    // The result of closing is dropped here. An output whose last bytes matter is closed by
    // AudioWriter::Commit, which does look at it.
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// The embedded clip, read through libsndfile's virtual I/O.
struct MemoryFile {
    const std::uint8_t* data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t MemoryLength(void* user) { return static_cast<MemoryFile*>(user)->size; }

// Positions are clamped to the clip. With 100 bytes, -8 from the end gives 92 and +5 from the end
// gives 100, so MemoryRead never starts outside the data.
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    m->pos = std::clamp<sf_count_t>(base + offset, 0, m->size);
    return m->pos;
}

sf_count_t MemoryRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    // Cut to what is left: at position 90 of 100, a request for 16 bytes copies 10, and at the end
    // it copies none, which libsndfile takes as end of file.
    sf_count_t n = std::clamp<sf_count_t>(count, 0, m->size - m->pos);
    std::memcpy(ptr, m->data + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

// The clip is constant data opened for reading; the callback exists to complete the table and
// accepts no bytes.
sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// Container and encoding sit in separate bit fields of the format number, so each is masked out
// and looked up by itself. A failed lookup gives a placeholder text, not an error, since the name
// is for messages.
std::string NameOfFormat(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO sub{};
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0
                           ? major.name
                           : "unknown container";
    name += ", ";
    name += sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 ? sub.name
                                                                             : "unknown encoding";
    return name;
}

// The temporary output that a signal must not leave behind. Only this file
// sets it, around the one write in progress.
char g_tempPath[4096];
// Set after the path has been copied completely, so the handler cannot act on half a name. The
// type is one that a handler may read while the main program is interrupted.
volatile std::sig_atomic_t g_tempActive = 0;

// Limited to calls that are allowed inside a signal handler. Restoring the default action and
// raising the signal again makes the process end by that signal, so a shell or parent sees the
// true cause.
extern "C" void RemoveTempAndDie(int sig) {
    if (g_tempActive) unlink(g_tempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Where an output goes. Only a regular file, or nothing, is replaced (by a
// rename); a symbolic link is followed to the file it names, so the link
// stays; a device, pipe or socket is written through, as is standard output.
struct OutputTarget {
    enum Kind { kReplace, kThrough, kStdout } kind;
    std::string path;  // the file renamed over or written through
};

// Decides without changing anything on disk, so CheckOutputName can call it ahead of time and
// OutputFile again when it opens the output.
OutputTarget ResolveOutput(const std::string& path) {
    if (path == kStdioName) return {OutputTarget::kStdout, path};
    struct stat st {};
    // A path that cannot be examined is treated as a new file; if it is really unusable, creating
    // the temporary file reports why.
    if (lstat(path.c_str(), &st) != 0) return {OutputTarget::kReplace, path};
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &st) != 0)
            throw ToolError(path + ": is a symbolic link to nothing that exists; give the file itself");
        // The link's own path is kept, as realpath may have no usable name for what it leads to,
        // for example when /dev/stdout is a pipe.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {OutputTarget::kThrough, path};
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) throw ToolError(path + ": cannot follow the link: " + std::strerror(errno));
        // With a link out.wav to /data/a.wav, the target becomes /data/a.wav. The rename then
        // replaces that file and not the link.
        target = real;
        std::free(real);
    }
    if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory; give an output file name");
    if (S_ISREG(st.st_mode)) return {OutputTarget::kReplace, target};
    return {OutputTarget::kThrough, target};
}

// The slash is kept, so a file name can be appended and the root stays valid: out/a.wav gives
// out/, /a.wav gives / and a.wav gives a single dot.
std::string DirectoryOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Owns the output from its creation to its completion: a temporary file
// renamed over the target, or the target itself written through.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : path_(path), target_(ResolveOutput(path)) {
        if (target_.kind == OutputTarget::kStdout) {
            // Not marked as owned, so standard output stays open when this object goes away.
            fd_ = STDOUT_FILENO;
            return;
        }
        if (target_.kind == OutputTarget::kThrough) {
            // Neither creates nor truncates, because the target is known to exist. O_NOCTTY keeps
            // a terminal from becoming the controlling one.
            fd_ = open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) throw ToolError(path + ": cannot write: " + std::strerror(errno));
            owned_ = true;
            return;
        }
        // A short name of its own, so that it fits wherever the output's does.
        std::string dir = DirectoryOf(target_.path);
        // Placed in the target's own directory, because a rename does not work across file
        // systems. For out/a.wav the pattern is out/.tarnolim-XXXXXX; a bare name gets no
        // directory part.
        temp_ = (target_.path.find('/') == std::string::npos ? std::string() : dir) + ".tarnolim-XXXXXX";
        // The handler has a fixed buffer, so a path that would not fit with its terminating zero
        // is refused before the file exists.
        if (temp_.size() >= sizeof g_tempPath) throw ToolError(path + ": path too long");
        // mkstemp writes the chosen name over the X characters, so it needs a writable,
        // zero-terminated copy.
        std::vector<char> buf(temp_.begin(), temp_.end());
        buf.push_back('\0');
        // Signals that were ignored when the tool started stay ignored.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            std::signal(sig, RemoveTempAndDie);
        }
        fd_ = mkstemp(buf.data());
        if (fd_ < 0)
            throw ToolError(path + ": cannot create the output: " + std::strerror(errno));
        owned_ = true;
        temp_.assign(buf.data());
        std::memcpy(g_tempPath, temp_.c_str(), temp_.size() + 1);
        g_tempActive = 1;
        // mkstemp creates the file private; give it the usual permissions.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    // Closes a descriptor that was not handed over, and deletes the temporary file unless it was
    // renamed. The flag is cleared last, so a signal during the clean-up still finds the file
    // marked for removal.
    ~OutputFile() {
        if (owned_ && fd_ >= 0) close(fd_);
        if (!temp_.empty()) {
            if (!committed_) unlink(temp_.c_str());
            g_tempActive = 0;
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Hands the descriptor over to libsndfile; true when it should close it.
    int Fd() const { return fd_; }
    bool HandOver() {
        // Read before it is cleared: the caller learns whether closing is now its duty. For
        // standard output the answer is false, and it stays open.
        const bool close = owned_;
        owned_ = false;
        return close;
    }
    // Whether the output can be read back and rewritten (a file), as some
    // containers need for their headers.
    bool Streamed() const { return target_.kind != OutputTarget::kReplace; }
    void Commit() {
        // Outputs written through have no temporary file; their bytes have already gone to the
        // target.
        if (temp_.empty()) return;
        // Within one directory the rename is atomic: other programs see the old file or the
        // complete new one. The content must have been written out before this point. On failure
        // the destructor still deletes the temporary file.
        if (rename(temp_.c_str(), target_.path.c_str()) != 0)
            throw ToolError(path_ + ": cannot move the output into place: " +
                            std::strerror(errno));
        committed_ = true;
    }

private:
    std::string path_;
    OutputTarget target_;
    std::string temp_;
    int fd_ = -1;
    bool owned_ = false;
    bool committed_ = false;
};

struct OutputFormat {
    int major;
    bool lossy;
};

std::string LowerExtension(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    std::string::size_type dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: takes.old/voice has no extension, while
    // voice.WAV gives wav.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Also serves as a validity check, since a name that maps to no container throws. Standard output
// always gets AU, whose header can be written without going back.
OutputFormat FormatForName(const std::string& path) {
    if (path == kStdioName) return {SF_FORMAT_AU, false};
    std::string ext = LowerExtension(path);
    // A device or pipe named without an extension takes the container that streams.
    struct stat st {};
    // An existing regular file without an extension does not take this path; it falls through to
    // the error below, because nothing tells which format is wanted.
    if (ext.empty() && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return {SF_FORMAT_AU, false};
    if (ext == "wav") return {SF_FORMAT_WAV, false};
    if (ext == "aif" || ext == "aiff") return {SF_FORMAT_AIFF, false};
    if (ext == "flac") return {SF_FORMAT_FLAC, false};
    if (ext == "ogg" || ext == "oga") return {SF_FORMAT_OGG, true};
    if (ext == "au" || ext == "snd") return {SF_FORMAT_AU, false};
    std::string what = ext.empty() ? std::string("cannot tell the output format from the name")
                                   : "cannot write ." + ext + " files";
    throw ToolError(path + ": " + what + "; the formats written are .wav, .aiff (.aif), .flac, "
                           ".ogg (.oga) and .au (.snd), and - for standard output (as .au)");
}

// The lossy container takes Vorbis whatever the sample width. For 8 bits the signedness follows
// the container: WAV stores unsigned bytes, the others here signed ones.
int SubFormat(const OutputFormat& format, int bitsPerSample) {
    if (format.lossy) return SF_FORMAT_VORBIS;
    if (bitsPerSample == 16) return SF_FORMAT_PCM_16;
    return format.major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
}

// Encodings wider than 16 bits that an output keeps from its input: the
// processed 16-bit samples written back at the input's width.
bool KeptEncoding(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return true;
        default: return false;
    }
}

// Bytes per sample of the PCM and float encodings; 0 for the others.
int EncodingBytes(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// libsndfile notes a data chunk longer than the file as "data : 400 (should
// be 397)" in its log: the size the header claims, then the bytes present.
bool ShortData(SNDFILE* file, long long& claimed, long long& present) {
    // Cleared first, so the scan finds a terminating zero even if nothing is written into it.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        std::string text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
        long long a = 0, b = 0;
        char name[16] = {};
        // The three conversions must succeed and the chunk must be the audio one, named SSND in
        // AIFF. A size smaller than the bytes present is not reported. The width of 15 leaves room
        // for the terminating zero.
        if (std::sscanf(text.c_str(), "%15s : %lld (should be %lld)", name, &a, &b) == 3 &&
            (std::strcmp(name, "data") == 0 || std::strcmp(name, "SSND") == 0) && b < a) {
            claimed = a;
            present = b;
            return true;
        }
        if (!end) break;
        line = end + 1;
    }
    return false;
}

// Compares device and inode, so different spellings, hard links and symbolic links to one file are
// recognised. A path that cannot be examined matches nothing, which suits an output that does not
// exist yet.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string InputName(const std::string& path) {
    if (path == kClipName) return "(embedded speech clip)";
    if (path == kStdioName) return "(standard input)";
    return path;
}

// ---------------------------------------------------------------------------
// Reading

struct AudioReader::File {
    MemoryFile memory{};
    SndfilePtr sndfile;
};

AudioReader::AudioReader(const std::string& path)
    : file_(std::make_unique<File>()), name_(InputName(path)) {
    SF_INFO info{};
    if (path.empty()) throw ToolError("no input file given (" + std::string(kClipName) + " is the embedded speech clip)");
    if (path == kStdioName) {
        // SF_FALSE leaves standard input open when the reader is closed.
        file_->sndfile.reset(sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE));
        if (!file_->sndfile)
            throw ToolError(name_ + ": not a readable audio stream (" + sf_strerror(nullptr) + ")");
    } else if (path == kClipName) {
        SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
        // Must be filled in before the open call, which already reads the header through it.
        file_->memory = MemoryFile{kSpeechClip, static_cast<sf_count_t>(kSpeechClipSize), 0};
        file_->sndfile.reset(sf_open_virtual(&io, SFM_READ, &info, &file_->memory));
        if (!file_->sndfile) throw ToolError(name_ + ": unreadable: " + sf_strerror(nullptr));
    } else {
        struct stat st {};
        // Checked separately so that a missing file, a directory and a lack of permission get
        // messages of their own before libsndfile judges the content.
        if (stat(path.c_str(), &st) != 0)
            throw ToolError(path + ": cannot open: " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory, not an audio file");
        if (access(path.c_str(), R_OK) != 0)
            throw ToolError(path + ": cannot open: " + std::strerror(errno));
        file_->sndfile.reset(sf_open(path.c_str(), SFM_READ, &info));
        if (!file_->sndfile)
            throw ToolError(path + ": not a readable audio file (" + sf_strerror(nullptr) + ")");
    }
    if (info.channels != 1 && info.channels != 2)
        throw ToolError(name_ + ": " + std::to_string(info.channels) +
                        " channels; only mono and stereo are supported");
    if (info.samplerate <= 0)
        throw ToolError(name_ + ": invalid sample rate " + std::to_string(info.samplerate));
    if (info.samplerate > kMaxSampleRate)
        throw ToolError(name_ + ": sample rate " + std::to_string(info.samplerate) + " Hz is above " +
                        std::to_string(kMaxSampleRate) + " Hz, more than any audio format uses");
    format_.sampleRate = info.samplerate;
    format_.channels = info.channels;
    formatName_ = NameOfFormat(info.format);
    int sub = info.format & SF_FORMAT_SUBMASK;
    bool narrow = sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8;
    // Callers see just two widths: 8-bit PCM stays at 8, the rest is delivered as 16. The stored
    // encoding is remembered separately, so a writer can be asked to return to it.
    format_.bitsPerSample = narrow ? 8 : 16;
    converted_ = !(narrow || sub == SF_FORMAT_PCM_16);
    encoding_ = sub;
    // A stream does not know its length, whatever its header says.
    frames_ = info.frames == SF_COUNT_MAX || path == kStdioName ? -1 : info.frames;
    if (converted_) Notice(name_ + ": " + formatName_ + " converted to 16-bit for processing");
    long long claimed = 0, present = 0;
    if (ShortData(file_->sndfile.get(), claimed, present)) {
        // A 24-bit stereo frame takes 3 * 2 = 6 bytes, so 400 bytes present leave a remainder of
        // 4, a partial frame. Encodings without a fixed sample size give 0 and skip the test,
        // which also avoids dividing by zero.
        const long long frameBytes = static_cast<long long>(EncodingBytes(sub)) * info.channels;
        std::string what = name_ + ": the file holds " + std::to_string(present) + " of the " +
                           std::to_string(claimed) + " bytes of audio its header announces";
        if (frameBytes > 0 && present % frameBytes != 0)
            what += ", and ends in the middle of a frame (the partial frame is left out)";
        Notice(what + "; processing what is there");
    }
}

AudioReader::~AudioReader() = default;

// 8- and 16-bit PCM come back from libsndfile as 16-bit values; 8-bit data
// as (byte - 128) << 8, so shifting back gives the stored bytes exactly.
// Every other encoding is read as normalised doubles and brought to 16 bits
// by rounding, saturated at full scale.
std::int64_t AudioReader::Read(void* dest, std::int64_t maxFrames) {
    const int channels = format_.channels;
    auto* out = static_cast<std::uint8_t*>(dest);
    std::int64_t done = 0;
    // Repeats until the request is filled or the source yields nothing, so a count below the
    // request means that the input has ended or failed.
    while (done < maxFrames) {
        sf_count_t want = std::min<sf_count_t>(kChunkFrames, maxFrames - done);
        std::size_t samples = static_cast<std::size_t>(want * channels);
        // The buffers grow to at most one chunk and are kept between calls.
        if (shorts_.size() < samples) shorts_.resize(samples);
        if (converted_ && reals_.size() < samples) reals_.resize(samples);
        sf_count_t got = converted_ ? sf_readf_double(file_->sndfile.get(), reals_.data(), want)
                                    : sf_readf_short(file_->sndfile.get(), shorts_.data(), want);
        if (got <= 0) break;
        samples = static_cast<std::size_t>(got * channels);
        if (converted_)
            for (std::size_t i = 0; i < samples; ++i) {
                // 0.5 becomes 16384, and 1.0 becomes 32768, which is cut to 32767. Not-a-number is
                // the one value unequal to itself; it becomes silence, because clamping would let
                // it through to an undefined conversion.
                double v = std::nearbyint(reals_[i] * 32768.0);
                shorts_[i] =
                    static_cast<short>(!(v == v) ? 0.0 : std::clamp(v, -32768.0, 32767.0));
            }
        std::uint8_t* at = out + done * format_.BytesPerFrame();
        if (format_.bitsPerSample == 8) {
            for (std::size_t i = 0; i < samples; ++i)
                at[i] = static_cast<std::uint8_t>((shorts_[i] >> 8) + 128);
        } else {
            std::memcpy(at, shorts_.data(), samples * 2);
        }
        done += got;
    }
    // Frames already read in this call are returned first. If the error persists, the next call
    // gets no frames and throws.
    if (done == 0 && sf_error(file_->sndfile.get()) != SF_ERR_NO_ERROR)
        throw ToolError(name_ + ": cannot be read to the end: " +
                        sf_strerror(file_->sndfile.get()));
    read_ += done;
    // The flag keeps the notice to one, since a caller usually reads again until it gets zero. An
    // unknown length of -1 gives nothing to compare with.
    if (done < maxFrames && !ended_) {
        ended_ = true;
        if (frames_ > 0 && read_ < frames_)
            Notice(name_ + ": the audio ends after " + std::to_string(read_) + " of the " +
                   std::to_string(frames_) + " frames the file announces; processing what is there");
    }
    return done;
}

std::unique_ptr<AudioReader> OpenForProcessing(const std::string& path) {
    auto reader = std::make_unique<AudioReader>(path);
    // A stream of unknown length reports -1 and passes; that it is empty would show at the first
    // read.
    if (reader->Frames() == 0) throw ToolError(reader->Name() + ": holds no audio");
    if (reader->Format().sampleRate < 1000)
        throw ToolError(reader->Name() + ": sample rate " +
                        std::to_string(reader->Format().sampleRate) +
                        " Hz is below the 1000 Hz this command needs");
    return reader;
}

// ---------------------------------------------------------------------------
// Writing

void CheckOutputName(const std::string& path, const std::vector<std::string>& inputs) {
    if (path.empty()) throw ToolError("no output file given");
    if (path == kStdioName) {
        for (const std::string& in : inputs)
            if (in == kStdioName)
                throw ToolError("-: standard input and standard output cannot be one file");
        return;
    }
    // This alone already rejects directories and links that lead nowhere.
    const OutputTarget target = ResolveOutput(path);
    for (const std::string& in : inputs)
        if ((!in.empty() && in == path) || SameFile(in, target.path))
            throw ToolError(path + ": is an input of this run; choose another output name");
    // A device or pipe exists already and is opened directly, so the directory checks do not
    // concern it.
    if (target.kind != OutputTarget::kReplace) return;
    struct stat st {};
    const std::string dir = DirectoryOf(target.path);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError(path + ": cannot create the output: no directory " + dir);
    // Write and search permission on the directory are what creating the temporary file and
    // renaming it require, not permission on an existing target.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw ToolError(path + ": cannot create the output in " + dir + ": " +
                        std::strerror(errno));
}

void CheckAudioOutputName(const std::string& path, const std::vector<std::string>& inputs) {
    CheckOutputName(path, inputs);
    // Called for its exception on an unknown extension; the result is not needed here.
    FormatForName(path);
}

// The order matters at destruction: libsndfile is closed first, and the output then removes an
// uncommitted temporary file.
struct AudioWriter::File {
    std::unique_ptr<OutputFile> output;
    SndfilePtr sndfile;
};

AudioWriter::AudioWriter(const std::string& path, const process::Format& format,
                         const std::vector<std::string>& inputs, int encoding)
    : file_(std::make_unique<File>()), path_(path), format_(format) {
    // Name and format are settled before the output is created, so a refusal leaves nothing on
    // disk.
    CheckAudioOutputName(path, inputs);
    OutputFormat container = FormatForName(path);
    SF_INFO info{};
    info.samplerate = format.sampleRate;
    info.channels = format.channels;
    info.format = container.major | SubFormat(container, format.bitsPerSample);
    // Tries the input's wider encoding first: 24-bit samples stay 24-bit in WAV, whereas FLAC
    // cannot hold floating point and falls back to 16-bit with a notice. Samples are still handed
    // over as 16-bit values and widened by libsndfile.
    if (!container.lossy && KeptEncoding(encoding)) {
        SF_INFO kept = info;
        kept.format = container.major | encoding;
        if (sf_format_check(&kept)) info = kept;
        else Notice(path + ": this container cannot hold the input's encoding; written as 16-bit");
    }
    if (!sf_format_check(&info))
        throw ToolError(path + ": this container cannot hold " +
                        std::to_string(format.bitsPerSample) + "-bit audio at " +
                        std::to_string(format.sampleRate) + " Hz");
    if (container.lossy) Notice(path + ": written as lossy Ogg Vorbis");
    file_->output = std::make_unique<OutputFile>(path);
    const int fd = file_->output->Fd();
    // From here on the OutputFile no longer closes the descriptor, so it is not closed a second
    // time when both objects go away. It keeps the duty to rename or delete the file.
    const bool close = file_->output->HandOver();
    file_->sndfile.reset(sf_open_fd(fd, SFM_WRITE, &info, close ? SF_TRUE : SF_FALSE));
    if (!file_->sndfile) {
        if (close) ::close(fd);
        std::string why = sf_strerror(nullptr);
        // Some containers need their header rewritten once the length is known, which a pipe does
        // not allow, so the message points to the one that streams.
        if (file_->output->Streamed())
            why += "; a stream cannot be rewound to finish this container's header, write .au there";
        throw ToolError(path + ": cannot write the output: " + why);
    }
}

AudioWriter::~AudioWriter() = default;

void AudioWriter::Write(const void* frames, std::int64_t count) {
    const auto* in = static_cast<const std::uint8_t*>(frames);
    const int channels = format_.channels;
    for (std::int64_t done = 0; done < count;) {
        std::int64_t n = std::min<std::int64_t>(kChunkFrames, count - done);
        std::size_t samples = static_cast<std::size_t>(n * channels);
        if (shorts_.size() < samples) shorts_.resize(samples);
        const std::uint8_t* at = in + done * format_.BytesPerFrame();
        if (format_.bitsPerSample == 8) {
            for (std::size_t i = 0; i < samples; ++i)
                shorts_[i] = static_cast<short>((at[i] - 128) * 256);
        } else {
            std::memcpy(shorts_.data(), at, samples * 2);
        }
        // A short count is treated as a failure, for instance a full disk, and is not tried again.
        if (sf_writef_short(file_->sndfile.get(), shorts_.data(), n) != n)
            throw ToolError(path_ + ": cannot write the output: " +
                            sf_strerror(file_->sndfile.get()));
        done += n;
    }
    written_ += count;
}

void AudioWriter::Commit() {
    // Closing flushes data and completes the header, so it must come before the rename. The
    // pointer is released first so that the deleter does not close it again, which also means that
    // nothing can be written after a commit.
    int closed = sf_close(file_->sndfile.release());
    if (closed != 0)
        throw ToolError(path_ + ": cannot finish the output: " + sf_error_number(closed));
    file_->output->Commit();
}

struct TextWriter::File {
    std::unique_ptr<OutputFile> output;
};

// As with audio, the name is checked before the temporary file is created. Text still pending when
// the writer is destroyed without a commit is dropped.
TextWriter::TextWriter(const std::string& path, const std::vector<std::string>& inputs)
    : file_(std::make_unique<File>()), path_(path) {
    CheckOutputName(path, inputs);
    file_->output = std::make_unique<OutputFile>(path);
}

TextWriter::~TextWriter() = default;

void TextWriter::Write(const std::string& text) {
    pending_ += text;
    // Small rows are gathered into blocks of at least 64 KiB, which saves a system call per row.
    if (pending_.size() >= 65536) Flush();
}

void TextWriter::Flush() {
    const char* p = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
        // The system may take fewer bytes than offered, so the pointer moves on by what was
        // accepted: 65536 offered and 4096 taken leaves 61440 for the next turn. An interrupted
        // call is repeated.
        ssize_t n = write(file_->output->Fd(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(path_ + ": cannot write: " + std::strerror(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    pending_.clear();
}

void TextWriter::Commit() {
    Flush();
    // The data must reach the disk before the rename, or a crash could leave an empty file in
    // place of the old one. EINVAL means that this kind of file cannot be synchronised and is
    // accepted; streams skip the step.
    if (!file_->output->Streamed() && fsync(file_->output->Fd()) != 0 && errno != EINVAL)
        throw ToolError(path_ + ": cannot write: " + std::strerror(errno));
    file_->output->Commit();
}

}  // namespace tarnolim::tool
