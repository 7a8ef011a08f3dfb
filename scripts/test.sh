#!/usr/bin/env bash
# The whole test suite: a Release build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build of the library, its tests and tools, each
# run under CTest, the fuzz targets for 20 seconds each, then the 32-bit
# Windows leg under Wine.
#   TARNOLIM_SKIP_WINDOWS=1 scripts/test.sh   skips the Windows leg
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "${TARNOLIM_SKIP_WINDOWS:-0}" = 1 ]; then
  bash scripts/setup.sh --no-wine
else
  bash scripts/setup.sh
fi

jobs=$(nproc 2>/dev/null || echo 2)

run_leg() {
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE="$1" "${@:2}" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}

run_leg release Release
# A request for more memory than exists must come back as a failed allocation,
# as it does outside the sanitizers, so the out-of-memory paths stay testable.
export ASAN_OPTIONS=allocator_may_return_null=1
# Benchmarks and the example host add nothing under the sanitizers.
run_leg sanitize RelWithDebInfo -DTARNOLIM_SANITIZE=ON -DTARNOLIM_BUILD_BENCHMARKS=OFF \
  -DTARNOLIM_BUILD_EXAMPLES=OFF

echo "== fuzz"
bash scripts/fuzz.sh 20

if [ "${TARNOLIM_SKIP_WINDOWS:-0}" != 1 ] && [ -f scripts/test-windows.sh ]; then
  echo "== windows"
  bash scripts/test-windows.sh
fi
echo "== all legs passed"
