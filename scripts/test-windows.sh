#!/usr/bin/env bash
# The 32-bit Windows leg: cross-builds tarnolim.dll, the test programs and the
# host program with mingw-w64 for i686, checks the module's export and import
# tables, runs the test programs and the host under Wine, and compares the
# host's results with those of the Linux library built from the same sources.
#   scripts/test-windows.sh
#   TARNOLIM_JOBS=N       parallel build and test jobs (default: nproc)
# Works unattended: no display, no input; one Wine prefix per run, removed at
# the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=${TARNOLIM_JOBS:-$(nproc 2>/dev/null || echo 2)}
cross=build/windows
linux=build/windows-linux
common=(-DCMAKE_BUILD_TYPE=Release -DTARNOLIM_BUILD_BENCHMARKS=OFF -DTARNOLIM_BUILD_TOOLS=OFF
        -DTARNOLIM_BUILD_EXAMPLES=OFF -DTARNOLIM_BUILD_FUZZERS=OFF)

echo "-- cross build (i686-w64-mingw32)"
cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" "${common[@]}" >/dev/null
cmake --build "$cross" -j "$jobs"

# The Linux reference: the Release tree of scripts/test.sh when it is there
# (already built), else a tree of the library and the host alone.
if grep -qs '^TARNOLIM_BUILD_TESTS:BOOL=ON' build/release/CMakeCache.txt; then
  linux=build/release
else
  cmake -S . -B "$linux" "${common[@]}" >/dev/null
fi
echo "-- Linux reference build ($linux)"
cmake --build "$linux" -j "$jobs" --target tarnolim tarnolim_host

# One Wine prefix for the whole run: 32-bit, no debug output, no Mono or Gecko
# installers, no display.
winetmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnolim-wine.XXXXXX")
export WINEPREFIX="$winetmp/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=${HOME:-$winetmp}
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$winetmp"
}
trap cleanup EXIT

echo "-- Wine prefix"
# One persistent server for the whole run, started before the prefix is
# initialised: the services that initialisation starts then belong to it and
# stay up, so no test program starts them (they would inherit its output and
# keep CTest waiting).
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
timeout 300 wineboot --init </dev/null >/dev/null 2>&1

echo "-- tests under Wine"
ctest --test-dir "$cross" --output-on-failure -j "$jobs" --timeout 600 -LE math_differences </dev/null
echo "-- cases whose doubles depend on the math library (tests/windows/math_differences.txt; report only)"
ctest --test-dir "$cross" --output-on-failure -j "$jobs" --timeout 600 -L math_differences </dev/null \
  | grep -E 'Failure|Which is|Expected|FAILED  \]|tests passed' || true

echo "-- host program: Windows against Linux"
"$linux/tests/windows/tarnolim_host" "$root/$linux/libtarnolim.so" "$root/tests/abi/exports" \
  > "$winetmp/linux.txt"
status=0
timeout 300 wine "$cross/tests/windows/tarnolim_host.exe" "$root/$cross/tarnolim.dll" "$root/tests/abi/exports" \
  "$winetmp/linux.txt" </dev/null | tr -d '\r' > "$winetmp/windows.txt" || status=$?
grep -E '^(called|compare)' "$winetmp/windows.txt" || true
if [ "$status" != 0 ]; then
  echo "the Windows host run failed (status $status)" >&2
  exit 1
fi
echo "-- windows leg passed"
