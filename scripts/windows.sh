#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Glowtick for Windows, cross-built here with mingw-w64 and tested under Wine.
#   scripts/windows.sh [qt|build|pack|test|all|ready]    (default: all = qt, build, pack)
#     qt     Qt's qt6-base for Windows, once, from Debian's own source package, into the cache
#     build  Glowtick, glowtick-sync, glowtick-gps and the unit tests for Windows, against that Qt
#     pack   glowtick-1.0-windows-x86_64.zip: programs, Qt and runtime DLLs, platform plugin,
#            licence and README; beside it the installer glowtick-1.0-windows-x86_64-setup.exe
#            (NSIS, packaging/windows/glowtick.nsi) with the same files
#     test   the unit tests under Wine (CTest); the installer in a fresh Wine prefix (install,
#            shortcut, entry, nightly task, upgrade to the same build packed as the next version,
#            uninstall: tests/windows/installer.sh), with the window under Wine on Xvfb against
#            the installed program, COM1 on a pseudo-terminal where the simulated clock answers;
#            the computer's clock as the Windows Time service tells it, and glowtick-gps at both
#            bit rates (tests/windows/timesource.sh); then the README's scheduled tasks
#            (tests/windows/schtasks.sh)
#     ready  says whether this machine can run the tests without building Qt first: exit 0 when
#            the cache holds a complete Qt for Windows (its marker, .built in the Qt folder, is
#            written only once Qt's install has finished) and the cross compiler and Wine are
#            there; otherwise exit 1, saying what is missing. Installs and builds nothing.
# The cache (Qt's source, build and install, the Wine prefix) lives outside the tree:
#   GLOWTICK_WINDOWS_CACHE  default ${XDG_CACHE_HOME:-$HOME/.cache}/glowtick-windows
#   GLOWTICK_WINDOWS_JOBS   parallel jobs for the Qt build (default 5)
# Build output goes to build-windows/ in the tree (GLOWTICK_WINDOWS_BUILD to move it).
# GLOWTICK_MAINTAINER and GLOWTICK_HOMEPAGE name the installer's publisher and homepage, as they
# do the Debian package's.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
. scripts/deps.sh

cache=${GLOWTICK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/glowtick-windows}
jobs=${GLOWTICK_WINDOWS_JOBS:-5}
out=${GLOWTICK_WINDOWS_BUILD:-$top/build-windows}
qt_version=6.4.2
project_version=$(sed -n 's/^project(glowtick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
qt_prefix=$cache/qt-$qt_version
triple=x86_64-w64-mingw32

# As root, apt's download user could not write into the cache; the downloads stay root's.
apt_sandbox=()
[ "$(id -u)" -eq 0 ] && apt_sandbox=(-o APT::Sandbox::User=root)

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
                -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" "${apt_sandbox[@]}")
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
    (cd "$tmp" && apt-get -qq "${apt_sandbox[@]}" download libwine-dev)
    dpkg-deb -x "$tmp"/libwine-dev_*.deb "$tmp/x"
    mkdir -p "$dir"
    cp "$tmp/x/usr/include/wine/wine/windows/wintab.h" "$dir/wine-wintab.h"
    cp "$tmp/x/usr/include/wine/wine/windows/pktdef.h" "$dir/pktdef.h"
    rm -rf "$tmp"
    # Wine's header names its A/W types through two of Wine's own macros; Qt's tablet code
    # declares its function pointers with API, the calling convention of the original header.
    cat >"$dir/wintab.h" <<'WRAP'
#pragma once
#ifndef API
#  define API WINAPI
#endif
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

# --- Glowtick for Windows --------------------------------------------------------------------

mingw_runtime=(/usr/lib/gcc/$triple/12-posix/libgcc_s_seh-1.dll
               /usr/lib/gcc/$triple/12-posix/libstdc++-6.dll
               /usr/$triple/lib/libwinpthread-1.dll)

# The emulator CTest runs the Windows tests with: Wine in the test prefix, finding Qt's and the
# compiler's DLLs on WINEPATH.
wine_runner() {
    local f=$cache/wine-run
    cat >"$f.tmp" <<RUNNER
#!/bin/sh
# Runs a Windows program of the Glowtick build under Wine (written by scripts/windows.sh).
export WINEPREFIX="$cache/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LOCPATH="$cache/locales"
export WINEPATH="Z:$qt_prefix/bin;Z:/usr/lib/gcc/$triple/12-posix;Z:/usr/$triple/lib"
case "\$(basename "\$1")" in
tst_*)
    # Qt Test's report does not reach a Unix pipe from under Wine; it goes to a file instead,
    # shown when the test ends.
    log=\$(mktemp)
    rc=0
    wine "\$@" -o "Z:\$log,txt" || rc=\$?
    cat "\$log"
    rm -f "\$log"
    exit "\$rc"
    ;;
esac
exec wine "\$@"
RUNNER
    chmod +x "$f.tmp"
    mv "$f.tmp" "$f"
    echo "$f"
}

stage_build() {
    stage_qt
    local start=$SECONDS runner
    runner=$(wine_runner)
    say "building Glowtick for Windows in $out"
    cmake -S "$top" -B "$out" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DGLOWTICK_WERROR=ON \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$runner" >"$cache/configure.log" 2>&1 ||
        { cat "$cache/configure.log" >&2; die "configuring the Windows build failed"; }
    cmake --build "$out" --parallel 4
    say "built ($((SECONDS - start)) s)"
}

stage_pack() {
    local version=${GLOWTICK_WINDOWS_VERSION:-$project_version}
    local name=glowtick-$version-windows-x86_64 start=$SECONDS
    local dir=$out/$name
    say "packing $name.zip"
    rm -rf "$dir" "$out/$name.zip"
    mkdir -p "$dir/platforms" "$dir/styles" "$dir/imageformats"
    cp "$out/Glowtick.exe" "$out/glowtick-sync.exe" "$out/glowtick-gps.exe" "$dir/"
    cp "$qt_prefix"/bin/Qt6{Core,Gui,Widgets}.dll "${mingw_runtime[@]}" "$dir/"
    cp "$qt_prefix/plugins/platforms/qwindows.dll" "$dir/platforms/"
    cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
    cp "$qt_prefix/plugins/imageformats/qjpeg.dll" "$dir/imageformats/"
    find "$dir" -name '*.dll' -o -name '*.exe' | xargs $triple-strip --strip-unneeded
    # Windows' own line ends for the texts a user opens in Notepad.
    sed 's/$/\r/' "$top/LICENSE" >"$dir/LICENSE.txt"
    sed 's/$/\r/' "$cache/qt6-base-src/LICENSES/LGPL-3.0-only.txt" >"$dir/Qt-LGPL-3.0.txt"
    sed "1s/^Glowtick [0-9.]* for Windows/Glowtick $version for Windows/; s/glowtick-[0-9.]*-windows/glowtick-$version-windows/g; s/\$/\r/" \
        "$top/packaging/windows/README.txt" >"$dir/README.txt"
    (cd "$out" && zip -9 -rqX "$name.zip" "$name")
    say "$out/$name.zip: $(du -k "$out/$name.zip" | cut -f1) KiB ($((SECONDS - start)) s)"
    stage_installer "$dir" "$version" "$out/glowtick-$version-windows-x86_64-setup.exe"
}

# The installer (packaging/windows/glowtick.nsi) from the zip's folder: PAYLOAD VERSION OUTFILE.
# Its File, Delete and RMDir lines are written from the folder, so the uninstaller removes
# exactly what the installer put there. The publisher and homepage come from the variables that
# name the Debian package's maintainer and homepage (GLOWTICK_MAINTAINER's name, without its
# address; the same default as debian/control).
stage_installer() {
    local payload=$1 version=$2 setup=$3 start=$SECONDS
    local nsh=$out/nsis publisher=${GLOWTICK_MAINTAINER:-The Glowtick authors <glowtick@example.org>}
    publisher=$(sed 's/[[:space:]]*<[^>]*>[[:space:]]*$//' <<<"$publisher")
    mkdir -p "$nsh"
    local f d
    {
        while IFS= read -r d; do
            printf 'SetOutPath "$INSTDIR%s"\n' "${d:+\\${d//\//\\}}"
            while IFS= read -r f; do
                printf 'File "%s"\n' "$payload/${d:+$d/}$f"
            done < <(cd "$payload/$d" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort)
        done < <(cd "$payload" && find . -type d -printf '%P\n' | LC_ALL=C sort)
        echo 'SetOutPath "$INSTDIR"'
    } >"$nsh/files.nsh"
    {
        (cd "$payload" && find . -type f -printf '%P\n' | LC_ALL=C sort) |
            while IFS= read -r f; do printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"; done
        (cd "$payload" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r) |
            while IFS= read -r d; do printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"; done
    } >"$nsh/unfiles.nsh"
    rm -f "$setup"
    makensis -V2 -NOCD -DVERSION="$version" -DPUBLISHER="$publisher" \
        -DHOMEPAGE="${GLOWTICK_HOMEPAGE:-}" -DPAYLOAD="$payload" -DFILES="$nsh/files.nsh" \
        -DUNFILES="$nsh/unfiles.nsh" -DSIZE_KB="$(du -sk "$payload" | cut -f1)" \
        -DICON="$top/resources/glowtick.ico" -DOUTFILE="$setup" \
        "$top/packaging/windows/glowtick.nsi" >"$nsh/makensis.log" 2>&1 ||
        { cat "$nsh/makensis.log" >&2; die "makensis failed"; }
    say "$setup: $(du -k "$setup" | cut -f1) KiB ($((SECONDS - start)) s)"
}

# --- Tests under Wine ------------------------------------------------------------------------

# The test prefix: made once; COM1 is the link $cache/ports/COM1 (pointed at a pseudo-terminal by
# the window test), COM2 to COM9 are links that never exist, so no test can reach the machine's
# own ports, which Wine would otherwise map (com1 -> /dev/ttyS0).
wine_prefix() {
    local prefix=$cache/wine runner
    runner=$(wine_runner)
    mkdir -p "$cache/ports"
    [ -f "$prefix/.glowtick-ready" ] && return 0
    say "making the Wine prefix $prefix"
    rm -rf "$prefix"
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
    local n
    for n in 1 2 3 4 5 6 7 8 9; do
        WINEPREFIX=$prefix WINEDEBUG=-all wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" \
            /t REG_SZ /d "$cache/ports/COM$n" /f >/dev/null 2>&1
    done
    WINEPREFIX=$prefix wineserver -w
    touch "$prefix/.glowtick-ready"
}

# Wine follows LANG only for a locale the host has: de_DE and en_US (code page 1252), he_IL (1255)
# and zh_TW (950), made into a private folder.
wine_locales() {
    local loc
    for loc in de_DE en_US he_IL zh_TW; do
        [ -d "$cache/locales/$loc.UTF-8" ] && continue
        mkdir -p "$cache/locales"
        localedef -i "$loc" -f UTF-8 "$cache/locales/$loc.UTF-8"
    done
}

# The simulated clock (a Linux program: it makes the pseudo-terminal behind Wine's COM1) and the
# modem-line library, built for the host.
host_fixtures() {
    local host=$out/host
    cmake -S "$top" -B "$host" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$host" --parallel 4 --target glowtick-sim >/dev/null
    cc -shared -fPIC -O2 -Wall -Wextra -o "$host/modemlines.so" "$top/tests/windows/modemlines.c" -ldl
}

bounded() { # SECONDS WHAT COMMAND...: runs COMMAND, failing with a reason after SECONDS
    local seconds=$1 what=$2 status=0
    shift 2
    timeout --kill-after=10 "$seconds" "$@" || status=$?
    [ "$status" -ne 124 ] || die "$what did not finish within $seconds s"
    return "$status"
}

stage_test() {
    stage_build
    stage_pack
    local start=$SECONDS
    wine_locales
    wine_prefix
    host_fixtures
    rm -f "$cache/ports/COM1"
    say "unit tests under Wine"
    (cd "$out" && ctest --output-on-failure --timeout 120)
    # The installer's upgrade needs a later version of it: the same build packed as 1.1.
    local v=$project_version next
    next=${v%.*}.$((${v##*.} + 1))
    GLOWTICK_WINDOWS_VERSION=$next stage_pack
    say "the installer in a fresh Wine prefix, and the window under Wine against the simulated clock"
    # Each Wine test within a bound (the window test takes about a minute and a half here): a Wine
    # that hangs fails the run and says so, rather than holding it until CI's own limit.
    # Its own prefix and its own ports folder in the build folder: the cache's are shared with any
    # other checkout's run on this machine, whose window test points the cache's COM1 elsewhere.
    mkdir -p "$out/installer-ports"
    bounded 1200 "the installer's and the window's test under Wine" env \
        LOCPATH="$cache/locales" GLOWTICK_WINE_PORTS="$out/installer-ports" \
        "$top/tests/windows/installer.sh" "$out/installer-prefix" \
        "$out/glowtick-$v-windows-x86_64-setup.exe" "$out/glowtick-$v-windows-x86_64" \
        "$out/glowtick-$next-windows-x86_64-setup.exe" "$out/glowtick-$next-windows-x86_64" \
        "$out/glowtick_installprobe.exe" "$out/glowtick_windowprobe.exe" \
        "$out/host/sim/glowtick-sim" "$out/host/modemlines.so" "$out/glowtick_windowprobe.exe" \
        "$out/glowtick_linereads.exe"
    say "the computer's clock and the GPS time source under Wine, against the simulated clock"
    bounded 600 "the time source's test under Wine" env WINEPREFIX="$cache/wine" \
        LOCPATH="$cache/locales" GLOWTICK_WINE_PORTS="$cache/ports" \
        "$top/tests/windows/timesource.sh" "$out/glowtick-$v-windows-x86_64" \
        "$out/host/sim/glowtick-sim" "$out/host/modemlines.so"
    say "the README's scheduled tasks under Wine"
    bounded 300 "the scheduled tasks' test under Wine" env WINEPREFIX="$cache/wine" \
        "$top/tests/windows/schtasks.sh" "$out/glowtick-1.0-windows-x86_64" "$top/README.md"
    say "tests passed ($((SECONDS - start)) s)"
}

stage_ready() {
    local missing=()
    [ -f "$qt_prefix/.built" ] ||
        missing+=("Qt $qt_version for Windows (no complete build in $qt_prefix: scripts/windows.sh qt makes it, once, in 15-50 min)")
    command -v "$triple-g++-posix" >/dev/null || missing+=("the mingw-w64 compiler ($triple-g++-posix)")
    command -v wine >/dev/null || missing+=("Wine")
    command -v Xvfb >/dev/null || missing+=("Xvfb")
    if [ ${#missing[@]} -gt 0 ]; then
        printf 'not ready for the Windows tests: %s\n' "$(IFS=';'; echo "${missing[*]}" | sed 's/;/; /g')"
        return 1
    fi
    echo "ready for the Windows tests: Qt $qt_version for Windows in $qt_prefix"
}

stage=${1:-all}
case "$stage" in
    qt) stage_qt ;;
    build) stage_build ;;
    pack) stage_build && stage_pack ;;
    test) stage_test ;;
    all) stage_build && stage_pack ;;
    ready) stage_ready ;;
    *) die "usage: scripts/windows.sh [qt|build|pack|test|all|ready]" ;;
esac
