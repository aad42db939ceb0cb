#!/usr/bin/env bash
# Takes a screenshot of the real window in a private Xvfb screen (no window manager), cropped to
# the window: scripts/screenshot.sh [OUTPUT.png] (default: build/window.png). Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/window.png}")
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    build/glowtick & pid=$!
    id=$(timeout 20 xdotool search --sync --name "^ Glowtick 1.0 - by Ambervane\$" | head -1)
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$id")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
    kill "$pid"
    wait "$pid" || true
' screenshot "$out"
echo "$out"
