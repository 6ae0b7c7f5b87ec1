#!/usr/bin/env bash
# Builds the Debian package of Quorvel (quorvel_VERSION_ARCH.deb) from this checkout with
# dpkg-buildpackage -b -us -uc.
#
# Usage: tools/build-deb.sh [OUT_DIR]
#
# dpkg-buildpackage builds in the source tree and writes its packages beside it, so the checkout's
# files (those git tracks and new ones it does not ignore, as they are in the working tree) are
# copied to OUT_DIR/quorvel-VERSION/ and built there: nothing meets build/ or another build
# directory of the checkout, and the packages (.deb, .buildinfo, .changes) land in OUT_DIR, by
# default build-deb/ in the checkout (which git ignores). The last line printed is the .deb's path.
# Before building it checks that debian/changelog carries the version of CMakeLists.txt.
# The compiler goes through ccache when it is installed (QUORVEL_DEB_CCACHE=0 turns that off), so a
# second package build recompiles only what changed. DEB_BUILD_OPTIONS is passed on as set.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$repo/build-deb}" && cd "${1:-$repo/build-deb}" && pwd)
# Inside the checkout only where git ignores it: the next build copies what git does not ignore.
case "$out/" in
  "$repo/"*)
    if ! git -C "$repo" check-ignore -q "$out/x" 2>/dev/null; then
      echo "build-deb.sh: $out is a folder of the checkout that git does not ignore" >&2
      exit 1
    fi ;;
esac

"$repo/tools/install-deps.sh" debhelper dpkg-dev

# The one version: project(... VERSION) in CMakeLists.txt, which the programs report; the
# changelog must agree, or the package would claim another version than its programs.
project_version=$(sed -nE 's/^project\(Quorvel VERSION ([0-9.]+) .*/\1/p' "$repo/CMakeLists.txt")
IFS=. read -r -a parts <<<"$project_version"
while [ ${#parts[@]} -lt 4 ]; do parts+=(0); done
version=$(IFS=.; echo "${parts[*]}")
changelog_version=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "build-deb.sh: debian/changelog is at $changelog_version, CMakeLists.txt at $version:" \
       "add a changelog entry (dch -v $version) or mend the project version" >&2
  exit 1
fi

source_dir=$out/quorvel-$version
rm -rf "$source_dir"
mkdir -p "$source_dir"
if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Files deleted in the working tree but still tracked are left out.
  git -C "$repo" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$repo/$file" ] || [ -L "$repo/$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar -C "$repo" --null -T - -cf - | tar -C "$source_dir" -xf -
else
  tar -C "$repo" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$source_dir" -xf -
fi

arch=$(dpkg --print-architecture)
rm -f "$out"/quorvel_"$version"_"$arch".* "$out"/quorvel-dbgsym_"$version"_"$arch".*
if [ "${QUORVEL_DEB_CCACHE:-1}" != 0 ] && [ -d /usr/lib/ccache ]; then
  export PATH=/usr/lib/ccache:$PATH
  # debhelper gives the build an empty HOME of its own: name the user's cache outright.
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR
fi
(cd "$source_dir" && nice dpkg-buildpackage -b -us -uc -J"${QUORVEL_DEB_JOBS:-auto}")
rm -rf "$source_dir"
deb=$out/quorvel_${version}_${arch}.deb
[ -f "$deb" ] || { echo "build-deb.sh: dpkg-buildpackage made no $deb" >&2; exit 1; }
echo "$deb"
