#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package: the release build (CMakePresets.json) and CPack's DEB generator over
# everything the project installs (packaging/CMakeLists.txt), with Depends worked out by
# dpkg-shlibdeps from the libraries the programs link. Installs what building it needs
# (scripts/deps.sh package), never the package itself. Prints the path of the .deb as its last line.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
glowtick_install_deps package

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
rm -f build-release/*.deb
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cpack --preset release >"$log" 2>&1; then
    cat "$log" >&2
    echo "scripts/package.sh: CPack could not build the package" >&2
    exit 1
fi
cat "$log"
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$log" | tail -n 1)
[ -n "$deb" ] && [ -f "$deb" ] || { echo "scripts/package.sh: CPack made no .deb" >&2; exit 1; }
realpath "$deb"
