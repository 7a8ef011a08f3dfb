#!/bin/sh
# The library keeps no mutable state between calls: its objects may define
# code and read-only data, but no writable data or zero-initialised storage
# (which is where a global, a static member or a function-local static lands).
# usage: check_globals.sh NM ARCHIVE
set -eu
nm_tool=$1 archive=$2
found=$("$nm_tool" -C --defined-only "$archive" 2>/dev/null | awk '$2 ~ /^[bBdDgGsS]$/ { $1 = ""; print }')
if [ -n "$found" ]; then
  echo "writable data defined in the library:" >&2
  echo "$found" >&2
  exit 1
fi
echo "no writable data in the library's objects"
