#!/usr/bin/env bash
# The main job on the embedded default: builds the library and the tarnolim
# tool, then runs it on the speech clip built into the tool. It prints the
# clip's pitch curve summary and writes a 1.25x stretch, a +3 semitone shift
# and a formant shift, with the clip itself beside them, to out/demo/.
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

failed=0
step() {
  if ! "$tool" "$@"; then
    echo "demo: 'tarnolim $*' failed" >&2
    failed=1
  fi
}

echo "== the embedded speech clip"
step info
echo
echo "== its pitch curve (tarnolim analyze prints every point; --csv writes them)"
step analyze --summary --csv "$out/clip-pitch.csv"
echo
echo "== transformations"
step clip "$out/clip.wav"
step stretch "$out/stretch-1.25x.wav" --factor 1.25
step pitch "$out/pitch-plus3.wav" --semitones 3
step formant "$out/formant-1.2.wav" --ratio 1.2
echo
echo "The outputs are in $(cd "$out" && pwd):"
ls -l "$out"
exit "$failed"
