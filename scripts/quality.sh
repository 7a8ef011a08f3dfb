#!/usr/bin/env bash
# Sound quality of the tool's transformations and analysis, next to the peers
# installed from Debian (soundstretch, rubberband R2 and R3, sox, aubiopitch),
# all run on the same inputs in the same run: generated tones, espeak-ng
# voices, and any WAV files named on the command line.
#   scripts/quality.sh [--tool PATH] [--keep DIR] [--only ROWS] [FILE.wav ...]
# Without --tool the tool of build/release (or build/rel) is used. ROWS is a
# comma-separated list of row names (aliasing, delay, voices, onsets, flutter,
# formant, vibrato, speech, agree). Needs Debian's python3 with numpy and soundfile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=""
for candidate in "$root/build/release/tools/tarnolim" "$root/build/rel/tools/tarnolim"; do
  if [ -z "$tool" ] && [ -x "$candidate" ]; then tool=$candidate; fi
done
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  echo "quality: no tool found; build it (cmake --build build/release) or pass --tool PATH" >&2
  exit 2
fi
exec /usr/bin/python3 "$root/scripts/quality.py" --tool "$tool" ${args[@]+"${args[@]}"}
