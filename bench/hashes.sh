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
#   the second walk with --hash xxh128 --hash-reuse OLD.jsonl over the unchanged tree against the
#     same walk without hashes (target: at most 1.3 times its wall time), after checking that it
#     writes OLD's records again and reads no file's content (bench/read_bytes.py: what the
#     process read is OLD and the listings)
#   --duplicates of two saved indexes (--from-index, each half of the tree) against the walk's
#     --duplicates, after checking that they find the walk's groups; and its peak memory on a
#     made-up index of BENCH_INDEX_FILES files, a third copies (bench/make_index.py; target: at
#     most 128 MB)
# and prints farm-bench's medians (wall, cpu, peak memory). The hashes are checked against
# xxhsum's and openssl's before any timing.
#
# Settings (environment): BENCH_DIR (default /tmp/bench-hashes), BENCH_RUNS (default 3),
# BENCH_FILES, BENCH_BYTES (the tree; default 100000 and 4000000000), BENCH_INDEX_FILES (the
# made-up index; default 3000000).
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

echo "== --hash-reuse: the second walk over the unchanged tree vs the walk without hashes"
"$index" --root-dir "$tree" --hash xxh128 --output-format jsonl --output-path "$out/old.jsonl"
reused=("$index" --root-dir "$tree" --hash xxh128 --hash-reuse "$out/old.jsonl"
        --output-format jsonl --output-path "$out/new.jsonl")
read -r _ rchar _ < <(python3 "$here/read_bytes.py" "${reused[@]}")
cmp <(tail -n +2 "$out/old.jsonl") <(tail -n +2 "$out/new.jsonl") &&
  echo "the reusing walk writes the first one's records"
echo "read: $rchar bytes, the old index $(stat -c %s "$out/old.jsonl") (no file's content)"
bench --vs "$index --root-dir $tree --output-format jsonl --output-path $out/plain.jsonl" \
  -- "${reused[@]}"

echo "== --duplicates of saved indexes (two halves of the tree) vs the walk's --duplicates"
"$index" --root-dir "$tree" --hash xxh128 --exclude '/d0[5-9]?' --output-format jsonl \
  --output-path "$out/half1.jsonl"
"$index" --root-dir "$tree" --hash xxh128 --exclude '/d0[0-4]?' --output-format jsonl \
  --output-path "$out/half2.jsonl"
"$index" --from-index "$out/half1.jsonl" --from-index "$out/half2.jsonl" --duplicates \
  --output-format jsonl --output-path "$out/halves.jsonl"
python3 - "$out/dupes.jsonl" "$out/halves.jsonl" <<'EOF'
import json, sys
def groups(path):
    out = set()
    for line in open(path):
        r = json.loads(line)
        if r["type"] == "group":
            out.add(tuple(sorted(r["paths"])))
    return out
walk, halves = groups(sys.argv[1]), groups(sys.argv[2])
assert walk == halves, "the saved indexes' groups differ from the walk's"
print("the two halves' indexes give the walk's %d groups" % len(walk))
EOF
bench --vs "$index --root-dir $tree --duplicates --output-format jsonl --output-path -" \
  -- "$index" --from-index "$out/half1.jsonl" --from-index "$out/half2.jsonl" --duplicates \
  --output-format jsonl --output-path -

echo "== --duplicates of a saved index of ${BENCH_INDEX_FILES:-3000000} files: peak memory"
python3 "$here/make_index.py" "$dir/big.jsonl" hashed "${BENCH_INDEX_FILES:-3000000}"
bench -- "$index" --from-index "$dir/big.jsonl" --duplicates --output-format jsonl \
  --output-path "$out/big-dupes.jsonl"
