#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the tool, the benchmarks
# and the Windows leg need. Safe to run again: it only installs what is missing.
#   scripts/setup.sh            everything
#   scripts/setup.sh --no-wine  everything but the Windows cross build and Wine
set -euo pipefail

want_wine=1
[ "${1:-}" = "--no-wine" ] && want_wine=0

packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libcli11-dev
  espeak-ng sox
  libsoundtouch-dev librubberband-dev libfftw3-dev libaubio-dev libkissfft-dev
  soundstretch rubberband-cli aubio-tools
  libsoxr-dev libcairo2-dev fonts-dejavu-core
  python3 python3-dev python3-numpy python3-pytest python3-soundfile pybind11-dev
  clang libclang-rt-14-dev
)
if [ "$want_wine" = 1 ]; then
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32)
fi

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
if [ "$want_wine" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
