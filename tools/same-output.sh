#!/usr/bin/env bash
# Checks that two builds of quorvel-index write the same bytes: same-output.sh OLD NEW [FILES]
# OLD and NEW are quorvel-index programs (say, the build before a change and the one after). Over a
# generated tree of FILES files (default 20,000, bench/make_tree.py) and a small tree of odd names,
# each writes every format with the default options and with every detail shown, renders every
# format again from its own JSON Lines index, and compares that index with an older one of the same
# tree. Every file of OLD must equal NEW's byte for byte; the first difference is shown.
# The trees, runs and results live in a scratch directory that is removed at the end.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
files=${3:-20000}
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 "$here/bench/make_tree.py" "$scratch/tree" "$files" 200 >/dev/null
odd=$scratch/odd
mkdir -p "$odd/A/y" "$odd/a/x" "$odd/sub dir/深" "$odd/.hidden"
printf 1 >"$odd/A/y/f1"
printf 22 >"$odd/a/x/f2"
printf 333 >"$odd/sub dir/深/报告.TXT"
printf '' >"$odd/.hidden/.profile"
printf x >"$odd/$(printf 'bad\xff\xfename.bin')"
printf x >"$odd/$(printf 'tab\there')"
touch -d '2020-07-01 12:00:00' "$odd"/A/y/f1 "$odd"/a/x/f2

details=(--show-size --show-created --show-modified --show-accessed --show-attributes
         --show-kind-stats --attr-hidden --attr-system)
export TZ=Asia/Shanghai LC_ALL=C
status=0
run_both() {  # run_both NAME ARGS...: runs both programs with ARGS, the output in OUT/NAME
  local name=$1
  shift
  for side in old new; do
    local program=$old
    [ "$side" = new ] && program=$new
    mkdir -p "$scratch/$side"
    local args=("${@//@OUT@/$scratch/$side}")
    "$program" "${args[@]}" --output-path "$scratch/$side/$name" >/dev/null 2>&1 || true
  done
}

for tree in tree odd; do
  root=$scratch/$tree
  for format in txt html rtf csv jsonl; do
    run_both "$tree-plain-$format" --root-dir "$root" --output-format "$format"
    run_both "$tree-details-$format" --root-dir "$root" --output-format "$format" "${details[@]}"
  done
  for format in txt html rtf csv; do
    run_both "$tree-from-$format" --from-index "@OUT@/$tree-details-jsonl.jsonl" \
      --output-format "$format" --show-size --show-modified --show-attributes --show-kind-stats
  done
done
# A comparison: the tree as it was, then after a few changes.
cp "$scratch/old/tree-details-jsonl.jsonl" "$scratch/base.jsonl"
find "$scratch/tree/main" -type f -print0 | sort -z | head -z -n 3 >"$scratch/first" || true
while IFS= read -r -d '' f; do printf more >>"$f"; done <"$scratch/first"
mkdir -p "$scratch/tree/main/new folder"
printf n >"$scratch/tree/main/new folder/added.txt"
# The new side is one saved index, so that both programs compare the same moment (a walk's own
# start time shows in the report's first line).
"$old" --root-dir "$scratch/tree" --output-format jsonl "${details[@]}" \
  --output-path "$scratch/next.jsonl" >/dev/null 2>&1
for format in txt csv jsonl; do
  run_both "compare-$format" --from-index "$scratch/next.jsonl" \
    --compare-with "$scratch/base.jsonl" --output-format "$format" --show-size --show-modified
done

# The moment a walk started is the one fact that differs from run to run; it is set aside.
normalise() { sed -E 's/"started":"[^"]*"/"started":""/g' "$1"; }
compared=0
for file in "$scratch"/old/*; do
  name=$(basename "$file")
  compared=$((compared + 1))
  if ! cmp -s <(normalise "$file") <(normalise "$scratch/new/$name"); then
    echo "differs: $name: $(cmp <(normalise "$file") <(normalise "$scratch/new/$name") 2>&1 | head -n 1)"
    status=1
  fi
done
echo "$compared files compared"
[ "$compared" -gt 0 ] || status=1
exit $status
