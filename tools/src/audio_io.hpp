// Audio files in and out of the library's buffer layout, block by block.
//
// Reading accepts every format libsndfile reads. 8-bit and 16-bit PCM are kept
// at their own width; every other sample format is processed as 16-bit with a
// notice, and written back in the input's own encoding where the output's
// container can hold it. Writing goes to a temporary file beside the
// destination that is renamed into place only once it is complete, so a
// failed run leaves no half-written output behind and never touches an
// existing file. Only a regular file (or nothing) is ever renamed over: a
// symbolic link is followed to its file, and a device or pipe is written
// through. "-" is standard input or output.
#pragma once

#include <tarnolim/process.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnolim::tool {

// The input name that asks for the embedded speech clip.
inline constexpr const char* kClipName = "@clip";
// Standard input or output.
inline constexpr const char* kStdioName = "-";

// Highest sample rate taken: what the fastest audio formats use.
inline constexpr int kMaxSampleRate = 768000;

// Name shown for an input: the path, the embedded clip or standard input.
std::string InputName(const std::string& path);

// An input file read block by block; kClipName reads the embedded speech
// clip, kStdioName standard input.
class AudioReader {
public:
    // Opens the file; throws ToolError naming it for anything it cannot take.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::string& Name() const { return name_; }
    const process::Format& Format() const { return format_; }
    // Frames the file says it holds; -1 when the stream does not say.
    std::int64_t Frames() const { return frames_; }
    // Frames read so far, and their duration.
    std::int64_t FramesRead() const { return read_; }
    double Seconds() const { return static_cast<double>(read_) / format_.sampleRate; }
    // Container and encoding, for info; and whether samples are converted.
    const std::string& FormatName() const { return formatName_; }
    bool Converted() const { return converted_; }
    // The file's sample encoding (libsndfile's subtype), kept for outputs.
    int Encoding() const { return encoding_; }

    // Reads up to maxFrames frames into dest in the library's layout;
    // returns how many, 0 at the end. Throws on a read error.
    std::int64_t Read(void* dest, std::int64_t maxFrames);

private:
    struct File;
    std::unique_ptr<File> file_;
    std::string name_;
    process::Format format_;
    std::int64_t frames_ = -1;
    std::int64_t read_ = 0;
    std::string formatName_;
    bool converted_ = false;
    int encoding_ = 0;
    bool ended_ = false;
    std::vector<short> shorts_;
    std::vector<double> reals_;
};

// An input for a processing command: some audio at a rate of 1000 Hz or more,
// where blocks and segments of tens of milliseconds hold enough frames.
std::unique_ptr<AudioReader> OpenForProcessing(const std::string& path);

// An output written block by block through a temporary file and a rename.
// The container follows the extension (.wav .aif .aiff .flac .ogg .au;
// standard output is written as .au, the container that streams).
class AudioWriter {
public:
    // Checks the name (never one of the inputs) and creates the temporary
    // file, so an output that cannot be written fails before any work.
    // encoding (an input's Encoding(), 0 for none) is kept where the
    // container can hold it; otherwise the samples are written at the width
    // they were processed at.
    AudioWriter(const std::string& path, const process::Format& format,
                const std::vector<std::string>& inputs, int encoding = 0);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    void Write(const void* frames, std::int64_t count);
    // Completes the file and moves it into place.
    void Commit();
    std::int64_t Frames() const { return written_; }
    double Seconds() const { return static_cast<double>(written_) / format_.sampleRate; }
    // The output's name as messages show it.
    std::string Name() const { return path_ == kStdioName ? "(standard output)" : path_; }

private:
    struct File;
    std::unique_ptr<File> file_;
    std::string path_;
    process::Format format_;
    std::int64_t written_ = 0;
    std::vector<short> shorts_;
};

// A text output (CSV) written the same way.
class TextWriter {
public:
    TextWriter(const std::string& path, const std::vector<std::string>& inputs);
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void Write(const std::string& text);
    void Commit();

private:
    void Flush();

    struct File;
    std::unique_ptr<File> file_;
    std::string path_;
    std::string pending_;
};

// Throws unless path can be an output: not an input, not a directory, in a
// directory that exists. Commands check before their work, not after it.
void CheckOutputName(const std::string& path, const std::vector<std::string>& inputs);
// The same, and the extension names a container AudioWriter knows.
void CheckAudioOutputName(const std::string& path, const std::vector<std::string>& inputs);

}  // namespace tarnolim::tool
