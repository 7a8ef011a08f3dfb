#!/bin/sh
# usage: installed_test.sh BUILD_DIR WORK_DIR CMAKE PYTHON SITE_RELATIVE
# Installs the build into a scratch prefix and imports the package from
# there alone: the modules must find the libraries through their own
# run path, with nothing on LD_LIBRARY_PATH.
set -eu
build=$1 work=$2 cmake=$3 python=$4 site=$5
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"
cd "$work"
env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$site" "$python" - "$prefix" <<'PY'
import sys
import numpy as np
import tarnolim
import tarnolim.raw as raw
prefix = sys.argv[1]
for module in (tarnolim, raw, tarnolim._process):
    assert module.__file__.startswith(prefix), module.__file__
assert raw.ZQ_GetDllVer() == 130
x = (np.sin(np.arange(22050) * 0.05) * 10000).astype(np.int16)
assert len(tarnolim.stretch(x, 22050, 1.5)) == 33075
print("installed package imports and runs from", prefix)
PY
