#!/usr/bin/env bash
# Installs the system packages and npm modules the build and the tests need.
# Safe to re-run: apt and npm are only called when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  nlohmann-json3-dev libssl-dev libbrotli-dev libcurl4-openssl-dev libgtest-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev libx11-dev
  libxcb1-dev libxcb-xtest0-dev libxcb-xkb-dev libxcb-ewmh-dev libxcb-icccm4-dev
  xvfb xauth x11-utils imagemagick dbus-x11 dbus-daemon libglib2.0-bin at-spi2-core fonts-noto-cjk fonts-noto-color-emoji
  webkit2gtk-driver openbox xclip poppler-utils
  chromium nodejs npm clang libclang-rt-14-dev
  libsodium-dev libsqlite3-dev libpq-dev libsimdjson-dev postgresql openssl
  librsvg2-bin desktop-file-utils appstream dpkg-dev libgtk-3-bin xdotool debootstrap
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node/npm may come from elsewhere than Debian; do not reinstall them if present.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "== apt-get install ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  # Another install may hold the package lock; wait for it instead of failing.
  APT_WAIT=(-o DPkg::Lock::Timeout=900)
  $SUDO apt-get "${APT_WAIT[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${APT_WAIT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "== npm ci"
  npm ci --no-audit --no-fund
fi
