#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quorvelle needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qcoro-qt6-dev
  libssl-dev openssl nlohmann-json3-dev libcpp-httplib-dev libsecret-1-dev libicu-dev
  libgl-dev libxcb1-dev libbenchmark-dev
  libqt6svg6
  xvfb xauth dbus dbus-x11 gnome-keyring xclip xdotool imagemagick curl python3
  openbox x11-utils wmctrl
  adwaita-icon-theme qt6-translations-l10n
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
