#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds glowtick-sync, the simulated clock and the offset benchmark into build/ (the dev preset)
# and runs it: glowtick-sync --read again and again against simulated clocks set off at random,
# then the distribution of the error of the offsets it printed.
#   bench/sync_offset.sh [reads] [more glowtick_sync_offset options, e.g. --hogs 2]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
glowtick_install_deps test

reads=50
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  reads=$1
  shift
fi

{
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j2 --target glowtick_sync_offset glowtick-sim glowtick-sync
} 1>&2

LC_ALL=C exec build/bench/glowtick_sync_offset --reads "$reads" "$@"
