#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, with apt-get, the Debian packages that one purpose needs and this machine lacks:
#   scripts/deps.sh run       building the program and the simulated clock, and running them (./run)
#   scripts/deps.sh package   run, and making the Debian package (scripts/package.sh)
#   scripts/deps.sh test      package, and every test and benchmark (./test, bench/)
#   scripts/deps.sh artwork   run, and redrawing the committed pictures (resources/tools/artwork.cpp,
#                             scripts/screenshot.sh)
#   scripts/deps.sh windows   run, and building for Windows and testing under Wine
#                             (scripts/windows.sh)
# Sourced, it defines glowtick_install_deps PURPOSE for those scripts. Quiet when nothing is
# missing; asks apt for the package lists only when it has to install. As a user, it installs
# through sudo; where that cannot work it prints the one apt-get line to ask an administrator for
# and exits 1.
set -euo pipefail

# One list per purpose; each purpose also gets the lists it builds on (glowtick_install_deps).
GLOWTICK_RUN_PACKAGES=(
  cmake g++ make
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
  fonts-freefont-ttf
  pkg-config libxcb1-dev
  qt6-wayland
)
GLOWTICK_PACKAGE_PACKAGES=(
  dpkg-dev debhelper file
)
GLOWTICK_TEST_PACKAGES=(
  xvfb xauth xdotool xclip x11-utils openbox
  clang clang-format libclang-rt-14-dev
  lintian devscripts desktop-file-utils appstream
  weston
  dbus-daemon at-spi2-core python3-pyatspi
  util-linux procps
  qemu-system-x86 busybox-static
  systemd dbus dbus-user-session libpam-systemd locales tzdata
  # The timer guest's time service is Debian's chronyd, but chrony itself is not installed here:
  # installing it would replace this machine's own time service (it conflicts with
  # systemd-timesyncd) and start a chronyd that sets this machine's clock, as root in CI too.
  # tests/timer/guest.sh fetches its package with apt-get download into the build folder and
  # lays it over the guest's root alone; these are the libraries chronyd runs with.
  libedit2 libgnutls30 libnettle8 libseccomp2 libcap2
  gpsd gpsd-clients stress-ng
)
GLOWTICK_ARTWORK_PACKAGES=(
  qt6-svg-dev fonts-dejavu-core
  imagemagick xvfb xauth xdotool
)
GLOWTICK_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 ninja-build dpkg-dev patch xz-utils zip locales
  xvfb xauth xdotool xclip x11-utils openbox imagemagick python3
)

glowtick_install_deps() { # PURPOSE: run, package, test or artwork
  local purpose=${1:-} wanted=() missing=() pkg
  case "$purpose" in
    run) wanted=("${GLOWTICK_RUN_PACKAGES[@]}") ;;
    package) wanted=("${GLOWTICK_RUN_PACKAGES[@]}" "${GLOWTICK_PACKAGE_PACKAGES[@]}") ;;
    test)
      wanted=("${GLOWTICK_RUN_PACKAGES[@]}" "${GLOWTICK_PACKAGE_PACKAGES[@]}"
              "${GLOWTICK_TEST_PACKAGES[@]}") ;;
    artwork) wanted=("${GLOWTICK_RUN_PACKAGES[@]}" "${GLOWTICK_ARTWORK_PACKAGES[@]}") ;;
    windows) wanted=("${GLOWTICK_RUN_PACKAGES[@]}" "${GLOWTICK_WINDOWS_PACKAGES[@]}") ;;
    *) echo "usage: scripts/deps.sh run|package|test|artwork|windows" >&2; exit 2 ;;
  esac
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    # sudo works when it needs no password, or when there is a terminal to ask for one on (and
    # the user may use it).
    if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
      sudo=(sudo)
    else
      echo "This machine lacks packages that Glowtick needs, and installing them takes root" >&2
      echo "(there is no sudo that works for you here). Ask an administrator to run:" >&2
      echo "apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  glowtick_quiet_gpsd "${missing[@]}"
}

# gpsd is a judge for the tests alone, which start their own (on a private port and socket, in
# the foreground; tests/gps_gpsd.sh). Debian's package enables a socket that listens on port 2947
# and a hot-plug helper that hands USB serial adapters (the clock's among them) to gpsd. When this
# script has just installed gpsd, both are stopped and masked; a gpsd that was there before is
# someone's own and left alone.
glowtick_quiet_gpsd() { # PACKAGES...: the ones just installed
  local pkg sudo=()
  for pkg in "$@"; do
    [ "$pkg" = gpsd ] || continue
    command -v systemctl >/dev/null 2>&1 || return 0
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" systemctl disable --now gpsd.socket gpsd.service >/dev/null 2>&1 || true
    "${sudo[@]}" systemctl mask gpsd.socket gpsd.service gpsdctl@.service >/dev/null 2>&1 || true
    echo "gpsd's socket, service and hot-plug helper masked (the tests run their own gpsd);"
    echo "  'systemctl unmask gpsd.socket gpsd.service gpsdctl@.service' gives them back"
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  [ $# -eq 1 ] || { echo "usage: scripts/deps.sh run|package|test|artwork|windows" >&2; exit 2; }
  glowtick_install_deps "$1"
fi
