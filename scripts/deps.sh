#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the tests and the demo need and this machine lacks.
# Quiet when nothing is missing; asks apt for the package lists only when it has to install.
set -euo pipefail

GLOWTICK_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
  fonts-freefont-ttf fonts-dejavu-core
  xvfb xauth xdotool xclip x11-utils libxcb1-dev openbox
  clang libclang-rt-14-dev
  util-linux procps
)

glowtick_install_deps() {
  local missing=() pkg
  for pkg in "${GLOWTICK_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  glowtick_install_deps
fi
