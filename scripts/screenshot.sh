#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes a screenshot of the real window in a private Xvfb screen (no window manager), cropped to
# the window, from the release build (CMakePresets.json). Installs what it needs (ImageMagick,
# Xvfb, xdotool: scripts/deps.sh artwork). docs/screenshot.png is made with --session.
#   scripts/screenshot.sh [OUTPUT.png]             the window as it starts (default: build-release/window.png)
#   scripts/screenshot.sh --session [OUTPUT.png]   after a session with the simulated clock on COM1
#                                                  in a private device folder: COM1 typed, Open Com,
#                                                  Read Nixie, Sync Nixie, Read Nixie
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
glowtick_install_deps artwork
session=0
if [ "${1:-}" = "--session" ]; then
    session=1
    shift
fi
out=$(realpath -m "${1:-build-release/window.png}")
{
    cmake --preset release >/dev/null
    cmake --build --preset release -j"$(nproc)" --target glowtick glowtick-sim
} 1>&2
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -u
    out=$1 session=$2
    sim_pid=
    if [ "$session" -eq 1 ]; then
        build-release/sim/glowtick-sim --port 1 >"$XDG_RUNTIME_DIR/sim.out" & sim_pid=$!
        for _ in $(seq 100); do grep -q "^COM1 is " "$XDG_RUNTIME_DIR/sim.out" && break; sleep 0.05; done
    fi
    build-release/app/glowtick & pid=$!
    id=$(timeout 20 xdotool search --sync --name "^ Glowtick 1.0 - by Ambervane\$" | head -1)
    if [ "$session" -eq 1 ]; then
        click() { xdotool mousemove --window "$id" "$1" "$2" click 1; sleep 0.3; }
        xdotool windowfocus --sync "$id"
        click 440 50; xdotool key ctrl+a; xdotool type com1
        click 456 80; click 456 104; click 456 128; click 456 104
        # Leave the pointer off the buttons, so none is drawn hovered.
        xdotool mousemove --window "$id" 300 250
    fi
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$id")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
    kill "$pid"
    wait "$pid" || true
    if [ -n "$sim_pid" ]; then kill "$sim_pid"; wait "$sim_pid" || true; fi
' screenshot "$out" "$session"
echo "$out"
