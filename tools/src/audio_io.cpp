#include "audio_io.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    m->pos = std::clamp<sf_count_t>(base + offset, 0, m->size);
    return m->pos;
}

sf_count_t MemoryRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    sf_count_t n = std::clamp<sf_count_t>(count, 0, m->size - m->pos);
    std::memcpy(ptr, m->data + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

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
volatile std::sig_atomic_t g_tempActive = 0;

extern "C" void RemoveTempAndDie(int sig) {
    if (g_tempActive) unlink(g_tempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Owns the temporary file from creation to the rename.
class TempOutput {
public:
    explicit TempOutput(const std::string& path) : path_(path) {
        std::string::size_type slash = path.find_last_of('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        temp_ = (slash == std::string::npos ? std::string() : dir) + "." + base + ".tmp-XXXXXX";
        if (temp_.size() >= sizeof g_tempPath) throw ToolError(path + ": path too long");
        std::vector<char> buf(temp_.begin(), temp_.end());
        buf.push_back('\0');
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, RemoveTempAndDie);
        fd_ = mkstemp(buf.data());
        if (fd_ < 0)
            throw ToolError(path + ": cannot create the output: " + std::strerror(errno));
        temp_.assign(buf.data());
        std::memcpy(g_tempPath, temp_.c_str(), temp_.size() + 1);
        g_tempActive = 1;
        // mkstemp creates the file private; give it the usual permissions.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    ~TempOutput() {
        if (fd_ >= 0) close(fd_);
        if (!committed_) unlink(temp_.c_str());
        g_tempActive = 0;
    }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    // Hands the descriptor over (to libsndfile, which closes it).
    int ReleaseFd() { return std::exchange(fd_, -1); }
    int Fd() const { return fd_; }
    void Commit() {
        if (rename(temp_.c_str(), path_.c_str()) != 0)
            throw ToolError(path_ + ": cannot move the output into place: " +
                            std::strerror(errno));
        committed_ = true;
    }

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

struct OutputFormat {
    int major;
    bool lossy;
};

std::string LowerExtension(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    std::string::size_type dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

OutputFormat FormatForName(const std::string& path) {
    std::string ext = LowerExtension(path);
    if (ext == "wav") return {SF_FORMAT_WAV, false};
    if (ext == "aif" || ext == "aiff") return {SF_FORMAT_AIFF, false};
    if (ext == "flac") return {SF_FORMAT_FLAC, false};
    if (ext == "ogg" || ext == "oga") return {SF_FORMAT_OGG, true};
    if (ext == "au" || ext == "snd") return {SF_FORMAT_AU, false};
    throw ToolError(path + ": cannot tell the output format from the name; use .wav, .aiff, "
                           ".flac, .ogg or .au");
}

int SubFormat(const OutputFormat& format, int bitsPerSample) {
    if (format.lossy) return SF_FORMAT_VORBIS;
    if (bitsPerSample == 16) return SF_FORMAT_PCM_16;
    return format.major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string InputName(const std::string& path) {
    return path.empty() ? std::string("(embedded speech clip)") : path;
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
    if (path.empty()) {
        SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
        file_->memory = MemoryFile{kSpeechClip, static_cast<sf_count_t>(kSpeechClipSize), 0};
        file_->sndfile.reset(sf_open_virtual(&io, SFM_READ, &info, &file_->memory));
        if (!file_->sndfile) throw ToolError(name_ + ": unreadable: " + sf_strerror(nullptr));
    } else {
        struct stat st {};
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
    format_.sampleRate = info.samplerate;
    format_.channels = info.channels;
    formatName_ = NameOfFormat(info.format);
    int sub = info.format & SF_FORMAT_SUBMASK;
    bool narrow = sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8;
    format_.bitsPerSample = narrow ? 8 : 16;
    converted_ = !(narrow || sub == SF_FORMAT_PCM_16);
    frames_ = info.frames == SF_COUNT_MAX ? -1 : info.frames;
    if (converted_) Notice(name_ + ": " + formatName_ + " converted to 16-bit for processing");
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
    while (done < maxFrames) {
        sf_count_t want = std::min<sf_count_t>(kChunkFrames, maxFrames - done);
        std::size_t samples = static_cast<std::size_t>(want * channels);
        if (shorts_.size() < samples) shorts_.resize(samples);
        if (converted_ && reals_.size() < samples) reals_.resize(samples);
        sf_count_t got = converted_ ? sf_readf_double(file_->sndfile.get(), reals_.data(), want)
                                    : sf_readf_short(file_->sndfile.get(), shorts_.data(), want);
        if (got <= 0) break;
        samples = static_cast<std::size_t>(got * channels);
        if (converted_)
            for (std::size_t i = 0; i < samples; ++i) {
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
    if (done == 0 && sf_error(file_->sndfile.get()) != SF_ERR_NO_ERROR)
        throw ToolError(name_ + ": cannot be read to the end: " +
                        sf_strerror(file_->sndfile.get()));
    read_ += done;
    return done;
}

std::unique_ptr<AudioReader> OpenForProcessing(const std::string& path) {
    auto reader = std::make_unique<AudioReader>(path);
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
    for (const std::string& in : inputs)
        if ((!in.empty() && in == path) || SameFile(in, path))
            throw ToolError(path + ": is an input of this run; choose another output name");
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw ToolError(path + ": is a directory; give an output file name");
    std::string::size_type slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError(path + ": cannot create the output: no directory " + dir);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw ToolError(path + ": cannot create the output in " + dir + ": " +
                        std::strerror(errno));
}

void CheckAudioOutputName(const std::string& path, const std::vector<std::string>& inputs) {
    CheckOutputName(path, inputs);
    FormatForName(path);
}

struct AudioWriter::File {
    std::unique_ptr<TempOutput> temp;
    SndfilePtr sndfile;
};

AudioWriter::AudioWriter(const std::string& path, const process::Format& format,
                         const std::vector<std::string>& inputs)
    : file_(std::make_unique<File>()), path_(path), format_(format) {
    CheckAudioOutputName(path, inputs);
    OutputFormat container = FormatForName(path);
    SF_INFO info{};
    info.samplerate = format.sampleRate;
    info.channels = format.channels;
    info.format = container.major | SubFormat(container, format.bitsPerSample);
    if (!sf_format_check(&info))
        throw ToolError(path + ": this container cannot hold " +
                        std::to_string(format.bitsPerSample) + "-bit audio at " +
                        std::to_string(format.sampleRate) + " Hz");
    if (container.lossy) Notice(path + ": written as lossy Ogg Vorbis");
    file_->temp = std::make_unique<TempOutput>(path);
    file_->sndfile.reset(sf_open_fd(file_->temp->ReleaseFd(), SFM_WRITE, &info, SF_TRUE));
    if (!file_->sndfile)
        throw ToolError(path + ": cannot write the output: " + sf_strerror(nullptr));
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
        if (sf_writef_short(file_->sndfile.get(), shorts_.data(), n) != n)
            throw ToolError(path_ + ": cannot write the output: " +
                            sf_strerror(file_->sndfile.get()));
        done += n;
    }
    written_ += count;
}

void AudioWriter::Commit() {
    int closed = sf_close(file_->sndfile.release());
    if (closed != 0)
        throw ToolError(path_ + ": cannot finish the output: " + sf_error_number(closed));
    file_->temp->Commit();
}

struct TextWriter::File {
    std::unique_ptr<TempOutput> temp;
};

TextWriter::TextWriter(const std::string& path, const std::vector<std::string>& inputs)
    : file_(std::make_unique<File>()), path_(path) {
    CheckOutputName(path, inputs);
    file_->temp = std::make_unique<TempOutput>(path);
}

TextWriter::~TextWriter() = default;

void TextWriter::Write(const std::string& text) {
    pending_ += text;
    if (pending_.size() >= 65536) Flush();
}

void TextWriter::Flush() {
    const char* p = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
        ssize_t n = write(file_->temp->Fd(), p, left);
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
    if (fsync(file_->temp->Fd()) != 0 && errno != EINVAL)
        throw ToolError(path_ + ": cannot write: " + std::strerror(errno));
    file_->temp->Commit();
}

}  // namespace tarnolim::tool
