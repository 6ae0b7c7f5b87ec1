#!/usr/bin/env bash
# Checks run.sh on a copy of it in a scratch repository whose build tools are stand-ins: the
# program starts in the caller's working directory with the arguments as given, the first build
# says so in one line on stderr, later builds say nothing, a failed build shows its log and stops,
# and stdout carries only the program's output, also while packages are installed; without "--"
# arguments the window starts, or one line names quorvel-index when there is no display.
# Usage: run_sh_test.sh PATH/TO/run.sh
set -euo pipefail
run_sh=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
repo="$scratch/repo"
mkdir -p "$repo/tools" "$scratch/bin" "$scratch/caller dir" "$scratch/links"
cp "$run_sh" "$repo/run.sh"
# Like the real script when every package is there: silent. When it installs, its output goes
# to stderr.
printf '#!/bin/sh\n[ -z "${MISSING_PACKAGES:-}" ] || echo "installing packages"\n' \
  >"$repo/tools/install-deps.sh"
# A stand-in cmake: configuring writes build.ninja, building writes a program that prints where
# it runs and what it was given; FAIL_BUILD makes the build fail with a log.
cat >"$scratch/bin/cmake" <<'FAKE'
#!/bin/sh
if [ "$1" = "--build" ]; then
  echo "[1/1] Linking"
  if [ -n "${FAIL_BUILD:-}" ]; then echo "error: the build broke"; exit 1; fi
  printf '#!/bin/sh\necho "cwd=$(pwd)"\nfor a in "$@"; do echo "arg=$a"; done\n' >"$2/quorvel-index"
  printf '#!/bin/sh\necho "window cwd=$(pwd) args=$#"\n' >"$2/quorvel"
  chmod +x "$2/quorvel-index" "$2/quorvel"
else
  while [ $# -gt 0 ]; do [ "$1" = "-B" ] && mkdir -p "$2" && : >"$2/build.ninja"; shift; done
  echo "-- Configuring done"
fi
FAKE
chmod +x "$scratch/bin/cmake" "$repo/tools/install-deps.sh" "$repo/run.sh"
export PATH="$scratch/bin:$PATH"
ln -s "$repo/run.sh" "$scratch/links/quorvel"

failures=0
check() {  # check NAME ACTUAL EXPECTED
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$3" "$2"
    failures=$((failures + 1))
  fi
}

caller="$scratch/caller dir"
expected_out=$(printf 'cwd=%s\narg=--root-dir\narg=.\narg=--output-path\narg=list' "$caller")

# A failed first build: the log on stderr, nothing on stdout, exit 1, nothing started.
set +e
out=$(cd "$caller" && FAIL_BUILD=1 "$repo/run.sh" --root-dir . 2>"$scratch/err")
status=$?
set -e
check "failed build status" "$status" 1
check "failed build stdout" "$out" ""
grep -q "error: the build broke" "$scratch/err" || { echo "FAIL failed build log not shown"; failures=$((failures + 1)); }

# The first build: one line on stderr naming the build; the program runs where the caller stands.
out=$(cd "$caller" && ../repo/run.sh --root-dir . --output-path list 2>"$scratch/err")
check "first run stdout" "$out" "$expected_out"
check "first run stderr lines" "$(wc -l <"$scratch/err")" 1
grep -q "building" "$scratch/err" || { echo "FAIL first run does not say it builds"; failures=$((failures + 1)); }

# Later runs, also through a link to run.sh from elsewhere: silent apart from the program.
out=$(cd "$caller" && "$scratch/links/quorvel" --root-dir . --output-path list 2>"$scratch/err")
check "later run stdout" "$out" "$expected_out"
check "later run stderr" "$(cat "$scratch/err")" ""

# Packages being installed: their output stays off stdout.
out=$(cd "$caller" && MISSING_PACKAGES=1 "$repo/run.sh" --root-dir . --output-path list 2>"$scratch/err")
check "installing stdout" "$out" "$expected_out"
grep -q "installing packages" "$scratch/err" || { echo "FAIL installer output lost"; failures=$((failures + 1)); }

# Without "--" arguments the window starts where the caller stands, given no arguments.
out=$(cd "$caller" && DISPLAY=:9 "$repo/run.sh" 2>"$scratch/err")
check "window stdout" "$out" "window cwd=$caller args=0"
out=$(cd "$caller" && env -u DISPLAY WAYLAND_DISPLAY=wayland-0 "$repo/run.sh" 2>"$scratch/err")
check "window on Wayland stdout" "$out" "window cwd=$caller args=0"

# Without a display: one line on stderr naming the command-line form, nothing started.
set +e
out=$(cd "$caller" && env -u DISPLAY -u WAYLAND_DISPLAY "$repo/run.sh" 2>"$scratch/err")
status=$?
set -e
check "no display status" "$status" 1
check "no display stdout" "$out" ""
check "no display stderr lines" "$(wc -l <"$scratch/err")" 1
grep -q "quorvel-index" "$scratch/err" || { echo "FAIL no-display line does not name quorvel-index"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "run.sh: all checks passed"
