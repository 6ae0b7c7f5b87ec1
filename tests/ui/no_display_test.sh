#!/usr/bin/env bash
# The window started without a display: one line on stderr that names quorvel-index, nothing on
# stdout, exit 1 (not Qt's plugin message and an abort).
set -u
program=$1
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" >"$out" 2>"$err"
status=$?
fail=0
if [ "$status" -ne 1 ]; then echo "exit status $status, not 1"; fail=1; fi
if [ -s "$out" ]; then echo "stdout not empty:"; cat "$out"; fail=1; fi
if [ "$(wc -l <"$err")" -ne 1 ]; then echo "stderr is not one line:"; cat "$err"; fail=1; fi
if ! grep -q '^quorvel: no display for the window.*quorvel-index' "$err"; then
  echo "stderr does not say so:"; cat "$err"; fail=1
fi
exit "$fail"
