#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, address and undefined sanitizers) and runs each for SECONDS
# (default 60) on its seed corpus, one after the other. New inputs go to build/fuzz/corpus/<target>, not into the
# repository; each run's log is build/fuzz/logs/<target>.log; a crash leaves its input in build/fuzz/crashes/ and
# fails the script.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET-NAME-PART]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
only=${2:-}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_BUILD_JOBS:-2}"
out=build/fuzz
mkdir -p "$out/crashes" "$out/logs"
failed=()
while read -r binary corpus; do
  name=$(basename "$binary")
  [[ -z "$only" || "$name" == *"$only"* ]] || continue
  work="$out/corpus/$name"
  mkdir -p "$work"
  echo "== $name (${seconds}s)"
  # -rss_limit_mb bounds what an input may make us allocate; an allocation sized by untrusted input fails here.
  if ! "$binary" "$work" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$out/crashes/$name-" 2>"$out/logs/$name.log"; then
    failed+=("$name")
    tail -n 40 "$out/logs/$name.log"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$out/logs/$name.log" | sed "s/^/  /" || true
done < "$out/fuzzers.txt"
if [ ${#failed[@]} -gt 0 ]; then
  echo "crashed: ${failed[*]} (inputs in $out/crashes)"
  exit 1
fi
