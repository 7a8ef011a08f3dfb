#!/bin/sh
# Checks that the library's own objects do their double arithmetic in SSE2,
# as on x86-64, and not on the x87 unit (whose 80-bit registers would round
# differently). x87 instructions that only move values are allowed: the i386
# calling convention returns doubles in st(0), and 64-bit integers convert
# through fild/fistp (exact, or rounded once as SSE2 would).
# usage: check_sse2.sh OBJDUMP ARCHIVE
set -eu
objdump_tool=$1 archive=$2
found=$("$objdump_tool" -d --no-show-raw-insn -C "$archive" | awk '
  /file format/ { obj = $1 }
  /^[0-9a-f]+ <.*>:$/ { fn = $0 }
  $2 ~ /^f(mul|div|sub|sqrt|sin|cos|sincos|patan|ptan|yl2x|yl2xp1|2xm1|prem|prem1|scale|rndint|com|ucom|comi|ucomi)/ ||
  $2 ~ /^fadd(l|p)?$/ || $2 ~ /^fi(add|mul|sub|div)/ { print obj, fn, $2 }')
if [ -n "$found" ]; then
  echo "x87 arithmetic in the library's objects (SSE2 doubles expected):" >&2
  echo "$found" | sort -u >&2
  exit 1
fi
echo "double arithmetic of the library's objects is SSE2"
