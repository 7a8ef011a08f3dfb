#!/usr/bin/env bash
# The main job on the embedded default: builds the library and runs the
# example host, which loads it by name and prints its versions and a few
# pitch conversions.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh --no-wine
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target tarnolim tarnolim_example_host
build/release/examples/tarnolim_example_host
