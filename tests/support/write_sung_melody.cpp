// Writes the generated sung melody as a 16-bit mono WAV file and its true
// pitch curve as CSV (time_s, cents, note, held), for judging a correction
// with tools outside the test suite.
//   tarnolim_sung_melody OUT.wav OUT.csv
#include <cstdint>
#include <cstdio>

#include "sung_melody.hpp"

using tarnolim::testing::SungMelody;

namespace {

void Put32(std::FILE* f, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xff), f);
}
void Put16(std::FILE* f, std::uint16_t v) {
    std::fputc(v & 0xff, f);
    std::fputc(v >> 8, f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnolim_sung_melody OUT.wav OUT.csv\n");
        return 2;
    }
    const auto samples = SungMelody::Render();
    std::FILE* wav = std::fopen(argv[1], "wb");
    if (!wav) return 2;
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fputs("RIFF", wav);
    Put32(wav, 36 + bytes);
    std::fputs("WAVEfmt ", wav);
    Put32(wav, 16);
    Put16(wav, 1);
    Put16(wav, 1);
    Put32(wav, SungMelody::kRate);
    Put32(wav, SungMelody::kRate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    std::fputs("data", wav);
    Put32(wav, bytes);
    for (std::int16_t s : samples) Put16(wav, static_cast<std::uint16_t>(s));
    std::fclose(wav);

    std::FILE* csv = std::fopen(argv[2], "w");
    if (!csv) return 2;
    std::fprintf(csv, "time_s,cents,note,target_cents,held,vibrato\n");
    for (double t = SungMelody::kLead; t < SungMelody::Duration(); t += 0.001) {
        int note = SungMelody::NoteAt(t);
        bool held = t > SungMelody::NoteStart(note) + 0.2 && t < SungMelody::NoteEnd(note) - 0.2;
        std::fprintf(csv, "%.3f,%.3f,%d,%d,%d,%d\n", t, SungMelody::TrueCents(t), note,
                     SungMelody::TargetCents(note), held ? 1 : 0, SungMelody::HasVibrato(note) ? 1 : 0);
    }
    std::fclose(csv);
    return 0;
}
