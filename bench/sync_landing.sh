#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds glowtick-sync, the simulated clock and the landing benchmark into build/ (the dev
# preset) and runs it: glowtick-sync again and again against the simulated clock,
# then the distribution of how far from its planned moment each command arrived.
#   bench/sync_landing.sh [runs] [more glowtick_sync_landing options, e.g. --hogs 2, --no-wait]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
glowtick_install_deps test

runs=100
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  runs=$1
  shift
fi

{
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j2 --target glowtick_sync_landing glowtick-sim glowtick-sync
} 1>&2

LC_ALL=C exec build/bench/glowtick_sync_landing --runs "$runs" "$@"
