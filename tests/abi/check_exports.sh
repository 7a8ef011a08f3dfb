#!/bin/sh
# Compares the names a built module exports with the export lists.
# usage: check_exports.sh NM MODULE LIST_DIR
set -eu
nm_tool=$1 module=$2 lists=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat "$lists"/*.txt | sed '/^[[:space:]]*$/d' | sort > "$tmp/expected"
"$nm_tool" -D --defined-only "$module" | awk '$2 ~ /^[TtWwDdBbRr]$/ { print $3 }' \
  | sed 's/@.*//' | grep -v '^TARNOLIM_1$' | sort > "$tmp/actual"
if ! diff -u "$tmp/expected" "$tmp/actual"; then
  echo "exported symbols differ from the export list (- listed, + exported)" >&2
  exit 1
fi
if [ "$(sort -u "$tmp/expected" | wc -l)" -ne "$(wc -l < "$tmp/expected")" ]; then
  echo "a name is listed twice" >&2
  exit 1
fi
echo "$(wc -l < "$tmp/actual") exports match the list"
