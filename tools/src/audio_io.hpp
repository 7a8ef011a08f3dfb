// Audio files in and out of the library's buffer layout.
//
// Reading accepts every format libsndfile reads. 8-bit and 16-bit PCM are kept
// at their own width; every other sample format is converted to 16-bit with a
// notice. Writing goes to a temporary file beside the destination that is
// renamed into place only once it is complete, so a failed run leaves no
// half-written output behind and never touches an existing file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnolim::tool {

// Longest input the tool takes: every byte count and position the library
// receives stays far inside the int range (4 bytes per frame, 4x stretch).
inline constexpr std::int64_t kMaxFrames = std::int64_t{1} << 26;

// Interleaved PCM in the library's layout: 8-bit unsigned (silence 128) or
// 16-bit signed native-endian, 1 or 2 channels.
struct Audio {
    int sampleRate = 0;
    int channels = 1;
    int bitsPerSample = 16;
    std::vector<std::uint8_t> bytes;
    std::string formatName;  // the file's container and encoding, for info
    bool converted = false;  // the file's samples were converted to 16-bit

    int BytesPerFrame() const { return channels * (bitsPerSample / 8); }
    std::int64_t Frames() const {
        return static_cast<std::int64_t>(bytes.size()) / BytesPerFrame();
    }
    void* Data() { return bytes.data(); }
    const void* Data() const { return bytes.data(); }
    // Sample s (frame * channels + channel) on the 16-bit scale.
    int Sample16(std::int64_t s) const;
};

// An empty buffer of the given format holding frames frames of silence.
Audio SilentLike(const Audio& format, std::int64_t frames);

// Reads a file; an empty path reads the embedded speech clip. Throws
// ToolError naming the file for anything it cannot take.
Audio ReadAudio(const std::string& path);

// Name shown for the input: the path, or the embedded clip.
std::string InputName(const std::string& path);

// Writes audio to path through a temporary file and a rename. The container
// follows the extension (.wav .aif .aiff .flac .ogg .au). Refuses to replace
// any of the inputs.
void WriteAudio(const std::string& path, const Audio& audio,
                const std::vector<std::string>& inputs);

// Writes text to path the same way (used for CSV output).
void WriteText(const std::string& path, const std::string& text,
               const std::vector<std::string>& inputs);

// Throws unless path can be an output: not an input, not a directory, in a
// directory that exists. Commands check before their work, not after it.
void CheckOutputName(const std::string& path, const std::vector<std::string>& inputs);
// The same, and the extension names a container WriteAudio knows.
void CheckAudioOutputName(const std::string& path, const std::vector<std::string>& inputs);

}  // namespace tarnolim::tool
