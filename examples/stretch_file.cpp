// Stretches a sound file by a factor, block by block, through the
// processing library: memory stays the same for a file of any length.
//   stretch_file IN.wav OUT.wav 1.25
#include <sndfile.h>
#include <tarnolim/process.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tp = tarnolim::process;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: stretch_file IN OUT FACTOR\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
    if (in == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    // libsndfile hands out 16-bit samples, the library's 16-bit layout.
    const tp::Format format{info.samplerate, info.channels, 16};
    tp::StretchSettings settings;
    settings.factor = std::atof(argv[3]);
    std::unique_ptr<tp::Processor> stretch;
    if (tp::Status s = tp::CreateStretch(format, settings, {}, stretch); s != tp::Status::kOk) {
        std::fprintf(stderr, "stretch: %s\n", tp::StatusText(s));
        return 1;
    }
    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = info.channels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
    if (out == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[2], sf_strerror(nullptr));
        return 1;
    }

    const sf_count_t kBlock = 4096;
    std::vector<short> block(kBlock * info.channels), made(kBlock * info.channels);
    auto drain = [&] {
        while (std::int64_t n = stretch->Retrieve(made.data(), kBlock)) sf_writef_short(out, made.data(), n);
    };
    while (sf_count_t n = sf_readf_short(in, block.data(), kBlock)) {
        if (stretch->Process(block.data(), n) != tp::Status::kOk) return 1;
        drain();
    }
    if (stretch->Finish() != tp::Status::kOk) return 1;
    drain();
    sf_close(in);
    sf_close(out);
    return 0;
}
