#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copies the source tree as it stands into the folder DEST (made if missing): with git, the files
# it tracks or would track (what .gitignore leaves out, such as the build folders, stays behind);
# without git, everything but the build folders. For builds outside the tree (scripts/package.sh)
# and for another user's copy (.ci/run).
#   scripts/copy-source.sh DEST
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/copy-source.sh DEST" >&2; exit 2; }
dest=$(realpath -m "$1")
cd "$(dirname "$0")/.."
# Inside the tree only in a build folder, which the copy leaves out.
case "$dest/" in "$PWD"/build*/*) ;; "$PWD"/*)
    echo "scripts/copy-source.sh: $dest is inside the source tree, not in a build folder" >&2
    exit 2 ;;
esac
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done >"$list"
else
    find . -path './build*' -prune -o -path ./.git -prune -o -path ./fuzz-out -prune -o \
        ! -type d -printf '%P\0' >"$list"
fi
mkdir -p "$dest"
tar --null -T "$list" -cf - | tar -xf - -C "$dest"
