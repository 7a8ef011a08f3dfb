#!/bin/sh
# Checks the export and import tables of tarnolim.dll with the toolchain's
# objdump: a 32-bit x86 module named tarnolim.dll that exports, by name only,
# exactly the names of the export lists, undecorated, and imports only
# system DLLs (no libgcc, libstdc++ or winpthread beside it).
# usage: check_module.sh OBJDUMP MODULE LIST_DIR
set -eu
objdump_tool=$1 module=$2 lists=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

"$objdump_tool" -p "$module" > "$tmp/headers"
"$objdump_tool" -f "$module" > "$tmp/file"

if ! grep -q 'file format pei-i386' "$tmp/file"; then
  echo "not a 32-bit x86 module:" >&2; cat "$tmp/file" >&2; fail=1
fi

cat "$lists"/*.txt | tr -d '\r' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; /^$/d' | sort > "$tmp/expected"
if [ "$(sort -u "$tmp/expected" | wc -l)" -ne "$(wc -l < "$tmp/expected")" ]; then
  echo "a name is listed twice" >&2; fail=1
fi

# Names of the export directory: the rows of "[Ordinal/Name Pointer] Table".
awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
     on && /^[[:space:]]*$/ { on = 0 }
     on { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }' \
  "$tmp/headers" | sort > "$tmp/actual"
if ! diff -u "$tmp/expected" "$tmp/actual"; then
  echo "exported names differ from the export lists (- listed, + exported)" >&2; fail=1
fi
# Undecorated cdecl names: no stdcall/fastcall suffix, no leading underscore.
if grep -E '@|^_' "$tmp/actual" >&2; then
  echo "decorated export names" >&2; fail=1
fi
module_name=$(awk '/^Name[[:space:]]/ { print $3; exit }' "$tmp/headers")
if [ "$module_name" != tarnolim.dll ]; then
  echo "export directory names the module '$module_name', not tarnolim.dll" >&2; fail=1
fi
# Every exported address has a name: nothing is exported by ordinal alone.
addresses=$(awk '/Export Address Table[[:space:]]+[0-9a-fA-F]+$/ && !seen { print $NF; seen = 1 }' "$tmp/headers")
if [ -n "$addresses" ] && [ $((0x$addresses)) -ne "$(wc -l < "$tmp/actual")" ]; then
  echo "the export address table has $((0x$addresses)) entries for $(wc -l < "$tmp/actual") names" >&2
  fail=1
fi

# Imports: system DLLs only.
awk '/DLL Name:/ { print $3 }' "$tmp/headers" | sort -u > "$tmp/imports"
if [ ! -s "$tmp/imports" ]; then
  echo "no import table found" >&2; fail=1
fi
while read -r dll; do
  case $(printf '%s' "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll|msvcrt.dll|ucrtbase.dll|ntdll.dll|user32.dll|advapi32.dll|api-ms-win-*.dll) ;;
    *) echo "imports $dll, which is not a system DLL" >&2; fail=1 ;;
  esac
done < "$tmp/imports"

[ "$fail" = 0 ] || exit 1
echo "$(wc -l < "$tmp/actual") exports match the lists; imports: $(tr '\n' ' ' < "$tmp/imports")"
