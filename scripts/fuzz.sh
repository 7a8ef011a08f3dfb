#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time, all at once, starting from the corpus kept in fuzz/corpus/<target>.
# Any crash, sanitizer report or broken promise stops that target, and the
# script fails naming it (the input that did it is left in build/fuzz/runs/).
#   scripts/fuzz.sh [SECONDS]     default 20 seconds per target
# The runs start from a fixed seed, so a run of the test command repeats the
# last one as closely as a time limit allows; FUZZ_SEED=0 picks a new seed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-20}
seed=${FUZZ_SEED:-1}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNOLIM_BUILD_FUZZERS=ON -DTARNOLIM_BUILD_TESTS=OFF -DTARNOLIM_BUILD_BENCHMARKS=OFF \
  -DTARNOLIM_BUILD_TOOLS=OFF -DTARNOLIM_BUILD_EXAMPLES=OFF -DTARNOLIM_BUILD_PYTHON=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"

# A failed scratch allocation must come back as a null pointer, as it does
# outside the sanitizers, so the out-of-memory paths run.
export ASAN_OPTIONS=allocator_may_return_null=1
runs=build/fuzz/runs
rm -rf "$runs"
pids=() names=()
for exe in build/fuzz/fuzz/tarnolim_fuzz_*; do
  name=${exe##*tarnolim_fuzz_}
  mkdir -p "$runs/$name/corpus"
  # Work on a copy: new inputs found in the run stay out of the repository.
  if [ -d "fuzz/corpus/$name" ]; then cp fuzz/corpus/"$name"/* "$runs/$name/corpus/" 2>/dev/null || true; fi
  "$exe" "$runs/$name/corpus" -max_total_time="$seconds" -seed="$seed" -timeout=30 -rss_limit_mb=4096 \
    -artifact_prefix="$runs/$name/" -print_final_stats=1 >"$runs/$name/log" 2>&1 &
  pids+=($!) names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    units=$(awk '/number_of_executed_units/ { print $NF }' "$runs/$name/log")
    echo "fuzz $name: ${units:-?} inputs in ${seconds} s, no fault"
  else
    failed=1
    echo "fuzz $name: FAILED (log and input in $runs/$name/)" >&2
    grep -E 'ERROR|SUMMARY|#[0-9]+ .*fuzz/' "$runs/$name/log" | head -n 20 >&2 || true
  fi
done
exit $failed
