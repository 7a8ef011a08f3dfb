#!/usr/bin/env bash
# The main job on the embedded default: builds the library and the tarnolim
# tool, then runs it on the speech clip built into the tool. It prints the
# clip's pitch curve summary and writes a 1.25x stretch, a +3 semitone shift
# and a formant shift, with the clip itself beside them, to out/demo/, and
# the clip's pitch picture and a pitch-corrected take of it with its picture.
#   scripts/demo.sh [OUTPUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh --no-wine
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target tarnolim tarnolim_tool
tool=build/release/tools/tarnolim
out=${1:-out/demo}
mkdir -p "$out"
# The clip is never written over a file, so clear the last run's outputs.
rm -f "$out"/clip.wav "$out"/clip-pitch.csv "$out"/stretch-1.25x.wav "$out"/pitch-plus3.wav \
  "$out"/formant-1.2.wav "$out"/clip-pitch.png "$out"/clip-tuned.wav "$out"/clip-tuned.png

echo "== the embedded speech clip"
"$tool" info @clip
echo
echo "== its pitch curve (every point in $out/clip-pitch.csv)"
"$tool" analyze @clip --summary --csv "$out/clip-pitch.csv"
echo
echo "== transformations"
"$tool" clip "$out/clip.wav"
"$tool" stretch @clip "$out/stretch-1.25x.wav" --factor 1.25
"$tool" pitch @clip "$out/pitch-plus3.wav" --semitones 3
"$tool" formant @clip "$out/formant-1.2.wav" --ratio 1.2
echo
echo "== pictures of pitch, and the clip's intonation corrected"
"$tool" plot @clip "$out/clip-pitch.png" --spectrum
"$tool" tune @clip "$out/clip-tuned.wav" --report --plot "$out/clip-tuned.png"
echo
echo "== their pitch: the stretch and the formant shift keep it, the shift raises it, the"
echo "   correction keeps its range and moves it toward the semitones"
for f in stretch-1.25x pitch-plus3 formant-1.2 clip-tuned; do
  "$tool" analyze "$out/$f.wav" --summary
done
echo
echo "The outputs are in $(cd "$out" && pwd):"
ls -l "$out"
