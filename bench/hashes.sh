#!/usr/bin/env bash
# The hashing benchmark: bench/hashes.sh
#
# Makes (once, kept under $BENCH_DIR/tree) a tree of about 4 GB in 100,000 files of mixed sizes,
# a third of them copies (bench/make_hash_tree.py: real random data), builds the Release programs,
# warms the tree, then times with farm-bench, each pair alternating (--vs):
#   the hasher over every file (bench/hash_tree.cpp on the hashing pool), xxh128, against
#     find TREE -type f -print0 | xargs -0 -P"$(nproc)" -n 64 xxhsum -H2
#     and one xxhsum -H2 process over all files (find -exec xxhsum -H2 {} +)
#   the same with sha256 against xargs ... openssl dgst -sha256
#   quorvel-index --duplicates (JSON Lines) against rmlint, jdupes -r and rdfind -dryrun true,
#     after checking once that the four find the same groups (bench/same_groups.py)
# and prints farm-bench's medians (wall, cpu, peak memory). The hashes are checked against
# xxhsum's and openssl's before any timing.
#
# Settings (environment): BENCH_DIR (default /tmp/bench-hashes), BENCH_RUNS (default 3),
# BENCH_FILES, BENCH_BYTES (the tree; default 100000 and 4000000000).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
dir="${BENCH_DIR:-/tmp/bench-hashes}"
runs="${BENCH_RUNS:-3}"
files="${BENCH_FILES:-100000}"
bytes="${BENCH_BYTES:-4000000000}"
tree="$dir/tree"
out="$dir/out"

# The benchmark's own tools beside the build's packages.
"$repo/tools/install-deps.sh" xxhash openssl rmlint jdupes rdfind

df -h "$(dirname "$dir")"
mkdir -p "$dir" "$out"
python3 "$here/make_hash_tree.py" "$tree" "$files" "$bytes"

build="$dir/build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF \
  -DQUORVEL_UI=OFF >/dev/null
cmake --build "$build" -j8 --target quorvel-index quorvel-hash-tree >/dev/null
index="$build/quorvel-index"
hasher="$build/bench/quorvel-hash-tree"

echo "tree: $(find "$tree" -type f | wc -l) files, $(du -sh --apparent-size "$tree" | cut -f1)"
# Warm: every file read once.
find "$tree" -type f -print0 | xargs -0 -P"$(nproc)" -n 256 cat >/dev/null

# The hashes agree with xxhsum's and openssl's.
"$hasher" "$tree" xxh128 | sort -k2 >"$out/ours.xxh"
# (One process each: lines from parallel processes may interleave in one pipe.)
find "$tree" -type f -exec xxhsum -H2 {} + | sort -k2 >"$out/xxhsum.xxh"
cmp "$out/ours.xxh" "$out/xxhsum.xxh" && echo "xxh128: every hash as xxhsum -H2 prints it"
"$hasher" "$tree" sha256 | sort -k2 >"$out/ours.sha"
find "$tree" -type f -exec openssl dgst -sha256 -r {} + | sed 's/ \*/  /' | sort -k2 \
  >"$out/openssl.sha"
cmp "$out/ours.sha" "$out/openssl.sha" && echo "sha256: every hash as openssl dgst prints it"

# The same groups.
"$index" --root-dir "$tree" --duplicates --output-format jsonl --output-path "$out/dupes.jsonl"
rmlint -o json:"$out/rmlint.json" "$tree" >/dev/null 2>&1 || true
jdupes -r -q "$tree" >"$out/jdupes.txt"
rdfind -dryrun true -outputname "$out/rdfind.txt" "$tree" >/dev/null
python3 "$here/same_groups.py" "$tree" "$out/dupes.jsonl" "$out/rmlint.json" "$out/jdupes.txt" \
  "$out/rdfind.txt"

bench() { farm-bench -n "$runs" --timeout 3000 "$@"; }
echo "== xxh128: the hasher vs xargs -P$(nproc) xxhsum -H2"
bench --vs "sh -c 'find $tree -type f -print0 | xargs -0 -P$(nproc) -n 64 xxhsum -H2 >/dev/null'" \
  -- sh -c "exec $hasher $tree xxh128 >/dev/null"
echo "== xxh128: the hasher vs one xxhsum -H2"
bench --vs "sh -c 'find $tree -type f -exec xxhsum -H2 {} + >/dev/null'" \
  -- sh -c "exec $hasher $tree xxh128 >/dev/null"
echo "== sha256: the hasher vs xargs -P$(nproc) openssl dgst -sha256"
bench --vs "sh -c 'find $tree -type f -print0 | xargs -0 -P$(nproc) -n 64 openssl dgst -sha256 >/dev/null'" \
  -- sh -c "exec $hasher $tree sha256 >/dev/null"
for peer in "rmlint -o json:/dev/null $tree" "jdupes -r -q $tree" \
            "rdfind -dryrun true -outputname /dev/null $tree"; do
  echo "== --duplicates vs $peer"
  bench --vs "sh -c 'exec $peer >/dev/null 2>&1'" \
    -- "$index" --root-dir "$tree" --duplicates --output-format jsonl --output-path -
done
