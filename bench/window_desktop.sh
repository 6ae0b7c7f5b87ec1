#!/usr/bin/env bash
# The window on a desktop against the command line: bench/window_desktop.sh TREE [ROUNDS]
#
# Times, alternating over ROUNDS rounds (default 3) on the warm tree, quorvel-index with the
# default options (whole process, save included) and the window's run from the click on "开始索引"
# to "索引完毕" with the view painted (window_bench's "run"), the window in three settings:
#   a11y       on an X server (Xvfb) with the accessibility bus and a listener for every object
#              event (bench/a11y_listener.py), as with a screen reader
#   x11        on Xvfb, accessibility off
#   offscreen  QT_QPA_PLATFORM=offscreen
# and prints each median in seconds with its ratio to quorvel-index's median.
# Needs the packages xvfb xauth dbus-daemon at-spi2-core python3-pyatspi and window_bench (configure
# with -DQUORVEL_BENCH=ON). BENCH_BIN: the directory of quorvel-index and window_bench (default
# build); BENCH_TZ as in run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: bench/window_desktop.sh TREE [ROUNDS]" >&2
  exit 2
fi
tree=$1
rounds=${2:-3}
bin=${BENCH_BIN:-build}
export LC_ALL=C TZ=${BENCH_TZ:-Europe/Berlin}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cli() {
  /usr/bin/time -f %e -o "$out/time" "$bin/quorvel-index" --root-dir "$tree" \
    --output-path "$out/cli.txt" >/dev/null 2>&1
  cat "$out/time"
}

# The seconds of window_bench's "run:" line; fails when there is none.
run_seconds() {
  awk '/^run:/ {print $2; found = 1} END {exit !found}'
}

window_offscreen() {
  QT_QPA_PLATFORM=offscreen "$bin/window_bench" "$tree" "$out/win.txt" 1 window 2>/dev/null |
    run_seconds
}

window_x11() {
  xvfb-run -a "$bin/window_bench" "$tree" "$out/win.txt" 1 window 2>/dev/null | run_seconds
}

# With the listener's counts of the events it heard (of the last round) in $out/events; fails
# when the window did not find the accessibility bus on.
window_a11y() {
  dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately & launcher=$!
    sleep 1
    /usr/bin/python3 bench/a11y_listener.py 2>"$3" & listener=$!
    sleep 2
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 xvfb-run -a "$0" "$1" "$2" 1 window
    kill "$listener"
    wait "$listener"
    kill "$launcher"' "$bin/window_bench" "$tree" "$out/win.txt" "$out/events" 2>/dev/null |
    tee "$out/a11y-run" | run_seconds
  grep -q '^accessibility active: yes' "$out/a11y-run"
}

median() {
  sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

cli >/dev/null  # warms the tree
for ((i = 1; i <= rounds; ++i)); do
  cli >>"$out/cli"
  window_a11y >>"$out/a11y"
  cli >>"$out/cli"
  window_x11 >>"$out/x11"
  cli >>"$out/cli"
  window_offscreen >>"$out/offscreen"
done

base=$(median <"$out/cli")
printf '%-18s %8s s\n' "quorvel-index" "$base"
for setting in a11y x11 offscreen; do
  m=$(median <"$out/$setting")
  printf '%-18s %8s s  %5.2f x\n' "window $setting" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN {print a / b}')"
done
echo "screen reader's listener heard (last round): $(sed -n 's/^a11y events: //p' "$out/events")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
