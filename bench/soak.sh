#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the soak benchmark into build/ (optimised, warnings as errors) and runs it: the window,
# offscreen, on a flooding simulated clock while a scripted user clicks. Prints figures only.
#   bench/soak.sh [seconds] [more glowtick_soak options, e.g. --reopen-s 0 --idle 0]
# It uses the dev preset of ./test (RelWithDebInfo: -O2, NDEBUG, with symbols), so both share
# build/ without rebuilding each other's objects.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
glowtick_install_deps test

seconds=60
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  seconds=$1
  shift
fi

{
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j2 --target glowtick_soak glowtick-sim
} 1>&2

QT_QPA_PLATFORM=offscreen exec build/bench/glowtick_soak --duration "$seconds" "$@"
