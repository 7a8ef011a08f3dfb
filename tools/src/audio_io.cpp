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
#include <memory>
#include <utility>

#include "tool_error.hpp"

namespace tarnolim::tool {

extern const std::uint8_t kSpeechClip[];
extern const std::size_t kSpeechClipSize;

namespace {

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

std::string FormatName(int format) {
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

Audio ReadOpened(SNDFILE* file, const SF_INFO& info, const std::string& name) {
    if (info.channels != 1 && info.channels != 2)
        throw ToolError(name + ": " + std::to_string(info.channels) +
                        " channels; only mono and stereo are supported");
    if (info.samplerate <= 0)
        throw ToolError(name + ": invalid sample rate " + std::to_string(info.samplerate));
    Audio audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    audio.formatName = FormatName(info.format);
    int sub = info.format & SF_FORMAT_SUBMASK;
    audio.bitsPerSample = (sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8) ? 8 : 16;
    audio.converted = !(sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8 ||
                        sub == SF_FORMAT_PCM_16);
    // Some streams do not know their length (SF_COUNT_MAX); the read loop
    // below enforces the limit for those.
    if (info.frames > kMaxFrames && info.frames != SF_COUNT_MAX)
        throw ToolError(name + ": too long (" + std::to_string(info.frames) +
                        " frames; at most " + std::to_string(kMaxFrames) + ")");

    // 8- and 16-bit PCM come back from libsndfile as 16-bit values; 8-bit
    // data as (byte - 128) << 8, so shifting back gives the stored bytes
    // exactly. Every other encoding is read as normalised doubles and brought
    // to 16 bits by rounding, saturated at full scale.
    std::vector<short> chunk(static_cast<std::size_t>(kChunkFrames * info.channels));
    std::vector<double> real(audio.converted ? chunk.size() : 0);
    std::int64_t frames = 0;
    for (;;) {
        sf_count_t got = audio.converted ? sf_readf_double(file, real.data(), kChunkFrames)
                                         : sf_readf_short(file, chunk.data(), kChunkFrames);
        if (got <= 0) break;
        if (frames + got > kMaxFrames)
            throw ToolError(name + ": too long (more than " + std::to_string(kMaxFrames) +
                            " frames)");
        std::size_t samples = static_cast<std::size_t>(got * info.channels);
        if (audio.converted)
            for (std::size_t i = 0; i < samples; ++i) {
                double v = std::nearbyint(real[i] * 32768.0);
                chunk[i] = static_cast<short>(!(v == v) ? 0.0 : std::clamp(v, -32768.0, 32767.0));
            }
        std::size_t at = audio.bytes.size();
        if (audio.bitsPerSample == 8) {
            audio.bytes.resize(at + samples);
            for (std::size_t i = 0; i < samples; ++i)
                audio.bytes[at + i] = static_cast<std::uint8_t>((chunk[i] >> 8) + 128);
        } else {
            audio.bytes.resize(at + samples * 2);
            std::memcpy(audio.bytes.data() + at, chunk.data(), samples * 2);
        }
        frames += got;
    }
    if (sf_error(file) != SF_ERR_NO_ERROR)
        throw ToolError(name + ": cannot be read to the end: " + sf_strerror(file));
    if (audio.converted)
        Notice(name + ": " + audio.formatName + " converted to 16-bit for processing");
    return audio;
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

void Notice(const std::string& message) {
    std::fprintf(stderr, "tarnolim: notice: %s\n", message.c_str());
}

int Audio::Sample16(std::int64_t s) const {
    if (bitsPerSample == 8)
        return (static_cast<int>(bytes[static_cast<std::size_t>(s)]) - 128) * 256;
    std::int16_t v;
    std::memcpy(&v, bytes.data() + 2 * s, 2);
    return v;
}

Audio SilentLike(const Audio& format, std::int64_t frames) {
    Audio audio;
    audio.sampleRate = format.sampleRate;
    audio.channels = format.channels;
    audio.bitsPerSample = format.bitsPerSample;
    audio.bytes.assign(static_cast<std::size_t>(frames * format.BytesPerFrame()),
                       format.bitsPerSample == 8 ? 128 : 0);
    return audio;
}

std::string InputName(const std::string& path) {
    return path.empty() ? std::string("(embedded speech clip)") : path;
}

Audio ReadAudio(const std::string& path) {
    SF_INFO info{};
    if (path.empty()) {
        SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
        MemoryFile memory{kSpeechClip, static_cast<sf_count_t>(kSpeechClipSize), 0};
        SndfilePtr file(sf_open_virtual(&io, SFM_READ, &info, &memory));
        if (!file) throw ToolError(InputName(path) + ": unreadable: " + sf_strerror(nullptr));
        return ReadOpened(file.get(), info, InputName(path));
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw ToolError(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory, not an audio file");
    if (access(path.c_str(), R_OK) != 0)
        throw ToolError(path + ": cannot open: " + std::strerror(errno));
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file)
        throw ToolError(path + ": not a readable audio file (" + sf_strerror(nullptr) + ")");
    return ReadOpened(file.get(), info, path);
}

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

void WriteAudio(const std::string& path, const Audio& audio,
                const std::vector<std::string>& inputs) {
    CheckAudioOutputName(path, inputs);
    OutputFormat format = FormatForName(path);
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    info.format = format.major | SubFormat(format, audio.bitsPerSample);
    if (!sf_format_check(&info))
        throw ToolError(path + ": this container cannot hold " +
                        std::to_string(audio.bitsPerSample) + "-bit audio at " +
                        std::to_string(audio.sampleRate) + " Hz");
    if (format.lossy) Notice(path + ": written as lossy Ogg Vorbis");

    TempOutput temp(path);
    SndfilePtr file(sf_open_fd(temp.ReleaseFd(), SFM_WRITE, &info, SF_TRUE));
    if (!file) throw ToolError(path + ": cannot write the output: " + sf_strerror(nullptr));

    std::int64_t frames = audio.Frames();
    std::vector<short> chunk(static_cast<std::size_t>(kChunkFrames * audio.channels));
    for (std::int64_t done = 0; done < frames;) {
        std::int64_t n = std::min<std::int64_t>(kChunkFrames, frames - done);
        std::int64_t first = done * audio.channels;
        for (std::int64_t i = 0; i < n * audio.channels; ++i)
            chunk[static_cast<std::size_t>(i)] = static_cast<short>(audio.Sample16(first + i));
        if (sf_writef_short(file.get(), chunk.data(), n) != n)
            throw ToolError(path + ": cannot write the output: " + sf_strerror(file.get()));
        done += n;
    }
    int closed = sf_close(file.release());
    if (closed != 0)
        throw ToolError(path + ": cannot finish the output: " + sf_error_number(closed));
    temp.Commit();
}

void WriteText(const std::string& path, const std::string& text,
               const std::vector<std::string>& inputs) {
    CheckOutputName(path, inputs);
    TempOutput temp(path);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(temp.Fd(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(path + ": cannot write: " + std::strerror(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fsync(temp.Fd()) != 0 && errno != EINVAL)
        throw ToolError(path + ": cannot write: " + std::strerror(errno));
    temp.Commit();
}

}  // namespace tarnolim::tool
