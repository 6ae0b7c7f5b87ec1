#!/usr/bin/env bash
# The bash completion of quorvel-index, loaded as bash-completion loads it, answers what the
# program's --help says: every switch it lists (and the --no- forms of the on/off switches), the
# values of --output-format and --numbering, directories for a DIR argument, files for a PATH or
# FILE one, in both the "--name VALUE" and the "--name=VALUE" form. A stand-in program with the
# kinds of switches the help text may grow (an index file to read, a list of values) shows that
# the completion follows the help text rather than a list of its own.
# Usage: bash_completion_test.sh COMPLETION_FILE QUORVEL_INDEX
set -uo pipefail
completion=$(readlink -f "$1")
program=$(readlink -f "$2")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "FAIL: $framework is missing (Debian package bash-completion, tools/install-deps.sh)" >&2
  exit 1
fi
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$completion"
if [[ $(complete -p quorvel-index 2>&1) != *"-F _quorvel_index "* ]]; then
  fail "no completion registered for quorvel-index: $(complete -p quorvel-index 2>&1)"
fi

# Prints, one per line and sorted, what Tab offers at the end of LINE (words separated by single
# spaces). The words are split as bash splits them for completion: "=" is a word of its own.
offers() {
  local line=$1 word
  local -a words=()
  for word in $line; do
    while [[ $word == *=* ]]; do
      [[ -n ${word%%=*} ]] && words+=("${word%%=*}")
      words+=("=")
      word=${word#*=}
    done
    [[ -n $word ]] && words+=("$word")
  done
  [[ $line == *" " || $line == *"=" ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _quorvel_index
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# expect LINE WORD...: Tab at the end of LINE offers exactly these words.
expect() {
  local line=$1
  shift
  local want got
  want=$( [ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort)
  got=$(offers "$line")
  [ "$got" = "$want" ] || fail "'$line<Tab>' offers [${got//$'\n'/ }], expected [${want//$'\n'/ }]"
}

# expect_among LINE WORD...: Tab at the end of LINE offers each of these words (and maybe more).
expect_among() {
  local line=$1 word got
  shift
  got=$(offers "$line")
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$got" || fail "'$line<Tab>' does not offer $word"
  done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fixture=$scratch/tree
mkdir -p "$fixture/sub dir" "$fixture/other"
touch "$fixture/a.jsonl" "$fixture/b.txt"
cd "$fixture" || exit 1

# The program itself: the switches its --help lists, read here on their own terms (the option
# lines, and the on/off switches of the section whose heading names their --no- form).
help=$("$program" --help)
mapfile -t switches < <(sed -nE 's/^  (-h, )?(--[a-z0-9][a-z0-9-]*).*/\2/p' <<<"$help")
mapfile -t negated < <(sed -nE '/^[^ ].*--no-NAME/,/^$/s/^  --([a-z0-9][a-z0-9-]*).*/--no-\1/p' \
                       <<<"$help")
if [ ${#switches[@]} -lt 10 ] || [ ${#negated[@]} -lt 5 ]; then
  fail "--help lists only ${#switches[@]} switches and ${#negated[@]} negated ones"
fi
expect_among "$program --" "${switches[@]}" "${negated[@]}"
expect_among "$program " "${switches[@]}"
expect "$program --output-f" --output-format
expect "$program --no-show-s" --no-show-size
expect "$program --output-format " txt html rtf csv jsonl page
expect "$program --output-format=" txt html rtf csv jsonl page
expect "$program --output-format h" html
expect "$program --numbering " continuous none per-directory
expect "$program --numbering=p" per-directory
expect "$program --root-dir " "other" "sub dir"
expect "$program --root-dir=s" "sub dir"
expect "$program --output-path " a.jsonl b.txt other "sub dir"
# The indexes to read, the older one of a comparison as the one rendered.
expect "$program --from-index " a.jsonl b.txt other "sub dir"
expect "$program --compare-with " a.jsonl b.txt other "sub dir"
expect "$program --compare-with=a" a.jsonl
expect "$program --save-index " a.jsonl b.txt other "sub dir"
expect "$program --threads "
expect "$program --file-mask "
expect "$program --encoding " utf-8 utf-16 gbk
expect "$program --exclude "
expect "$program --max-depth "
expect "$program --one-f" --one-file-system
expect "$program --no-one-f" --no-one-file-system
expect "$program --verbose="
expect "$program --quiet --root-dir /tmp --show-size --out" --output-format --output-path
expect "$program notaswitch"

# A stand-in whose help adds switches of the kinds the program may grow.
stand_in=$scratch/stand-in
cat >"$stand_in" <<'EOF'
#!/bin/sh
cat <<'HELP'
Usage: quorvel-index [OPTION]...
A stand-in.

  --root-dir DIR          directory to index
  --from-index FILE.jsonl read the index from FILE.jsonl instead of the tree
  --compare-with OLD.jsonl
                          compare the index with an older one
  --save-index FILE.jsonl also save the index's facts in FILE.jsonl
  --sort KEY              name (default) or size
  --baseline INDEX        the index to compare with
  --into OUT_DIR          where to put the results
  --exit-code             exit with 1 when the comparison finds differences
  -h, --help              show this help and exit

Switches, each also as --no-NAME (default in brackets):
  --show-size [off]

Exit status: 0.
HELP
EOF
chmod +x "$stand_in"
expect "$stand_in --" --root-dir --from-index --compare-with --save-index --sort --baseline \
  --into --exit-code --help --show-size --no-show-size
expect "$stand_in --from-index " a.jsonl other "sub dir"
expect "$stand_in --compare-with=" a.jsonl other "sub dir"
expect "$stand_in --save-index " a.jsonl other "sub dir"
expect "$stand_in --sort " name size
expect "$stand_in --baseline " a.jsonl b.txt other "sub dir"
expect "$stand_in --into=" other "sub dir"
expect "$stand_in --exit-code " --root-dir --from-index --compare-with --save-index --sort \
  --baseline --into --exit-code --help -h --show-size --no-show-size

if [ "$failures" -gt 0 ]; then
  echo "$failures completion check(s) failed" >&2
  exit 1
fi
echo "bash completion: all checks passed"
