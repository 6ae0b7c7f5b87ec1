#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and any packages named as arguments;
# does nothing when all are there.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libicu-dev libsimdjson-dev libsqlite3-dev liblz4-dev libgtest-dev unrtf clang-format tzdata
          qt6-base-dev libgl-dev fonts-noto-cjk strace python3 time tree librsvg2-bin
          desktop-file-utils qt6-translations-l10n xvfb x11-utils bash-completion appstream
          dbus-daemon dbus-bin at-spi2-core python3-pyatspi libfuse3-dev fuse3 man-db
          zlib1g-dev libxxhash-dev libssl-dev xxhash chromium chromium-driver python3-selenium)
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
