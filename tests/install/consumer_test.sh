#!/bin/sh
# usage: consumer_test.sh BUILD_DIR CONSUMER_SOURCE WORK_DIR CMAKE
set -eu
build=$1 src=$2 work=$3 cmake=$4
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"
test -f "$prefix/include/tarnolim.h"

# CMake package.
"$cmake" -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/configure.log"
"$cmake" --build "$work/cmake-build" > "$work/build.log"
LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$work/cmake-build/consumer"

# pkg-config.
pcdir=$(dirname "$(find "$prefix" -name tarnolim.pc | head -n 1)")
cflags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags tarnolim)
libs=$(PKG_CONFIG_PATH="$pcdir" pkg-config --libs tarnolim)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror $cflags "$src/main.c" -o "$work/pc-consumer" $libs
LD_LIBRARY_PATH="$pcdir/..:${LD_LIBRARY_PATH:-}" "$work/pc-consumer"
