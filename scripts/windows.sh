#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Glowtick for Windows, cross-built here with mingw-w64 and tested under Wine.
#   scripts/windows.sh [qt|build|pack|test|all]    (default: all = qt, build, pack)
#     qt     Qt's qt6-base for Windows, once, from Debian's own source package, into the cache
#     build  Glowtick, glowtick-sync and the unit tests for Windows, against that Qt
#     pack   glowtick-1.0-windows-x86_64.zip: programs, Qt and runtime DLLs, platform plugin,
#            licence and README
#     test   the unit tests under Wine (CTest), then the window under Wine on Xvfb with COM1
#            on a pseudo-terminal where the simulated clock answers
# The cache (Qt's source, build and install, the Wine prefix) lives outside the tree:
#   GLOWTICK_WINDOWS_CACHE  default ${XDG_CACHE_HOME:-$HOME/.cache}/glowtick-windows
#   GLOWTICK_WINDOWS_JOBS   parallel jobs for the Qt build (default 5)
# Build output goes to build-windows/ in the tree (GLOWTICK_WINDOWS_BUILD to move it).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
. scripts/deps.sh

cache=${GLOWTICK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/glowtick-windows}
jobs=${GLOWTICK_WINDOWS_JOBS:-5}
out=${GLOWTICK_WINDOWS_BUILD:-$top/build-windows}
qt_version=6.4.2
qt_prefix=$cache/qt-$qt_version
triple=x86_64-w64-mingw32

say() { printf '[windows.sh %s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }
die() { printf 'scripts/windows.sh: %s\n' "$*" >&2; exit 1; }

toolchain_file() { # the mingw toolchain, written into the cache for Qt and Glowtick alike
    local f=$cache/mingw-toolchain.cmake
    mkdir -p "$cache"
    cat >"$f.tmp" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple \${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
    mv "$f.tmp" "$f"
    echo "$f"
}

# --- Qt for Windows --------------------------------------------------------------------------

qt_source() { # Debian's qt6-base source through a private apt configuration with deb-src
    local apt=$cache/apt src=$cache/qt6-base-src
    [ -f "$src/.unpacked" ] && return 0
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/download"
    cat >"$apt/sources.list" <<'SOURCES'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
deb-src http://deb.debian.org/debian bookworm-updates main
SOURCES
    local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
                -o APT::Sandbox::User=root)
    say "fetching the qt6-base source package"
    apt-get "${opts[@]}" -qq update
    (cd "$cache/download" && apt-get "${opts[@]}" -qq source --download-only qt6-base)
    local dsc
    dsc=$(ls "$cache"/download/qt6-base_"$qt_version"*.dsc | tail -n 1)
    rm -rf "$src"
    dpkg-source --skip-patches -x "$dsc" "$src" >/dev/null
    # Debian's security fixes; the other patches are about Debian's own Linux build.
    local p
    for p in "$src"/debian/patches/cve-*.diff "$src"/debian/patches/CVE-*.patch; do
        [ -f "$p" ] || continue
        say "applying $(basename "$p")"
        patch -d "$src" -p1 -s <"$p"
    done
    touch "$src/.unpacked"
}

qt_wintab() { # the tablet headers the +dfsg tarball leaves out, from Wine's LGPL headers
    local dir=$cache/wintab
    [ -f "$dir/pktdef.h" ] && return 0
    local tmp
    tmp=$(mktemp -d)
    (cd "$tmp" && apt-get -qq -o APT::Sandbox::User=root download libwine-dev)
    dpkg-deb -x "$tmp"/libwine-dev_*.deb "$tmp/x"
    mkdir -p "$dir"
    cp "$tmp/x/usr/include/wine/wine/windows/wintab.h" "$dir/wine-wintab.h"
    cp "$tmp/x/usr/include/wine/wine/windows/pktdef.h" "$dir/pktdef.h"
    rm -rf "$tmp"
    # Wine's header names its A/W types through two of Wine's own macros.
    cat >"$dir/wintab.h" <<'WRAP'
#pragma once
#ifndef WINELIB_NAME_AW
#  ifdef UNICODE
#    define WINELIB_NAME_AW(name) name##W
#  else
#    define WINELIB_NAME_AW(name) name##A
#  endif
#endif
#ifndef DECL_WINELIB_TYPE_AW
#  define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#include "wine-wintab.h"
WRAP
}

stage_qt() {
    if [ -f "$qt_prefix/.built" ]; then say "Qt $qt_version for Windows: cached in $qt_prefix"; return 0; fi
    glowtick_install_deps windows
    local start=$SECONDS src=$cache/qt6-base-src bld=$cache/qt6-base-build tc
    qt_source
    qt_wintab
    # The platform plugin looks for the tablet headers in the bundled folder.
    mkdir -p "$src/src/3rdparty/wintab"
    cp "$cache"/wintab/*.h "$src/src/3rdparty/wintab/"
    tc=$(toolchain_file)
    rm -rf "$bld"
    mkdir -p "$bld"
    say "configuring Qt $qt_version for Windows"
    (cd "$bld" && "$src/configure" -prefix "$qt_prefix" -release -shared -xplatform win32-g++ \
        -qt-host-path /usr -nomake tests -nomake examples -no-opengl -no-dbus -no-icu -no-zstd \
        -no-feature-vulkan -no-feature-sql -no-feature-network -no-feature-printsupport \
        -no-feature-xml -no-feature-concurrent -no-feature-direct2d1_1 -no-gif -no-ico \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
    say "building Qt (-j$jobs)"
    cmake --build "$bld" --parallel "$jobs"
    cmake --install "$bld" >/dev/null
    touch "$qt_prefix/.built"
    say "Qt $qt_version for Windows in $qt_prefix ($((SECONDS - start)) s)"
}

stage=${1:-all}
case "$stage" in
    qt) stage_qt ;;
    *) die "usage: scripts/windows.sh [qt|build|pack|test|all]" ;;
esac
