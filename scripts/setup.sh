#!/usr/bin/env bash
# Installs every Debian package that building and testing Cobalith needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  libssl-dev libcurl4-openssl-dev libmicrohttpd-dev libpugixml-dev
  libcairo2-dev libpango1.0-dev libzstd-dev zlib1g-dev libacl1-dev libattr1-dev libexif-dev
  python3 python3-aiosmtpd python3-cryptography poppler-utils hostname acl attr rsync unison inotify-tools lsyncd procps tmux curl
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libglx-dev libopengl-dev
  chromium chromium-driver python3-selenium xvfb xauth openbox trayer xdotool wmctrl x11-utils
  imagemagick fonts-dejavu-core tzdata e2fsprogs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
