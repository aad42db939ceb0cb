#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from debian/ (dpkg-buildpackage -us -uc -b: unsigned, binary only)
# with every core, in a copy of the source tree (scripts/copy-source.sh) inside FOLDER (default
# build-deb/), so that the build and its results stay out of the source tree: FOLDER ends up
# holding the .deb, its debug symbols, the .buildinfo and the .changes. Installs what building
# it needs (scripts/deps.sh package), never the package itself. GLOWTICK_MAINTAINER and
# GLOWTICK_HOMEPAGE, when set, name the package's maintainer and homepage (debian/rules).
# Prints the .deb files, then the path of the .changes as its last line.
#   scripts/package.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
glowtick_install_deps package

out=$(realpath -m "${1:-build-deb}")
case "$PWD/" in "$out"/*)
    echo "scripts/package.sh: $out holds the source tree; it would be emptied" >&2
    exit 2 ;;
esac
version=$(dpkg-parsechangelog -S Version)
src=$out/glowtick-${version%-*}
rm -rf "$out"
scripts/copy-source.sh "$src"

log=$out/build.log
if ! (cd "$src" && dpkg-buildpackage -us -uc -b -J"$(nproc)") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "scripts/package.sh: dpkg-buildpackage failed; the whole log is $log" >&2
    exit 1
fi
changes=$(find "$out" -maxdepth 1 -name "glowtick_${version}_*.changes" | head -n 1)
[ -n "$changes" ] || { echo "scripts/package.sh: dpkg-buildpackage made no .changes ($log)" >&2; exit 1; }
find "$out" -maxdepth 1 -name "*.deb" | sort
echo "$changes"
