#!/usr/bin/env bash
# Pitch correction measured on the generated sung melody and on the speech
# clip, judged by aubio's yinfft beside the library's own analysis: landing,
# vibrato and glides kept, strength, cleanliness, length, speech, speed.
#   scripts/tune-quality.sh [WORKDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh --no-wine
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target tarnolim_tool tarnolim_sung_melody
/usr/bin/python3 scripts/tune_quality.py build/release/tools/tarnolim \
  build/release/tests/process/tarnolim_sung_melody "${1:-out/tune-quality}"
