#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang 14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each for FUZZ_SECONDS (default 60) on its corpus
# fuzz/corpus/<target>/. New inputs go to a scratch directory, so the committed corpus only
# changes by hand. Any crash, leak, timeout or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF -DQUORVEL_UI=OFF >/dev/null
cmake --build "$build"
status=0
for source in fuzz/*_fuzz.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cpp)
  corpus=fuzz/corpus/$name
  scratch=$(mktemp -d)
  mkdir -p "$corpus"
  echo "== $name: ${seconds} s"
  if ! "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$scratch/" "$scratch" "$corpus" 2>"$scratch/log"; then
    tail -n 60 "$scratch/log"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' "$scratch/log" || true
  fi
  rm -rf "$scratch"
done
exit $status
