#!/usr/bin/env bash
# Checks the Debian package that tools/build-deb.sh made, as a user meets it:
#   1. lintian reports no error and no warning (informational and pedantic tags are shown);
#      appstreamcli and desktop-file-validate pass the AppStream data and the desktop entry;
#   2. apt-get installs it (./quorvel_VERSION_ARCH.deb, without recommended packages, so its
#      dependencies alone must do); the installed quorvel-index reports the package's version and
#      indexes a small tree; the window starts (offscreen) and keeps running; the bash completion,
#      loaded as bash-completion loads it, offers --output-format's values; man shows both pages,
#      and the NAME line of quorvel-index(1) says what it is (lexgrog, as whatis reads it);
#   3. apt-get remove --purge removes it, and nothing of it is left under /usr.
# Usage: tools/check-deb.sh [OUT_DIR]   (OUT_DIR as given to build-deb.sh, default build-deb/)
# It installs and removes a system package (as root, or through sudo): it refuses to run where
# quorvel is installed already, and removes the package again whichever check fails.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "${1:-$repo/build-deb}" && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

step() { echo "check-deb.sh: $*"; }
die() {
  echo "check-deb.sh: FAILED: $*" >&2
  exit 1
}

"$repo/tools/install-deps.sh" lintian appstream desktop-file-utils man-db bash-completion

arch=$(dpkg --print-architecture)
shopt -s nullglob
debs=("$out"/quorvel_*_"$arch".deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || die "expected one quorvel_*_$arch.deb in $out, found ${#debs[@]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)

work=$(mktemp -d)
installed=false
cleanup() {
  if $installed; then
    echo "check-deb.sh: removing the package after the failure" >&2
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove --purge -y quorvel >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# 1. The package as built.
step "lintian $(lintian --version)"
changes=("${deb%.deb}.changes")
[ -f "${changes[0]}" ] || changes=()
lintian --fail-on error,warning --display-info --pedantic "$deb" "${changes[@]}" ||
  die "lintian reports errors or warnings"

dpkg-deb -x "$deb" "$work/unpacked"
metainfo=("$work"/unpacked/usr/share/metainfo/*.metainfo.xml)
step "appstreamcli validate --no-net ${metainfo[*]##*/}"
appstreamcli validate --no-net "${metainfo[@]}" || die "appstreamcli validate"
step "desktop-file-validate"
report=$(desktop-file-validate "$work"/unpacked/usr/share/applications/*.desktop 2>&1) ||
  die "desktop-file-validate: $report"
[ -z "$report" ] || die "desktop-file-validate: $report"

# 2. Installed.
status=$(dpkg-query -W -f='${db:Status-Status}' quorvel 2>/dev/null || true)
case "$status" in
  "" | not-installed) ;;
  *) die "quorvel is on this system already ($status): remove it first (apt-get remove --purge quorvel)" ;;
esac
# What the package brings, and which of its directories are there before it.
mapfile -t package_paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -E 's|^\./?|/|; s|/$||' |
                             grep -v '^$')
existing_dirs=()
for path in "${package_paths[@]}"; do
  [ -d "$path" ] && existing_dirs+=("$path")
done
named_before=$(find /usr -xdev -iname '*quorvel*' 2>/dev/null | sort)

step "apt-get install ./${deb##*/}"
installed=true
(cd "$out" && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y \
   --no-install-recommends "./${deb##*/}")

step "quorvel-index --version"
got=$(/usr/bin/quorvel-index --version)
[ "$got" = "quorvel-index $version" ] || die "quorvel-index --version printed '$got', the package is $version"

step "a small index"
mkdir -p "$work/tree/sub"
printf 'hello\n' >"$work/tree/a.txt"
printf 'report' >"$work/tree/sub/b.doc"
index=$(cd "$work" && LC_ALL=C.UTF-8 TZ=UTC /usr/bin/quorvel-index --root-dir tree --output-path - \
        --show-size)
if ! grep -q 'a\.txt' <<<"$index" || ! grep -q 'b\.doc' <<<"$index"; then
  die "the index of a small tree lacks its files:"$'\n'"$index"
fi
(cd "$work" && /usr/bin/quorvel-index --root-dir tree --output-format jsonl --output-path index)
grep -q '"type":"summary","dirs":2,"files":2,' "$work/index.jsonl" ||
  die "index.jsonl: $(cat "$work/index.jsonl")"

step "the window starts"
set +e
(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/quorvel >"$work/window.log" 2>&1)
window_status=$?
set -e
# 124: still running after 5 seconds, ended by timeout.
[ "$window_status" -eq 124 ] || die "quorvel ended with status $window_status: $(cat "$work/window.log")"

step "bash completion"
# As an interactive shell meets it: bash-completion finds the file by the command's name.
# shellcheck disable=SC2016 # the script is for the inner bash
offered=$(env -i PATH=/usr/bin:/bin HOME="$work" bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader quorvel-index
  registration=$(complete -p quorvel-index) || exit 1
  function=${registration#*-F }
  function=${function%% *}
  COMP_WORDS=(quorvel-index --output-format "")
  COMP_CWORD=2
  COMP_LINE="quorvel-index --output-format "
  COMP_POINT=${#COMP_LINE}
  "$function" quorvel-index "" --output-format
  printf "%s\n" "${COMPREPLY[@]}"' | LC_ALL=C sort | tr '\n' ' ')
[ "$offered" = "csv html jsonl page rtf txt " ] ||
  die "'quorvel-index --output-format <Tab>' offers '$offered'"

step "man quorvel-index, man quorvel"
for page in quorvel-index quorvel; do
  where=$(man -w "$page" 2>&1) || true
  if [ "$where" != "/usr/share/man/man1/$page.1.gz" ]; then
    # Slim container images tell dpkg to leave manual pages out.
    grep -qs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/* &&
      where+=" (dpkg leaves /usr/share/man out here: $(grep -ls 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*))"
    die "man -w $page: $where"
  fi
done
# The NAME line as whatis and apropos read it (lexgrog is how mandb reads it).
name_line=$(lexgrog /usr/share/man/man1/quorvel-index.1.gz) || die "lexgrog quorvel-index.1.gz: $name_line"
[[ $name_line == *': "quorvel-index - index a directory tree'* ]] ||
  die "the NAME line of quorvel-index(1) reads: $name_line"
LC_ALL=C.UTF-8 MANWIDTH=100 man -P cat quorvel-index >"$work/quorvel-index.txt"
grep -q 'root-dir' "$work/quorvel-index.txt" || die "man quorvel-index lacks --root-dir"
LC_ALL=C.UTF-8 MANWIDTH=100 man -P cat quorvel >"$work/quorvel.txt"
grep -q 'Readme.txt' "$work/quorvel.txt" || die "man quorvel lacks its files"

# 3. Removed.
step "apt-get remove --purge quorvel"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove --purge -y quorvel
installed=false
status=$(dpkg-query -W -f='${db:Status-Status}' quorvel 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || die "after the purge dpkg says: $status"
left=()
for path in "${package_paths[@]}"; do
  if [ -d "$path" ]; then
    printf '%s\n' "${existing_dirs[@]}" | grep -qxF -- "$path" || left+=("$path/")
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done
[ ${#left[@]} -eq 0 ] || die "left after the purge: ${left[*]}"
named_after=$(find /usr -xdev -iname '*quorvel*' 2>/dev/null | sort)
[ "$named_after" = "$named_before" ] ||
  die "left under /usr after the purge: $(comm -13 <(echo "$named_before") <(echo "$named_after"))"
step "all checks passed for ${deb##*/}"
